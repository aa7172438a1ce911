// Reply field routines, calibration lists, the phase-check record and the MAC
// address files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>

#include <android/log.h>
#include <gtest/gtest.h>

#include "items/modem/cali_info.h"
#include "items/modem/modem.h"
#include "items/modem/phone_info.h"
#include "platform/paths.h"
#include "sim/app_log.h"
#include "sim/phone.h"
#include "ui/graphics.h"

namespace fs = std::filesystem;

namespace {

// ---- reply fields ----

struct SimReply {
  const char* reply;
  // When this is not 0 the test never reads int_rc: the cursor is gone by then, so next_at_int is
  // expected to return -1 whatever the row says.
  int skip_rc;
  int int_rc;
  int value;  // what next_at_int leaves in a variable that started at -1
};

class SimReplyFields : public ::testing::TestWithParam<SimReply> {};

TEST_P(SimReplyFields, ColonThenFirstInteger) {
  const SimReply& c = GetParam();
  // The routines take a char**, so the literal is copied into a writable string that outlives
  // every use of the cursor.
  std::string buf = c.reply;
  char* cursor = buf.data();
  int value = -1;
  EXPECT_EQ(skip_past_colon(&cursor), c.skip_rc);
  if (c.skip_rc == 0) {
    EXPECT_EQ(next_at_int(&cursor, &value), c.int_rc);
  } else {
    // A failed skip nulls the cursor, and the next call must accept that null and fail as well, so
    // a caller may chain the two calls and test only the last result.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(next_at_int(&cursor, &value), -1);
  }
  // The start value of -1 tells "not written" from "written as 0": for "+EUICC" it stays -1, while
  // "+EUICC: ready" returns -1 but still stores 0. A caller therefore has to look at the return
  // code and not at the value.
  EXPECT_EQ(value, c.value);
}

// Only the first field counts, so "1,2" gives 1, and quotes around a number are ignored.
// 99999999999 does not fit an int and is held at 2147483647, still with return code 0.
INSTANTIATE_TEST_SUITE_P(Euicc, SimReplyFields,
                         ::testing::Values(SimReply{"+EUICC: 0", 0, 0, 0}, SimReply{"+EUICC: 1,2", 0, 0, 1},
                                           SimReply{"+EUICC: \"7\",x", 0, 0, 7},
                                           SimReply{"+EUICC: ready", 0, -1, 0},  // no digits reads 0
                                           SimReply{"+EUICC: -3", 0, 0, -3},
                                           SimReply{"+EUICC: 99999999999", 0, 0, 2147483647},
                                           SimReply{"+EUICC", -1, -1, -1}));

TEST(AtFields, WalksQuotedAndPlainFieldsToTheEnd) {
  // The leading space, the comma inside the quotes and the space before x are the traps here:
  // neither space may end up in a field, and the quoted comma must not split one.
  std::string buf = " \"a,b\",12, x";
  char* cursor = buf.data();
  EXPECT_STREQ(next_at_field(&cursor), "a,b");
  EXPECT_STREQ(next_at_field(&cursor), "12");
  EXPECT_STREQ(next_at_field(&cursor), "x");
  // Taking the last field nulls the cursor. That is the end mark for a loop over the fields, and a
  // further call returns null instead of reading on.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(next_at_field(&cursor), nullptr);
  char* null_cursor = nullptr;
  EXPECT_EQ(skip_past_colon(&null_cursor), -1);
  EXPECT_EQ(skip_past_colon(nullptr), -1);
}

// ---- calibration ----

TEST(ReplaceText, ReplacesLeftToRightWithoutOverlapAndCuts) {
  char out[64];
  EXPECT_EQ(replace_text(out, sizeof out, "GSM850 calibrated Pass", "calibrated", "cali"), 1);
  EXPECT_STREQ(out, "GSM850 cali Pass");
  // Matches are taken at offsets 0 and 2. The search goes on behind each match, so the one at
  // offset 1 is not counted and the result is 2, not 3.
  EXPECT_EQ(replace_text(out, sizeof out, "aaaa", "aa", "b"), 2);
  EXPECT_STREQ(out, "bb");
  // The new text contains the old one. Only the source may be searched: looking through the output
  // again would find BAND inside "WCDMA BAND" without end.
  EXPECT_EQ(replace_text(out, sizeof out, "BAND1 BAND2", "BAND", "WCDMA BAND"), 2);
  EXPECT_STREQ(out, "WCDMA BAND1 WCDMA BAND2");
  char small[6];
  // Six bytes hold "WCDMA" and its terminator. The return value still counts both matches in the
  // source, so it says nothing about whether the output was cut.
  EXPECT_EQ(replace_text(small, sizeof small, "BAND1 BAND2", "BAND", "WCDMA BAND"), 2);
  EXPECT_STREQ(small, "WCDMA");
}

TEST(CaliSplit, ItemsBetweenColonAndBit) {
  char rows[kCaliRows][kCaliRowSize] = {};
  // An item runs from a colon to the next BIT, so the closing BIT ends the last item and does not
  // start an empty one. For GSM rows "calibrated" is also shortened to "cali".
  EXPECT_EQ(split_cali_text("BIT0:GSM850 calibrated PassBIT", CALI_GSM, rows, kCaliRows), 1);
  EXPECT_STREQ(rows[0], "GSM850 cali Pass");
  // The text before the first colon is dropped, the BIT1 and BIT2 labels are not part of any row,
  // and "tail" is taken although no BIT follows it. WCDMA rows get their prefix only where the
  // word BAND occurs.
  EXPECT_EQ(split_cali_text("x:BAND1 PassBIT1:BAND2 Not PassBIT2:tail", CALI_WCDMA, rows, kCaliRows), 3);
  EXPECT_STREQ(rows[0], "WCDMA BAND1 Pass");
  EXPECT_STREQ(rows[1], "WCDMA BAND2 Not Pass");
  EXPECT_STREQ(rows[2], "tail");
  EXPECT_EQ(split_cali_text("", CALI_GSM, rows, kCaliRows), 0);
  EXPECT_EQ(split_cali_text("no colon BIT at all", CALI_GSM, rows, kCaliRows), 0);
  std::string many;
  // Seventy items are more than the table takes and each 80-byte value is longer than a row, so
  // this one text tries both limits: the count stops at kCaliRows and rows[63] is cut.
  for (int i = 0; i < 70; i++) many += "BIT" + std::to_string(i) + ":" + std::string(80, 'v');
  EXPECT_EQ(split_cali_text(many.c_str(), CALI_GSM, rows, kCaliRows), kCaliRows);
  EXPECT_EQ(strlen(rows[63]), 63u) << "a long row is cut to 63 bytes";
}

// Paging on a virtual phone's 720-pixel screen: each short row takes one text row.
class CaliPaging : public ::testing::Test {
 protected:
  void SetUp() override {
    phone_ = std::make_unique<sim::Phone>(sim::Options{});
    // The virtual phone has to be attached before graphics_init, which needs its screen; TearDown
    // undoes the two in the opposite order.
    phone_->attach_in_process();
    ASSERT_EQ(graphics_init(), 0);
  }
  void TearDown() override {
    graphics_close();
    phone_->detach_in_process();
  }
  std::unique_ptr<sim::Phone> phone_;
};

TEST_F(CaliPaging, LongListContinuesWithoutRepeatingAndLastMmiRowEndsTheList) {
  modem::gsm_num = 5;
  for (int i = 0; i < 4; i++) snprintf(modem::gsm_cali[i], kCaliRowSize, "row %d Pass", i);
  snprintf(modem::gsm_cali[4], kCaliRowSize, "MMI Test Pass");
  modem::wcdma_num = 0;
  modem::lte_num = 0;
  CaliPager p = {CALI_GSM, 0, 0};
  // tp_row 3: rows 2 and 3 fit, the row drawn on row 4 crosses it.
  CaliPage page = cali_draw_page(&p, 3);
  EXPECT_EQ(page.rows_drawn, 3);
  EXPECT_EQ(p.list, CALI_GSM);
  // Rows 0, 1 and 2 were drawn, so the pager remembers 3 as the row where the next page starts.
  EXPECT_EQ(p.first, 3);
  page = cali_draw_page(&p, 3);
  EXPECT_EQ(page.rows_drawn, 1) << "row 3 again, then the closing MMI row is left out";
  EXPECT_FALSE(page.skip_wait);
  // Reaching the end of a list moves the pager to the next one. The order is GSM, WCDMA, LTE and
  // then GSM again.
  EXPECT_EQ(p.list, CALI_WCDMA);
  page = cali_draw_page(&p, 3);  // empty WCDMA page
  EXPECT_EQ(page.rows_drawn, 0);
  EXPECT_EQ(p.list, CALI_LTE);
  page = cali_draw_page(&p, 3);  // empty LTE page (W mode), then GSM again
  // An empty list still counts as a page to wait on; skip_wait is kept for the case in the next
  // test.
  EXPECT_FALSE(page.skip_wait);
  EXPECT_EQ(p.list, CALI_GSM);
}

TEST_F(CaliPaging, PageHoldingOnlyTheMmiRowIsSkipped) {
  modem::gsm_num = 4;
  for (int i = 0; i < 3; i++) snprintf(modem::gsm_cali[i], kCaliRowSize, "row %d", i);
  snprintf(modem::gsm_cali[3], kCaliRowSize, "MMI Test Not Pass");
  CaliPager p = {CALI_GSM, 0, 0};
  cali_draw_page(&p, 3);  // rows 0, 1, 2 (the third crosses)
  ASSERT_EQ(p.first, 3);
  // Only row 3, the MMI row, is left and it is not drawn. The page would be blank, so the caller
  // is told not to wait for a key on it and the pager has already moved on.
  CaliPage page = cali_draw_page(&p, 3);
  EXPECT_TRUE(page.skip_wait);
  EXPECT_EQ(p.list, CALI_WCDMA);
}

// ---- files under a temporary device tree ----

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be an array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ft-modem-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ft::set_path_root(root_);
  }
  void TearDown() override {
    ft::set_path_root("");
    fs::remove_all(root_);
  }
  void put(const std::string& phone_path, const std::string& content) {
    fs::create_directories(fs::path(root_ + phone_path).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the code under test opens the file.
    std::ofstream(root_ + phone_path, std::ios::binary) << content;
  }
  std::string get(const std::string& phone_path) {
    std::ifstream in(root_ + phone_path, std::ios::binary);
    // A missing file gets its own text, so that a test can tell it from an empty one.
    if (!in) return "<absent>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string root_;
};

using MacFiles = TreeTest;

TEST_F(MacFiles, ReadAcceptsOnlySixHexFields) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"40:45:da:01:02:03", "40:45:da:01:02:03"}, {"A0:B1:C2:D3:E4:F5\n", "a0:b1:c2:d3:e4:f5"},
      {"40:45:da:01:02", "00:00:00:00:00:00"},    {"zz:45:da:01:02:03", "00:00:00:00:00:00"},
      {"140:45:da:01:02:03", "00:00:00:00:00:00"}, {"", "00:00:00:00:00:00"},
  };
  for (const auto& c : cases) {
    put("/productinfo/m.txt", c.text);
    // The bytes start at 1, so zeros afterwards show that the routine cleared the address itself
    // on bad input.
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    read_mac_from_file("/productinfo/m.txt", mac);
    char text[18];
    format_mac(mac, text, sizeof text);
    EXPECT_STREQ(text, c.want) << c.text;
  }
  uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
  // A missing file reports -1 and also clears the address, so a caller that ignores the result
  // sees zeros and no stale bytes.
  EXPECT_EQ(read_mac_from_file("/productinfo/none.txt", mac), -1);
  EXPECT_EQ(mac[0], 0);
}

