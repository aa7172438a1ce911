// factorytest-sim as a command-line program: its options, --check, help, the
// answers at a terminal, line numbers, and select's failures, each run as a
// user runs it (a process of its own, exit status and output checked).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/command_docs.h"
#include "sim/script.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SimCli : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ftsim-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path file(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Runs a shell command line in the test's folder.
  Ran sh(const std::string& cmd) {
    std::string full = "cd '" + dir_.string() + "' && { " + cmd + " ; } >out.txt 2>err.txt";
    Ran r;
    int st = system(full.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir_ / "out.txt");
    r.err = slurp(dir_ / "err.txt");
    return r;
  }
  Ran sim(const std::string& args) { return sh(std::string("'") + FT_SIM_EXE + "' " + args); }
  fs::path dir_;
};

TEST_F(SimCli, OptionsAreCheckedNamedAndTakeTheirValueEitherWay) {
  fs::create_directories(dir_ / "mine" / "photos");
  struct Case {
    std::string args;
    int status;
    std::string out, err;  // expected in standard output / standard error
  } cases[] = {
      {"--help", 0, "Usage: factorytest-sim [OPTION]...", ""},
      {"--version", 0, "factorytest-sim ", ""},
      {"--screen=480x854x16x", 2, "", "--screen takes WxHxBPP"},
      {"--screen 480x854x15", 2, "", "--screen takes WxHxBPP"},
      {"--scren=480x854x16", 2, "", "unknown option --scren"},
      {"--bogus", 2, "", "unknown option --bogus"},
      {"--keep=yes", 2, "", "option --keep takes no value"},
      {"--log", 2, "", "option --log needs a value"},
      {"stray", 2, "", "unexpected argument stray"},
      {"--root=mine", 2, "", "--root mine: neither empty nor a device tree"},
      {"--check", 2, "", "--check needs --script"},
  };
  for (const Case& c : cases) {
    Ran r = sim(c.args + " </dev/null");
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'factorytest-sim --help'"), std::string::npos) << c.args;
    }
  }
  // The refused folder is left as it was.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "mine"), fs::directory_iterator()), 1);

  // --opt=value is read (the screen's size shows in the screenshot), and the
  // screenshots written are named with their full paths at the end.
  file("shot.sim", "screenshot shot.png\n");
  Ran r = sim("--screen=480x854x16 --script=shot.sim --root=" + (dir_ / "tree").string());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string png = slurp(dir_ / "shot.png");
  ASSERT_GE(png.size(), 24u);
  auto be32 = [&](size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 480u);
  EXPECT_EQ(be32(20), 854u);
  EXPECT_NE(r.err.find("screenshots written: " + (fs::canonical(dir_) / "shot.png").string()),
            std::string::npos)
      << r.err;
  // The tree made there is a device tree: a second run takes it.
  EXPECT_EQ(sim("--root=tree --script=shot.sim").status, 0);
}

TEST_F(SimCli, CheckReportsEveryBadLineWithItsNumberAndRunsNothing) {
  file("typos.sim",
       "# a comment\n"
       "screenshot ran.png\n"          // sound, but must not run
       "slect 整机单项测试\n"          // 3: unknown command
       "sleep soon\n"                  // 4: MS not a number
       "wait-log\n"                    // 5: TEXT missing
       "sdcard insert 100\n"           // sound
       "sdcard eject\n"                // 7: no such form
       "headset plug nomic\n"          // sound
       "wait-fill 0 0 zero\n"          // 9: B not a number
       "wifi-fail none\n"              // sound
       "expect-pixel 1 2 3\n"          // 11: too few
       "write /data/x \"open quote\n"  // 12: unterminated
       "quit now\n");                  // 13: takes nothing
  Ran r = sim("--check --script typos.sim");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "ran.png"));
  EXPECT_EQ(r.err.find("device tree"), std::string::npos) << "no phone is made for a check";
  for (int line : {3, 4, 5, 7, 9, 11, 12, 13}) {
    EXPECT_NE(r.err.find("typos.sim:" + std::to_string(line) + ": "), std::string::npos) << line << "\n"
                                                                                         << r.err;
  }
  for (int line : {1, 2, 6, 8, 10}) {
    EXPECT_EQ(r.err.find("typos.sim:" + std::to_string(line) + ": "), std::string::npos) << line << "\n"
                                                                                         << r.err;
  }
  EXPECT_NE(r.err.find("typos.sim:3: unknown command \"slect\" (did you mean \"select\"?)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("typos.sim:4: usage: sleep MS"), std::string::npos) << r.err;
}

// The checks come from the usage strings; no sound script may fail them:
// neither a scenario nor an example of the docs (written out by the build).
TEST_F(SimCli, EveryScenarioChecksClean) {
  for (const fs::path& folder : {fs::path(FT_SOURCE_DIR) / "tests" / "scenarios",
                                 fs::path(FT_SIM_EXE).parent_path() / "doc-scenarios"}) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() != ".sim") continue;
      std::stringstream msgs;
      EXPECT_EQ(sim::Script::check_file(e.path().string(), msgs), 0) << msgs.str();
      n++;
    }
    EXPECT_GT(n, 0) << folder;
  }
}

