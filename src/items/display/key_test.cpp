#include "items/display/key_test.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "config/config.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_screen.h"

namespace {
constexpr int kKeyTestSeconds = 20;  // for the whole test, not per key
}

int test_key_start(const TestContext& ctx) {
  // A whole-second deadline on the real-time clock, as wait_key_until takes it.
  struct timespec deadline;
  deadline.tv_sec = time(nullptr) + kKeyTestSeconds;
  deadline.tv_nsec = 0;
  LOGD("mmitest start\n");

  TestFrame frame(ctx, TEST_KEY);
  frame.open();
  set_color_index(COLOR_GREEN);
  ui_show_text(2, 0, "请分别点击如下按键：");

  // Which keys this run has seen: the test's own, the configuration's table
  // is only read.
  bool pressed[kConfigKeys] = {};
  const int keys = std::min(config::key_count.load(), kConfigKeys);
  int key = -1;
  int count = 0;
  int row = 4;
  for (;;) {
    row = 4;
    for (int i = 0; i < keys; i++) {
      set_color_index(pressed[i] ? COLOR_GREEN : COLOR_RED);
      row = ui_show_text(row, 0, config::key_info[i].display_name);
    }
    flip_screen();
    // A device key with the code of ETIMEDOUT cannot be told from the time-out.
    if (count >= keys || key == ETIMEDOUT) break;
    key = wait_key_until(&deadline);
    LOGD("mmitest key = %d\n", key);
    for (int i = 0; i < keys; i++) {
      if (config::key_info[i].key == key && !pressed[i]) {
        pressed[i] = true;
        count++;
      }
    }
    LOGD("mmitest count=%d\n", count);
  }
  LOGD("mmitest key over\n");

  int verdict = show_verdict_line(row + 2, key != ETIMEDOUT);
  flip_screen();
  sleep(1);
  return frame.finish(verdict);
}
