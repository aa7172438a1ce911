#include "items/sensors_media/fm_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "items/sensors_media/audio_test.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/log_repeat.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/stop_sleep.h"
#include "ui/test_screen.h"

namespace {

// Process-wide descriptors, -1 when closed.
int g_headset_fd = -1;
int g_fm_fd = -1;

// The text row the next line goes to.
int g_row = 2;

// The records the receiver's requests pass (byte layouts fixed by the driver).
struct FmTuneRecord {  // power-up, tune and signal strength
  uint8_t b[6];
};
struct FmSeekRecord {
  uint8_t b[8];
};

void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xff);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
}
int get16(const uint8_t* p) { return p[0] | (p[1] << 8); }

FmTuneRecord tune_record(int freq) {
  FmTuneRecord r = {{0, 1, 1, 0, 0, 0}};
  put16(r.b + 4, freq);
  return r;
}

void show_line(int color, const char* text) {
  ui_clear_rows(g_row, 1);
  set_color_index(color);
  g_row = ui_show_text(g_row, 0, text);
}

int COM_open_dev() {
  LOGD("COM_open_dev start.\n");
  int ret = 0;
  g_fm_fd = ft::dev_open(kFmDevice, O_RDWR | O_CLOEXEC);
  if (g_fm_fd < 0) {
    LOGE("Open %s failed, %s." ERRNO_FMT "\n", kFmDevice, strerror(errno), ERRNO_ARGS);
    ret = -1;
  }
  LOGD("[fd=%d] [ret=%d].\n", g_fm_fd, ret);
  return ret;
}

int COM_close_dev() {
  LOGI("COM_close_dev start.\n");
  int ret = g_fm_fd >= 0 ? ft::dev_close(g_fm_fd) : -1;
  if (ret < 0) LOGE("fm closed failed!" ERRNO_FMT "\n", ERRNO_ARGS);
  g_fm_fd = -1;
  LOGD("[fd=%d] [ret=%d].\n", g_fm_fd, ret);
  return ret;
}

int COM_pwr_up() {
  FmTuneRecord r = tune_record(kFmSeekStart);
  int ret = ft::dev_ioctl(g_fm_fd, kFmPowerUp, &r);
  if (ret < 0) {
    LOGE("fm power up failed." ERRNO_FMT "\n", ERRNO_ARGS);
    if (ft::dev_close(g_fm_fd) < 0) LOGE("FM close failed!" ERRNO_FMT "\n", ERRNO_ARGS);
    g_fm_fd = -1;
  }
  LOGD("[fd=%d] [ret=%d].\n", g_fm_fd, ret);
  return ret;
}

// Seeks upward from start; the station found goes to *freq.
int COM_seek(int start, int* freq) {
  FmSeekRecord r = {{0, 1, 1, 0, 1, 4, 0, 0}};
  put16(r.b + 6, start);
  int ret = ft::dev_ioctl(g_fm_fd, kFmSeek, &r);
  if (ret == 0) {
    *freq = get16(r.b + 6);
    LOGD("mmitest new freq write=%d\n", *freq);
  }
  LOGD("[fd=%d] [ret=%d].\n", g_fm_fd, ret);
  return ret;
}

int COM_tune(int freq) {
  FmTuneRecord r = tune_record(freq);
  int ret = ft::dev_ioctl(g_fm_fd, kFmTune, &r);
  if (ret < 0) LOGE("fm tune failed!" ERRNO_FMT "\n", ERRNO_ARGS);
  LOGD("[fd=%d] [freq=%d] [ret=%d].\n", g_fm_fd, freq, ret);
  return ret;
}

