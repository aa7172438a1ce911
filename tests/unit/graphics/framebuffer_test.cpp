// The framebuffer as an owner: what it opens (descriptor, mapping, helper
// threads) is gone once it is closed or destroyed, and its helpers leave the
// device memory as they found it.
#include "ui/framebuffer.h"

#include <sys/mman.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "graphics_fixture.h"

namespace {

size_t entries(const char* dir) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}
size_t threads() { return entries("/proc/self/task"); }
size_t descriptors() { return entries("/proc/self/fd"); }
// Mappings of the virtual framebuffer's memfd (the phone's own included).
size_t fb_mappings() {
  std::ifstream in("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("memfd:") != std::string::npos) ++n;
  return n;
}

// The process's thread count with nothing at work. A thread is made and
// joined first: a sanitizer starts a thread of its own at the first thread
// made, which would otherwise count against the helpers.
size_t resting_threads() {
  std::thread([] {}).join();
  return threads();
}

// Waits up to 10 s for the process to be back to `want` threads.
bool threads_drop_to(size_t want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads() > want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FramebufferTest : public GraphicsTest {};

TEST_F(FramebufferTest, ClosingOrDestroyingReleasesAllItOpened) {
  // Large frames, so that the helpers are still at work when it closes.
  fb_ = std::make_unique<sim::Framebuffer>(1080, 2340, 32);
  install({fb_->spec()});
  const size_t fds = descriptors(), maps = fb_mappings(), tasks = resting_threads();
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    auto fb = std::make_unique<ui::Framebuffer>();
    ASSERT_EQ(fb->open("/dev/graphics/fb0"), 0);
    EXPECT_TRUE(fb->is_open());
    EXPECT_EQ(fb_mappings(), maps + 1);
    if (destroy) {
      fb.reset();
    } else {
      fb->close();
      EXPECT_FALSE(fb->is_open());
    }
    // No helper is left (a joined thread may linger in the task list for a
    // moment after the join).
    EXPECT_TRUE(threads_drop_to(tasks));
    EXPECT_EQ(descriptors(), fds);
    EXPECT_EQ(fb_mappings(), maps);
  }
}

TEST_F(FramebufferTest, HelpersKeepWhatTheDeviceMemoryHolds) {
  for (int bpp : {32, 16}) {
    SCOPED_TRACE(bpp);
    fb_ = std::make_unique<sim::Framebuffer>(300, 200, bpp);
    install({fb_->spec()});
    const size_t bytes = size_t{2} * 300 * 200 * (bpp / 8);
    auto* mem = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fb_->fd(), 0));
    ASSERT_NE(mem, MAP_FAILED);
    for (size_t i = 0; i < bytes; ++i) mem[i] = static_cast<uint8_t>(i * 7 + 1);
    const size_t tasks = resting_threads();
    ui::Framebuffer fb;
    ASSERT_EQ(fb.open("/dev/graphics/fb0"), 0);
    ASSERT_TRUE(threads_drop_to(tasks));  // every helper ran to its end
    fb.close();                           // and is joined: its writes are seen here
    size_t changed = 0;
    for (size_t i = 0; i < bytes; ++i) changed += mem[i] != static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(changed, 0u);
    munmap(mem, bytes);
  }
}

}  // namespace
