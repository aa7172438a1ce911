#include "items/sensors_media/audio_test.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/files.h"
#include "platform/input_device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

constexpr size_t kLoopCommandSize = 89;
constexpr size_t kMessageSize = 1024;
constexpr unsigned char kRouteEarpiece = 1;
// A full control pipe is tried again every 10 ms for at most half a second.
constexpr int kPipeRetryMs = 10;
constexpr int kPipeWaitMs = 500;

// Device numbers of the loop route command.
enum { kOutSpeaker = 2, kOutHeadset = 4, kInMainMic = 1, kInAuxMic = 2, kInHeadsetMic = 4 };

struct LoopTest {
  int id;
  const char* text;
  int mode;  // of the start and stop commands
  int in;    // microphone of the route command
};

// The two loop tests differ only in the microphone they loop back.
int run_loop_test(const TestContext& ctx, const LoopTest& t) {
  TestFrame frame(ctx, t.id);
  frame.open();
  set_color_index(COLOR_WHITE);
  ui_clear_rows(2, 2);
  set_color_index(COLOR_WHITE);  // the clear leaves the background colour set
  ui_show_text(2, 0, t.text);
  flip_screen();
  at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
  usleep(5 * 1000);
  at_cmd_audio_loop(1, t.mode, 8, 2, 3, 0);
  at_cmd_change_outindevice(kOutSpeaker, t.in);
  const int verdict = frame.wait("成功", nullptr, "失败");
  at_cmd_audio_loop(0, t.mode, 8, 2, 3, 0);
  return frame.finish(verdict);
}

