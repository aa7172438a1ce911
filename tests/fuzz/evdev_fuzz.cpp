// Input events from the event devices, as arbitrary bytes, through each of
// the handlers that read them: the input thread's (touch layer, virtual keys,
// trackball, key queue) on panels with odd axis ranges, the touch-panel and
// the multi-touch readers with any axis maxima, and the G-sensor's and the
// light sensor's event handling, on a tiny virtual screen (so that a flip is
// cheap and lines and squares are really drawn).
//
// Input: byte 0 picks the handler, bytes 1..8 two axis maxima (for the input
// thread: byte 1 picks the panel), then events of 7 bytes: type (mod 6, so
// EV_SYN, EV_KEY, EV_REL, EV_ABS, EV_MSC and one more), code (16 bits, cut
// to 0..1023), value (32 bits).
#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "items/display/multitouch_test.h"
#include "items/display/touch_panel_test.h"
#include "items/sensors_media/gsensor_test.h"
#include "items/sensors_media/lsensor_test.h"
#include "platform/platform.h"
#include "sim/app_platform.h"
#include "sim/device.h"
#include "sim/framebuffer.h"
#include "ui/graphics.h"
#include "ui/input.h"
#include "ui/menu.h"

namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 80;
constexpr size_t kEventBytes = 7;

// Panels for the input thread: a usual one, one whose minimum lies above its
// maximum, one spanning the whole int range, and one without a range (no
// touch layer at all).
const char* const kPanels[] = {
    "abs 53 0 1023 0;abs 54 0 2047 0;name fuzz-touch",
    "abs 53 500 -500 0;abs 54 100 -3 0;name fuzz-reversed",
    "abs 53 -2147483648 2147483647 0;abs 54 -2147483648 2147483647 0;name fuzz-wide",
    "abs 53 7 7 0;abs 54 7 7 0;name fuzz-flat",
};
constexpr int kPanelCount = sizeof kPanels / sizeof kPanels[0];

int g_panel_fd[kPanelCount];

int32_t load32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  int32_t s;
  memcpy(&s, &v, sizeof s);
  return s;
}

struct input_event event_at(const uint8_t* p) {
  struct input_event ev = {};
  ev.type = static_cast<__u16>(p[0] % 6);
  ev.code = static_cast<__u16>((p[1] | p[2] << 8) & 0x3ff);
  ev.value = load32(p + 3);
  return ev;
}

// Every key the handlers queued: a key code of the queue's range.
void drain_keys() {
  const struct timespec past = {0, 0};
  for (int i = 0; i < 1000; i++) {
    int key = wait_key_until(&past);
    if (key == ETIMEDOUT) return;
    if (key < 0 || key >= kKeyCodeLimit) abort();
  }
  abort();  // the queue is bounded
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static fuzz::MemTree tree({"/productinfo", "/sys/board_properties"});
  static sim::Framebuffer fb(kWidth, kHeight, 32);
  std::vector<sim::DeviceSpec> devices = {fb.spec()};
  for (int i = 0; i < kPanelCount; i++) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) abort();
    devices.push_back({"/dev/input/event" + std::to_string(i), sv[0], "input", kPanels[i]});
  }
  static sim::AppPlatform platform(tree.path(), devices, -1);
  platform.install();
  if (graphics_init() != 0) abort();
  get_font_size(&ui::cwidth, &ui::cheight, &ui::ewidth, &ui::eheight);
  for (int i = 0; i < kPanelCount; i++) {
    g_panel_fd[i] = ft::dev_open(("/dev/input/event" + std::to_string(i)).c_str(), O_RDONLY);
    if (g_panel_fd[i] < 0) abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const int handler = data[0] % 5;
  const int32_t x_max = load32(data + 1), y_max = load32(data + 5);
  const uint8_t* events = data + 9;
  const size_t count = (size - 9) / kEventBytes;

  TouchTrace trace;
  trace.x_max = x_max;
  trace.y_max = y_max;
  MtContacts contacts;
  contacts.x_max = x_max;
  contacts.y_max = y_max;
  const int panel = g_panel_fd[data[1] % kPanelCount];
  if (handler == 1) tp_reset_run(kWidth, kHeight);
  if (handler == 2) multitouch_reset_run(kWidth, kHeight);
  if (handler == 3) gsensor_reset_run();
  if (handler == 4) lsensor_reset_run();

  for (size_t i = 0; i < count; i++) {
    struct input_event ev = event_at(events + i * kEventBytes);
    switch (handler) {
      case 0: {
        input_handle_event(panel, &ev);
        const TouchDevice* d = input_touch_device(panel);
        if (d == nullptr) abort();
        break;
      }
      case 1:
        tp_handle_event(trace, ev);
        break;
      case 2:
        multitouch_handle_event(contacts, ev);
        break;
      case 3:
        gsensor_handle_event(ev);
        break;
      default:
        lsensor_handle_event(ev);
        break;
    }
  }
  drain_keys();
  return 0;
}
