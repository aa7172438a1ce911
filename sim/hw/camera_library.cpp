// The virtual phone's camera engineering library, installed into the tree as
// "/system/lib/hw/camera.<board platform>.so" and loaded into the program's
// process by the camera tests.
//
// eng_tst_camera_init(camera) starts a moving test picture of the camera (0
// the back one: colour bars scrolling sideways; 1 the front one: a
// checkerboard moving down and to the right) that a thread of its own draws straight into
// both framebuffer pages, over whatever the program shows, until
// eng_tst_camera_deinit() stops it. The pictures use no colour of the
// program's screens, so a script tells them from the pass/fail squares.
//
// Each call is appended as one line to the tree's call record
// (kCameraCallRecord): "init CAMERA" and "deinit". A number in
// kCameraStartResult is what the start function returns instead of starting
// (a start error). Built in three variants: whole, without the start function
// (FT_CAMERA_WITHOUT_INIT) and without the stop function
// (FT_CAMERA_WITHOUT_DEINIT).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sim/device.h"
#include "sim/hw/camera_record.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Three-quarter colour bars, and the checkerboard's two colours.
constexpr Rgb kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                         {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
constexpr Rgb kChecks[] = {{255, 140, 0}, {0, 128, 128}};
constexpr int kFramePeriodMs = 80;

// The framebuffer as the library maps it: the program's descriptor of the
// virtual phone's screen, whose geometry the phone passes in the program's
// environment.
struct Screen {
  uint8_t* map = nullptr;
  size_t page_bytes = 0;
  int width = 0, height = 0, bytes = 0;
};

// The state of the one preview, kept for the life of the process (the
// library is never unloaded; a thread object destroyed at exit while joinable
// would end the process).
struct Preview {
  std::mutex lock;  // init and deinit
  std::mutex stop_lock;
  std::condition_variable stop_cv;
  bool stop = false;
  std::thread thread;
};
Preview& preview() {
  static Preview* p = new Preview;
  return *p;
}

std::string tree_file(const char* phone_path) {
  const char* root = getenv("FTSIM_ROOT");
  return std::string(root != nullptr ? root : ".") + phone_path;
}

void record(const std::string& line) {
  std::string l = line + "\n";
  int fd = open(tree_file(kCameraCallRecord).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, l.data(), l.size());  // one write: lines never mix
  close(fd);
}

// What a script set the start function to return; 0 when nothing was set.
[[maybe_unused]] int start_result() {
  FILE* f = fopen(tree_file(kCameraStartResult).c_str(), "re");
  if (f == nullptr) return 0;
  int v = 0;
  if (fscanf(f, "%d", &v) != 1) v = 0;
  fclose(f);
  return v;
}

[[maybe_unused]] bool map_screen(Screen* s) {
  const char* devices = getenv("FTSIM_DEVICES");
  if (devices == nullptr) return false;
  for (const sim::DeviceSpec& d : sim::decode_specs(devices)) {
    if (d.kind != "fb") continue;
    int bpp = 0;
    if (sscanf(d.config.c_str(), "%d %d %d", &s->width, &s->height, &bpp) != 3 || s->width <= 0 ||
        s->height <= 0 || s->width > 16384 || s->height > 16384)
      return false;
    s->bytes = bpp == 16 ? 2 : 4;
    s->page_bytes = static_cast<size_t>(s->width) * s->height * s->bytes;
    void* m = mmap(nullptr, 2 * s->page_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, d.app_fd, 0);
    if (m == MAP_FAILED) return false;
    s->map = static_cast<uint8_t*>(m);
    return true;
  }
  return false;
}

void put_pixel(const Screen& s, uint8_t* at, Rgb c) {
  if (s.bytes == 2) {
    uint16_t v = static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
    memcpy(at, &v, 2);
  } else {
    const uint8_t v[4] = {c.r, c.g, c.b, 255};
    memcpy(at, v, 4);
  }
}

// One row of pixels of colour colour_at(x) for x in 0..n-1.
template <class ColourAt>
void make_row(const Screen& s, std::vector<uint8_t>* row, int n, ColourAt colour_at) {
  row->resize(static_cast<size_t>(n) * s.bytes);
  for (int x = 0; x < n; x++) put_pixel(s, row->data() + static_cast<size_t>(x) * s.bytes, colour_at(x));
}

void put_row(const Screen& s, int y, const uint8_t* pixels) {
  const size_t row_bytes = static_cast<size_t>(s.width) * s.bytes;
  for (int page = 0; page < 2; page++) memcpy(s.map + page * s.page_bytes + y * row_bytes, pixels, row_bytes);
}

// Frame t of the back camera: eight bars moving to the right.
void draw_back(const Screen& s, long t, std::vector<uint8_t>* row) {
  const int w = s.width;
  const long shift = t * (w / 45 > 0 ? w / 45 : 1) % w;
  make_row(s, row, w, [&](int x) { return kBars[(x - shift + w) % w * 8 / w]; });
  for (int y = 0; y < s.height; y++) put_row(s, y, row->data());
}

// Frame t of the front camera: a checkerboard moving down and to the right.
void draw_front(const Screen& s, long t, std::vector<uint8_t>* row) {
  const int cell = s.width / 9 > 0 ? s.width / 9 : 1;
  const long step = cell / 5 > 0 ? cell / 5 : 1;
  // Twice as fast sideways as down, so that every point sees both colours.
  const long shift_x = t * step % (2 * cell), shift_y = t * step / 2 % (2 * cell);
  // Two cells more than the screen is wide: each row starts somewhere in
  // the first two.
  const int n = s.width + 2 * cell;
  make_row(s, row, n, [&](int x) { return kChecks[(x / cell) & 1]; });
  for (int y = 0; y < s.height; y++) {
    const long band = (y - shift_y + 2 * cell) / cell;
    const long offset = (2 * cell - shift_x + (band & 1) * cell) % (2 * cell);
    put_row(s, y, row->data() + static_cast<size_t>(offset) * s.bytes);
  }
}

[[maybe_unused]] void run_preview(Screen s, int camera) {
  Preview& p = preview();
  std::vector<uint8_t> row;
  for (long t = 0;; t++) {
    if (camera == 0)
      draw_back(s, t, &row);
    else
      draw_front(s, t, &row);
    std::unique_lock<std::mutex> lock(p.stop_lock);
    if (p.stop_cv.wait_for(lock, std::chrono::milliseconds(kFramePeriodMs), [&] { return p.stop; })) break;
  }
  munmap(s.map, 2 * s.page_bytes);
}

// Ends a running preview and waits for its thread. Called under p.lock.
void stop_preview(Preview& p) {
  if (!p.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(p.stop_lock);
    p.stop = true;
  }
  p.stop_cv.notify_all();
  p.thread.join();
}

}  // namespace

extern "C" {

#ifndef FT_CAMERA_WITHOUT_INIT
// 0 when the preview of camera (0 back, 1 front) runs; a negative errno
// otherwise.
__attribute__((visibility("default"))) int eng_tst_camera_init(int camera) {
  record("init " + std::to_string(camera));
  if (camera != 0 && camera != 1) return -EINVAL;
  if (int r = start_result(); r != 0) return r;
  Preview& p = preview();
  std::lock_guard<std::mutex> lock(p.lock);
  stop_preview(p);  // a second start switches the camera
  Screen s;
  if (!map_screen(&s)) return -ENODEV;
  {
    std::lock_guard<std::mutex> stop_lock(p.stop_lock);
    p.stop = false;
  }
  try {
    p.thread = std::thread(run_preview, s, camera);
  } catch (const std::system_error&) {
    munmap(s.map, 2 * s.page_bytes);
    return -EAGAIN;
  }
  return 0;
}
#endif

#ifndef FT_CAMERA_WITHOUT_DEINIT
__attribute__((visibility("default"))) void eng_tst_camera_deinit(void) {
  record("deinit");
  Preview& p = preview();
  std::lock_guard<std::mutex> lock(p.lock);
  stop_preview(p);
}
#endif

}  // extern "C"
