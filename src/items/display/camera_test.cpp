#include "items/display/camera_test.h"

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include "config/config.h"
#include "core/test_case.h"
#include "core/test_frame.h"
#include "core/test_registry.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/properties.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

namespace {

constexpr const char* kCameraLibDir = "/system/lib/hw/";
constexpr const char* kCameraInit = "eng_tst_camera_init";
constexpr const char* kCameraDeinit = "eng_tst_camera_deinit";
constexpr const char* kFlashValue = "/sys/class/flash_test/flash_test/flash_value";
constexpr int kFlashOn = 0x11;
constexpr int kFlashOff = 0x10;
constexpr int kBackCamera = 0;
constexpr int kFrontCamera = 1;

using CameraInit = int (*)(int);
using CameraDeinit = void (*)(void);

// The library handles, kept after a test: the library is never unloaded, and
// the next test's load gives the same library again. Main thread only.
void* g_bcamera_lib = nullptr;
void* g_fcamera_lib = nullptr;

// Builds the library path from the board platform property and logs it under
// fn; false (logged) when the name does not fit the path.
bool library_path(const char* fn, char* path) {
  char platform[PROPERTY_VALUE_MAX];
  property_get("ro.board.platform", platform, "");
  if (camera_library_path(path, kCameraPathSize, platform) != 0) {
    // A cut name would load some other library, or none: the test fails as
    // when the library cannot be loaded.
    LOGE_AS(fn, "mmitest board platform \"%s\" too long for the camera library path\n", platform);
    return false;
  }
  LOGD_AS(fn, "mmitest %s\n", path);
  return true;
}

void* load_library(const char* path) { return dlopen(ft::map_path(path).c_str(), RTLD_NOW | RTLD_LOCAL); }

template <class Fn>
Fn find_function(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

// The display shows a frame about 60 times a second: the squares are laid
// into both pages at that pace, and at once when the library has drawn over
// them, which a look at a few of their rows every millisecond
// tells (far cheaper than copying them without a pause, which held a core).
constexpr auto kDisplayFrame = std::chrono::microseconds(16667);
constexpr auto kDamageLook = std::chrono::milliseconds(1);

// The library draws its preview into the framebuffer pages all the while; the
// thread keeps drawing the bar into the back buffer and copying its squares
// straight into the pages, so that they stay visible and touchable over it.
// This thread draws the bar: the handler draws nothing while it runs. It
// starts once the wait has drawn the bar first.
void keep_button_squares(const std::stop_token& stop, bool automatic) {
  auto next = std::chrono::steady_clock::now();
  do {
    const int with_middle = automatic ? 1 : 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next || !button_squares_intact(with_middle)) {
      ui_draw_buttons("成功", nullptr, "失败");
      // once into each page
      refresh_button_squares(with_middle);
      refresh_button_squares(with_middle);
      next = now + kDisplayFrame;
    }
    std::this_thread::sleep_for(kDamageLook);
  } while (!stop.stop_requested());
}

void ui_show_bcamera_button_thread(const std::stop_token& stop, bool automatic) {
  keep_button_squares(stop, automatic);
  LOGD("ui_show_bcamera_button_thread stop\n");
}

void ui_show_fcamera_button_thread(const std::stop_token& stop, bool automatic) {
  keep_button_squares(stop, automatic);
  LOGD("ui_show_button_thread stop\n");
}

// The verdict of the preview with the button thread running (the run's
// automatic flag decides the bar's squares). The thread is joined before the
// handler goes on, so it never draws over the next screen nor runs while the
// preview is stopped.
int judge_preview(TestFrame& frame, void (*button_thread)(const std::stop_token&, bool), const char* fn) {
  const bool automatic = frame.context().automatic;
  if (!frame.start([button_thread, automatic](std::stop_token stop) { button_thread(stop, automatic); },
                   TestFrame::Start::kAfterBar))
    LOGE_AS(fn, "mmitest create button thread failed." ERRNO_FMT "\n", ERRNO_ARGS);
  const int result = frame.wait("成功", nullptr, "失败");
  frame.stop();
  return result;
}

}  // namespace

