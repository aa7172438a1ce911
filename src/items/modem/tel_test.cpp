// Telephone call test: an emergency call to 112 on the modem's call channel,
// judged by the operator who listens to it.
#include <unistd.h>

#include <cerrno>

#include "core/test_registry.h"
#include "core/test_frame.h"
#include "core/test_case.h"
#include "items/modem/modem.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {
constexpr int kProtocolStackTimeout = 100;  // seconds for "AT+SFUN=4"
}  // namespace

// Runs start to finish on the calling thread, with no worker. Once dialling starts, the replies
// are ignored and the verdict comes from the wait alone.
int test_tel_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_TEL);
  frame.open();
  set_color_index(COLOR_GREEN);
  int row = ui_show_text(2, 0, "112拨打中.....");
  int msg_row = ui_show_text(row, 0, "请注意通话语音");
  flip_screen();

  const char* path = modem_lte_mode() ? "/dev/stty_lte2" : "/dev/stty_w2";
  LOGD("mmitest tel test %s\n", path);
  AtChannel channel;  // closed when the test ends
  if (channel.open(path) < 0) {
    LOGE("mmitest tel test failed" ERRNO_FMT "\n", ERRNO_ARGS);
    return frame.finish(RESULT_FAIL);
  }

  int stack_up;
  {
    // Held across both AT+SFUN commands so that no other holder of modem_lock gets in between;
    // released before the call, so the operator's wait doesn't block them.
    std::lock_guard<std::mutex> lock(modem::modem_lock);
    tel_send_at(channel, "AT+SFUN=2", nullptr, 0, 0);
    // Only this reply decides whether the test goes on; the result of AT+SFUN=2 is dropped.
    stack_up = tel_send_at(channel, "AT+SFUN=4", nullptr, 0, kProtocolStackTimeout);
  }
  if (stack_up < 0) {
    set_color_index(COLOR_RED);
    ui_show_text(msg_row, 0, "打开协议栈失败,请稍后测试");
    flip_screen();
    sleep(1);
    return frame.finish(-1);  // nothing stored
  }

  tel_send_at(channel, "ATD112@1,#;", nullptr, 0, 0);
  set_color_index(COLOR_GREEN);
  ui_show_text(msg_row, 0, "已经拨出....");
  usleep(200 * 1000);
  tel_send_at(channel, "AT+SSAM=1", nullptr, 0, 0);
  flip_screen();

  int verdict = frame.wait("成功", nullptr, "失败");
  // Sent whatever the verdict, and before the close, since the hang-up needs the open channel.
  tel_send_at(channel, "ATH", nullptr, 0, 0);
  tel_send_at(channel, "AT", nullptr, 0, 0);
  channel.close();
  return frame.finish(verdict);
}
