#include "ui/input.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/menu.h"

namespace {

constexpr const char* kInputDir = "/dev/input";
constexpr const char* kVirtualKeyFilePrefix = "/sys/board_properties/virtualkeys.";
constexpr int kDeviceNameBytes = 256;

// The device set: written by open_input_devices before the input thread
// starts, then used by that thread alone.
struct pollfd input_fds[kMaxInputDevices];
int input_fd_count = 0;

// Only the input thread touches these.
TouchDevice touch_devices[kMaxTouchDevices];
bool touch_devices_ready = false;
int trackball_sum = 0;

void init_touch_devices() {
  if (touch_devices_ready) return;
  for (auto& d : touch_devices) {
    memset(&d, 0, sizeof d);
    d.fd = -1;
  }
  touch_devices_ready = true;
}

TouchDevice* find_or_claim(int fd, bool* claimed) {
  init_touch_devices();
  *claimed = false;
  for (auto& d : touch_devices) {
    if (d.fd == fd) return &d;
  }
  for (auto& d : touch_devices) {
    if (d.fd == -1) {
      memset(&d, 0, sizeof d);
      d.fd = fd;
      *claimed = true;
      return &d;
    }
  }
  return nullptr;
}

void read_axes(TouchDevice* d) {
  struct input_absinfo ax = {}, ay = {};
  if (ft::dev_ioctl(d->fd, EVIOCGABS(ABS_MT_POSITION_X), &ax) == 0) {
    d->x_min = ax.minimum;
    d->x_max = ax.maximum;
    d->x = ax.value;
  }
  if (ft::dev_ioctl(d->fd, EVIOCGABS(ABS_MT_POSITION_Y), &ay) == 0) {
    d->y_min = ay.minimum;
    d->y_max = ay.maximum;
    d->y = ay.value;
  }
  d->last_tracking_id = -1;
  d->has_touch = d->x_min != d->x_max && d->y_min != d->y_max;
}

// value * size / (max - min), truncated toward zero; the minimum is not
// taken off the value. Wide arithmetic, so that no axis range overflows.
int scale(int value, int size, int min, int max) {
  long long range = static_cast<long long>(max) - min;
  if (range == 0) return 0;
  return static_cast<int>(static_cast<long long>(value) * size / range);
}

// Reads the panel's virtual-key file into lines; the number of lines, or -1.
int read_virtual_key_file(int fd, char (*lines)[kVirtualKeyLineBytes]) {
  char name[kDeviceNameBytes];
  memset(name, 0, sizeof name);
  if (ft::dev_ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) {
    LOGE_AS("setup_virtual_keys", "[Touch] Could not find virtual keys device name" ERRNO_FMT "\n",
            ERRNO_ARGS);
    return -1;
  }
  name[sizeof name - 1] = '\0';
  // The name becomes part of a path: a name that is not a plain file name
  // (as a sysfs entry always is) names no file of that folder.
  FILE* f = nullptr;
  if (name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    errno = ENOENT;
  } else {
    char path[sizeof name + 64];
    snprintf(path, sizeof path, "%s%s", kVirtualKeyFilePrefix, name);
    f = ft::fopen_path(path, "re");
  }
  if (f == nullptr) {
    LOGE_AS("setup_virtual_keys", "[Touch] Could not open virtual keys file" ERRNO_FMT "\n", ERRNO_ARGS);
    return -1;
  }
  int n = read_virtual_key_lines(f, lines);
  fclose(f);
  return n;
}

// A device that reports an error or hang-up (or an end of file) would keep
// poll returning at once; it is left out of further polls so that the
// thread keeps blocking. Its descriptor stays open, as all of them do.
void stop_polling(struct pollfd* p) { p->fd = -1; }

}  // namespace

int open_input_devices(void) {
  DIR* dir = ft::opendir_path(kInputDir);
  if (dir == nullptr) return 0;
  while (input_fd_count < kMaxInputDevices) {
    struct dirent* de = readdir(dir);
    if (de == nullptr) break;
    if (strncmp(de->d_name, "event", 5) != 0) continue;
    char path[16 + sizeof de->d_name];
    snprintf(path, sizeof path, "%s/%s", kInputDir, de->d_name);
    int fd = ft::dev_open(path, O_RDONLY);
    if (fd < 0) continue;
    input_fds[input_fd_count].fd = fd;
    input_fds[input_fd_count].events = POLLIN;
    input_fds[input_fd_count].revents = 0;
    input_fd_count++;
  }
  closedir(dir);
  return 0;
}

int poll_input_event(struct input_event* ev, int dont_wait) {
  for (;;) {
    int r = ft::dev_poll(input_fds, static_cast<nfds_t>(input_fd_count), dont_wait ? 0 : -1);
    if (r > 0) {
      for (int i = 0; i < input_fd_count; i++) {
        struct pollfd* p = &input_fds[i];
        if (p->fd < 0) continue;
        if (!(p->revents & POLLIN)) {
          if (p->revents & (POLLERR | POLLHUP | POLLNVAL)) stop_polling(p);
          continue;
        }
        ssize_t n = ft::dev_read(p->fd, ev, sizeof *ev);
        if (n == static_cast<ssize_t>(sizeof *ev)) return p->fd;
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) stop_polling(p);
      }
    } else if (r < 0 && errno != EINTR && !dont_wait) {
      // poll itself failed (out of memory): retry a little later, not at once.
      usleep(100 * 1000);
    }
    if (dont_wait) return -1;
  }
}

