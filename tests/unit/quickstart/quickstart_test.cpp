// The README's first command, as a new user runs it: scripts/sim.sh must leave
// a screenshot that shows the root menu, not the blank screen before it.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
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
  EXPECT_EQ(img.at(700, 10), Rgb(62, 30, 51));     // title band
  EXPECT_EQ(img.at(700, 100), Rgb(201, 143, 182));  // entry 0 on the highlight bar
  EXPECT_EQ(img.at(700, 200), Rgb(33, 16, 28));    // entry 1 on the background
  EXPECT_EQ(img.at(290, 1130), Rgb(0, 0, 255));     // "下一页"
  EXPECT_EQ(img.at(700, 1130), Rgb(255, 0, 0));     // "返回"
  // Text on the rows: some white or dark ink on entry 1's row, not a plain band.
  int ink = 0;
  for (unsigned x = 0; x < 400; x++) ink += img.at(x, 200) != Rgb(33, 16, 28) ? 1 : 0;
  EXPECT_GT(ink, 0);
}

}  // namespace
