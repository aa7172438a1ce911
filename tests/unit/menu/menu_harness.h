// A virtual screen for the menu tests, a menu run on a thread of its own, and
// pixel readers for what the page shown carries.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sim/app_log.h"
#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "sim/phone.h"
#include "ui/graphics.h"
#include "ui/menu.h"

namespace menu_test {

// A code that means nothing to a menu: once the menu logs having taken it,
// every key queued before it has been handled and drawn.
inline constexpr int kSentinelKey = 999;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline void PrintTo(const Rgb& c, std::ostream* os) {
  *os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
inline constexpr Rgb kBackground{33, 16, 28};
inline constexpr Rgb kHighlightBar{201, 143, 182};
inline constexpr Rgb kHighlightText{17, 9, 14};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kTitleBand{62, 30, 51};
inline constexpr Rgb kBlue{0, 0, 255};

inline std::string make_tmpdir() {
  std::string tmpl = testing::TempDir() + "menu_test.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* dir = mkdtemp(buf.data());
  return dir ? dir : "";
}

// The program's screen on a virtual framebuffer of w x h (w == 0: no
// framebuffer at all), the log captured, ui_init run.
//
// ui_init starts the input thread, which uses the platform backend and logs for
// the rest of the process, exactly as in the program; so the backend, the
// framebuffer and the log store are left in place when the test ends (every
// test runs in a process of its own).
// Holds what a Screen leaves in place, so that it stays reachable.
struct KeptForProcess {
  sim::Framebuffer* fb = nullptr;
  sim::AppPlatform* app = nullptr;
  sim::LogStore* log = nullptr;
};
inline KeptForProcess kept_for_process;

class Screen {
 public:
  Screen(int w, int h)
      : dir_(make_tmpdir()),
        fb_(w > 0 ? new sim::Framebuffer(w, h, 32) : nullptr),
        app_(new sim::AppPlatform(dir_, devices(), -1)),
        log_(new sim::LogStore) {
    kept_for_process = {fb_, app_, log_};
    sim::route_log_to_store(log_);
    app_->install();
    ui_init();
  }
  ~Screen() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  sim::LogStore& log() { return *log_; }
  sim::Framebuffer& fb() { return *fb_; }

  Rgb pixel(int x, int y) const {
    Rgb c{-1, -1, -1};
    fb_->pixel(x, y, &c.r, &c.g, &c.b);
    return c;
  }
  // Whether the text band of menu row r (1-based) holds a pixel of colour c
  // within x0 <= x < x1.
  bool row_has(int r, Rgb c, int x0 = 0, int x1 = -1) const {
    if (x1 < 0) x1 = fb_->width();
    for (int y = 80 * r + 20; y < 80 * r + 63; y++)
      for (int x = x0; x < x1; x++)
        if (pixel(x, y) == c) return true;
    return false;
  }
  // Whether row r carries any text (a pixel that is neither background nor bar).
  bool row_has_text(int r, int x0 = 0, int x1 = -1) const {
    if (x1 < 0) x1 = fb_->width();
    for (int y = 80 * r + 20; y < 80 * r + 63; y++)
      for (int x = x0; x < x1; x++) {
        Rgb c = pixel(x, y);
        if (!(c == kBackground) && !(c == kHighlightBar)) return true;
      }
    return false;
  }
  // Rows 1..page_num that carry text.
  int rows_drawn() const {
    int n = 0;
    for (int r = 1; r <= ui::page_num; r++) n += row_has_text(r) ? 1 : 0;
    return n;
  }
  // The row (1-based) under the highlight bar, 0 when none is.
  int highlighted_row() const {
    for (int r = 1; r <= ui::page_num; r++)
      if (pixel(fb_->width() - 2, 80 * r + 40) == kHighlightBar) return r;
    return 0;
  }

 private:
  std::vector<sim::DeviceSpec> devices() const {
    if (!fb_) return {};
    return {fb_->spec()};
  }

  std::string dir_;
  sim::Framebuffer* fb_;
  sim::AppPlatform* app_;
  sim::LogStore* log_;
};

// Waits (bounded) until the n-th line containing text after `from` has been
// logged; returns the index after it, or -1.
inline int wait_lines(sim::LogStore& log, const std::string& text, size_t from, int n = 1) {
  int idx = static_cast<int>(from) - 1;
  for (int i = 0; i < n; i++) {
    idx = log.wait_for(text, static_cast<size_t>(idx + 1), 20000);
    if (idx < 0) return -1;
  }
  return idx + 1;
}

// The FACTORY lines logged from index `from` on.
inline std::vector<std::string> lines_since(sim::LogStore& log, size_t from) {
  std::vector<std::string> out;
  auto all = log.snapshot();
  for (size_t i = from; i < all.size(); i++)
    if (all[i].tag == "FACTORY") out.push_back(all[i].text);
  return out;
}

// ui_show_menu on a thread of its own, so that the test can look at the screen
// while the menu waits for keys.
class MenuRun {
 public:
  MenuRun(Screen& screen, std::vector<std::string> items, int is_root, int initial)
      : screen_(screen), items_(std::move(items)) {
    for (auto& s : items_) ptrs_.push_back(s.c_str());
    ptrs_.push_back("");
    int n = static_cast<int>(items_.size());
    size_t from = screen_.log().size();
    thread_ = std::thread([this, is_root, initial, n] {
      result_ = ui_show_menu("Menu", ptrs_.data(), is_root, initial, n);
      done_ = 1;
    });
    // The menu empties the queue as it opens: keys count only after that.
    started_ = wait_lines(screen_.log(), "mmitest uishow menu_change=", from) >= 0;
  }
  ~MenuRun() {
    if (thread_.joinable()) {
      // End a menu left running by a failed check.
      ui_set_text_visible(1);
      while (!done_) {
        queue_key(115);
        std::this_thread::yield();
      }
      thread_.join();
    }
  }

  // Queues the keys and waits until the menu has handled and drawn them all.
  // Returns false when the menu did not get there.
  bool handle(const std::vector<int>& keys) {
    size_t from = screen_.log().size();
    for (int k : keys) queue_key(k);
    queue_key(kSentinelKey);
    return wait_lines(screen_.log(), "mmitest ui_wait_key is 999", from) >= 0;
  }
  // Queues the keys and waits for the menu to return its result.
  int finish(const std::vector<int>& keys) {
    for (int k : keys) queue_key(k);
    thread_.join();
    return result_;
  }
  bool returned() const { return done_ != 0; }
  bool started() const { return started_; }

 private:
  Screen& screen_;
  std::vector<std::string> items_;
  std::vector<const char*> ptrs_;
  std::thread thread_;
  int result_ = -2;
  std::atomic<int> done_{0};
  bool started_ = false;
};

// The 11 entries of the root menu.
inline std::vector<std::string> root_items() {
  return {"- PCBA自动测试", "- 整机自动测试", "- PCBA单项测试", "- 整机单项测试",
          "- 建议抽测项",   "- 手机信息",     "- PCBA测试结果", "- 整机测试结果",
          "- 抽测项结果",   "< 重启",         "< 恢复出厂设置"};
}

inline std::vector<std::string> numbered_items(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; i++) v.push_back("- item " + std::to_string(i));
  return v;
}

}  // namespace menu_test
