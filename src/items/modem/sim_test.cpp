// SIM test: asks the modem on each AT channel whether its SIM is detected.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/results.h"
#include "core/test_frame.h"
#include "core/test_case.h"
#include "core/test_registry.h"
#include "items/modem/modem.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_run.h"
#include "ui/test_screen.h"

std::atomic<int> modem::sim_test_running{0};

namespace {

constexpr int kSimReplySize = 512;
const char* const sim_labels[kModemMaxChannels] = {"检测SIM卡1", "检测SIM卡2"};

// The channels the SIM loop walks: the count property, at most the channels
// that exist.
int sim_count() {
  int n = modem::modem_channel_count.load();
  if (n < 0) return 0;
  return n > kModemMaxChannels ? kModemMaxChannels : n;
}

// The state of SIM i: the integer after "EUICC...:", 0 for a detected SIM, -1
// when the exchange failed or the reply was unreadable.
int read_sim_state(int i, bool pretest) {
  int state = -1;
  int fd = modem::modem_channels[i].load();
  char reply[kSimReplySize];
  // A channel that is not open yet would send the query to channel 1, which
  // answers for the other SIM.
  int n = fd > 0 ? modem_send_at(fd, "AT+EUICC?", reply, sizeof reply - 1, 0) : -1;
  if (n >= 0) {
    reply[n] = '\0';
    char* line = strstr(reply, "EUICC");
    if (line != nullptr) {
      if (pretest) {
        LOGD_AS("test_sim_pretest", "test_sim_pretest   line =%s\n", line);
      } else {
        LOGD_AS("sim_check_thread", "sim_check_thread line =%s\n", line);
      }
      // A reply that names no number ("+EUICC: busy", "+EUICC:") reports no
      // state: that SIM fails rather than reading as a detected card.
      char* cursor = line;
      int value = -1;
      if (skip_past_colon(&cursor) == 0 && next_at_int(&cursor, &value) == 0) state = value;
    }
  }
  if (pretest) {
    LOGD_AS("test_sim_pretest", "mmitest get sim%d, state=%d\n", i, state);
  } else {
    LOGD_AS("sim_check_thread", "get sim%d, state=%d\n", i, state);
  }
  return state;
}

}  // namespace

void* sim_check_thread(void* arg) {
  int row = 5;
  bool all_passed = true;
  int count = sim_count();
  for (int i = 0; i < count; i++) {
    if (modem::sim_test_running.load() != 1) return nullptr;
    bool passed = read_sim_state(i, false) == 0;
    all_passed = all_passed && passed;
    set_color_index(COLOR_WHITE);
    row = ui_show_text(row + 1, 0, sim_labels[i]);
    set_color_index(passed ? COLOR_GREEN : COLOR_RED);
    row = ui_show_text(row, 0, passed ? "成功" : "失败");
  }
  queue_verdict_key(show_verdict_line(row + 1, all_passed));
  ui_clear_rows(4, 1);
  set_color_index(COLOR_WHITE);
  ui_show_text(4, 0, "检测结果：");
  flip_screen();
  sleep(1);  // the handler joins the thread: the result stays on screen that long
  return nullptr;
}

int test_sim_start(const TestContext& ctx) {
  bool lte = modem_lte_mode();
  open_test_screen(TEST_SIM);
  set_color_index(COLOR_WHITE);
  if (lte && modem::modem_ready.load() == 0) {
    ui_show_text(2, 0, "后台正在打开SIM卡,请稍候测试");
    flip_screen();
    sleep(1);
    return RESULT_BACK;
  }
  ui_show_text(2, 0, "检测SIM卡中...");
  flip_screen();

  modem::sim_test_running = 1;
  TestRun run;
  if (!run.start([] { sim_check_thread(nullptr); }))
    LOGE("mmitest create sim_check_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  int verdict = run.wait(nullptr, nullptr, nullptr);
  modem::sim_test_running = 0;
  run.stop();
  return finish_test(ctx, TEST_SIM, verdict);
}

int test_sim_pretest(const TestContext& ctx) {
  bool all_passed = true;
  int count = sim_count();
  for (int i = 0; i < count; i++) {
    if (read_sim_state(i, true) != 0) all_passed = false;
  }
  return finish_test(ctx, TEST_SIM, all_passed ? RESULT_PASS : RESULT_FAIL);
}
