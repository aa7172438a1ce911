// What the touch-panel and multi-touch reader threads share: their own
// descriptor on the panel named in the configuration, the event loop beside
// the input thread, and the scaling of panel units to screen pixels.
#pragma once

#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stop_token>

#include "config/config.h"
#include "platform/files.h"
#include "platform/input_device.h"
#include "platform/log.h"
#include "platform/platform.h"

// The panel's descriptor, or -1 (logged under `who`) when no panel is
// configured or none is found by its name.
inline int open_touch_panel(const char* who) {
  if (config::TS_DEV_NAME[0] == '\0') {
    LOGE_AS(who, "mmitest get tp sensor %s failed\n", config::TS_DEV_NAME);
    return -1;
  }
  int fd = get_sensor_name(config::TS_DEV_NAME);
  if (fd < 0) LOGE_AS(who, "mmitest open %s tp fail\n", config::TS_DEV_NAME);
  return fd;
}

// Hands every whole event to handle until handle returns true (the test is
// passed: true is returned) or stop is requested (false). The wait for an
// event also wakes for the stop, so that a panel nobody touches costs no
// wake-ups; without the descriptor for that, each wait is short instead.
template <class Handle>
bool read_touch_events(int fd, const std::stop_token& stop, Handle&& handle) {
  constexpr int kPollMs = 50;
  ft::UniqueFd woken(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop, [&woken] {
    const uint64_t one = 1;
    if (woken.valid()) (void)!write(woken.get(), &one, sizeof one);
  });
  // A panel that fails (gone: a hang-up or an error without events, or a
  // read that fails) is looked at again after a rest, which the stop ends
  // too, rather than at once in a loop that would hold a processor.
  auto rest = [&woken] {
    struct pollfd w = {woken.get(), POLLIN, 0};
    (void)poll(&w, woken.valid() ? 1 : 0, kPollMs);
  };
  while (!stop.stop_requested()) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {woken.get(), POLLIN, 0}};
    const int ready = ft::dev_poll(p, woken.valid() ? 2 : 1, woken.valid() ? -1 : kPollMs);
    if (ready == 0) continue;
    if (ready < 0 || !(p[0].revents & POLLIN)) {
      if (ready < 0 || p[0].revents != 0) rest();
      continue;
    }
    struct input_event ev;
    if (ft::dev_read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) {
      rest();
      continue;
    }
    if (handle(ev)) return true;
  }
  return false;
}

// How far apart two coordinates are. A panel may report values far outside
// its range, so that scaled points lie anywhere in int: the difference is
// taken wide, where it cannot overflow.
inline long long touch_distance(int a, int b) { return llabs(static_cast<long long>(a) - b); }

// Panel units to screen pixels (the axis minimum is not used); an axis
// maximum of 0 gives 0.
inline int touch_scale(int value, int size, int max) {
  return max != 0 ? static_cast<int>(static_cast<long long>(value) * size / max) : 0;
}
