/*
 * Checks how parse_config turns the tab-separated lines of /productinfo/PCBA.conf into the global
 * case table, key list and sensor names, and what it logs on the way. The fixture attaches a
 * simulated phone in process, and its parse() writes a file into that phone before running the
 * real parser on it. The results live in globals of the config namespace and the log grows through
 * a test, so the order of parses within one test matters. A table of files covers the case lines,
 * single tests cover sensors, keys and line length, and the last test calls the field routines
 * directly.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/phone.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // The phone must be attached before parse_config runs and detached before phone_ is destroyed;
  // the destructor body runs ahead of the members' own destructors, which gives that order.
  ConfigTest() : phone_(sim::Options{}) { phone_.attach_in_process(); }
  ~ConfigTest() override { phone_.detach_in_process(); }

  // Replaces the whole file each time, so a second call in one test also shows whether results of
  // the first were cleared.
  int parse(const std::string& content) {
    phone_.write_file("/productinfo/PCBA.conf", content);
    return parse_config();
  }
  // Searches from the start of the log without waiting, so a line from an earlier parse in the
  // same test counts too. A check that something was not logged must therefore come before any
  // parse that logs it.
  bool logged(const std::string& text) { return phone_.log().wait_for(text, 0, 0) >= 0; }

  sim::Phone phone_;
};

// 64 case lines, every flag 1.
std::string all_cases() {
  std::string s;
  for (int i = 0; i < kConfigCases; i++) s += std::to_string(i) + "\t1\tcase\n";
  return s;
}

struct Entry {
  int index, id, flag;
};

std::vector<Entry> all_entries() {
  std::vector<Entry> v;
  for (int i = 0; i < kConfigCases; i++) v.push_back({i, i, 1});
  return v;
}

struct FileCase {
  const char* name;
  std::string content;
  int result;
  // Each entry gives the table position, the id read from the line and the flag. Position and id
  // differ when the file numbers its lines otherwise.
  std::vector<Entry> entries;  // expected table entries (others stay 0)
  const char* log;             // a line that must be logged, or nullptr
};

// GoogleTest finds this by its name and prints the case's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ConfigFileTest : public ConfigTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ConfigFileTest, FillsTheCaseTable) {
  const FileCase& c = GetParam();
  EXPECT_EQ(parse(c.content), c.result);
  // Starts at zero, so the loop over all ids below also proves that lines after a stop, and
  // positions with no line, leave their flags at 0.
  int expected_flags[kConfigCases] = {};
  for (const Entry& e : c.entries) {
    EXPECT_EQ(config::case_support[e.index].id, e.id) << "entry " << e.index;
    EXPECT_EQ(config::case_support[e.index].flag, e.flag) << "entry " << e.index;
    expected_flags[e.index] = e.flag;
  }
  // Looks flags up by position. In the first case the line numbered 10 is entry 0, so
  // config_case_flag(0) is 1 while config_case_flag(10) is 0.
  for (int i = 0; i < kConfigCases; i++) EXPECT_EQ(config_case_flag(i), expected_flags[i]) << "id " << i;
  if (c.log) {
    EXPECT_TRUE(logged(c.log)) << c.log;
  }
}

// A bad line makes the result -1 but keeps the entries before it. Skipped lines take no position:
// after the comments, the blank line and "foo", the line numbered 4 still becomes entry 0. Ids and
// flags are kept modulo 256, so id 300 reads as 44 and flag 256 as 0, which turns that case off.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigFileTest,
    ::testing::Values(
        // The position of a line, not the number on it, decides the test id.
        FileCase{"position_decides_the_id",
                 "10\t1\tten\n11\t0\televen\n12\t1\ttwelve\n",
                 0,
                 {{0, 10, 1}, {1, 11, 0}, {2, 12, 1}},
                 "parse_config: mmitest parse slog.conf failed"},
        FileCase{"flag_without_a_tab_after_it_stops_parsing",
                 "0\t1\tfirst\n7\t1\n8\t1\tlater\n",
                 -1,
                 {{0, 0, 1}},
                 "parse_config: mmitest parse /productinfo/PCBA.conf,buffer=7\t1\n return -1.  reload"},
        FileCase{"flag_with_a_description_is_accepted",
                 "0\t1\tfirst\n7\t1\tdescription\n",
                 0,
                 {{0, 0, 1}, {1, 7, 1}},
                 nullptr},
        FileCase{"second_tab_after_the_id_is_an_empty_flag", "5\t\t1\tx\n6\t1\tx\n", -1, {}, "reload"},
        FileCase{"flags_0_to_255_and_values_modulo_256",
                 "0\t0\ta\n1\t1\tb\n2\t255\tc\n3\t256\td\n300\t2\te\n",
                 0,
                 {{0, 0, 0}, {1, 1, 1}, {2, 2, 255}, {3, 3, 0}, {4, 44, 2}},
                 nullptr},
        FileCase{"comments_and_other_lines_are_skipped",
                 "#0\t1\tcomment\n # 1\t1\tspace first: no kind\n\nfoo\t1\t2\n4\t1\tcase\n",
                 0,
                 {{0, 4, 1}},
                 nullptr},
        FileCase{"all_64_cases", all_cases(), 0, all_entries(), nullptr},
        FileCase{"a_bad_sensor_line_stops_later_cases",
                 "0\t1\ta\nsensor\tTs\n1\t1\tb\n",
                 -1,
                 {{0, 0, 1}},
                 "parse_string_ptr: (null) is null!"},
        FileCase{"a_bad_key_line_stops_later_cases",
                 "0\t1\ta\nkey\tPower\n1\t1\tb\n",
                 -1,
                 {{0, 0, 1}},
                 "buffer=key\tPower\n return -1.  reload"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The full file has to be parsed first, because the message from the short one stays in the log. A
// short file is only logged; the result is still 0.
TEST_F(ConfigTest, FewerThan64CasesIsLoggedOnlyThen) {
  EXPECT_EQ(parse(all_cases()), 0);
  EXPECT_FALSE(logged("slog.conf failed"));
  EXPECT_EQ(parse("0\t1\tonly\n"), 0);
  EXPECT_TRUE(logged("slog.conf failed"));
}

// A good file is parsed first so that there is something to clear; otherwise the empty results
// would prove nothing. The 2 in the logged line is ENOENT.
TEST_F(ConfigTest, MissingFileLeavesEverythingEmpty) {
  ASSERT_EQ(parse("0\t1\ta\nkey\tMenu\t139\nsensor\tTs\tpanel\n"), 0);
  phone_.remove("/productinfo/PCBA.conf");
  EXPECT_EQ(parse_config(), -1);
  EXPECT_TRUE(
      logged("parse_config: mmitest open /productinfo/PCBA.conf failed[2][No such file or directory]"));
  EXPECT_EQ(config_case_flag(0), 0);
  EXPECT_EQ(config::key_count.load(), 0);
  EXPECT_STREQ(config::TS_DEV_NAME, "");
}

// A run of tabs separates fields like a single tab here, unlike in a case line, where a second tab
// makes an empty flag. An unknown sensor such as Gyro is passed over without failing the parse.
TEST_F(ConfigTest, SensorLines) {
  ASSERT_EQ(parse("sensor\tTs\tlong touch panel name\n"
                  "sensor\t\tAcc\t\tacc name\n"
                  "sensor\tPxy\tprox\n"
                  "sensor\tLux\tlight sensor 2\n"
                  "sensor\tTs\tshort\n"
                  "sensor\tGyro\tignored\n"),
            0);
  EXPECT_STREQ(config::TS_DEV_NAME, "short");  // replaced whole, also when shorter
  EXPECT_STREQ(config::ACC_DEV_NAME, "acc name");
  EXPECT_STREQ(config::PXY_DEV_NAME, "prox");
  EXPECT_STREQ(config::LUX_DEV_NAME, "light sensor 2");
  EXPECT_TRUE(logged("parse_sensor_entries: TS_DEV_NAME:long touch panel name"));
  EXPECT_TRUE(logged("parse_sensor_entries: ACC_DEV_NAME:acc name"));
  EXPECT_TRUE(logged("parse_sensor_entries: PXY_DEV_NAME:prox"));
  EXPECT_TRUE(logged("parse_sensor_entries: LUX_DEV_NAME:light sensor 2"));
}

// An over-long name is cut, not refused: the parse still returns 0.
TEST_F(ConfigTest, SensorNameIsCutTo63Characters) {
  ASSERT_EQ(parse("sensor\tTs\t" + std::string(100, 'n') + "\n"), 0);
  EXPECT_EQ(std::string(config::TS_DEV_NAME), std::string(63, 'n'));
}

TEST_F(ConfigTest, KeyLines) {
  ASSERT_EQ(parse("key\tMenu\t139\n"
                  "key\t\tPower\t\t116\n"
                  "key\tJoystick\t528\n"
                  "key\tBack\t158"),  // the last line may lack its newline
            0);
  ASSERT_EQ(config::key_count.load(), 4);
  EXPECT_EQ(config::key_info[0].key, 139);
  EXPECT_STREQ(config::key_info[0].name, "Menu");
  EXPECT_STREQ(config::key_info[0].display_name, "菜单键");
  EXPECT_EQ(config::key_info[0].pressed, 0);
  EXPECT_STREQ(config::key_info[1].name, "Power");
  EXPECT_STREQ(config::key_info[1].display_name, "电源键");
  EXPECT_EQ(config::key_info[1].key, 116);
  EXPECT_STREQ(config::key_info[2].name, "Joystick");  // stored without a display name
  EXPECT_STREQ(config::key_info[2].display_name, "");
  EXPECT_EQ(config::key_info[2].key, 16);  // 528 modulo 256
  EXPECT_EQ(config::key_info[3].key, 158);
  EXPECT_TRUE(config_has_key("Menu"));
  EXPECT_FALSE(config_has_key("Camera"));
  EXPECT_TRUE(logged("parse_key_entries: key_info[0].key:Menu,key_info[0].key:139"));
  // Logged for Joystick, which has no display name, yet the key keeps its place in the list and is
  // counted.
  EXPECT_TRUE(logged("parse_key_entries: invalid key"));
  EXPECT_TRUE(logged("parse_key_entries: key_info[2].key:Joystick,key_info[2].key:16"));
}

TEST_F(ConfigTest, DisplayNamesOfEveryKnownKey) {
  ASSERT_EQ(parse("key\tPower\t116\nkey\tVolumeDown\t114\nkey\tVolumeUp\t115\nkey\tCamera\t212\n"
                  "key\tHome\t102\nkey\tMenu\t139\nkey\tBack\t158\n"),
            0);
  const char* shown[] = {"电源键", "音量下键", "音量上键", "相机键", "主页键", "菜单键", "返回键"};
  ASSERT_EQ(config::key_count.load(), 7);
  for (int i = 0; i < 7; i++) EXPECT_STREQ(config::key_info[i].display_name, shown[i]) << config::key_info[i].name;
}

// Keys K8 and K9 are dropped and the parse still succeeds, so the result alone does not tell that
// the list was full.
TEST_F(ConfigTest, MoreThanEightKeysKeepsTheFirstEight) {
  std::string s;
  for (int i = 0; i < 10; i++) s += "key\tK" + std::to_string(i) + "\t" + std::to_string(i + 1) + "\n";
  ASSERT_EQ(parse(s), 0);
  ASSERT_EQ(config::key_count.load(), kConfigKeys);
  EXPECT_STREQ(config::key_info[7].name, "K7");
}

// An over-long line is one line: its first 255 bytes are read, the rest is
// logged and skipped, so it can no longer pass for a line of its own and
// shift or stop the lines after it.
TEST_F(ConfigTest, LongLineCountsAsOneLine) {
  const std::string long_description(300, 'd');
  // The last line of a file, over-long and without its newline, is one line too.
  ASSERT_EQ(parse("0\t1\t" + std::string(400, 'x')), 0);
  EXPECT_EQ(config::case_support[0].flag, 1);
  EXPECT_EQ(config::case_support[1].flag, 0);
  // The first 255 bytes of the third line hold "2", "1", their tabs and 251 of the d's. The tail
  // that must be skipped holds 49 more and then text shaped like case 3.
  std::string s = "0\t1\tlcd\n1\t1\ttouch\n2\t1\t" + long_description + "\t3\t1\tcase\n";
  // Only case 3 has its flag set, and the ids run on to 63, so a shift by one line would show in
  // entry 3 or entry 63.
  for (int i = 3; i < kConfigCases; i++) s += std::to_string(i) + "\t" + (i == 3 ? "1" : "0") + "\tcase\n";
  // Stands last, so its being counted shows that parsing reached the end of the file.
  s += "key\tPower\t116\n";
  ASSERT_EQ(parse(s), 0);
  EXPECT_EQ(config::case_support[2].id, 2);
  EXPECT_EQ(config::case_support[2].flag, 1);
  EXPECT_EQ(config::case_support[3].id, 3) << "the rest of line 3 is not a case line of its own";
  EXPECT_EQ(config::case_support[3].flag, 1);
  EXPECT_EQ(config::case_support[63].id, 63);
  EXPECT_EQ(config::key_count.load(), 1);
  EXPECT_TRUE(logged("parse_config: mmitest /productinfo/PCBA.conf line 3 is longer than 255 bytes: its last "));
  EXPECT_FALSE(logged("reload"));
}

struct EdgeLine {
  const char* name;
  std::string line;
  int flag;          // entry 0's flag as read
  bool long_logged;  // whether the line is logged as over-long
};

TEST_F(ConfigTest, LinesAtTheBufferSize) {
  const EdgeLine cases[] = {
      // 255 characters and the newline: the newline alone is not a line more.
      {"exactly_255", "0\t1\t" + std::string(251, 'x') + "\n1\t1\tnext\n", 1, false},
      {"256", "0\t1\t" + std::string(252, 'x') + "\n1\t1\tnext\n", 1, true},
      // Even the id field over-long: the line is still one (bad) line.
      {"long_first_field", std::string(300, '7') + "\t1\tx\n1\t1\tx\n", 0, true},
  };
  for (const EdgeLine& c : cases) {
    // Marks the end of the log before each parse, so that an over-long message from the previous
    // case is not taken for this one's.
    size_t from = phone_.log().size();
    // The result is left unchecked because the last case is a bad line; its flag of 0 also shows
    // that the 1 from the case before was cleared.
    parse(c.line);
    EXPECT_EQ(config::case_support[0].flag, c.flag) << c.name;
    // When the first line is good, id 1 in the next entry shows that the following line was read
    // whole and in its own position.
    if (c.flag == 1) {
      EXPECT_EQ(config::case_support[1].id, 1) << c.name;
    }
    EXPECT_EQ(phone_.log().wait_for("is longer than 255 bytes", from, 0) >= 0, c.long_logged) << c.name;
  }
}

TEST_F(ConfigTest, VirtualPhoneDefaultFile) {
  // The tree's own PCBA.conf: every test of the catalogue, seven keys, four devices.
  EXPECT_EQ(parse_config(), 0);
  EXPECT_FALSE(logged("slog.conf failed"));
  for (int id :
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 18, 21, 22, 23, 24, 25, 26, 35, 38, 44, 45}) {
    EXPECT_NE(config_case_flag(id), 0) << id;
  }
  // The default file leaves this case off, though it has enough case lines to avoid the short-file
  // message.
  EXPECT_EQ(config_case_flag(11), 0);
  EXPECT_EQ(config::key_count.load(), 7);
  EXPECT_TRUE(config_has_key("Menu"));
  EXPECT_STRNE(config::TS_DEV_NAME, "");
  EXPECT_STRNE(config::ACC_DEV_NAME, "");
  EXPECT_STRNE(config::PXY_DEV_NAME, "");
  EXPECT_STRNE(config::LUX_DEV_NAME, "");
}

TEST(ConfigFields, Routines) {
  unsigned char b = 77;
  // The return value is the offset of the separator, here 2 for the two digits, and 0 when there
  // is none. The eleven nines below give 11.
  EXPECT_EQ(parse_int_field("12\tx", '\t', &b), 2);
  EXPECT_EQ(b, 12);
  b = 77;
  EXPECT_EQ(parse_int_field("12", '\t', &b), 0);  // no separator: nothing stored
  EXPECT_EQ(b, 77);
  EXPECT_EQ(parse_int_field(nullptr, '\t', &b), 0);
  EXPECT_EQ(parse_int_field("99999999999\t", '\t', &b), 11);  // over-long: defined, no crash
  // Skips the first field and the whole run of separators after it, but leaves later fields in the
  // string.
  EXPECT_STREQ(parse_string_ptr("a\t\t\tb\tc", '\t'), "b\tc");
  EXPECT_EQ(parse_string_ptr("abc", '\t'), nullptr);
  char dst[8];
  copy_field("name\trest", '\t', dst, sizeof dst);
  EXPECT_STREQ(dst, "name");
  // Seven characters and the terminating zero fill the eight bytes of dst. Without a separator, as
  // in the last call, dst becomes empty instead of keeping its old text.
  copy_field("toolongname\t", '\t', dst, sizeof dst);
  EXPECT_STREQ(dst, "toolong");
  copy_field("nosep", '\t', dst, sizeof dst);
  EXPECT_STREQ(dst, "");
}

}  // namespace