// help's texts are the documentation's: every command has its row there.
TEST_F(SimCli, HelpTellsEveryCommandFromTheDocumentation) {
  std::string list;
  ASSERT_TRUE(sim::Script::help("", &list));
  std::istringstream lines(list);
  std::string line;
  std::getline(lines, line);  // heading
  int commands = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name.empty()) continue;
    commands++;
    EXPECT_FALSE(sim::command_description(name).empty()) << "docs/sim.md has no row for " << name;
    std::string text;
    EXPECT_TRUE(sim::Script::help(name, &text));
    EXPECT_EQ(text.rfind("usage: " + name, 0), 0u) << text;
  }
  EXPECT_GT(commands, 50);
  // ... and a place in the index of commands.
  std::string_view docs = sim::script_docs();
  size_t index = docs.find("### Index of commands");
  ASSERT_NE(index, std::string_view::npos);
  std::string_view index_text = docs.substr(index, docs.find("\n#", index + 1) - index);
  std::istringstream again(list);
  std::getline(again, line);
  while (std::getline(again, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name.empty()) continue;
    EXPECT_NE(index_text.find("`" + name + "`"), std::string_view::npos) << name;
  }
  std::string text;
  EXPECT_FALSE(sim::Script::help("nosuch", &text));
  EXPECT_NE(text.find("unknown command \"nosuch\""), std::string::npos);

  Ran r = sh("printf 'help wait-log\\n' | '" + std::string(FT_SIM_EXE) + "'");
  EXPECT_NE(r.out.find("usage: wait-log TEXT [TIMEOUT_MS]\nwait until a \"FACTORY\" log line"),
            std::string::npos)
      << r.out;
}

TEST_F(SimCli, ATerminalGetsAPromptAndAnAnswerPerCommand) {
  // A pseudo-terminal on standard input, as an engineer's shell gives it.
  Ran r = sh("printf 'property a b\\n\\nslect x\\nquit\\n' | script -qec \"'" + std::string(FT_SIM_EXE) +
             "'\" /dev/null");
  EXPECT_NE(r.out.find("sim> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: unknown command \"slect\""), std::string::npos) << r.out;
}

TEST_F(SimCli, LineNumbersCountTheUsersOwnLines) {
  file("init.sim", "property a 1\nproperty b 2\nproperty c 3\nproperty d 4\n");
  Ran r = sh("printf 'property e 5\\nslect x\\n' | '" + std::string(FT_SIM_EXE) + "' --init init.sim");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("<stdin>:2: failed: unknown command \"slect\""), std::string::npos) << r.err;
  // A failing start-up line is named in its own file.
  file("init_bad.sim", "property a 1\nnosuch\n");
  r = sim("--init init_bad.sim </dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("init_bad.sim:2: failed"), std::string::npos) << r.err;
}

// select takes the highlight and the screen as they are; scenario
// select_from_highlight plays the sound path.
TEST_F(SimCli, SelectFailsOnAScreenThatIsNoMenuOrWithoutAMatchingEntry) {
  const std::string head =
      "start\n"
      "wait-log \"uishow menu_change=0,page_shown=0\" 20000\n";
  struct Case {
    std::string name, lines, message;
  } cases[] = {
      {"no_entry", "select 没有这个\n",
       "no entry of the menu \" Zelvane工厂测试模式\" contains \"没有这个\""},
      {"test_screen",
       "select 整机单项测试\nselect 充电\nwait-shown \"当前正在充电...\" 5000 3\nselect 充电 300\n",
       "the screen shown is \"- 充电\", not a menu"},
  };
  for (const Case& c : cases) {
    file(c.name + ".sim", head + c.lines);
    Ran r = sim("--script " + c.name + ".sim");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
  }
}

// Result checks name the slot and its test; wait-result gives up after its
// time-out with the same words.
TEST_F(SimCli, ResultChecksNameTheSlotAndTheTest) {
  fs::create_directories(dir_ / "tree" / "productinfo");
  std::string image(256, '\0');
  image[15 * 4 + 3] = 1;  // SIM卡 passed
  std::ofstream(dir_ / "tree" / "productinfo" / "wholephonetest.txt", std::ios::binary) << image;
  std::ofstream(dir_ / "tree" / "productinfo" / "PCBAtest.txt", std::ios::binary) << image.substr(0, 40);
  struct Case {
    std::string line, message;
  } cases[] = {
      {"expect-result phone 15 2", "slot 15 (SIM卡): stored 1, expected 2"},
      {"expect-result phone SIM卡 2", "slot 15 (SIM卡): stored 1, expected 2"},
      {"expect-result phone 63 1", "slot 63 (overall verdict): stored 0, expected 1"},
      {"expect-result pcba SIM卡 1", "/productinfo/PCBAtest.txt holds only 40 bytes: no slot 15 (SIM卡)"},
      {"expect-result phone 没有 1", "no test is titled \"没有\""},
      {"expect-result phone 64 1", "bad id: 64"},
      {"wait-result phone \"- SIM卡\" 2 100", "slot 15 (SIM卡): stored 1, expected 2 after 100 ms"},
  };
  for (const Case& c : cases) {
    file("r.sim", "expect-result phone SIM卡 1\nwait-result phone 15 1 100\n" + c.line + "\n");
    Ran r = sim("--root=tree --script r.sim");
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_NE(r.err.find("r.sim:3: failed: " + c.message), std::string::npos) << c.line << "\n" << r.err;
  }
}

}  // namespace