TEST_F(MacFiles, BluetoothDataCopyWinsAndZeroCountsAsAbsent) {
  put(kBtMacData, "11:22:33:44:55:66");
  put(kBtMacFactory, "aa:bb:cc:dd:ee:f0");
  uint8_t mac[6];
  generate_bt_mac(mac);
  EXPECT_EQ(mac[0], 0x11);
  // A usable data copy is taken without looking further, and the differing factory copy does not
  // replace it.
  EXPECT_EQ(get(kBtMacData), "11:22:33:44:55:66");

  put(kBtMacData, "00:00:00:00:00:00");
  generate_bt_mac(mac);
  EXPECT_EQ(mac[0], 0xaa);
  EXPECT_EQ(get(kBtMacData), "aa:bb:cc:dd:ee:f0") << "the factory copy replaces a zero data copy";
}

TEST_F(MacFiles, WifiFactoryCopyWinsAndOverwritesTheDataCopy) {
  put(kWifiMacData, "11:22:33:44:55:66");
  put(kWifiMacFactory, "aa:bb:cc:dd:ee:f0\n");
  uint8_t mac[6];
  // The order is the reverse of Bluetooth's: here the factory copy is taken although the data copy
  // holds a valid address.
  generate_wifi_mac(mac);
  EXPECT_EQ(mac[0], 0xaa);
  // The newline shows that the file's bytes are copied as they are, not written anew from the
  // parsed address.
  EXPECT_EQ(get(kWifiMacData), "aa:bb:cc:dd:ee:f0\n");
  struct stat st;
  ASSERT_EQ(stat((root_ + kWifiMacData).c_str(), &st), 0);
  // The exact mode matters: a umask such as 022 would leave 0644 if the mode were only passed when
  // the file is created.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// Links planted beside or at the data copy (its folder is open to everyone)
// are replaced, never written through, and the mode is given to the new file
// itself: a private file they point to keeps its content and mode.
TEST_F(MacFiles, PlantedLinksAreNeverWrittenThrough) {
  put(kWifiMacFactory, "aa:bb:cc:dd:ee:f0\n");
  put("/data/private", "secret");
  const std::string victim = root_ + "/data/private";
  chmod(victim.c_str(), 0600);
  fs::create_directories(root_ + "/data/misc/wifi");
  // Two names are occupied: the data copy itself and the same name with .tmp added. Opening either
  // for writing in the ordinary way would follow the link into the private file.
  fs::create_symlink(victim, root_ + kWifiMacData + std::string(".tmp"));
  fs::create_symlink(victim, root_ + kWifiMacData);
  uint8_t mac[6];
  generate_wifi_mac(mac);
  EXPECT_EQ(get("/data/private"), "secret");
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  // A chmod by path on a link changes its target, which would show here as 0666.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::is_symlink(root_ + kWifiMacData));
  EXPECT_EQ(get(kWifiMacData), "aa:bb:cc:dd:ee:f0\n");
  // lstat looks at the name itself; stat would follow a link and report the target's mode.
  ASSERT_EQ(lstat((root_ + kWifiMacData).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(MacFiles, NoCopyCreatesAPrefixedUnicastAddressInTheDataCopy) {
  fs::create_directories(root_ + "/data/misc");  // the data folders themselves are made on the way
  uint8_t bt[6], wifi[6];
  generate_bt_mac(bt);
  generate_wifi_mac(wifi);
  std::string prefix = FT_MAC_VENDOR_PREFIX;
  // Addresses are stored in lower case, so the prefix is brought to the same form before
  // comparing.
  for (auto& c : prefix) c = static_cast<char>(tolower(c));
  for (const char* p : {kBtMacData, kWifiMacData}) {
    std::string text = get(p);
    ASSERT_EQ(text.size(), 17u) << p;
    // Eight characters are the first three bytes with their colons, as in "40:45:da".
    EXPECT_EQ(text.substr(0, 8), prefix) << p;
  }
  EXPECT_EQ(wifi[0] & 1, 0) << "a generated address is never shown as invalid";
  // A generated address goes to the data copy alone; the factory path stays untouched.
  EXPECT_EQ(get(kBtMacFactory), "<absent>");
  // The next visit reads the same addresses back.
  uint8_t again[6];
  generate_bt_mac(again);
  // The second call must read the stored address back; generating another would change the phone's
  // address on each visit.
  EXPECT_EQ(memcmp(bt, again, 6), 0);
}

TEST_F(MacFiles, DataFolderThatCannotBeMadeIsAnErrorAndNothingIsWritten) {
  // No /data/misc: the data folders cannot be made.
  sim::LogStore log;
  sim::route_log_to_store(&log);
  uint8_t bt[6], wifi[6];
  generate_bt_mac(bt);
  generate_wifi_mac(wifi);
  // The store is a local object, so the log is routed away from it before the test can end.
  sim::route_log_to_store(nullptr);
  int failures = 0;
  for (const auto& line : log.snapshot()) {
    if (line.text.find("mkdir /data/misc/") == std::string::npos) continue;
    EXPECT_EQ(line.priority, ANDROID_LOG_ERROR) << line.text;
    failures++;
  }
  // One error for each of the two generators, so neither fails silently.
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(get(kBtMacData), "<absent>");
  EXPECT_EQ(get(kWifiMacData), "<absent>");
}

// ---- phase-check record ----

std::string record(const char* magic, const char* sn1, const char* sn2,
                   std::initializer_list<const char*> names, unsigned not_tested, unsigned failed) {
  // The zero fill ends every short field and leaves unused stations empty. Serials take 24 bytes
  // each at 4 and 28, names 10 bytes each from 56, so station 3 starts at 56 + 30 = 86.
  std::string r(300, '\0');
  memcpy(&r[0], magic, 4);
  memcpy(&r[4], sn1, strnlen(sn1, 24));
  memcpy(&r[28], sn2, strnlen(sn2, 24));
  int i = 0;
  for (const char* n : names) memcpy(&r[56 + 10 * i++], n, strnlen(n, 10));
  // Both masks are 16 bits, low byte first, with bit n for station n: 0x8 is stored as 08 00 and
  // marks station 3.
  r[252] = static_cast<char>(not_tested & 0xff);
  r[253] = static_cast<char>(not_tested >> 8);
  r[254] = static_cast<char>(failed & 0xff);
  r[255] = static_cast<char>(failed >> 8);
  return r;
}

using PhaseCheck = TreeTest;

TEST_F(PhaseCheck, ValidRecordGivesSerialsAndStationRows) {
  // Station 3 is both not tested and failed: not tested wins.
  put(kPhaseCheckPath, record("50PS", "SN-ONE", "sn2", {"SMT", "BBAT", "FT", "ANT"}, 0x8, 0xc));
  read_phase_check();
  EXPECT_EQ(modem::phase_check_valid, 1) << "a magic starting with 0x35 is valid";
  char sn1[32], sn2[32];
  getSn1(sn1);
  getSn2(sn2);
  EXPECT_STREQ(sn1, "SN-ONE");
  EXPECT_STREQ(sn2, "sn2");
  StationRow rows[kPhaseCheckStations];
  // The fifth name is empty and ends the list at four. Failed 0xc has bits 2 and 3 set and
  // not-tested 0x8 only bit 3, so stations 0 and 1 pass and station 2 fails.
  ASSERT_EQ(phase_check_rows(rows), 4);
  EXPECT_STREQ(rows[0].text, "SMT PASS\n");
  EXPECT_EQ(rows[0].color, COLOR_GREEN);
  EXPECT_STREQ(rows[2].text, "FT FAILED\n");
  EXPECT_EQ(rows[2].color, COLOR_RED);
  EXPECT_STREQ(rows[3].text, "ANT NOT TEST\n");
  EXPECT_EQ(rows[3].color, COLOR_WHITE);
}

TEST_F(PhaseCheck, FullWidthFieldsAndFifteenStations) {
  // The 24 letters fill the serial's field with no terminator, so the reader has to stop at the
  // field's width or it would run into the second serial.
  std::string r = record("90PS", "ABCDEFGHIJKLMNOPQRSTUVWX", "-bad", {}, 0, 0);
  for (int i = 0; i < 16; i++) memcpy(&r[56 + 10 * i], "STATION_XY", 10);  // a 16th spills into unread bytes
  put(kPhaseCheckPath, r);
  read_phase_check();
  char sn1[32], sn2[32];
  getSn1(sn1);
  getSn2(sn2);
  EXPECT_STREQ(sn1, "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_STREQ(sn2, "Invalid sn2") << "a serial must start with a letter or digit";
  StationRow rows[kPhaseCheckStations];
  EXPECT_EQ(phase_check_rows(rows), 15);
  // Ten-byte names touch each other without a terminator, so this row also proves that a name is
  // cut at its width.
  EXPECT_STREQ(rows[14].text, "STATION_XY PASS\n");
}

TEST_F(PhaseCheck, InvalidMissingOrShortRecord) {
  // The cases are a wrong magic, an empty file and no file. The null comes last because it removes
  // what the rounds before it wrote.
  for (const char* content : std::initializer_list<const char*>{"91PS-not-a-record", "", nullptr}) {
    if (content != nullptr) put(kPhaseCheckPath, content);
    else fs::remove(root_ + kPhaseCheckPath);
    read_phase_check();
    EXPECT_EQ(modem::phase_check_valid, 0);
    char sn1[32];
    getSn1(sn1);
    EXPECT_STREQ(sn1, "Invalid sn1");
    StationRow rows[kPhaseCheckStations];
    ASSERT_EQ(phase_check_rows(rows), 1);
    EXPECT_STREQ(rows[0].text, "NOT TEST");
    EXPECT_EQ(rows[0].color, COLOR_RED);
  }
  // The magic is valid here, but the first name starts with a dash. No station is accepted, and
  // the result is the same single row as for an invalid record.
  put(kPhaseCheckPath, record("90PS", "S1", "S2", {"-x"}, 0, 0));
  read_phase_check();
  StationRow rows[kPhaseCheckStations];
  ASSERT_EQ(phase_check_rows(rows), 1);
  EXPECT_STREQ(rows[0].text, "NOT TEST");
}

}  // namespace
