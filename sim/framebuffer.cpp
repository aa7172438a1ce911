#include "sim/framebuffer.h"

#include <errno.h>
#include <linux/fb.h>
#include <linux/futex.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace sim {
namespace {

// Shared between the phone's side and the program's side, one system page
// after the two screen pages.
struct Control {
  std::atomic<uint32_t> yoffset;
  std::atomic<uint32_t> pan_count;
  // What each of the last pans showed: whether the page was one colour, and
  // which. A script's wait for a colour frame (the LCD test's half-second
  // fills) then holds even when its thread was kept from looking while the
  // frame was up. Slot pan % kFillRecords; `pan` says which pan wrote it.
  struct FillRecord {
    std::atomic<uint32_t> pan;
    std::atomic<uint32_t> fill;  // kOneColour | 0xRRGGBB, or 0
  } fills[Framebuffer::kFillRecords];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the control block is shared memory");
constexpr uint32_t kOneColour = 1u << 31;

size_t system_page() {
  long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<size_t>(n) : 4096;
}

int bytes_per_pixel(int bpp) { return bpp == 16 ? 2 : 4; }

struct Geometry {
  int width = 0, height = 0, bpp = 0;
  size_t page_bytes() const { return size_t(width) * height * bytes_per_pixel(bpp); }
  size_t control_offset() const {
    size_t ps = system_page();
    return (2 * page_bytes() + ps - 1) / ps * ps;
  }
  size_t total() const { return control_offset() + system_page(); }
};

// One pixel of a page as 8-bit red, green and blue (565 widened by bit
// replication, so full intensity stays 255).
void read_rgb(const uint8_t* p, int bytes, uint8_t* rgb) {
  if (bytes == 2) {
    uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8;
    uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
    rgb[0] = static_cast<uint8_t>(r5 << 3 | r5 >> 2);
    rgb[1] = static_cast<uint8_t>(g6 << 2 | g6 >> 4);
    rgb[2] = static_cast<uint8_t>(b5 << 3 | b5 >> 2);
  } else {
    rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
  }
}

// Whether the page at byte `offset` of the memfd is one colour (*rgb then),
// read through the descriptor so that the program's process maps nothing
// more. Most frames differ within their first rows: a row is read first,
// then four more across the page, and only a page whose five rows are one
// colour is read whole. False on a read error.
bool one_colour(int fd, const Geometry& geo, off_t offset, uint32_t* rgb) {
  const int bytes = bytes_per_pixel(geo.bpp);
  const size_t line = size_t(geo.width) * bytes;
  uint8_t buf[16384];
  uint8_t first[4];
  auto same = [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += size_t(bytes)) {
      if (memcmp(p + i, first, size_t(bytes)) != 0) return false;
    }
    return true;
  };
  // Reads n bytes at off in pieces and checks each; false at the first odd pixel.
  auto check = [&](off_t off, size_t n) {
    while (n > 0) {
      const size_t want = std::min(n, sizeof buf);
      ssize_t got = pread(fd, buf, want, off);
      if (got <= 0 || got % bytes != 0) return false;
      if (!same(buf, size_t(got))) return false;
      off += got;
      n -= size_t(got);
    }
    return true;
  };
  if (pread(fd, first, size_t(bytes), offset) != bytes) return false;
  if (!check(offset, line)) return false;
  for (int q = 1; q <= 4; q++) {
    int y = q == 4 ? geo.height - 1 : geo.height * q / 4;
    if (!check(offset + off_t(size_t(y) * line), line)) return false;
  }
  if (!check(offset, geo.page_bytes())) return false;
  uint8_t c[3];
  read_rgb(first, bytes, c);
  *rgb = uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
  return true;
}

// The program's side: answers the fbdev ioctls from the config text and
// records pans in the control block.
class FbHandler : public DeviceHandler {
 public:
  explicit FbHandler(const DeviceSpec& spec) {
    int w = 0, h = 0, bpp = 0;
    char extra = 0;
    if (sscanf(spec.config.c_str(), "%d %d %d %c", &w, &h, &bpp, &extra) != 3 || w <= 0 || h <= 0 ||
        w > 16384 || h > 16384 || (bpp != 16 && bpp != 24 && bpp != 32)) {
      fprintf(stderr, "virtual fb: bad config \"%s\"\n", spec.config.c_str());
      return;
    }
    geo_ = {w, h, bpp};
    void* m = ::mmap(nullptr, system_page(), PROT_READ | PROT_WRITE, MAP_SHARED, spec.app_fd,
                     static_cast<off_t>(geo_.control_offset()));
    if (m == MAP_FAILED) {
      fprintf(stderr, "virtual fb: cannot map control block: %s\n", strerror(errno));
      geo_ = {};
      return;
    }
    control_ = static_cast<Control*>(m);
  }
  ~FbHandler() override {
    if (control_ != nullptr) ::munmap(control_, system_page());
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    if (control_ == nullptr) return fail(ENODEV);
    switch (request) {
      case FBIOGET_FSCREENINFO: {
        if (arg == nullptr) return fail(EFAULT);
        fb_fix_screeninfo fi{};
        snprintf(fi.id, sizeof fi.id, "%s", "virtual fb");
        fi.smem_len = static_cast<uint32_t>(2 * geo_.page_bytes());
        fi.type = FB_TYPE_PACKED_PIXELS;
        fi.visual = FB_VISUAL_TRUECOLOR;
        fi.ypanstep = 1;
        fi.line_length = static_cast<uint32_t>(geo_.width * bytes_per_pixel(geo_.bpp));
        memcpy(arg, &fi, sizeof fi);
        return 0;
      }
      case FBIOGET_VSCREENINFO: {
        if (arg == nullptr) return fail(EFAULT);
        fb_var_screeninfo vi{};
        vi.xres = vi.xres_virtual = static_cast<uint32_t>(geo_.width);
        vi.yres = static_cast<uint32_t>(geo_.height);
        vi.yres_virtual = 2 * vi.yres;
        vi.yoffset = control_->yoffset.load(std::memory_order_acquire);
        vi.bits_per_pixel = static_cast<uint32_t>(geo_.bpp);
        if (geo_.bpp == 16) {
          vi.red = {11, 5, 0};
          vi.green = {5, 6, 0};
          vi.blue = {0, 5, 0};
        } else {  // bytes R, G, B, A in memory
          vi.red = {0, 8, 0};
          vi.green = {8, 8, 0};
          vi.blue = {16, 8, 0};
          vi.transp = {24, 8, 0};
        }
        vi.height = vi.width = UINT32_MAX;  // size in millimetres unknown
        vi.vmode = FB_VMODE_NONINTERLACED;
        memcpy(arg, &vi, sizeof vi);
        return 0;
      }
      case FBIOPAN_DISPLAY: {
        if (arg == nullptr) return fail(EFAULT);
        fb_var_screeninfo vi;
        memcpy(&vi, arg, sizeof vi);
        const uint32_t yres = static_cast<uint32_t>(geo_.height);
        if (vi.xoffset != 0 || vi.yoffset > yres) return fail(EINVAL);
        uint32_t rgb = 0;
        bool one = one_colour(
            fd, geo_, off_t(size_t(vi.yoffset) * size_t(geo_.width) * bytes_per_pixel(geo_.bpp)), &rgb);
        const uint32_t pan = control_->pan_count.load(std::memory_order_relaxed) + 1;
        auto& record = control_->fills[pan % Framebuffer::kFillRecords];
        record.fill.store(one ? kOneColour | rgb : 0, std::memory_order_relaxed);
        record.pan.store(pan, std::memory_order_relaxed);
        control_->yoffset.store(vi.yoffset, std::memory_order_release);
        control_->pan_count.store(pan, std::memory_order_release);
        // Wakes a phone-side wait_pan (the count is a shared futex word).
        syscall(SYS_futex, &control_->pan_count, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }

 private:
  static int fail(int err) {
    errno = err;
    return -1;
  }
  Geometry geo_;
  Control* control_ = nullptr;
};

const bool g_registered = [] {
  register_device_kind("fb", [](const DeviceSpec& spec) -> std::unique_ptr<DeviceHandler> {
    return std::make_unique<FbHandler>(spec);
  });
  return true;
}();

}  // namespace

Framebuffer::Framebuffer(int width, int height, int bpp)
    : width_(width), height_(height), bpp_(bpp == 16 ? 16 : 32) {
  Geometry geo{width_, height_, bpp_};
  // Close-on-exec like every descriptor of the phone: the program's process
  // is handed it explicitly when it starts.
  fd_ = memfd_create("fb0", MFD_CLOEXEC);
  if (fd_ < 0) {
    fprintf(stderr, "virtual fb: memfd_create: %s\n", strerror(errno));
    return;
  }
  if (width_ <= 0 || height_ <= 0 || ftruncate(fd_, static_cast<off_t>(geo.total())) != 0) {
    fprintf(stderr, "virtual fb: cannot size %d x %d: %s\n", width_, height_, strerror(errno));
    return;
  }
  void* m = ::mmap(nullptr, geo.total(), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) {
    fprintf(stderr, "virtual fb: mmap: %s\n", strerror(errno));
    return;
  }
  map_ = static_cast<uint8_t*>(m);
  map_size_ = geo.total();
  // A fresh memfd reads as zeros: both pages black, page 0 shown, no pans.
  new (map_ + geo.control_offset()) Control{};
}

Framebuffer::~Framebuffer() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  if (fd_ >= 0) ::close(fd_);
}

DeviceSpec Framebuffer::spec() const {
  DeviceSpec s;
  s.path = "/dev/graphics/fb0";
  s.app_fd = fd_;
  s.kind = "fb";
  char config[64];
  snprintf(config, sizeof config, "%d %d %d", width_, height_, bpp_);
  s.config = config;
  return s;
}

namespace {
const Control* control_of(const uint8_t* map, int w, int h, int bpp) {
  return reinterpret_cast<const Control*>(map + Geometry{w, h, bpp}.control_offset());
}
}  // namespace

int Framebuffer::shown_page() const {
  if (map_ == nullptr) return 0;
  uint32_t y = control_of(map_, width_, height_, bpp_)->yoffset.load(std::memory_order_acquire);
  return y >= static_cast<uint32_t>(height_) ? 1 : 0;
}

uint32_t Framebuffer::pan_count() const {
  if (map_ == nullptr) return 0;
  return control_of(map_, width_, height_, bpp_)->pan_count.load(std::memory_order_acquire);
}

bool Framebuffer::pan_fill(uint32_t pan, int* r, int* g, int* b) const {
  if (map_ == nullptr) return false;
  const Control* c = control_of(map_, width_, height_, bpp_);
  const auto& record = c->fills[pan % kFillRecords];
  // The slot is that pan's only while no later pan has taken it over.
  uint32_t fill = record.fill.load(std::memory_order_acquire);
  if (record.pan.load(std::memory_order_acquire) != pan) return false;
  if ((fill & kOneColour) == 0) return false;
  *r = static_cast<int>(fill >> 16 & 0xFF);
  *g = static_cast<int>(fill >> 8 & 0xFF);
  *b = static_cast<int>(fill & 0xFF);
  return true;
}

bool Framebuffer::wait_pan(uint32_t seen, int timeout_ms) const {
  if (map_ == nullptr) return false;
  auto* word = const_cast<std::atomic<uint32_t>*>(&control_of(map_, width_, height_, bpp_)->pan_count);
  if (word->load(std::memory_order_acquire) != seen) return true;
  struct timespec ts = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  syscall(SYS_futex, word, FUTEX_WAIT, seen, timeout_ms < 0 ? nullptr : &ts, nullptr, 0);
  return word->load(std::memory_order_acquire) != seen;
}

void Framebuffer::wake_pan_waiters() const {
  if (map_ == nullptr) return;
  auto* word = const_cast<std::atomic<uint32_t>*>(&control_of(map_, width_, height_, bpp_)->pan_count);
  syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

bool Framebuffer::pixel(int x, int y, int* r, int* g, int* b) const {
  if (map_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  const Geometry geo{width_, height_, bpp_};
  const int bytes = bytes_per_pixel(bpp_);
  uint8_t rgb[3];
  read_rgb(map_ + shown_page() * geo.page_bytes() + (size_t(y) * width_ + x) * size_t(bytes), bytes, rgb);
  if (r != nullptr) *r = rgb[0];
  if (g != nullptr) *g = rgb[1];
  if (b != nullptr) *b = rgb[2];
  return true;
}

namespace {
void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void no_flush(png_structp) {}
}  // namespace

bool Framebuffer::encode_png(std::string* out, std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (map_ == nullptr) return fail("framebuffer not mapped");
  out->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("libpng: out of memory");
  }
  // Rows are converted into this buffer before libpng sees them; it lives
  // outside the setjmp scope so a longjmp cannot leak it.
  std::unique_ptr<png_byte[]> row(new png_byte[size_t(width_) * 3]);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("libpng write error");
  }
  png_set_write_fn(png, out, append_png_bytes, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One page for the whole picture, even if the program flips meanwhile.
  const Geometry geo{width_, height_, bpp_};
  const int bytes = bytes_per_pixel(bpp_);
  const uint8_t* page = map_ + shown_page() * geo.page_bytes();
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = page + size_t(y) * width_ * bytes;
    for (int x = 0; x < width_; ++x) read_rgb(src + size_t(x) * bytes, bytes, &row[size_t(x) * 3]);
    png_write_row(png, row.get());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool Framebuffer::write_png(const std::string& path, std::string* error) const {
  std::string data;
  if (!encode_png(&data, error)) {
    if (error != nullptr) *error = path + ": " + *error;
    return false;
  }
  FILE* f = fopen(path.c_str(), "wbe");
  if (f == nullptr) {
    if (error != nullptr) *error = path + ": " + strerror(errno);
    return false;
  }
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = fclose(f) == 0 && ok;
  if (!ok && error != nullptr) *error = path + ": " + strerror(errno);
  return ok;
}

}  // namespace sim
