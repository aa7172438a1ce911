// SIM test: asks the modem on each AT channel whether its SIM is detected.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stop_token>

#include "core/test_frame.h"
#include "core/test_case.h"
#include "core/test_registry.h"
#include "items/modem/modem.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_screen.h"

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
  AtChannel& channel = modem::modem_channels[i];
  char reply[kSimReplySize];
  // A channel that is not open yet is not asked: the query must not go to
  // another channel, which answers for the other SIM.
  int n = channel.is_open() ? modem_send_at(&channel, "AT+EUICC?", reply, sizeof reply - 1, 0) : -1;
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

// The check on the screen's worker: each SIM's rows as its answer comes, then
// the summary. Returns the verdict, or kNoVerdict when stopped first (the
// operator's key decided): then nothing more is drawn.
int check_sims(const std::stop_token& stop, std::atomic<bool>& summary_shown) {
  int row = 5;
  bool all_passed = true;
  int count = sim_count();
  for (int i = 0; i < count; i++) {
    if (stop.stop_requested()) return kNoVerdict;
    bool passed = read_sim_state(i, false) == 0;
    if (stop.stop_requested()) return kNoVerdict;
    all_passed = all_passed && passed;
    set_color_index(COLOR_WHITE);
    row = ui_show_text(row + 1, 0, sim_labels[i]);
    set_color_index(passed ? COLOR_GREEN : COLOR_RED);
    row = ui_show_text(row, 0, passed ? "成功" : "失败");
  }
  int verdict = show_verdict_line(row + 1, all_passed);
  ui_clear_rows(4, 1);
  set_color_index(COLOR_WHITE);
  ui_show_text(4, 0, "检测结果：");
  flip_screen();
  summary_shown = true;
  return verdict;
}

}  // namespace

int test_sim_start(const TestContext& ctx) {
  bool lte = modem_lte_mode();
  TestFrame frame(ctx, TEST_SIM);
  frame.open();
  set_color_index(COLOR_WHITE);
  if (lte && modem::modem_ready.load() == 0) {
    ui_show_text(2, 0, "后台正在打开SIM卡,请稍候测试");
    flip_screen();
    sleep(1);
    return frame.finish(RESULT_BACK);
  }
  ui_show_text(2, 0, "检测SIM卡中...");
  flip_screen();

  std::atomic<bool> summary_shown{false};
  if (!frame.start([&summary_shown](std::stop_token stop) { return check_sims(stop, summary_shown); }))
    LOGE("mmitest create sim_check_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  int verdict = frame.wait(nullptr, nullptr, nullptr);
  frame.stop();
  // The summary stays on screen for a second before the menu comes back.
  if (summary_shown.load()) sleep(1);
  return frame.finish(verdict);
}

int test_sim_pretest(const TestContext& ctx) {
  bool all_passed = true;
  int count = sim_count();
  for (int i = 0; i < count; i++) {
    if (read_sim_state(i, true) != 0) all_passed = false;
  }
  int verdict = all_passed ? RESULT_PASS : RESULT_FAIL;
  ctx.store.save(TEST_SIM, verdict);
  return verdict;
}