int camera_library_path(char* buf, size_t size, const char* platform) {
  if (size == 0) return -1;
  int n = snprintf(buf, size, "%scamera.%s.so", kCameraLibDir, platform != nullptr ? platform : "");
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return -1;
  }
  return 0;
}

int flashlightSetValue(int value) {
  char cmd[200];
  snprintf(cmd, sizeof cmd, "echo 0x%02x > %s", value, kFlashValue);
  int ret = ft::platform_system(cmd) == 0 ? 0 : -1;
  // A failing command is a failure line.
  if (ret == 0) {
    LOGD("cmd = %s,ret = %d\n", cmd, ret);
  } else {
    LOGE("cmd = %s,ret = %d\n", cmd, ret);
  }
  return ret;
}

int test_bcamera_start(const TestContext& ctx) {
  int result = RESULT_FAIL;
  LOGD("enter\n");
  TestFrame frame(ctx, TEST_BCAMERA);
  ui_clear_rows(0, 20);
  const bool flash = config_case_flag(TEST_FLASH) != 0;

  char path[kCameraPathSize];
  if (library_path(__func__, path)) {
    g_bcamera_lib = load_library(path);
    if (g_bcamera_lib == nullptr) {
      LOGE("fail dlopen" ERRNO_FMT "\n", ERRNO_ARGS);
      LOGE("mmitest %s\n", dlerror());  // why the load failed
    } else if (auto init = find_function<CameraInit>(g_bcamera_lib, kCameraInit); init == nullptr) {
      LOGE("fail to find eng_test_camera_init()" ERRNO_FMT "\n", ERRNO_ARGS);
    } else {
      // A start error does not end this test: the operator judges the screen.
      if (init(kBackCamera) != 0) LOGE(" fail to call eng_test_camera_init" ERRNO_FMT "\n", ERRNO_ARGS);
      LOGD("open flash success\n");
      if (flash) flashlightSetValue(kFlashOn);
      result = judge_preview(frame, ui_show_bcamera_button_thread, __func__);
      if (flash) flashlightSetValue(kFlashOff);
      if (auto deinit = find_function<CameraDeinit>(g_bcamera_lib, kCameraDeinit); deinit != nullptr)
        deinit();
      else
        LOGE("fail to find eng_test_camera_close\n");
    }
  }

  return flash ? frame.finish(result, {TEST_FLASH}) : frame.finish(result);
}

int test_fcamera_start(const TestContext& ctx) {
  int result = RESULT_FAIL;
  TestFrame frame(ctx, TEST_FCAMERA);
  ui_clear_rows(0, 20);
  LOGD("enter\n");

  char path[kCameraPathSize];
  if (library_path(__func__, path)) {
    g_fcamera_lib = load_library(path);
    if (g_fcamera_lib == nullptr) {
      LOGE("mmitest fail dlopen" ERRNO_FMT "\n", ERRNO_ARGS);
      LOGE("mmitest %s\n", dlerror());  // why the load failed
      return frame.finish(result);
    }
    LOGD("mmitest after open lib\n");
    // Without a start function the test goes on without a preview; a start
    // error fails it at once.
    if (auto init = find_function<CameraInit>(g_fcamera_lib, kCameraInit); init != nullptr) {
      if (init(kFrontCamera) != 0) {
        LOGE("mmitest grh fail to call eng_test_camera_init " ERRNO_FMT "\n", ERRNO_ARGS);
        return frame.finish(result);
      }
    }
    LOGD("mmitest start preview with front camera\n");
    result = judge_preview(frame, ui_show_fcamera_button_thread, __func__);
    if (auto deinit = find_function<CameraDeinit>(g_fcamera_lib, kCameraDeinit); deinit != nullptr) deinit();
  }
  return frame.finish(result);
}
