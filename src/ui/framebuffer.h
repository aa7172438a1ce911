// The display device as the drawing code sees it: the descriptor of the
// framebuffer, the mapping of its memory as two pages (one, where the memory
// holds only one), the back buffer every frame is drawn in, and the helper
// threads that fault that memory in ahead of the first frames.
#pragma once

#include <linux/fb.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "ui/graphics.h"

namespace ui {

// Owns everything it opens: close (or the destructor) stops and joins its
// helpers, then frees the back buffer, unmaps the pages and closes the
// descriptor. Not thread-safe: the drawing code holds its lock around every
// call, and a writer calls claim_back / claim_page before its first write to
// a frame.
class Framebuffer {
 public:
  Framebuffer() = default;
  ~Framebuffer() { close(); }
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  // Opens and maps the device at path, allocates the back buffer, shows page
  // 0 and starts the helpers. 0 (also when it is open already), or -1 with
  // the reason logged and nothing held.
  int open(const char* path);
  // Releases all it holds; nothing to do when it is not open.
  void close();
  // Stops the helpers still at work and joins them all; the frames and the
  // mapping stay as they are. Waits for a helper that is not running.
  void join_helpers();
  bool is_open() const { return open_; }

  int width() const { return static_cast<int>(vinfo_.xres); }
  int height() const { return static_cast<int>(vinfo_.yres); }
  int bytes_per_pixel() const { return bytes_; }
  GGLSurface& back() { return back_; }
  uint8_t* back_row(long long y) { return back_.data + static_cast<size_t>(y) * row_bytes_; }
  // How many distinct pages the memory holds: 1 or 2.
  int page_count() const { return single_page_ ? 1 : 2; }
  int shown_page() const { return shown_; }

  // Before the first write to the back buffer, or to page 0 or 1. Returns at
  // once: the frame's helper may go on faulting its pages in beside the
  // writer (it never changes a byte).
  void claim_back() { claim(kBackRange); }
  void claim_page(int page) { claim(single_page_ ? 0 : page); }

  // Makes the back buffer visible on the hidden page.
  void flip();
  // Counts the hidden page as the shown one without panning to it, and
  // returns it: the caller copies parts of the back buffer there.
  int take_hidden_page();
  // Copies the back buffer's rectangle [x1, x2) x [y1, y2) (within the
  // screen) to page 0 or 1 in the device's layout.
  void copy_to_page(int page, long long x1, long long y1, long long x2, long long y2);
  // Whether n pixels of row y from column x on (within the screen) hold on
  // page `page` what a copy of the back buffer would write there.
  bool page_matches_back(int page, long long x, long long y, long long n);
  // Pans the display to page (0 or 1; always 0 with a single page).
  void pan_to(int page);

 private:
  // How the device's pixels differ from the drawing format, undone on every
  // copy into a page (the back buffer always holds the drawing format).
  enum Layout { kNative, kBgr565, kBytes32 };
  // One frame's stretch of memory and the helper that faults it in.
  struct Prefault {
    uint8_t* begin = nullptr;
    size_t len = 0;
    bool backwards = false;  // from its end: the first writer starts at the top
    bool write = false;      // touched by writing (private memory), else by reading
    std::jthread helper;
  };
  // Page 0, page 1, the back buffer.
  enum { kBackRange = 2, kRanges = 3 };

  void detect_layout();
  void copy_pixels(uint8_t* dst, const uint8_t* src, size_t n) const;
  void copy_rows_to_page(uint8_t* page, long long x1, long long x2, long long y1, long long y2);
  void start_prefault();
  // A writer need not wait for a frame's helper, nor stop it: the helper's
  // touches never change a byte, also while another thread writes the same
  // page (see prefault_main). Under load that matters: a helper that is not
  // running would otherwise hold up the first frame until it runs again.
  void claim(int) {}
  static void prefault_main(std::stop_token stop, Prefault* r);

  bool open_ = false;
  int fd_ = -1;
  fb_var_screeninfo vinfo_{};
  uint8_t* map_ = nullptr;
  size_t map_len_ = 0;
  bool single_page_ = false;  // the device memory holds one page only
  int bytes_ = 0;             // per pixel
  size_t row_bytes_ = 0;      // of the back buffer: xres * bytes
  size_t page_stride_ = 0;    // bytes per line in the device memory
  size_t page_size_ = 0;
  Layout layout_ = kNative;
  uint8_t byte_of_[4] = {0, 1, 2, 3};  // kBytes32: device byte of R, G, B, A
  GGLSurface page_[2]{};
  GGLSurface back_{};
  int shown_ = 0;
  std::array<Prefault, kRanges> prefault_;
};

}  // namespace ui