int send_text(const char* text) {
  return SendAudioTestCmd(reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
}

// Plays the sample on the earpiece until the screen's verdict (the stop).
void receiver_thread(const std::stop_token& stop, const unsigned char* route) {
  if (*route != kRouteEarpiece) {
    LOGD("not receiver type t_mode=%d\n", *route);
    return;
  }
  char message[kMessageSize];
  snprintf(message, sizeof message,
           "out_devices_test=1;test_stream_route=%d;samplerate=44100;channels=2;filepath=%s;", *route,
           kEarpieceSample);
  LOGD("write:%s\n", message);
  send_text(message);
  wait_for_stop(stop);
  snprintf(message, sizeof message, "out_devices_test=0");
  LOGD("write:%s\n", message);
  send_text(message);
}

// ---- headset ----

// The pause of the headset worker between two looks at a switch without a
// headset, or at a key device that cannot be read.
constexpr auto kIdlePoll = std::chrono::milliseconds(200);

// What the headset worker shows and remembers between polls.
struct HeadsetState {
  KeyPolicy& keys;   // the screen's: no pass without a headset
  int headset = -1;  // the switch's last value: 0 none, 1 with microphone, 2 without
  int key = -1;      // the headset key: 1 pressed, 0 released
  int key_changes = 0;
  int key_row = 0;  // the row of the key-state line; 0 before anything was shown
};

void show_key_line(int row, const char* word) {
  char line[64];
  snprintf(line, sizeof line, "%s%s", "耳机按键状态:", word);
  ui_show_text(row, 0, line);
}

// The switch gave a new value: the screen and the loop follow it.
void headset_changed(HeadsetState& st, int value) {
  ui_clear_rows(2, st.key_row > 0 ? st.key_row - 1 : 2);
  set_color_index(COLOR_WHITE);
  st.headset = value;
  if (value == 1 || value == 2) {
    st.keys.pass_refused = false;
    int row = ui_show_text(2, 0, "耳机已插入!");
    row = ui_show_text(row, 0, value == 1 ? "耳机带有麦克风" : "耳机不带麦克风");
    st.key_row = ui_show_text(row, 0, "麦克风与耳机回路测试中....");
    show_key_line(st.key_row, "释放");
    flip_screen();
    if (value == 1) {
      at_cmd_audio_loop(1, 2, 8, 2, 3, 0);
      at_cmd_change_outindevice(kOutHeadset, kInHeadsetMic);
    } else {
      at_cmd_audio_loop(1, 4, 8, 2, 3, 0);
      at_cmd_change_outindevice(kOutHeadset, kInMainMic);
    }
  } else if (value == 0) {
    st.keys.pass_refused = true;  // no pass without a headset
    set_color_index(COLOR_RED);
    ui_show_text(2, 0, "请插入耳机!");
    flip_screen();
    at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
  }
  flip_screen();
}

// One key event of the headset keyboard, waited for at most half a second.
void headset_key(const std::stop_token& stop, HeadsetState& st, int key_fd) {
  struct pollfd p = {key_fd, POLLIN, 0};
  if (poll(&p, 1, 500) <= 0) return;
  if (!(p.revents & POLLIN)) {
    sleep_for(stop, kIdlePoll);  // the device hung up or failed: no spinning on it
    return;
  }
  struct input_event ev;
  ssize_t n = read(key_fd, &ev, sizeof ev);
  if (n != static_cast<ssize_t>(sizeof ev)) {
    // A record of another size is no key event; the next one is read anew.
    LOGD_AS("headset_check_thread", "read event too small %d\n", static_cast<int>(n));
    if (n <= 0) sleep_for(stop, kIdlePoll);
    return;
  }
  LOGD_AS("headset_check_thread", "type=%d; value=%d; code=%d\n\n", ev.type, ev.value, ev.code);
  int value = ev.type == EV_KEY && (ev.code == KEY_MEDIA || ev.code == KEY_END) ? ev.value : -1;
  LOGD_AS("headset_check_thread", "ret=%d\n", value);
  if (value < 0 || value == st.key) return;
  st.key = value;
  if (value == 1 || value == 0) {
    ui_clear_rows(st.key_row, 1);
    set_color_index(COLOR_WHITE);
    show_key_line(st.key_row, value == 1 ? "按下" : "释放");
    st.key_changes++;
  }
  flip_screen();
}

// Returns the pass verdict in every case (three key changes pass the test;
// after the operator's verdict the frame drops it).
int headset_check_thread(const std::stop_token& stop, KeyPolicy& policy) {
  HeadsetState st{policy};
  ft::UniqueFd sw(ft::open_path(kHeadsetSwitch, O_RDONLY | O_CLOEXEC));
  int keys = -1;  // an input device: closed through the platform
  if (!sw.valid()) {
    LOGE("open %s fail" ERRNO_FMT "\n", kHeadsetSwitch, ERRNO_ARGS);
  } else {
    keys = get_sensor_name(kHeadsetKeyboard);
    if (keys < 0) LOGE("open %s fail\n", kHeadsetKeyboard);
  }
  int value = -1;
  while (sw.valid() && keys >= 0 && st.key_changes < 3 && !stop.stop_requested()) {
    char buf[8] = {};
    if (pread(sw.get(), buf, sizeof buf - 1, 0) < 0) {
      LOGE("read fd fail error" ERRNO_FMT "\n", ERRNO_ARGS);
    } else {
      value = atoi(buf);
    }
    LOGD("%d-%d\n", value, st.headset);
    if (value != st.headset) headset_changed(st, value);
    if (st.headset <= 0) {
      if (st.key <= 0) st.key = -1;
      sleep_for(stop, kIdlePoll);
      continue;
    }
    headset_key(stop, st, keys);
  }
  if (st.headset == 2) {
    at_cmd_audio_loop(0, 4, 8, 2, 3, 0);
  } else {
    at_cmd_audio_loop(0, 2, 8, 2, 3, 0);
  }
  sw.reset();
  if (keys >= 0) ft::dev_close(keys);
  return RESULT_PASS;
}

// For the life of one control message, a write to a pipe whose reader has
// gone raises no SIGPIPE in this thread (which would end the program): the
// write fails with EPIPE and is logged like any other failure.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~NoSigpipe() {
    if (!blocked_) return;
    int e = errno;
    if (!was_pending_) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    if (sigismember(&old_, SIGPIPE) != 1) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = e;
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

}  // namespace

