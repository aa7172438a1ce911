// The engineer's tools, run as programs: confcheck on configuration files
// (also against the program's own menus on the virtual phone) and resultdump
// on folders of result files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/results.h"
#include "core/test_registry.h"
#include "sim/phone.h"
#include "tools/text_width.h"

namespace fs = std::filesystem;

namespace {

// A default Output is also what run returns when no pipe can be made, so a failed start compares
// unequal to the statuses 0, 1 and 2 that the tests expect.
struct Output {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
};

// Runs a program (no shell) and collects its standard output; standard error
// goes to `err_file` when given, else is dropped.
Output run(const std::vector<std::string>& args, const std::string& err_file = "/dev/null") {
  // The child writes into pipe_fd[1] and the parent reads from pipe_fd[0]; both processes hold
  // both ends after the fork, so each closes the end it does not use.
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fd[1], 1);
    // O_TRUNC empties the file at the start of a run, so a test that reads it afterwards sees the
    // messages of the latest run and nothing from the one before.
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    close(pipe_fd[0]);
    // execv wants an array of non-const pointers closed by a null pointer. The pointers borrow
    // from `args`, which stays alive until the new program replaces this process.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers or flushing
    // the stdio buffers copied from the test process, and 127 shows up as a status no test here
    // expects.
    _exit(127);
  }
  // The parent must drop its copy of the write end before reading: as long as one writer is open,
  // read waits for more data and the loop below would not see the end.
  close(pipe_fd[1]);
  Output r;
  char buf[4096];
  // The output is drained before waitpid. In the other order a program that writes more than the
  // pipe holds would block on its write while the parent waits for it to end. Appending by byte
  // count also keeps NUL bytes in the output.
  ssize_t n;
  while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so a program ended by a signal gives -1
  // instead.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A last line without a line end is still returned, and a line end at the very end adds no empty
// line. Only LF is taken off, so a CR stays on its line; the CSV header test relies on that.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Gives each test a fresh temporary folder and the means to put files there and run the tools on
// them. Parameterised cases get their own folder too, so files of the same name in different tests
// do not meet.
class ToolsTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in place, which is why the path goes into a writable,
  // NUL-terminated buffer first. An unset or empty TMPDIR means /tmp. The assertion stops a test
  // that has no folder to work in.
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/tools_test-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // turn a passed test into a failed one.
    fs::remove_all(dir_, ec);
  }

  // Makes missing parent folders, so a name such as "ZV001/PCBAtest.txt" works directly. Binary
  // mode keeps CR, LF and NUL bytes as given. The stream is a temporary that is closed at the end
  // of its statement, so a program started afterwards reads the whole content. An existing file of
  // that name is replaced.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  Output confcheck(const std::vector<std::string>& args) {
    // run starts programs with execv, which does not search PATH, so the first element has to be
    // the path of the program itself.
    std::vector<std::string> a = {FT_CONFCHECK_EXE};
    a.insert(a.end(), args.begin(), args.end());
    return run(a);
  }
  // Runs a Python script on a file of the test's folder.
  Output python(const std::string& script, const std::string& file) {
    // The script goes to check.py in the test's folder and is replaced at the next call; that
    // works because run does not return before the interpreter has ended. The script finds `file`
    // as sys.argv[1].
    return run({"/usr/bin/python3", write("check.py", script), file});
  }
  Output resultdump(const std::vector<std::string>& args) {
    std::vector<std::string> a = {FT_RESULTDUMP_EXE};
    a.insert(a.end(), args.begin(), args.end());
    // Standard error is kept in resultdump.err for tests that look at the messages; the next call
    // overwrites it, so it has to be read before that.
    return run(a, dir_ + "/resultdump.err");
  }

  std::string dir_;
};

// ---------------------------------------------------------------- confcheck

// `count` case lines from id `first` on, flag 1 for the ids that have a test.
std::string cases(int first, int count) {
  // The reader assigns a case line by its position among the case lines, not by its id. A block
  // from `cases` therefore reads as written only when exactly `first` case lines stand before it,
  // as in cases(0, 11), one line, then cases(12, 52), which makes 64.
  std::string s;
  for (int i = first; i < first + count; i++)
    s += std::to_string(i) + (test_title(i) != nullptr ? "\t1\tcase\n" : "\t0\tnone\n");
  return s;
}

