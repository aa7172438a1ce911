// The virtual framebuffer: two pages back to back in a memfd, followed by a
// small shared control block in which the program's side records each pan.
//
// The virtual phone creates it (Framebuffer(w, h, bpp)); the program's side
// answers the fbdev ioctls on its descriptor (device kind "fb", whose config
// text is "W H BPP"). Both sides map the same memfd, so the phone can read the
// page shown at any time.
#pragma once

#include <cstdint>
#include <string>

#include "sim/device.h"

namespace sim {

class Framebuffer {
 public:
  Framebuffer(int width, int height, int bpp);
  ~Framebuffer();
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int bpp() const { return bpp_; }
  // The memfd (the program's descriptor is a dup of it).
  int fd() const { return fd_; }
  DeviceSpec spec() const;  // "/dev/graphics/fb0", kind "fb"

  // The page shown (yoffset / yres of the last pan) and how many pans so far.
  int shown_page() const;
  uint32_t pan_count() const;
  // Whether pan number `pan` (1 for the first) showed a page of one colour,
  // and which; false when it did not, or when it lies more than
  // kFillRecords pans back.
  static constexpr uint32_t kFillRecords = 64;
  bool pan_fill(uint32_t pan, int* r, int* g, int* b) const;
  // Sleeps until the pan count differs from seen, timeout_ms passes (-1:
  // none) or wake_pan_waiters() is called; true when it differs.
  bool wait_pan(uint32_t seen, int timeout_ms) const;
  void wake_pan_waiters() const;
  // Colour of a pixel of the page shown; false outside the screen.
  bool pixel(int x, int y, int* r, int* g, int* b) const;
  // PNG of the page shown, in memory or in a file; false with *error on failure.
  bool encode_png(std::string* out, std::string* error) const;
  bool write_png(const std::string& path, std::string* error) const;

 private:
  int width_, height_, bpp_;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  size_t map_size_ = 0;
};

}  // namespace sim
