// The README's first command, as a new user runs it: scripts/sim.sh must leave
// a screenshot that shows the root menu, not the blank screen before it.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Image {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::tuple<int, int, int> at(unsigned x, unsigned y) const {
    const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Runs a shell command line; its status, standard output and error together.
int run_shell(const std::string& cmd, std::string* output) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) *output += buf;
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool read_png(const std::string& path, Image* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  out->width = img.width;
  out->height = img.height;
  out->rgb.resize(PNG_IMAGE_SIZE(img));
  bool ok = png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

TEST(QuickStart, SimScriptPaintsTheRootMenu) {
  const std::string src = FT_SOURCE_DIR;
  const std::string build = fs::path(FT_SIM_EXE).parent_path().string();
  const std::string png = src + "/out/root-menu.png";
  std::error_code ec;
  fs::remove(png, ec);

  // The command exactly as the README gives it, on the build folder under test.
  std::string cmd = "cd '" + src + "' && FT_BUILD_DIR='" + build + "' bash scripts/sim.sh </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) output += buf;
  int status = pclose(p);
  // The kept device tree of this run goes again.
  const std::string tree_marker = "device tree ";
  if (size_t at = output.find(tree_marker); at != std::string::npos) {
    size_t from = at + tree_marker.size();
    std::string tree = output.substr(from, output.find_first_of(" \n", from) - from);
    if (tree.find("ftsim-") != std::string::npos) fs::remove_all(tree, ec);
  }
  ASSERT_EQ(status, 0) << output;

  Image img;
  ASSERT_TRUE(read_png(png, &img)) << output;
  ASSERT_EQ(img.width, 720u);
  ASSERT_EQ(img.height, 1280u);
  using Rgb = std::tuple<int, int, int>;
  EXPECT_EQ(img.at(700, 10), Rgb(62, 30, 51));      // title band
  EXPECT_EQ(img.at(700, 100), Rgb(201, 143, 182));  // entry 0 on the highlight bar
  EXPECT_EQ(img.at(700, 200), Rgb(33, 16, 28));     // entry 1 on the background
  EXPECT_EQ(img.at(290, 1130), Rgb(0, 0, 255));     // "下一页"
  EXPECT_EQ(img.at(700, 1130), Rgb(255, 0, 0));     // "返回"
  // Text on the rows: some white or dark ink on entry 1's row, not a plain band.
  int ink = 0;
  for (unsigned x = 0; x < 400; x++) ink += img.at(x, 200) != Rgb(33, 16, 28) ? 1 : 0;
  EXPECT_GT(ink, 0);
}

// A build that fails shows why and ends the quick start with a failure, on a
// fresh copy of the tree (its own build folder) with an error in a header
// that nearly every file includes, so that the first compile stops it.
TEST(QuickStart, ABrokenBuildIsShownAndFails) {
  const fs::path src = FT_SOURCE_DIR;
  char tmpl[] = "/tmp/ftsim-broken-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path copy = tmpl;
  for (const auto& e : fs::directory_iterator(src)) {
    std::string name = e.path().filename().string();
    if (name == "build" || name == "out" || name == ".git" || name.rfind(".", 0) == 0) continue;
    fs::copy(e.path(), copy / name, fs::copy_options::recursive);
  }
  std::ofstream(copy / "src/platform/log.h", std::ios::app)
      << "\n#error deliberately broken for the quick-start test\n";
  std::string output;
  int status =
      run_shell("cd '" + copy.string() + "' && FT_BUILD_DIR=build bash scripts/sim.sh </dev/null", &output);
  std::error_code ec;
  fs::remove_all(copy, ec);
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("deliberately broken for the quick-start test"), std::string::npos) << output;
  EXPECT_NE(output.find("sim: the build failed"), std::string::npos) << output;
  EXPECT_NE(output.find("] Building CXX object"), std::string::npos) << "no progress shown:\n" << output;
  EXPECT_EQ(output.find("sim: starting the program"), std::string::npos) << output;
}

// sim.sh --script runs the user's script (line numbers its own) and says
// where its screenshots went.
TEST(QuickStart, SimScriptSaysWhereTheScreenshotsWent) {
  const std::string src = FT_SOURCE_DIR;
  const std::string build = fs::path(FT_SIM_EXE).parent_path().string();
  char tmpl[] = "/tmp/ftsim-qs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "mine.sim") << "screenshot out/qs-shot.png\nnosuch\n";
  std::string output;
  int status = run_shell("cd '" + src + "' && FT_BUILD_DIR='" + build + "' bash scripts/sim.sh --script '" +
                             (dir / "mine.sim").string() + "' </dev/null",
                         &output);
  std::error_code ec;
  fs::remove_all(dir, ec);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("mine.sim:2: failed: unknown command \"nosuch\""), std::string::npos) << output;
  const std::string shot = (fs::canonical(src) / "out" / "qs-shot.png").string();
  EXPECT_NE(output.find("screenshots written: " + shot), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(shot));
  fs::remove(shot, ec);
  // Its device tree is kept (--keep) and named; it goes again here.
  const std::string tree_marker = "device tree ";
  if (size_t at = output.find(tree_marker); at != std::string::npos) {
    size_t from = at + tree_marker.size();
    std::string tree = output.substr(from, output.find_first_of(" \n", from) - from);
    if (tree.find("ftsim-") != std::string::npos) fs::remove_all(tree, ec);
  }
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a newcomer reads first: the README warns of the tap that starts the
// whole-phone run, and the fuzzing guide lists every fuzz target.
TEST(QuickStart, DocsWarnAndListWhatTheyShould) {
  const fs::path src = FT_SOURCE_DIR;
  std::string readme = read_text(src / "README.md");
  std::replace(readme.begin(), readme.end(), '\n', ' ');
  size_t tap = readme.find("`tap 360 200`");
  ASSERT_NE(tap, std::string::npos);
  EXPECT_NE(readme.find("21-test whole-phone run", tap), std::string::npos);
  std::string fuzzing = read_text(src / "docs" / "fuzzing.md");
  int targets = 0;
  for (const auto& e : fs::directory_iterator(src / "tests" / "fuzz")) {
    std::string name = e.path().stem().string();
    if (e.path().extension() != ".cpp" || name.size() < 5 || name.compare(name.size() - 5, 5, "_fuzz") != 0)
      continue;
    targets++;
    EXPECT_NE(fuzzing.find("| `" + name + "` |"), std::string::npos)
        << "docs/fuzzing.md has no row for " << name;
  }
  EXPECT_GT(targets, 0);
}

}  // namespace