TEST_F(ToolsTest, ConfcheckPassesTheVirtualPhonesOwnFile) {
  sim::Phone phone{sim::Options{}};
  Output r = confcheck({phone.tree_path("/productinfo/PCBA.conf")});
  EXPECT_EQ(r.status, 0) << r.out;
  // The 27 tests present are the ids for which test_title gives a title; the resultdump tests
  // below expect the same 27.
  EXPECT_TRUE(contains(r.out, "reads as written: 64 case lines (27 tests present), 7 keys, 4 sensor names"))
      << r.out;
  EXPECT_TRUE(contains(r.out, ": test 0 屏幕, flag 1: present"));
  // An id without a test is no problem as long as its flag is 0; with flag 1 it is one, as the
  // problem files below show for id 11.
  EXPECT_TRUE(contains(r.out, ": test 11 (no test has this id), flag 0: absent"));
  EXPECT_TRUE(contains(r.out, ": key 6: Menu (菜单键), code 139"));
  EXPECT_TRUE(contains(r.out, ": sensor Ts: touch screen \"zelvane-touch\""));
  // Nothing but problems with --quiet: here, nothing at all.
  Output quiet = confcheck({"--quiet", phone.tree_path("/productinfo/PCBA.conf")});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

struct ProblemFile {
  // Becomes the last part of the test's name through the generator at the end of the suite, so it
  // may hold only characters googletest accepts there and must differ between the files.
  const char* name;
  std::string content;
  std::vector<std::string> expected;  // "LINE: problem: CAUSE" parts (each found on a line of the output)
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProblemFile. It makes a failure show the name instead of the raw bytes of the struct.
void PrintTo(const ProblemFile& c, std::ostream* os) { *os << c.name; }

// Joins the temporary folder and the tool helpers with the parameter, so SetUp and TearDown run
// around every problem file.
class ConfcheckProblemTest : public ToolsTest, public ::testing::WithParamInterface<ProblemFile> {};

// The expected parts are checked behind "PATH:", which ties each cause to its line number: a right
// cause reported on a wrong line fails.
TEST_P(ConfcheckProblemTest, ExitsOneNamingTheLineAndCause) {
  const ProblemFile& c = GetParam();
  std::string path = write("PCBA.conf", c.content);
  Output r = confcheck({path});
  EXPECT_EQ(r.status, 1) << r.out;
  for (const std::string& e : c.expected) EXPECT_TRUE(contains(r.out, path + ":" + e)) << e << "\n" << r.out;

  // --quiet: the same problems, and nothing else.
  Output quiet = confcheck({"--quiet", path});
  EXPECT_EQ(quiet.status, 1);
  // The loop looks for lines that should not be there, the one after it for lines that are
  // missing. Lost lines belong to the quiet report, since they are consequences of a problem.
  for (const std::string& l : lines_of(quiet.out)) {
    EXPECT_TRUE(contains(l, ": problem: ") || contains(l, ": lost: ")) << l;
  }
  for (const std::string& e : c.expected) EXPECT_TRUE(contains(quiet.out, path + ":" + e)) << e;
}

// Positions count from 0: id 70 on the second case line sets test 1. Numbers wrap at 256, so flag
// 256 reads as 0 and key code 528 as 528 - 512 = 16. In the over-long line "0 TAB 1 TAB" and 251
// letters make 255 characters, and the 8 of "3 TAB 1 TAB case" are skipped. The lone CR is byte 8
// because "0 TAB 1 TAB lcd" has 7. Where cases(0, 64) comes first, it fills the table properly, so
// the lines under test start at 65 and bring no shifted ids with them.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfcheckProblemTest,
    ::testing::Values(
        ProblemFile{"reading_stops_and_later_lines_are_lost",
                    "0\t1\tlcd\n1\t1\n2\t1\tmt\nkey\tPower\t116\nsensor\tTs\tpanel\n# comment\n",
                    {"2: problem: case line \"1\\t1\": no TAB after the flag",
                     "2: problem: case line \"1\\t1\": no TAB after the flag (a case line is id TAB flag TAB "
                     "description): the phone stops reading the file at this line",
                     "3: lost: case line with id 2 is never read", "4: lost: key Power is never read",
                     "5: lost: sensor Ts is never read"}},
        ProblemFile{"a_bad_key_line_stops_reading",
                    "key\tPower\n0\t1\tlcd\n",
                    {"1: problem: key line \"key\\tPower\": no TAB after the key name",
                     "2: lost: case line with id 0"}},
        ProblemFile{
            "ids_beyond_the_table_and_out_of_place",
            "0\t1\ta\n70\t1\tb\n5\t1\tc\n",
            {"2: problem: id 70 is beyond the table (0 to 63), but it is case line 2 as read, so it sets "
             "test 1",
             "3: problem: id 5 is written, but it is case line 3 as read, so it sets test 2"}},
        ProblemFile{"case_lines_beyond_64",
                    cases(0, 64) + "64\t1\textra\n",
                    {"65: problem: case line 65: the table has 64 entries"}},
        ProblemFile{
            "flags_not_0_or_1",
            "0\t2\ta\n1\t256\tb\n2\t01\tc\n",
            {"1: problem: flag \"2\" is not 0 or 1: the phone reads 2, the test is present, but its result "
             "never counts",
             "2: problem: flag \"256\" is not 0 or 1 (values are taken modulo 256): the phone reads 0, the "
             "test is absent",
             "3: problem: flag \"01\" is not 0 or 1: the phone reads 1"}},
        ProblemFile{"flag_1_for_an_id_without_a_test",
                    cases(0, 11) + "11\t1\tnone\n" + cases(12, 52),
                    {"12: problem: flag 1 for id 11, which has no test"}},
        ProblemFile{"unknown_key_names_and_codes",
                    cases(0, 64) + "key\tJoystick\t528\nkey\tPower\t110\n",
                    {"65: problem: key name \"Joystick\" is not one the key test knows",
                     "65: problem: key code \"528\" is not a number from 1 to 255: the phone reads 16",
                     "66: problem: key code 110 is what the key test takes for its time-out"}},
        ProblemFile{"a_key_line_beyond_the_limit",
                    cases(0, 64) +
                        "key\tPower\t116\nkey\tVolumeDown\t114\nkey\tVolumeUp\t115\nkey\tCamera\t212\n"
                        "key\tHome\t102\nkey\tMenu\t139\nkey\tBack\t158\nkey\tPower\t117\nkey\tHome\t118\n",
                    {"73: problem: key line 9: the key table holds 8 keys, \"Home\" is not stored"}},
        ProblemFile{
            "a_second_sensor_line_of_one_kind_and_an_unknown_kind",
            cases(0, 64) + "sensor\tAcc\tfirst\nsensor\tLux\tlight\nsensor\tAcc\tsecond\nsensor\tGyro\tg\n",
            {"67: problem: second Acc line: it replaces the accelerometer name of line 65",
             "68: problem: sensor kind \"Gyro\" is not Ts, Acc, Pxy or Lux: the line does nothing"}},
        ProblemFile{"crlf_line_ends",
                    "0\t1\ta\r\n" + cases(1, 63) + "sensor\tTs\tpanel\r\nkey\tPower\t116\r\n",
                    {"1: problem: CR-LF line end (and on 1 more line)",
                     "65: problem: CR-LF line end: the device name is read with the CR at its end"}},
        ProblemFile{
            "spaces_instead_of_tabs",
            "0\t1\tlcd\n1 1 touch\n",
            {"2: problem: case line \"1 1 touch\": no TAB after the id (fields are set apart with spaces "
             "here: the reader needs TABs)"}},
        ProblemFile{"cr_line_ends_run_lines_together",
                    "0\t1\tlcd\r1\t1\ttouch\r",
                    {"1: problem: a CR without a LF after it at byte 8: the reader ends lines only at LF"}},
        ProblemFile{"a_line_longer_than_the_buffer",
                    // 255 characters fill the buffer; the rest, "3\t1\tcase", is skipped, not read.
                    "0\t1\t" + std::string(251, 'd') + "3\t1\tcase\n" + cases(1, 63),
                    {"1: problem: the line is longer than the reader's buffer of 255 characters: the reader "
                     "takes its first 255 and skips the other 8"}},
        ProblemFile{
            "lines_that_look_like_entries_but_are_skipped",
            cases(0, 64) + " 5\t1\tindented\nKey\tPower\t116\n",
            {"65: problem: a case line must start in the first column",
             "66: problem: the reader takes a line for a key line only when it begins with \"key\""}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One bad line is one problem: a byte-order mark that moves every case line,
// a missing line that does the same, a line where reading stops (its lost
// followers still listed, not counted); an empty file is a problem too.
TEST_F(ToolsTest, ConfcheckGivesOneProblemPerBadLine) {
  std::string good = cases(0, 64);
  std::string gap = good;
  // Cuts from the start of the id 5 line to the start of the id 6 line. Searching for the first "5
  // TAB" is enough because the lines of ids 0 to 4 do not contain it. Id 6 is then the sixth case
  // line, position 5, and so sets test 5.
  gap.erase(gap.find("5\t"), gap.find("6\t") - gap.find("5\t"));
  std::string spaces = good;
  // Both texts are 8 characters long, so only the two TABs change. The search needs id 3 to have a
  // test, since its line holds flag 1 only then; without a match, replace would throw.
  spaces.replace(spaces.find("3\t1\tcase"), 8, "3 1 case");
  // `first` is the text after the test's folder, starting with the file name; `problems` is the
  // count that the closing summary line must give.
  struct Case {
    std::string name, content, first;  // the problem, on its line
    int problems;
  } table[] = {
      {"bom", "\xEF\xBB\xBF" + good,
       "bom.conf:1: problem: the file starts with a UTF-8 byte-order mark (as Notepad saves it): the phone "
       "reads "
       "it as part of this line, which is then no entry and is skipped; so the 63 case lines after it (to "
       "line "
       "64) each set the test before the one their id names",
       1},
      {"gap", gap, "gap.conf:6: problem: id 6 is written, but it is case line 6 as read, so it sets test 5",
       1},
      {"stop", spaces, "stop.conf:4: problem: case line \"3 1 case\": no TAB after the id", 1},
      {"empty", "",
       "empty.conf: problem: the file is empty: the phone reads no case line, so every test is absent", 1},
  };
  for (const Case& c : table) {
    std::string f = write(c.name + ".conf", c.content);
    Output r = confcheck({f});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, dir_ + "/" + c.first)) << c.name << "\n" << r.out;
    // The ": " in front of the number matters: without it "11 problems;" would also satisfy a
    // search for "1 problems;". The word is singular for one problem, so the text to look for
    // depends on the count.
    EXPECT_TRUE(
        contains(r.out, ": " + std::to_string(c.problems) + (c.problems == 1 ? " problem;" : " problems;")))
        << c.name << "\n"
        << r.out;
  }
  Output stop = confcheck({"--quiet", dir_ + "/stop.conf"});
  EXPECT_TRUE(contains(stop.out, "stop.conf:5: lost: case line with id 4 is never read")) << stop.out;

  // The same report as JSON: a record per file with its lines.
  Output js = confcheck({"--json", dir_ + "/bom.conf", dir_ + "/empty.conf"});
  EXPECT_EQ(js.status, 1);
  Output summary = python(
      "import json, sys\n"
      "for r in json.load(open(sys.argv[1])):\n"
      "  p = [l for l in r['lines'] if l['kind'] == 'problem']\n"
      "  print(r['file'].rsplit('/', 1)[1], r['status'], r['problems'], p[0]['line'], p[0]['text'][:26],\n"
      "        r['lines'][-1]['kind'])\n",
      write("out.json", js.out));
  EXPECT_EQ(summary.out,
            "bom.conf 1 1 1 the file starts with a UTF summary\n"
            "empty.conf 1 1 0 the file is empty: the pho summary\n")
      << js.out;
}

// Status 2 is kept apart from status 1: 1 says that a file was read and has problems, 2 that there
// was nothing to check, be it a missing file, a folder or no argument.
TEST_F(ToolsTest, ConfcheckCannotReadExitsTwo) {
  EXPECT_EQ(confcheck({dir_ + "/missing.conf"}).status, 2);
  EXPECT_EQ(confcheck({dir_}).status, 2);  // a folder
  EXPECT_EQ(confcheck({}).status, 2);
}

// A script text argument of the virtual phone.
std::string script_text(const std::string& s) {
  // The text has to stay on one line of the script, so line ends and TABs become escapes, and
  // quotes and backslashes are escaped so that they do not end or change the argument. Other
  // bytes, UTF-8 included, pass unchanged. For example, 0 TAB 1 LF becomes "0\t1\n" with the
  // quotes around it.
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// The text of every log line holding `marker`, from just after it up to `end`.
std::vector<std::string> logged_items(const std::string& log, const std::string& marker,
                                      const std::string& end) {
  std::vector<std::string> v;
  for (const std::string& l : lines_of(log)) {
    size_t at = l.find(marker);
    if (at == std::string::npos) continue;
    at += marker.size();
    // An empty `end` takes the rest of the line. When `end` is given but not found, npos - at is
    // still far more than the line holds, and substr cuts it down to the rest of the line as well.
    v.push_back(l.substr(at, end.empty() ? std::string::npos : l.find(end, at) - at));
  }
  return v;
}

// confcheck's report of which tests a file makes present, against the rows
// the program's own menus show on the virtual phone for that file.
TEST_F(ToolsTest, ConfcheckAgreesWithTheMenus) {
  std::string conf = "# model X\n";
  // The 2 at id 3 is deliberate input: a flag other than 0 or 1 is reported as a problem, yet the
  // test is present, and the menus have to show it too.
  const int flags[] = {1, 0, 1, 2, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1};  // ids 0..14
  for (int i = 0; i < 15; i++) {
    conf += std::to_string(i) + "\t" + std::to_string(flags[i]) + "\tcase";
    conf += i == 4 ? "\r\n" : "\n";  // a CR-LF end that does no harm on a case line
  }
  // An over-long line is one line: test 15 (SIM) takes its flag 1, and its
  // rest, which looks like a case line, is skipped; 16 takes the next line.
  conf += "15\t1\t" + std::string(250, 'x') + "17\t1\tnot a line\n16\t0\tcharger\n";
  // Id 17 is the eighteenth case line, position 17, so ids and positions still agree here. If the
  // tail of the over-long line counted as a line of its own, every case line after it would land
  // one test too far.
  conf += "17\t1\tnone\n18\t1\tfm\n19\t0\tnone\n20\t0\tnone\n";
  conf += "21\t1\n";  // no TAB after the flag: reading stops, every later test is absent
  // These 42 lines carry flag 1 for the ids that have a test, so a reader that went on past the
  // broken line would show extra rows in the menus.
  conf += cases(22, 42);
  conf += "key\tPower\t116\n";
  std::string path = write("PCBA.conf", conf);

  // Status 1 is what this file should give: it holds several problem lines, but confcheck can
  // still say which tests the phone will have.
  Output check = confcheck({path});
  ASSERT_EQ(check.status, 1) << check.out;
  std::set<int> present;
  for (const std::string& l : lines_of(check.out)) {
    size_t at = l.find(": test ");
    if (at == std::string::npos || !contains(l, ": present")) continue;
    // The 7 skips ": test " and stoi stops at the first character after the number, so ": test 15
    // ..." gives 15.
    present.insert(std::stoi(l.substr(at + 7)));
  }
  // With nothing parsed, the expected lists would be empty and the comparison at the end would say
  // little.
  ASSERT_FALSE(present.empty());
  // These ids are fixed by hand, so the test does not rest on the two programs agreeing alone: 1
  // has flag 0, 15 is the over-long line and 16 the line straight after it.
  EXPECT_EQ(present.count(1), 0u);
  EXPECT_EQ(present.count(15), 1u);
  EXPECT_EQ(present.count(16), 0u);
  EXPECT_EQ(present.count(22), 0u);  // lost after the stop

  // The phone gets the very text that confcheck was given, and gets it before "start", so the
  // program finds it when it reads its configuration. A wait-log for the shown page stands before
  // each tap and key, so that the input does not reach the page before.
  std::string script = "write /productinfo/PCBA.conf " + script_text(conf) +
                       "\n"
                       "start\n"
                       "wait-log \"uishow menu_change=0,page_shown=0\" 20000\n"
                       "tap 360 360\n"  // 整机单项测试
                       "wait-log \"show_phone_test_menu: mmitest back to main\"\n"
                       "wait-log \"uishow menu_change=0,page_shown=0\"\n"
                       "key power\n"
                       "wait-log \"show_root_menu: mmitest chosen_item = 3\"\n"
                       "wait-log \"uishow menu_change=0,page_shown=0\"\n"
                       "tap 360 680\n"  // 整机测试结果: its rows are logged before it is shown
                       "wait-log \"uishow menu_change=0,page_shown=0\"\n"
                       "quit\n";
  std::string script_path = write("compare.sim", script);
  std::string log_path = dir_ + "/phone.log";
  Output sim = run({FT_SIM_EXE, "--script", script_path, "--log", log_path}, dir_ + "/sim.err");
  // Without a finished run the log may lack rows, and comparing it would only hide the real cause,
  // so the test stops here.
  ASSERT_EQ(sim.status, 0) << sim.out;
  std::ifstream in(log_path);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of reading the file.
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Both lists are built in the order of the program's own tables, so the comparison covers the
  // order of the rows as well as which ones are there.
  std::vector<std::string> expected_menu, expected_results;
  for (const TestCase& row : single_test_list) {
    if (present.count(row.id)) expected_menu.push_back(row.title);
  }
  for (const TestCase& row : phone_result_tests) {
    // The titles in this table begin with two bytes that are not part of the text compared, so + 2
    // steps over them. The script opens the result page without running a test, hence 未测 for every
    // row.
    if (present.count(row.id)) expected_results.push_back(std::string(row.title + 2) + ":未测");
  }
  std::vector<std::string> menu = logged_items(log, "show_phone_test_menu: mmitest items[", ",pmenu[");
  // The marker ends just before the item's index, so an item starts like "3]=" and the title
  // begins two characters after the bracket.
  for (std::string& m : menu) m = m.substr(m.find("]=") + 2);
  std::vector<std::string> results = logged_items(log, "show_phone_test_result: mmitest <", "");
  for (std::string& m : results) m = m.substr(m.find(">-") + 2);
  EXPECT_EQ(menu, expected_menu);
  EXPECT_EQ(results, expected_results);
}

// ---------------------------------------------------------------- resultdump

// A result image as the program writes it: kind, id, counted flag, result.
std::string image(int kind, int results_of_first = 0, int overall = 0) {
  // 64 slots of 4 bytes make 256. Slot i starts at byte 4 * i, so slot 50 begins at byte 200; the
  // short files below are cut with this in mind.
  std::string s(256, '\0');
  for (int i = 0; i < 64; i++) {
    s[4 * i] = static_cast<char>(kind);
    s[4 * i + 1] = static_cast<char>(i);
    s[4 * i + 2] = test_title(i) != nullptr ? 1 : 0;
  }
  // Byte 3 is the result of slot 0. The overall result has no field of its own: it sits in byte
  // 255, the result byte of slot 63. Results that are not set stay 0, untested.
  s[3] = static_cast<char>(results_of_first);
  s[255] = static_cast<char>(overall);
  return s;
}

TEST_F(ToolsTest, ResultdumpJsonOfThreePhones) {
  write("ZV001/PCBAtest.txt", image(1, 1));
  write("ZV001/wholephonetest.txt", image(0, 2, 2));
  // 201 bytes are 50 whole slots and the first byte of slot 50. Byte 255 is gone too, which is why
  // the overall result of this image is expected as 0.
  write("ZV002/PCBAtest.txt", image(1).substr(0, 201));  // short: slot 50 partly there
  write("ZV002/wholephonetest.txt", image(0) + "extra");
  write("ZV\"003/wholephonetest.txt", image(0));  // its PCBA file is missing; a quote in its name
  // The slash at the end of ZV002/ must not cost the phone its name: the output still has to say
  // ZV002.
  Output r = resultdump({"--json", dir_ + "/ZV001", dir_ + "/ZV002/", dir_ + "/ZV\"003"});
  EXPECT_EQ(r.status, 1);  // a file could not be opened; the rest is still printed
  std::string json = write("out.json", r.out);
  // Prints one line per image, with at most two of the missing slots. The error field is set only
  // for the file that cannot be opened; a wrong size is told in size_problem instead, so the
  // images of 201 and 261 bytes still show False and their 27 tests.
  Output counted = python(
      "import json, sys\n"
      "phones = json.load(open(sys.argv[1]))\n"
      "print(len(phones))\n"
      "for p in phones:\n"
      "  for im in p['images']:\n"
      "    print(p['phone'], im['image'], im['size'], im['error'] is not None, len(im['tests']),\n"
      "          im['missing_slots'][:2], im['overall'], im['tests'][0]['result'] if im['tests'] "
      "else '-')\n",
      json);
  // A second parse by Python's own tool, looked at by status alone: it shows that the quote in the
  // phone's name was escaped properly.
  EXPECT_EQ(run({"/usr/bin/python3", "-m", "json.tool", json}).status, 0) << r.out;
  EXPECT_EQ(counted.out,
            "3\n"
            "ZV001 pcba 256 False 27 [] 0 1\n"
            "ZV001 phone 256 False 27 [] 2 2\n"
            "ZV002 pcba 201 False 27 [50, 51] 0 0\n"
            "ZV002 phone 261 False 27 [] 0 0\n"
            "ZV\"003 pcba 0 True 0 [] None -\n"
            "ZV\"003 phone 256 False 27 [] 0 0\n")
      << r.out;
  EXPECT_TRUE(contains(r.out,
                       "\"size_problem\": \"the file holds 201 bytes, not 256: slots 50 to 63 are missing "
                       "(slot 50 only partly there); missing bytes read as 0\""));
  EXPECT_TRUE(contains(r.out, "\"title\": \"屏幕\""));
}

TEST_F(ToolsTest, ResultdumpCsvHasAHeaderAndARowPerTestPerPhone) {
  // The comma in "B,2" makes the writer quote the field. Left unquoted, it would shift the columns
  // of its rows and change the counts below.
  for (const char* phone : {"A1", "B,2", "C3"}) {
    write(std::string(phone) + "/PCBAtest.txt", image(1));
    write(std::string(phone) + "/wholephonetest.txt", image(0, 1));
  }
  // The third argument is a file, not a folder, so C3 brings one image where the others bring two:
  // 5 images of 27 rows.
  Output r = resultdump({"--csv", dir_ + "/A1", dir_ + "/B,2", dir_ + "/C3/wholephonetest.txt"});
  EXPECT_EQ(r.status, 0);
  std::string csv = write("out.csv", r.out);
  // Rows 0 to 26 are A1's PCBA image, so row 27 is the first of its whole-phone image, where
  // image(0, 1) set result 1, shown as 成功. Row 28 still belongs to A1.
  Output rows = python(
      "import csv, sys, collections\n"
      "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
      "print(collections.Counter((r['phone'], r['image']) for r in rows).most_common())\n"
      "print(rows[0]['title'], rows[0]['result'], rows[28]['phone'], rows[27]['result_word'])\n",
      csv);
  EXPECT_EQ(rows.out,
            "[(('A1', 'pcba'), 27), (('A1', 'phone'), 27), (('B,2', 'pcba'), 27), (('B,2', 'phone'), 27), "
            "(('C3', 'phone'), 27)]\n"
            "屏幕 0 A1 成功\n")
      << r.out;
  // The CR at the end is expected: the CSV lines end in CR LF, and lines_of takes off only the LF.
  EXPECT_EQ(
      lines_of(r.out)[0],
      "phone,file,image,id,title,id_byte,kind_byte,counted_flag,counts,result,result_word,missing,overall,"
      "overall_word,problem\r");
}

TEST_F(ToolsTest, ResultdumpTableLinesUpChineseTitles) {
  write("P/PCBAtest.txt", image(1));
  Output r = resultdump({dir_ + "/P/PCBAtest.txt"});
  EXPECT_EQ(r.status, 0);
  // Every row's flag column starts at the same display column as the header's.
  int column = -1;
  int rows = 0;
  for (const std::string& l : lines_of(r.out)) {
    // In the header the column is found by its word, in a test row by the flag between two spaces;
    // image gives flag 1 to every id that has a test, so the search fits each row. The match
    // starts at the space, hence the + 1 further down.
    size_t flag = l.find(l.rfind("id", 0) == 0 ? "flag" : " 1 ");
    if (l.empty() || !(l.rfind("id", 0) == 0 || isdigit(static_cast<unsigned char>(l[0])))) continue;
    if (l.rfind("id", 0) != 0) flag += 1;
    // Widths are compared in display columns, not bytes: 屏幕 takes 6 bytes but 4 columns, so equal
    // byte offsets would not show that the table lines up.
    int w = tools::text_width(l.substr(0, flag));
    if (column < 0) column = w;
    EXPECT_EQ(w, column) << l;
    rows++;
  }
  // Without this count the test would also pass if the filter above let no line through.
  EXPECT_EQ(rows, 1 + 27);  // the header and every test
}

TEST_F(ToolsTest, ResultdumpShortAndMissingFilesAreReported) {
  // 10 bytes are slots 0 and 1 in full and half of slot 2, so the missing range starts at 2 and
  // names that slot as partly there. The empty file next to it has no such slot.
  write("S/PCBAtest.txt", image(1).substr(0, 10));
  write("S/wholephonetest.txt", "");
  Output r = resultdump({dir_ + "/S"});
  EXPECT_EQ(r.status, 1);  // damaged files: reported, and still printed
  EXPECT_TRUE(contains(r.out,
                       "warning: the file holds 10 bytes, not 256: slots 2 to 63 are missing (slot 2 only "
                       "partly there)"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "warning: the file holds 0 bytes, not 256: slots 0 to 63 are missing"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "[missing from the file]"));
  Output missing = resultdump({dir_ + "/nothing-here/PCBAtest.txt"});
  EXPECT_EQ(missing.status, 1);
  // Every slot left in a short file passed: the program's next write still
  // gives no pass, since what the file lost is unknown.
  write("T/PCBAtest.txt", image(1, 1).substr(0, 4));
  Output passed = resultdump({"--json", dir_ + "/T/PCBAtest.txt"});
  EXPECT_TRUE(contains(passed.out, "\"overall_next_write\": 0,")) << passed.out;
}

// A damaged file (empty, short, long, or bytes that are no result image) is
// named on standard error and makes the status 1; a sound one does not.
TEST_F(ToolsTest, ResultdumpReportsDamagedFiles) {
  std::string foreign = image(1);
  // Byte 29. The size stays right, so only the check of the id byte against the slot number can
  // find this one.
  foreign[4 * 7 + 1] = 9;  // slot 7 holding id 9
  // `message` is the text after "resultdump: PATH: ". An empty one marks the sound image, for
  // which standard error must stay empty. In the fifth entry the letter A is byte 65, which is no
  // kind byte, and slot 0 is where that shows first.
  struct Case {
    std::string content;
    int status;
    std::string message;
  } cases[] = {
      {image(1), 0, ""},
      {"", 1, "damaged: the file holds 0 bytes, not 256"},
      {image(1).substr(0, 100), 1, "damaged: the file holds 100 bytes, not 256"},
      {image(1) + "x", 1, "damaged: the file holds 257 bytes, not 256"},
      {std::string(256, 'A'), 1, "damaged: not a result image: slot 0 holds kind byte 65"},
      {foreign, 1, "damaged: not a result image: slot 7 holds id byte 9 and kind byte 1"},
  };
  for (const Case& c : cases) {
    std::string f = write("D/PCBAtest.txt", c.content);
    Output r = resultdump({f});
    // run returns only after resultdump has ended, so its messages are complete here. They must be
    // read in the same round, because the next one truncates the file.
    std::ifstream in(dir_ + "/resultdump.err");
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(r.status, c.status) << c.message << err;
    if (c.message.empty()) {
      EXPECT_TRUE(err.empty()) << err;
    } else {
      EXPECT_TRUE(contains(err, "resultdump: " + f + ": " + c.message)) << err;
    }
  }
}

// A line's batch: one sub-folder per phone at any depth, a device tree among
// them; phones named by their phase-check serial where there is one.
TEST_F(ToolsTest, ResultdumpFindsThePhonesOfABatchAndNamesThemBySerial) {
  // A record as these tests use it: the mark "90PS" in bytes 0 to 3, the 12 characters of the
  // serial from byte 4 on, and NUL bytes after it, which end the serial.
  std::string record(300, '\0');
  record.replace(0, 4, "90PS");
  record.replace(4, 12, "ZV2026000042");
  write("batch/line1/box7/slot3/PCBAtest.txt", image(1, 1));
  write("batch/line1/box7/slot3/miscdata", record);
  write("batch/line1/box7/slot4/wholephonetest.txt", image(0));
  write("batch/line2/tree/productinfo/PCBAtest.txt", image(1));
  write("batch/line2/tree/productinfo/wholephonetest.txt", image(0));
  std::string bad = record;
  bad.replace(0, 4, "XXXX");  // no valid record: the folder's name
  write("batch/line2/named/PCBAtest.txt", image(1));
  write("batch/line2/named/miscdata", bad);
  // A folder without a result file is no phone, so "empty" must not show up in the output.
  write("batch/empty/nothing.txt", "");
  Output r = resultdump({"--json", dir_ + "/batch"});
  std::string json = write("out.json", r.out);
  Output names = python(
      "import json, sys\n"
      "for p in json.load(open(sys.argv[1])): print(p['phone'], len(p['images']))\n",
      json);
  // Each phone lists 2 images even where one file is missing, as for slot3 and slot4. The device
  // tree is named after the folder above productinfo. "named" comes before "tree" although it was
  // written later, so the order is that of the paths.
  EXPECT_EQ(names.out, "ZV2026000042 2\nslot4 2\nnamed 2\ntree 2\n") << r.out;
}

TEST_F(ToolsTest, ResultdumpCsvForExcelWideAndWithoutBrokenText) {
  // The literal is split because a hex escape takes in as many hex digits as follow: "\xfeA" would
  // be read as one escape, not as a byte and the letter A.
  write(
      "\xff\xfe"
      "A/PCBAtest.txt",
      image(1, 1));
  write("B/PCBAtest.txt", image(1, 2));
  Output r = resultdump({"--excel",
                         dir_ + "/\xff\xfe"
                                "A",
                         dir_ + "/B"});
  // rfind from position 0 can match only at the start, so this checks that the byte-order mark and
  // the header come first. Excel takes the mark as the sign of UTF-8.
  EXPECT_EQ(r.out.rfind("\xEF\xBB\xBF"
                        "phone,file,image,id,title,",
                        0),
            0u)
      << r.out.substr(0, 40);
  // The phone's name holds two bytes that are not UTF-8. Each gives one U+FFFD, the three bytes EF
  // BF BD, so the name reads as two of them and A.
  EXPECT_FALSE(contains(r.out, "\xff")) << "bytes that are not UTF-8 are escaped";
  EXPECT_TRUE(contains(r.out,
                       "\xEF\xBF\xBD\xEF\xBF\xBD"
                       "A,"));
  EXPECT_TRUE(contains(r.out, ",屏幕,"));
  // JSON the same: valid, with U+FFFD for the bytes.
  Output js = resultdump({"--json", dir_ + "/\xff\xfe"
                                           "A"});
  Output name =
      python("import json, sys\nprint(json.load(open(sys.argv[1]))[0]['phone'] == '\\ufffd\\ufffdA')\n",
             write("names.json", js.out));
  EXPECT_EQ(name.out, "True\n") << js.out;
  Output wide = resultdump({"--wide", dir_ + "/B"});
  std::string csv = write("wide.csv", wide.out);
  // Of the 33 columns 27 are tests, which leaves 6 fixed ones. The first row shows the failed test
  // 0 and an untested one; the second is the whole-phone image whose file is missing, still given
  // a row with its problem.
  Output cols = python(
      "import csv, sys\n"
      "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
      "print(len(rows), len(rows[0]), rows[0]['image'], rows[0]['屏幕'], rows[0]['触摸屏'], "
      "rows[1]['image'], "
      "rows[1]['problem'][:10])\n",
      csv);
  // One row per image of the phone; the fixed columns and one per test.
  EXPECT_EQ(cols.out, "2 33 pcba 失败 未测 phone cannot ope\n") << wide.out;
  // The two options work together, and a single file is accepted as well as a folder: the mark
  // must come first here too.
  EXPECT_EQ(resultdump({"--wide", "--excel", dir_ + "/B/PCBAtest.txt"})
                .out.rfind("\xEF\xBB\xBF"
                           "phone,",
                           0),
            0u);
}

TEST_F(ToolsTest, ResultdumpSummaryOfABatch) {
  // Takes an untested image and sets the result byte of the listed ids, 4 * id + 3, to 1 for a
  // pass or 2 for a fail. Ids that are not listed stay untested and so are left out of the counts.
  auto with = [](int kind, std::vector<std::pair<int, int>> results, int overall) {
    std::string s = image(kind, 0, overall);
    for (auto [id, r] : results) s[4 * id + 3] = static_cast<char>(r);
    return s;
  };
  write("b/P1/PCBAtest.txt", with(1, {{1, 1}, {16, 2}, {3, 2}}, 2));
  write("b/P2/PCBAtest.txt", with(1, {{1, 1}, {16, 2}}, 2));
  write("b/P3/PCBAtest.txt", with(1, {{1, 2}, {16, 1}, {3, 1}}, 2));
  write("b/P4/PCBAtest.txt", with(1, {{1, 1}, {16, 1}, {3, 1}}, 1));
  write("b/P5/PCBAtest.txt", "");  // damaged: left out
  Output r = resultdump({"--summary", "--summary-svg=" + dir_ + "/s.svg", dir_ + "/b"});
  EXPECT_EQ(r.status, 1);  // the damaged file and the missing whole-phone files
  // Columns are phones with a result, passes, fails and yield. Test 3 was run on P1, P3 and P4 and
  // failed on P1: 2 of 3, 66.7%. Test 16 failed on P1 and P2, which is 2 of the 4 failures in all,
  // 50.0%; tests 1 and 3 add 25.0% each. Tests with equally many failures come in the order of
  // their ids here.
  std::vector<std::string> want = {
      "PCBA results of 4 phones (1 damaged files left out)",
      "1    触摸屏                      4        3        1    75.0%",
      "3    按键                        3        2        1    66.7%",
      "16   充电                        4        2        2    50.0%",
      "failures by test (4 in all):",
      "充电                      2    50.0%  (cumulative 50.0%)\n"
      "触摸屏                    1    25.0%  (cumulative 75.0%)\n"
      "按键                      1    25.0%  (cumulative 100.0%)",
      "phones with an overall fail (3):\nP1: 按键, 充电\nP2: 充电\nP3: 触摸屏\n",
  };
  for (const std::string& w : want) EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
  Output svg = python(
      "import sys, xml.dom.minidom as m\n"
      "d = m.parse(sys.argv[1])\n"
      "rects = d.getElementsByTagName('rect')\n"
      "print(len([x for x in rects if x.getAttribute('class') == 'yield']),\n"
      "      [int(x.getAttribute('width')) for x in rects if x.getAttribute('class') == 'pareto'])\n",
      dir_ + "/s.svg");
  // A yield bar is drawn for each of the 27 tests, also for those without a result. The failure
  // bars are scaled to the longest: 2 failures give 400, so 1 gives 200.
  EXPECT_EQ(svg.out, "27 [400, 200, 200]\n");
}

// ---------------------------------------------------------------- display width

// ---------------------------------------------------------------- command lines

// Both tools take their options alike: --opt=value, named errors on standard
// error with status 2, --help on standard output with status 0, --version.
TEST_F(ToolsTest, CommandLinesNameBadOptionsAndHelpOnStandardOutput) {
  // Four case lines are a sound file for confcheck: a table that is not filled is no problem, so
  // -q can end with status 0.
  std::string conf = write("PCBA.conf", cases(0, 4));
  // `out` and `err` are parts to look for, not the whole text. The last entry names a root that
  // does not exist: that is no usage error, so the status is 1 and the phone still gets its
  // record.
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } table[] = {
      {FT_CONFCHECK_EXE, {"--help"}, 0, "Usage: confcheck [OPTION]... FILE...", ""},
      {FT_CONFCHECK_EXE, {"--version"}, 0, "confcheck ", ""},
      {FT_CONFCHECK_EXE, {"--qiet", conf}, 2, "", "confcheck: unknown option --qiet"},
      {FT_CONFCHECK_EXE, {"--quiet=yes", conf}, 2, "", "option --quiet takes no value"},
      {FT_CONFCHECK_EXE, {"-z", conf}, 2, "", "unknown option -z"},
      {FT_CONFCHECK_EXE, {}, 2, "", "no FILE given"},
      {FT_CONFCHECK_EXE, {"-q", conf}, 0, "", ""},
      {FT_RESULTDUMP_EXE, {"--help"}, 0, "Usage: resultdump [OPTION]... [PATH...]", ""},
      {FT_RESULTDUMP_EXE, {"--version"}, 0, "resultdump ", ""},
      {FT_RESULTDUMP_EXE, {"--jsno"}, 2, "", "resultdump: unknown option --jsno"},
      {FT_RESULTDUMP_EXE, {"--csv=1"}, 2, "", "option --csv takes no value"},
      {FT_RESULTDUMP_EXE, {"--root"}, 2, "", "option --root needs a value"},
      {FT_RESULTDUMP_EXE, {"--root=" + dir_ + "/none", "--json"}, 1, "\"phone\": \"none\"", ""},
  };
  for (const Case& c : table) {
    std::vector<std::string> a = {c.exe};
    a.insert(a.end(), c.args.begin(), c.args.end());
    Output r = run(a, dir_ + "/err.txt");
    std::ifstream in(dir_ + "/err.txt");
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string what = c.exe + " " + (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.status, c.status) << what << "\n" << err;
    EXPECT_TRUE(contains(r.out, c.out)) << what << ": " << r.out;
    EXPECT_TRUE(contains(err, c.err)) << what << ": " << err;
    // A usage error must leave standard output empty, so that a caller who redirects it to a file
    // does not take a message for data. The pointer to --help goes to standard error.
    if (c.status == 2) {
      EXPECT_TRUE(r.out.empty()) << what;
      EXPECT_TRUE(contains(err, "--help' for more information")) << what;
    }
  }
}

// An ideograph or fullwidth form counts 2, so WIFI无线网络 is 4 + 4 * 2 = 12. Bytes that form no whole
// character count 1 apiece, which gives 2 for the first two bytes of a three-byte one.
TEST(TextWidth, Columns) {
  EXPECT_EQ(tools::text_width("EMMC"), 4);
  EXPECT_EQ(tools::text_width("屏幕"), 4);
  EXPECT_EQ(tools::text_width("WIFI无线网络"), 12);
  EXPECT_EQ(tools::text_width("ＳＩＭ"), 6);     // fullwidth forms
  EXPECT_EQ(tools::text_width("e\xcc\x81"), 1);  // a combining accent takes no column
  EXPECT_EQ(tools::text_width("\xff\xfe"
                              "ab"),
            4);                                 // stray bytes: one column each
  EXPECT_EQ(tools::text_width("\xe5\xb1"), 2);  // a cut sequence
  EXPECT_EQ(tools::pad_to("屏幕", 6), "屏幕  ");
  // This text is 10 columns wide, more than the 6 asked for: pad_to adds spaces but does not cut.
  EXPECT_EQ(tools::pad_to("前置摄像头", 6), "前置摄像头");
}

// Our table against the C library's under a UTF-8 locale, over the
// characters the program's texts use: ASCII, CJK punctuation, kana, the CJK
// ideographs and the fullwidth forms.
TEST(TextWidth, AgreesWithTheCLibrary) {
  // wcwidth and mbsrtowcs follow LC_CTYPE, so the comparison has a meaning only under a UTF-8
  // locale. A system without this one skips the test rather than failing it.
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // Both ends of a range belong to it, which is why the loop runs up to and including r[1].
  const uint32_t ranges[][2] = {
      {0x20, 0x7E}, {0x3000, 0x30FF}, {0x4E00, 0x9FA5}, {0xFF01, 0xFF5E}, {0xFFE0, 0xFFE6}};
  for (const auto& r : ranges) {
    for (uint32_t c = r[0]; c <= r[1]; c++) {
      int libc = wcwidth(static_cast<wchar_t>(c));
      if (libc < 0) continue;  // unassigned
      EXPECT_EQ(tools::char_width(c), libc) << std::hex << c;
    }
  }
  for (int id = 0; id < 64; id++) {
    const char* t = test_title(id);
    if (t == nullptr) continue;
    // A zeroed state starts the conversion afresh, so nothing is carried over from one title to
    // the next.
    std::mbstate_t st{};
    std::vector<wchar_t> w(64);
    const char* src = t;
    // Returns the number of wide characters without the terminator, or -1 for text that is not
    // valid UTF-8. That number then bounds wcswidth to the part of the buffer that was filled.
    size_t n = mbsrtowcs(w.data(), &src, w.size(), &st);
    ASSERT_NE(n, static_cast<size_t>(-1));
    EXPECT_EQ(tools::text_width(t), wcswidth(w.data(), n)) << t;
  }
  // The locale belongs to the whole process; "C" is what a program starts with, so tests that run
  // later find it as before.
  setlocale(LC_CTYPE, "C");
}

}  // namespace
