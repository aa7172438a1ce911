// The background-check results screen of the automatic runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/menus.h"
#include "core/results.h"
#include "sim/app_log.h"
#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "sim/phone.h"
#include "ui/menu.h"

namespace {

// A whole-phone menu's context, over the process's images.
const TestContext kWholePhone{results::store(PCBA_PHONE_WHOLE), false};

// Text row r of a test screen is the band y = 80 + 35 (r - 2) .. 80 + 35 (r - 1).
bool row_has(const sim::Framebuffer& fb, int row, int r, int g, int b) {
  for (int y = 80 + 35 * (row - 2); y < 80 + 35 * (row - 1); y++) {
    for (int x = 0; x < fb.width(); x++) {
      int pr, pg, pb;
      fb.pixel(x, y, &pr, &pg, &pb);
      if (pr == r && pg == g && pb == b) return true;
    }
  }
  return false;
}

// The program's screen on a virtual framebuffer; the backend, framebuffer and
// log stay in place for the rest of the process (the input thread uses them).
TEST(MultiTestResult, ShowsOneLinePerPresentCheckFromRowThree) {
  std::string dir = testing::TempDir() + "multi_result.XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  static auto* fb = new sim::Framebuffer(720, 1280, 32);
  static auto* app = new sim::AppPlatform(dir, {fb->spec()}, -1);
  static auto* log = new sim::LogStore;
  sim::route_log_to_store(log);
  app->install();
  ui_init();

  memset(config::case_support, 0, sizeof config::case_support);
  for (int id : {14, 15, 21, 22}) config::case_support[id].flag = 1;  // no GPS
  show_multi_test_result(kWholePhone);

  std::vector<std::string> titles;
  for (const auto& l : log->snapshot()) {
    if (l.text.rfind("show_multi_test_result: mmitest pmenu[", 0) == 0) titles.push_back(l.text);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "show_multi_test_result: mmitest pmenu[0].title=- 存储卡",
                        "show_multi_test_result: mmitest pmenu[1].title=- SIM卡",
                        "show_multi_test_result: mmitest pmenu[2].title=- WIFI无线网络",
                        "show_multi_test_result: mmitest pmenu[3].title=- 蓝牙",
                    }));
  // Each outcome in green (passed) or red (failed), one row each from row 3.
  auto verdict_row = [&](int row) { return row_has(*fb, row, 255, 0, 0) || row_has(*fb, row, 0, 255, 0); };
  EXPECT_FALSE(verdict_row(2));
  for (int row = 3; row <= 6; row++) EXPECT_TRUE(verdict_row(row)) << "row " << row;
  EXPECT_FALSE(verdict_row(7));
  // A check whose handler is not built in cannot have passed.
  if (background_check_list.rows[0].func == nullptr) {
    EXPECT_TRUE(row_has(*fb, 3, 255, 0, 0));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
