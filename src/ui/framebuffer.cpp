#include "ui/framebuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/log.h"
#include "platform/platform.h"

namespace ui {

namespace {

// The back buffer's pixels, from the heap. The whole 2 MB stretches of a
// large one are given huge pages where the kernel offers them on request:
// one fault each instead of 512. The rest keeps small pages, so the frame
// takes no more memory than its size.
uint8_t* alloc_back_buffer(size_t size) {
  constexpr size_t kHuge = 2 * 1024 * 1024;
  if (size < kHuge) return static_cast<uint8_t*>(malloc(size));
  void* p = nullptr;
  if (posix_memalign(&p, kHuge, size) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  (void)madvise(p, size / kHuge * kHuge, MADV_HUGEPAGE);
#endif
  return static_cast<uint8_t*>(p);
}

}  // namespace

int Framebuffer::open(const char* path) {
  if (open_) return 0;
  fd_ = ft::dev_open(path, O_RDWR);
  if (fd_ < 0) {
    perror("cannot open fb0");
    fd_ = -1;
    close();
    return -1;
  }
  perror("can open fb0");

  fb_fix_screeninfo finfo{};
  if (ft::dev_ioctl(fd_, FBIOGET_FSCREENINFO, &finfo) < 0 ||
      ft::dev_ioctl(fd_, FBIOGET_VSCREENINFO, &vinfo_) < 0) {
    perror("failed to get fb0 info");
    close();
    return -1;
  }
  const uint32_t xres = vinfo_.xres, yres = vinfo_.yres;
  if (xres == 0 || yres == 0 || xres > 16384 || yres > 16384) {
    errno = EINVAL;
    perror("failed to get fb0 info");
    close();
    return -1;
  }
  bytes_ = vinfo_.bits_per_pixel == 16 ? 2 : 4;
  row_bytes_ = size_t{xres} * bytes_;
  // Lines in the device memory are normally exactly one row of pixels; a
  // driver that pads them gets its own line length honoured.
  page_stride_ =
      finfo.line_length >= row_bytes_ && finfo.line_length % bytes_ == 0 ? finfo.line_length : row_bytes_;
  page_size_ = page_stride_ * yres;
  detect_layout();
  if (layout_ != kNative)
    LOGD("mmitest framebuffer channels red %u, green %u, blue %u: pixels rearranged for the device\n",
         vinfo_.red.offset, vinfo_.green.offset, vinfo_.blue.offset);

  void* map = ft::dev_mmap(finfo.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED || map == nullptr || finfo.smem_len < page_size_) {
    // Memory too small for even one page is as unusable as no mapping.
    if (map != MAP_FAILED && map != nullptr) {
      ft::dev_munmap(map, finfo.smem_len);
      errno = ENOMEM;
    }
    perror("failed to mmap framebuffer");
    close();
    return -1;
  }
  map_ = static_cast<uint8_t*>(map);
  map_len_ = finfo.smem_len;
  // With room for one page only, both pages are that page: every frame is
  // copied over the one shown, and the display is never panned away from it.
  single_page_ = finfo.smem_len < 2 * page_size_;
  if (single_page_)
    LOGE("mmitest framebuffer memory %u bytes holds one page of %zu only\n", finfo.smem_len, page_size_);

  const uint8_t format = bytes_ == 2 ? GGL_PIXEL_FORMAT_RGB_565 : GGL_PIXEL_FORMAT_RGBA_8888;
  for (int i = 0; i < 2; ++i) {
    GGLSurface& s = page_[i];
    s = {};
    s.version = sizeof(GGLSurface);
    s.width = xres;
    s.height = yres;
    s.stride = static_cast<int32_t>(page_stride_ / bytes_);
    s.data = map_ + (single_page_ ? 0 : i * page_size_);
    s.format = format;
  }

  uint8_t* pixels = alloc_back_buffer(row_bytes_ * yres);
  if (pixels == nullptr) {
    LOGE("mmitest no memory for the back buffer" ERRNO_FMT "\n", ERRNO_ARGS);
    close();
    return -1;
  }
  back_ = {};
  back_.version = sizeof(GGLSurface);
  back_.width = xres;
  back_.height = yres;
  back_.stride = static_cast<int32_t>(xres);
  back_.data = pixels;
  back_.format = format;
  fprintf(stderr, "framebuffer: fd %d (%d x %d)\n", fd_, static_cast<int>(xres), static_cast<int>(yres));

  shown_ = 0;
  pan_to(0);
  open_ = true;
  start_prefault();
  return 0;
}

void Framebuffer::join_helpers() {
  for (Prefault& r : prefault_) {
    r.helper.request_stop();
    if (r.helper.joinable()) r.helper.join();
  }
}

void Framebuffer::close() {
  join_helpers();
  open_ = false;
  if (fd_ >= 0) ft::dev_close(fd_);
  fd_ = -1;
  free(back_.data);
  back_ = {};
  if (map_ != nullptr) ft::dev_munmap(map_, map_len_);
  map_ = nullptr;
  map_len_ = 0;
  page_[0] = page_[1] = {};
}

void Framebuffer::pan_to(int page) {
  if (fd_ < 0) return;
  vinfo_.yoffset = single_page_ ? 0 : static_cast<uint32_t>(page) * vinfo_.yres;
  if (ft::dev_ioctl(fd_, FBIOPAN_DISPLAY, &vinfo_) < 0) perror("active fb swap failed");
}

void Framebuffer::flip() {
  shown_ = 1 - shown_;
  claim_back();
  claim_page(shown_);
  uint8_t* page = page_[shown_].data;
  if (page_stride_ == row_bytes_ && layout_ == kNative)
    memcpy(page, back_.data, row_bytes_ * vinfo_.yres);
  else
    copy_rows_to_page(page, 0, vinfo_.xres, 0, vinfo_.yres);
  pan_to(shown_);
}

int Framebuffer::take_hidden_page() {
  shown_ = 1 - shown_;
  claim_back();
  claim_page(shown_);
  return shown_;
}

void Framebuffer::copy_to_page(int page, long long x1, long long y1, long long x2, long long y2) {
  claim_back();
  claim_page(page);
  copy_rows_to_page(page_[page].data, x1, x2, y1, y2);
}

bool Framebuffer::page_matches_back(int page, long long x, long long y, long long n) {
  claim_back();
  claim_page(page);
  const uint8_t* at = page_[page].data + static_cast<size_t>(y) * page_stride_;
  // A stretch of the row in the page's own pixel form, as the copy writes it.
  uint8_t want[4096 * 4];
  for (long long from = x; from < x + n;) {
    const long long k = std::min<long long>(x + n - from, static_cast<long long>(sizeof want) / 4);
    copy_pixels(want, back_row(y) + from * bytes_, static_cast<size_t>(k));
    if (memcmp(at + from * bytes_, want, static_cast<size_t>(k) * bytes_) != 0) return false;
    from += k;
  }
  return true;
}

// The drawing format is RGB_565 with red in the top bits, or bytes R, G, B, A.
// A driver that declares its channels elsewhere (red in the low bits of a
// 16-bit pixel, or blue first in a 32-bit one) would show red as blue; its
// layout is recognised here and the pixels are rearranged on the way to the
// page. A layout that is neither, or none declared at all, is taken as the
// drawing format.
void Framebuffer::detect_layout() {
  const fb_var_screeninfo& v = vinfo_;
  layout_ = kNative;
  if (bytes_ == 2) {
    if (v.red.offset == 0 && v.red.length == 5 && v.green.offset == 5 && v.green.length == 6 &&
        v.blue.offset == 11 && v.blue.length == 5)
      layout_ = kBgr565;
    return;
  }
  const fb_bitfield* rgb[3] = {&v.red, &v.green, &v.blue};
  bool used[4] = {false, false, false, false};
  for (int c = 0; c < 3; ++c) {
    if (rgb[c]->length != 8 || rgb[c]->offset % 8 != 0 || rgb[c]->offset > 24) return;
    const uint32_t at = rgb[c]->offset / 8;
    if (used[at]) return;
    used[at] = true;
    byte_of_[c] = static_cast<uint8_t>(at);
  }
  if (byte_of_[0] == 0 && byte_of_[1] == 1 && byte_of_[2] == 2) return;
  for (uint8_t at = 0; at < 4; ++at)
    if (!used[at]) byte_of_[3] = at;
  layout_ = kBytes32;
}

// Copies n pixels of the drawing format into the device's layout.
void Framebuffer::copy_pixels(uint8_t* dst, const uint8_t* src, size_t n) const {
  switch (layout_) {
    case kNative:
      memcpy(dst, src, n * bytes_);
      return;
    case kBgr565:
      for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        memcpy(&v, src + 2 * i, 2);
        v = static_cast<uint16_t>(v >> 11 | (v & 0x07E0) | v << 11);
        memcpy(dst + 2 * i, &v, 2);
      }
      return;
    case kBytes32: {
      const uint8_t* at = byte_of_;
      for (size_t i = 0; i < n; ++i, src += 4, dst += 4) {
        uint8_t px[4];
        px[at[0]] = src[0];
        px[at[1]] = src[1];
        px[at[2]] = src[2];
        px[at[3]] = src[3];
        memcpy(dst, px, 4);
      }
      return;
    }
  }
}

void Framebuffer::copy_rows_to_page(uint8_t* page, long long x1, long long x2, long long y1, long long y2) {
  for (long long y = y1; y < y2; ++y)
    copy_pixels(page + static_cast<size_t>(y) * page_stride_ + x1 * bytes_, back_row(y) + x1 * bytes_,
                static_cast<size_t>(x2 - x1));
}

// ---- populating the frame memory ahead of the first frames ----
//
// The first write to each page of fresh memory costs a page fault; for the
// back buffer and the two framebuffer pages (often fresh shared memory) that
// is most of what the first frames cost. Helper threads, one per frame, touch
// each page of it once, ahead of the first frames, while the main thread
// goes on with start-up. They only take page faults, each of which holds the
// address space's lock (if at all) for that one fault, so the main thread's
// own mapping changes (thread stacks, heap) never queue behind them, as they
// would behind madvise(MADV_POPULATE_WRITE), which holds it throughout.
// No touch changes a byte, also while the drawing code writes the same page,
// so a frame's first writer never waits for its helper (under load a helper
// that is not running would hold the first frame up until it runs again):
// - the back buffer (private memory, where a read would only map the zero
//   page) is written with an atomic add of 0, which reads and writes back in
//   one step that no other store can fall between;
// - a framebuffer page is read: a read fault of shared memory brings the page
//   itself in, and the drawing code's first write then only marks it written.
//   (Device memory may not take atomic operations.)
// The page shown at start keeps its pixels.
//
// The drawing code's stores and these touches meet on purpose and change
// nothing for each other, so the thread checker is kept out of the touch
// (and the touch out of its callers, where it would be checked again).
namespace {
__attribute__((noinline, no_sanitize("thread"))) void touch_page(uint8_t* p, bool write) {
  if (write)
    __atomic_fetch_add(p, uint8_t{0}, __ATOMIC_RELAXED);
  else
    (void)*static_cast<volatile uint8_t*>(p);
}
}  // namespace

void Framebuffer::prefault_main(std::stop_token stop, Prefault* r) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto touch = [r](uint8_t* p) { touch_page(p, r->write); };
  // One byte per page-sized step from one end, and the far end's byte: every
  // page that holds part of the range is touched, and nothing outside it.
  for (size_t off = 0; off < r->len && !stop.stop_requested(); off += page)
    touch(r->backwards ? r->begin + (r->len - 1 - off) : r->begin + off);
  if (!stop.stop_requested()) touch(r->backwards ? r->begin : r->begin + r->len - 1);
}

void Framebuffer::start_prefault() {
  Prefault* r = prefault_.data();
  r[0].begin = page_[0].data;
  r[0].len = page_size_;
  r[1].begin = page_[1].data;
  r[1].len = single_page_ ? 0 : page_size_;  // one page: it is page 0
  r[1].backwards = true;
  r[kBackRange].begin = back_.data;
  r[kBackRange].len = row_bytes_ * vinfo_.yres;
  r[kBackRange].backwards = true;
  r[kBackRange].write = true;
  // The back buffer first: the first frame is drawn there before it is copied.
  for (int i : {int{kBackRange}, 1, 0}) {
    if (r[i].len == 0) continue;
    try {
      r[i].helper = std::jthread(prefault_main, &r[i]);
    } catch (const std::system_error&) {
      // Without a helper the frame's first writer faults its pages in itself.
    }
  }
}

}  // namespace ui