void input_handle_event(int fd, struct input_event* ev) {
  touch_key_event(fd, ev);

  if (ev->type == EV_REL) {
    if (ev->code == REL_Y) {
      // Wide, so that no step however large overflows the sum.
      long long sum = static_cast<long long>(trackball_sum) + ev->value;
      if (sum > kTrackballThreshold) {
        ev->type = EV_KEY;
        ev->code = KEY_DOWN;
        ev->value = 1;
        sum = 0;
      } else if (sum < -kTrackballThreshold) {
        ev->type = EV_KEY;
        ev->code = KEY_UP;
        ev->value = 1;
        sum = 0;
      }
      trackball_sum = static_cast<int>(sum);
    }
  } else if (ev->type != EV_SYN) {
    trackball_sum = 0;
  }

  if (ev->type == EV_KEY && ev->code < kKeyCodeLimit && ev->value > 0) queue_key(ev->code);
}

void* input_thread(void*) {
  for (;;) {
    struct input_event ev;
    int fd = poll_input_event(&ev, 0);
    if (fd < 0) continue;
    input_handle_event(fd, &ev);
  }
  return nullptr;
}

int start_input_thread(void) {
  pthread_t t;
  int rc = pthread_create(&t, nullptr, input_thread, nullptr);
  if (rc == 0) pthread_detach(t);
  return rc;
}

void touch_key_event(int fd, struct input_event* ev) {
  bool claimed;
  TouchDevice* d = find_or_claim(fd, &claimed);
  if (d == nullptr) return;
  if (claimed) {
    read_axes(d);
    if (d->has_touch) setup_virtual_keys(d);
  }
  if (!d->has_touch) return;

  if (ev->type == EV_ABS) {
    switch (ev->code) {
      case ABS_MT_SLOT:
        d->slot = ev->value;
        return;
      case ABS_MT_TRACKING_ID:
        d->slot = 0;
        d->tracking_seen = 1;
        if (ev->value != d->last_tracking_id) {
          d->last_tracking_id = ev->value;
          d->contacts += ev->value < 0 ? -1 : 1;
        }
        return;
      default:
        break;
    }
    // Only the first contact of a frame (anonymous contacts) or slot 0 (slots)
    // moves the position.
    if (d->contacts != 0 && d->slot != 0) return;
    if (d->contacts == 0 && d->got_x && d->got_y) return;
    if (ev->code == ABS_MT_POSITION_X) {
      d->got_x = 1;
      d->x = scale(ev->value, screen_width(), d->x_min, d->x_max);
    } else if (ev->code == ABS_MT_POSITION_Y) {
      d->got_y = 1;
      d->y = scale(ev->value, screen_height(), d->y_min, d->y_max);
    }
    return;
  }

  if (ev->type == EV_SYN) {
    if (ev->code == SYN_MT_REPORT) {
      d->mt_report = 1;
    } else if (ev->code == SYN_REPORT) {
      bool ended;
      if (d->mt_report)
        ended = !d->got_x && !d->got_y;  // the empty frame of a lift
      else
        ended = d->tracking_seen && d->slot == 0 && d->last_tracking_id == -1;
      if (ended) virtual_key_release(d, ev);
      d->got_x = d->got_y = d->mt_report = d->tracking_seen = 0;
    }
  }
}

void virtual_key_release(TouchDevice* dev, struct input_event* ev) {
  for (int i = 0; i < dev->key_count; i++) {
    const VirtualKey& k = dev->keys[i];
    long long ddx = static_cast<long long>(k.centerx) - dev->x;
    long long ddy = static_cast<long long>(k.centery) - dev->y;
    if (ddx < 0) ddx = -ddx;
    if (ddy < 0) ddy = -ddy;
    if (ddx < k.width / 2 && ddy < k.height / 2) {
      ev->type = EV_KEY;
      ev->code = static_cast<__u16>(k.code);
      ev->value = 2;
    }
  }
  clear_key_queue();
}

int setup_virtual_keys(TouchDevice* dev) {
  static char lines[kMaxVirtualKeyLines + 1][kVirtualKeyLineBytes];
  static char builtin[kBuiltinKeyLineBytes];
  const char* line_ptrs[kMaxVirtualKeyLines + 1];
  int n = 0;
  dev->key_count = 0;
  if (config_has_key("Menu")) {
    n = read_virtual_key_file(dev->fd, lines);
    if (n < 0) return -1;
  }
  for (int i = 0; i < n; i++) line_ptrs[i] = lines[i];
  if (build_virtual_key_line(builtin, sizeof builtin, screen_width(), screen_height(), ui::text_tp_rows) == 0)
    line_ptrs[n++] = builtin;
  dev->key_count = parse_virtual_key_lines(line_ptrs, n, dev->keys);
  return 0;
}

const TouchDevice* input_touch_device(int fd) {
  if (!touch_devices_ready) return nullptr;
  for (const auto& d : touch_devices) {
    if (d.fd == fd) return &d;
  }
  return nullptr;
}
