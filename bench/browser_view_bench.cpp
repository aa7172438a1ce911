// The browser view's live screen: a key press from the page (POST /api/key)
// until the new picture has arrived at a client of the event stream, against
// the same key press until the program's pan, in the same run; the CPU the
// view's server thread spends per frame; the frames a second of a screen
// redrawn without a pause, against the pictures drawn; and the view's CPU and
// wake-ups a second while one client watches a still screen, against no
// client at all.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/browser_view.h"
#include "sim/framebuffer.h"
#include "sim/phone.h"
#include "sim/script.h"

#ifndef FT_SIM_EXE
#error "FT_SIM_EXE must name factorytest-sim"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// CPU seconds of this process's thread of that name (the scheduler's own
// nanosecond count).
double thread_cpu(const std::string& name) {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  double out = -1;
  while (struct dirent* e = readdir(d)) {
    std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string n;
    if (!std::getline(comm, n) || n != name) continue;
    std::ifstream stat(base + "/schedstat");
    double ns = 0;
    if (stat >> ns) out = ns / 1e9;
  }
  closedir(d);
  return out;
}

// Wake-ups so far of this process's threads of those names: the times the
// scheduler switched them out (the voluntary switches are their sleeps).
long thread_switches(const std::vector<std::string>& names) {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  long out = 0;
  while (struct dirent* e = readdir(d)) {
    std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string n;
    if (!std::getline(comm, n) || std::find(names.begin(), names.end(), n) == names.end()) continue;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        out += atol(line.c_str() + line.find(':') + 1);
    }
  }
  closedir(d);
  return out;
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One phone running the program at its root menu, its view, and a client
// of the event stream.
struct Rig {
  sim::Phone phone{sim::Options{}};
  sim::Script script{phone, FT_SIM_EXE};
  sim::BrowserView view{script};
  int port = 0;
  std::string token;
  int stream = -1;
  std::string pending;
  bool ok = false;

  Rig() {
    std::string error;
    if (!script.run_line("start", &error) ||
        !script.run_line("wait-log \"uishow menu_change=0,page_shown=0\" 30000", &error) ||
        !script.run_line("wait-stable", &error) || !view.start("127.0.0.1", 0, &error)) {
      fprintf(stderr, "browser view bench: %s\n", error.c_str());
      return;
    }
    std::string url = view.url();
    size_t colon = url.rfind(':');
    port = std::stoi(url.substr(colon + 1));
    token = url.substr(url.find("token=") + 6);
    ok = open_stream();
  }
  bool open_stream() {
    pending.clear();
    stream = connect_to(port);
    std::string req = "GET /api/events?token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n";
    if (stream < 0 || write(stream, req.data(), req.size()) != ssize_t(req.size())) return false;
    return next_frame() >= 0;
  }
  ~Rig() {
    if (stream >= 0) close(stream);
    view.stop();
    phone.stop_program();
  }

  // Reads the stream up to the end of the next frame event; its pan count.
  long next_frame() {
    char buf[1 << 16];
    for (;;) {
      size_t at = pending.find("event: frame\n");
      if (at != std::string::npos) {
        size_t end = pending.find("\n\n", at);
        if (end != std::string::npos) {
          size_t pan = pending.find("\"pan\":", at);
          long p = pan < end ? atol(pending.c_str() + pan + 6) : -1;
          pending.erase(0, end + 2);
          return p;
        }
      } else if (pending.size() > 13) {
        size_t keep = pending.rfind("\n\n");
        if (keep != std::string::npos) pending.erase(0, keep + 2);
      }
      ssize_t n = read(stream, buf, sizeof buf);
      if (n <= 0) return -1;
      pending.append(buf, size_t(n));
    }
  }

  // A key press as the page sends it; true when it was answered 200.
  bool press(const char* key) { return post(std::string("/api/key?name=") + key); }
  bool post(const std::string& path) {
    int fd = connect_to(port);
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: x\r\nX-Token: " + token +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (fd < 0 || write(fd, req.data(), req.size()) != ssize_t(req.size())) return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 12 && std::string(buf, 12) == "HTTP/1.1 200";
  }
};