// The raw signal strength of the station tuned to; 0 when it cannot be read.
int COM_get_rssi(int freq) {
  FmTuneRecord r = tune_record(freq);
  int ret = ft::dev_ioctl(g_fm_fd, kFmGetRssi, &r);
  if (ret < 0) {
    LOGE("FM get rssi faild:%d!" ERRNO_FMT "\n", ret, ERRNO_ARGS);
    return 0;
  }
  int32_t raw;
  memcpy(&raw, r.b, sizeof raw);
  LOGD("mmitest FM get rssi = %d\n", raw);
  return raw;
}

int COM_pwr_down() {
  int32_t type = 0;
  LOGD("power down [type=%d].\n", type);
  int ret = ft::dev_ioctl(g_fm_fd, kFmPowerDown, &type);
  if (ret < 0) LOGE("fm power down failed!" ERRNO_FMT "\n", ERRNO_ARGS);
  LOGD("[fd=%d] [ret=%d].\n", g_fm_fd, ret);
  return ret;
}

// How often the switch is looked at while no headset is plugged: a plug
// still shows within a tenth of a second.
constexpr auto kHeadsetLook = std::chrono::milliseconds(100);

// Waits for a headset, the pass refused meanwhile; false when the test
// ended first or the switch failed (the test then fails). The prompt is
// drawn once: nothing else draws on its row while the switch reads 0, so a
// screen waiting for its headset is not drawn again and its repeated log
// line is summed up.
bool wait_headset(const std::stop_token& stop, KeyPolicy& keys) {
  if (fm_check_headset(1, nullptr) < 0) {
    LOGE("mmitest open %s failed\n", kHeadsetSwitch);
    return false;
  }
  int state = 0;
  fm_check_headset(2, &state);
  ft::RepeatedLog out_log;
  bool prompt_shown = false;
  for (;;) {
    if (state != 0) {
      out_log.flush();
      keys.pass_refused = false;
      if (fm_check_headset(0, nullptr) < 0) {
        LOGE("mmitest close %s failed\n", kHeadsetSwitch);
        return false;
      }
      return true;
    }
    if (stop.stop_requested()) {
      out_log.flush();
      fm_check_headset(0, nullptr);
      return false;
    }
    LOGD_REPEATED(out_log, "mmitest headset out\n");
    // Refused before the prompt shows: an operator who sees it cannot pass.
    keys.pass_refused = true;  // no pass without the antenna
    if (!prompt_shown) {
      ui_clear_rows(g_row, 1);
      set_color_index(COLOR_RED);
      ui_show_text(g_row, 0, "请插入耳机!");
      flip_screen();
      prompt_shown = true;
    }
    fm_check_headset(2, &state);
    sleep_for(stop, kHeadsetLook);
  }
}

// The worker (started once the bar is drawn): its verdict.
int fm_start(const std::stop_token& stop, KeyPolicy& keys) {
  if (!wait_headset(stop, keys)) return RESULT_FAIL;

  LOGD("mmitest headset in\n");
  show_line(COLOR_GREEN, "耳机已插入!");
  flip_screen();
  show_line(COLOR_GREEN, "正在搜台...");
  flip_screen();

  int freq = kFmSeekStart;
  int raw = 0;
  int got = fm_tune_in(&freq, &raw);
  if (got == FM_NO_RECEIVER) {
    LOGE("mmitest open %s failed\n", kFmDevice);
    return RESULT_FAIL;
  }
  if (got == FM_NO_STATION) {
    ui_clear_rows(g_row, 1);
    flip_screen();
    ui_clear_rows(g_row, 2);
    set_color_index(COLOR_RED);
    g_row = ui_show_text(g_row, 0, "弱信号，搜台超时");
    g_row = ui_show_text(g_row, 0, "收音机测试失败");
    flip_screen();
    LOGE("mmitest get rssi failed\n");
    // A receiver that found nothing is still switched off and closed, so
    // that it does not stay powered after the test.
    fm_switch_off();
    sleep_for(stop, std::chrono::seconds(1));
    return RESULT_FAIL;
  }
  int dbm = fm_rssi_dbm(raw);
  if (fm_switch_off() < 0) {
    LOGE("mmitest close %s failed\n", kFmDevice);
    return RESULT_FAIL;
  }

  ui_clear_rows(g_row, 1);
  flip_screen();
  set_color_index(COLOR_GREEN);
  char line[64];
  fm_frequency_line(line, sizeof line, freq);
  g_row = ui_show_text(g_row, 0, line);
  snprintf(line, sizeof line, "%s:%d(dBm)", "当前信号强度", dbm);
  g_row = ui_show_text(g_row, 0, line);
  bool passed = fm_strength_passes(dbm);
  set_color_index(passed ? COLOR_GREEN : COLOR_RED);
  snprintf(line, sizeof line, passed ? "%s>=-105(dBm)" : "%s<-105(dBm)", "当前信号强度");
  g_row = ui_show_text(g_row, 0, line);
  g_row = ui_show_text(g_row, 0, passed ? "收音机测试通过" : "收音机测试失败");
  flip_screen();
  sleep_for(stop, std::chrono::seconds(1));
  return passed ? RESULT_PASS : RESULT_FAIL;
}

}  // namespace

