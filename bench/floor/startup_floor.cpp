// The floor of the start-up benchmark: the least a program must do to show
// its first frame on the virtual phone. Started by the virtual phone exactly
// as the program is (same environment, same inherited descriptors, and an
// executable built from the same libraries), it opens the framebuffer, maps
// it, writes one frame into the page shown and pans to it, then waits to be
// ended.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "sim/app_platform.h"

int main() {
  const char* root = getenv("FTSIM_ROOT");
  const char* devices = getenv("FTSIM_DEVICES");
  const char* events_fd = getenv("FTSIM_EVENTS_FD");
  if (root == nullptr || devices == nullptr || events_fd == nullptr) {
    fprintf(stderr, "startup_floor is started by the start-up benchmark only\n");
    return 2;
  }
  static sim::AppPlatform app(root, sim::decode_specs(devices), atoi(events_fd));
  app.install();
  int fd = ft::dev_open("/dev/graphics/fb0", O_RDWR);
  fb_fix_screeninfo finfo{};
  fb_var_screeninfo vinfo{};
  if (fd < 0 || ft::dev_ioctl(fd, FBIOGET_FSCREENINFO, &finfo) < 0 ||
      ft::dev_ioctl(fd, FBIOGET_VSCREENINFO, &vinfo) < 0) {
    perror("startup_floor: framebuffer");
    return 1;
  }
  void* map = ft::dev_mmap(finfo.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    perror("startup_floor: mmap");
    return 1;
  }
  const size_t frame = size_t{vinfo.xres} * vinfo.yres * (vinfo.bits_per_pixel == 16 ? 2 : 4);
  memset(map, 0x40, frame);
  vinfo.yoffset = 0;
  if (ft::dev_ioctl(fd, FBIOPAN_DISPLAY, &vinfo) < 0) {
    perror("startup_floor: pan");
    return 1;
  }
  for (;;) pause();
}