Rig& rig() {
  static std::unique_ptr<Rig> r = std::make_unique<Rig>();
  return *r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each iteration presses volume-down (the root menu's highlight moves a row:
// a redraw and a pan) and waits for the frame that shows it; the pan is seen
// by a thread that watches the pan counter.
void BM_KeyToPicture(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) {
    state.SkipWithError("no phone with a browser view");
    return;
  }
  std::vector<double> to_pan, to_picture;
  const double cpu0 = thread_cpu("ft-view-http");
  int frames = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a still screen before each press
    sim::Framebuffer& fb = r.phone.framebuffer();
    const uint32_t before = fb.pan_count();
    double pan_ms = -1;
    std::atomic<bool> stop{false};
    const Clock::time_point t0 = Clock::now();
    std::thread watch([&] {
      while (!stop && fb.pan_count() == before) std::this_thread::yield();
      if (fb.pan_count() != before) pan_ms = ms_since(t0);
    });
    if (!r.press("volumedown")) {
      stop = true;
      watch.join();
      state.SkipWithError("the key was refused");
      return;
    }
    long pan;
    do {
      pan = r.next_frame();
      frames++;
    } while (pan >= 0 && uint32_t(pan) == before);
    const double picture_ms = ms_since(t0);
    stop = true;
    watch.join();
    if (pan < 0 || pan_ms < 0) {
      state.SkipWithError("no frame");
      return;
    }
    to_pan.push_back(pan_ms);
    to_picture.push_back(picture_ms);
    state.SetIterationTime(picture_ms / 1000);
  }
  const double cpu = thread_cpu("ft-view-http") - cpu0;
  state.counters["key_to_pan_ms"] = median(to_pan);
  state.counters["key_to_picture_ms"] = median(to_picture);
  state.counters["picture_minus_pan_ms"] = median(to_picture) - median(to_pan);
  // Includes the answers to the key requests and the still-screen checks between the presses.
  state.counters["server_cpu_ms_per_frame"] = frames ? cpu * 1000 / frames : 0;
}
BENCHMARK(BM_KeyToPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// A whole new picture (most rows changed): the time to the client and the
// server's CPU to find, code and send it.
void BM_FullFrame(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) {
    state.SkipWithError("no phone with a browser view");
    return;
  }
  std::vector<double> to_picture;
  const double cpu0 = thread_cpu("ft-view-http");
  int frames = 0;
  bool in_menu = false;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // A tap on the root menu's third entry opens the PCBA single-test menu,
    // the power key goes back: the whole screen changes each time.
    if (!in_menu && !r.post("/api/touch?type=down&x=360&y=280")) {
      state.SkipWithError("the touch was refused");
      return;
    }
    const uint32_t before = r.phone.framebuffer().pan_count();
    const Clock::time_point t0 = Clock::now();
    if (!(in_menu ? r.press("power") : r.post("/api/touch?type=up"))) {
      state.SkipWithError("the key was refused");
      return;
    }
    in_menu = !in_menu;
    long pan;
    do {
      pan = r.next_frame();
      frames++;
    } while (pan >= 0 && uint32_t(pan) == before);
    if (pan < 0) {
      state.SkipWithError("no frame");
      return;
    }
    to_picture.push_back(ms_since(t0));
    state.SetIterationTime(to_picture.back() / 1000);
  }
  const double cpu = thread_cpu("ft-view-http") - cpu0;
  state.counters["key_to_picture_ms"] = median(to_picture);
  state.counters["server_cpu_ms_per_frame"] = frames ? cpu * 1000 / frames : 0;
}
BENCHMARK(BM_FullFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A screen redrawn without a pause, as the camera preview does but at 60
// pictures a second (bars moving sideways, drawn straight into both pages
// without a pan): the frames a second that reach the client, and the server's
// CPU per frame. The drawing thread's own 16 ms period is the baseline of the
// pictures there were to send.
void BM_BusyScreen(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) {
    state.SkipWithError("no phone with a browser view");
    return;
  }
  sim::Framebuffer& fb = r.phone.framebuffer();
  const int w = fb.width(), h = fb.height(), bytes = fb.bpp() == 16 ? 2 : 4;
  const size_t page = size_t(w) * h * bytes;
  void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd(), 0);
  if (m == MAP_FAILED) {
    state.SkipWithError("cannot map the framebuffer");
    return;
  }
  auto* pages = static_cast<uint8_t*>(m);
  std::atomic<bool> stop{false};
  std::atomic<long> drawn{0};
  std::thread draw([&] {
    std::vector<uint8_t> row(size_t(w) * bytes);
    for (long t = 0; !stop; t++) {
      for (int x = 0; x < w; x++) {
        const int bar = int((x + t * 16) % w) * 8 / w;
        const uint8_t c[4] = {uint8_t(bar & 1 ? 255 : 16), uint8_t(bar & 2 ? 255 : 16),
                              uint8_t(bar & 4 ? 255 : 16), 255};
        if (bytes == 2) {
          const uint16_t v = uint16_t((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
          memcpy(&row[size_t(x) * 2], &v, 2);
        } else {
          memcpy(&row[size_t(x) * 4], c, 4);
        }
      }
      for (int p = 0; p < 2; p++)
        for (int y = 0; y < h; y++) memcpy(pages + p * page + size_t(y) * row.size(), row.data(), row.size());
      drawn++;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  });
  double fps = 0, cpu_per_frame = 0, drawn_per_s = 0;
  for (auto _ : state) {
    r.next_frame();  // the first frame of the moving picture
    const double cpu0 = thread_cpu("ft-view-http");
    const long d0 = drawn;
    const Clock::time_point t0 = Clock::now();
    int frames = 0;
    while (ms_since(t0) < 3000 && r.next_frame() >= 0) frames++;
    const double wall = ms_since(t0) / 1000;
    fps = frames / wall;
    drawn_per_s = double(drawn - d0) / wall;
    cpu_per_frame = frames ? (thread_cpu("ft-view-http") - cpu0) * 1000 / frames : 0;
    state.SetIterationTime(wall);
  }
  stop = true;
  draw.join();
  munmap(m, 2 * page);
  // The program draws its screen again.
  r.press("volumeup");
  r.press("volumedown");
  state.counters["frames_per_s"] = fps;
  state.counters["baseline_drawn_per_s"] = drawn_per_s;
  state.counters["server_cpu_ms_per_frame"] = cpu_per_frame;
}
BENCHMARK(BM_BusyScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// One client on a still screen: the view's share of a core and its threads'
// wake-ups a second, against the same threads with no client at all (the
// baseline) in the same run.
void BM_IdleClient(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ok) {
    state.SkipWithError("no phone with a browser view");
    return;
  }
  const std::vector<std::string> threads = {"ft-view-http", "ft-view-pans"};
  std::string error;
  r.script.run_line("wait-stable", &error);
  auto window = [&](double* core_percent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // what the last change left to do
    const double cpu0 = thread_cpu("ft-view-http");
    const long w0 = thread_switches(threads);
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = ms_since(t0) / 1000;
    if (core_percent) *core_percent = (thread_cpu("ft-view-http") - cpu0) / wall * 100;
    return double(thread_switches(threads) - w0) / wall;
  };
  for (auto _ : state) {
    double core = 0;
    const double with_client = window(&core);
    close(r.stream);
    r.stream = -1;
    const double without = window(nullptr);
    if (!r.open_stream()) {
      state.SkipWithError("the stream did not open again");
      return;
    }
    state.counters["idle_core_percent"] = core;
    state.counters["wakeups_per_s"] = with_client;
    state.counters["baseline_no_client_wakeups_per_s"] = without;
    state.SetIterationTime(10);
  }
}
BENCHMARK(BM_IdleClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