int fm_tune_in(int* freq, int* raw) {
  // A device that did not open goes through the power-up all the same: its
  // refusal and the close are logged as for a receiver that refused it.
  COM_open_dev();
  if (COM_pwr_up() < 0) return FM_NO_RECEIVER;
  *freq = kFmSeekStart;
  if (COM_seek(kFmSeekStart, freq) != 0) return FM_NO_STATION;
  COM_tune(*freq);
  *raw = COM_get_rssi(*freq);
  return FM_TUNED;
}

int fm_switch_off() {
  COM_pwr_down();
  return COM_close_dev();
}

int fm_rssi_dbm(int raw) { return -(raw / 10); }

bool fm_strength_passes(int dbm) { return dbm >= -105 && dbm <= -1; }

void fm_frequency_line(char* out, size_t size, int freq) {
  snprintf(out, size, "%s:%d.%dMHz", "设置接收频率", freq / 10, freq % 10);
}

int fm_check_headset(int command, int* out) {
  switch (command) {
    case 1:
      if (g_headset_fd >= 0) {
        LOGE("headset device already open !\n");
        return -1;
      }
      g_headset_fd = ft::open_path(kHeadsetSwitch, O_RDONLY | O_CLOEXEC);
      if (g_headset_fd < 0) {
        LOGE("headset device open failed!" ERRNO_FMT "\n", ERRNO_ARGS);
        g_headset_fd = -1;
        return -1;
      }
      LOGD("open headset device success, fd =  %d\n", g_headset_fd);
      return 0;
    case 2: {
      char buf[8] = {};
      if (g_headset_fd < 0 || pread(g_headset_fd, buf, sizeof buf - 1, 0) < 0) {
        LOGE("read fd failed\n");
        return -1;
      }
      if (out != nullptr) *out = atoi(buf);
      return 0;
    }
    case 0:
      if (g_headset_fd < 0) {
        LOGE("headset device already close !\n");
        return -1;
      }
      close(g_headset_fd);
      g_headset_fd = -1;
      return 0;
    default:
      LOGE("In error command: %d\n", command);
      return 0;
  }
}

int test_fm_start(const TestContext& ctx) {
  g_row = 2;
  TestFrame frame(ctx, TEST_FM);
  frame.open();
  flip_screen();
  // No pass before the worker has seen a headset, also before its first
  // look at the switch.
  frame.keys().pass_refused = true;
  // The worker draws from its first look at the switch: it begins once the
  // bar is drawn, so that the two never draw at once.
  if (!frame.start([&frame](std::stop_token stop) { return fm_start(stop, frame.keys()); },
                   TestFrame::Start::kAfterBar))
    LOGE("mmitest create fm_start failed." ERRNO_FMT "\n", ERRNO_ARGS);
  return frame.finish(frame.wait("成功", nullptr, "失败"));
}
