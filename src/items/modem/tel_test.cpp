// Telephone call test: an emergency call to 112 on the modem's call channel,
// judged by the operator who listens to it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/test_registry.h"
#include "core/test_frame.h"
#include "core/test_case.h"
#include "items/modem/modem.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {
constexpr int kProtocolStackTimeout = 100;  // seconds for "AT+SFUN=4"

void close_channel(int fd) {
  at_channel_forget(fd);
  close(fd);
}
}  // namespace

int test_tel_start(const TestContext& ctx) {
  open_test_screen(TEST_TEL);
  set_color_index(COLOR_GREEN);
  int row = ui_show_text(2, 0, "112拨打中.....");
  int msg_row = ui_show_text(row, 0, "请注意通话语音");
  flip_screen();

  const char* path = modem_lte_mode() ? "/dev/stty_lte2" : "/dev/stty_w2";
  LOGD("mmitest tel test %s\n", path);
  int fd = ft::open_path(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    LOGE("mmitest tel test failed" ERRNO_FMT "\n", ERRNO_ARGS);
    return finish_test(ctx, TEST_TEL, RESULT_FAIL);
  }
  at_channel_forget(fd);  // a descriptor number used before starts clean

  int stack_up;
  {
    std::lock_guard<std::mutex> lock(modem::modem_lock);
    tel_send_at(fd, "AT+SFUN=2", nullptr, 0, 0);
    stack_up = tel_send_at(fd, "AT+SFUN=4", nullptr, 0, kProtocolStackTimeout);
  }
  if (stack_up < 0) {
    set_color_index(COLOR_RED);
    ui_show_text(msg_row, 0, "打开协议栈失败,请稍后测试");
    flip_screen();
    sleep(1);
    close_channel(fd);
    return -1;
  }

  tel_send_at(fd, "ATD112@1,#;", nullptr, 0, 0);
  set_color_index(COLOR_GREEN);
  ui_show_text(msg_row, 0, "已经拨出....");
  usleep(200 * 1000);
  tel_send_at(fd, "AT+SSAM=1", nullptr, 0, 0);
  flip_screen();

  int verdict = ui_handle_button("成功", nullptr, "失败");
  tel_send_at(fd, "ATH", nullptr, 0, 0);
  tel_send_at(fd, "AT", nullptr, 0, 0);
  close_channel(fd);
  return finish_test(ctx, TEST_TEL, verdict);
}