void format_audio_loop(char* out, size_t size, int en, int mode, int vol, int type, int format, int delay) {
  snprintf(out, size, "AT+SPVLOOP=%d,%d,%d,%d,%d,%d", en, mode, vol > 9 ? 9 : vol, type, format, delay);
}

int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay) {
  LOGD("mmitest en:%d,mode:%d,vol:%d,type:%d,format:%d,delay:%d\n", en, mode, vol, type, format, delay);
  char command[kLoopCommandSize];
  format_audio_loop(command, sizeof command, en, mode, vol, type, format, delay);
  return item_services.modem_command(command);
}

int at_cmd_change_outindevice(int outdevice, int indevice) {
  LOGD("mmitest:outdevice:%d,indevice:%d\n", outdevice, indevice);
  char command[kLoopCommandSize];
  snprintf(command, sizeof command, "AT+SPVLOOP=4,,,,,,%d,%d", outdevice, indevice);
  return item_services.modem_command(command);
}

int SendAudioTestCmd(const unsigned char* data, int length) {
  if (data == nullptr) return -1;
  int fd = ft::dev_open(kAudioControlPipe, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  int written = 0;
  int last = 0;
  {
    NoSigpipe no_sigpipe;
    int waited_ms = 0;
    while (written < length) {
      errno = 0;
      last = static_cast<int>(ft::dev_write(fd, data + written, static_cast<size_t>(length - written)));
      int e = errno;
      if (last < 1 && (e == EAGAIN || e == EINTR)) {
        LOGD("pipe_write_warning ret is %d\n", last);
        if (e == EINTR) continue;
        // A full pipe is given a while, not for ever: a service that has
        // stopped reading must not hold the test.
        if (waited_ms >= kPipeWaitMs) {
          errno = e;
          LOGE("pipe write error ,bytes read is %d" ERRNO_FMT "\n", written, ERRNO_ARGS);
          break;
        }
        usleep(kPipeRetryMs * 1000);
        waited_ms += kPipeRetryMs;
        continue;
      }
      if (last < 1) {
        errno = e;
        LOGE("pipe write error ,bytes read is %d" ERRNO_FMT "\n", written, ERRNO_ARGS);
        break;
      }
      written += last;
    }
  }
  ft::dev_close(fd);
  return written > 0 ? written : last;
}

int test_loop_main_start(const TestContext& ctx) {
  return run_loop_test(ctx, {TEST_LOOP_MAIN, "麦克风与扬声器回路测试中...", 1, kInMainMic});
}

int test_loop_aux_start(const TestContext& ctx) {
  return run_loop_test(ctx, {TEST_LOOP_AUX, "麦克风与SPK回路测试中...", 3, kInAuxMic});
}

int test_receiver_start(const TestContext& ctx) {
  static const unsigned char route = kRouteEarpiece;
  TestFrame frame(ctx, TEST_RECEIVER);
  frame.open();
  set_color_index(COLOR_WHITE);
  ui_show_text(2, 0, "听筒中正在播放...");
  flip_screen();
  if (!frame.start([](std::stop_token stop) { receiver_thread(stop, &route); }))
    LOGE("mmitest create receiver_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait("成功", nullptr, "失败"));
}

int test_headset_start(const TestContext& ctx) {
  TestFrame frame(ctx, TEST_HEADSET);
  frame.open();
  flip_screen();
  // The worker draws from its first look at the switch: it begins once the
  // bar is drawn.
  if (!frame.start([&frame](std::stop_token stop) { return headset_check_thread(stop, frame.keys()); },
                   TestFrame::Start::kAfterBar))
    LOGE("mmitest create headset_check_thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait("成功", nullptr, "失败"));
}
