// The floor of the touch benchmark: the least a program must do to answer a
// touch on the virtual phone. Started by the phone as the program is, it
// opens the touch panel and the framebuffer, and for each event frame the
// panel sends (up to its SYN_REPORT) copies one whole frame into the page
// not shown and pans to it.
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "sim/app_platform.h"

int main() {
  const char* root = getenv("FTSIM_ROOT");
  const char* devices = getenv("FTSIM_DEVICES");
  const char* events_fd = getenv("FTSIM_EVENTS_FD");
  if (root == nullptr || devices == nullptr || events_fd == nullptr) {
    fprintf(stderr, "touch_floor is started by the touch benchmark only\n");
    return 2;
  }
  static sim::AppPlatform app(root, sim::decode_specs(devices), atoi(events_fd));
  app.install();
  int fd = ft::dev_open("/dev/graphics/fb0", O_RDWR);
  int touch = ft::dev_open("/dev/input/event0", O_RDONLY);
  fb_fix_screeninfo finfo{};
  fb_var_screeninfo vinfo{};
  if (fd < 0 || touch < 0 || ft::dev_ioctl(fd, FBIOGET_FSCREENINFO, &finfo) < 0 ||
      ft::dev_ioctl(fd, FBIOGET_VSCREENINFO, &vinfo) < 0) {
    perror("touch_floor: framebuffer or touch panel");
    return 1;
  }
  auto* map =
      static_cast<unsigned char*>(ft::dev_mmap(finfo.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (map == MAP_FAILED) {
    perror("touch_floor: mmap");
    return 1;
  }
  const size_t frame = size_t{vinfo.xres} * vinfo.yres * (vinfo.bits_per_pixel == 16 ? 2 : 4);
  const bool two_pages = finfo.smem_len >= 2 * frame;
  std::vector<unsigned char> back(frame, 0x40);
  unsigned page = 0;
  for (;;) {
    struct input_event ev;
    ssize_t n = ft::dev_read(touch, &ev, sizeof ev);
    if (n != static_cast<ssize_t>(sizeof ev)) {
      struct pollfd p = {touch, POLLIN, 0};
      ft::dev_poll(&p, 1, -1);
      continue;
    }
    if (ev.type != EV_SYN || ev.code != SYN_REPORT) continue;
    page = two_pages ? 1 - page : 0;
    back[0]++;  // a frame of its own each time
    memcpy(map + page * frame, back.data(), frame);
    vinfo.yoffset = page * vinfo.yres;
    ft::dev_ioctl(fd, FBIOPAN_DISPLAY, &vinfo);
  }
}
