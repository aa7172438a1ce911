// A virtual framebuffer wired to the program's side, and pixel helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "ui/graphics.h"

// Gives each test a temporary directory and a simulated device, and reads what the graphics calls
// drew straight from the back buffer's memory. A test calls start() for a working screen, or
// install() alone to choose the device table itself. The pixel helpers dereference
// graphics_back_buffer() and check no bounds, so they need an open screen and coordinates inside
// it.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "gfx-XXXXXX";
    // mkdtemp replaces the X's in place, so dir_ is taken from tmpl only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Closed first, while the simulated platform and framebuffer it was opened on still exist.
    graphics_close();
    app_.reset();
    fb_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A phone whose device table holds the given devices (none: no framebuffer).
  void install(std::vector<sim::DeviceSpec> devices) {
    app_ = std::make_unique<sim::AppPlatform>(dir_, std::move(devices), -1);
    app_->install();
  }
  // A failed ASSERT here returns from start() only; the calling test runs on.
  void start(int w, int h, int bpp) {
    fb_ = std::make_unique<sim::Framebuffer>(w, h, bpp);
    install({fb_->spec()});
    ASSERT_EQ(graphics_init(), 0);
    ASSERT_NE(graphics_back_buffer(), nullptr);
  }

  static const GGLSurface& back() { return *graphics_back_buffer(); }
  static int bytes() { return back().format == GGL_PIXEL_FORMAT_RGB_565 ? 2 : 4; }
  static uint8_t* at(int x, int y) {
    // The stride counts pixels: with stride 96 at 16 bpp, (2, 1) lies at byte (96 + 2) * 2 = 196.
    return back().data + (static_cast<size_t>(y) * back().stride + x) * bytes();
  }
  // Back-buffer pixel; RGB_565 as its raw fields (r 0-31, g 0-63, b 0-31, a 255).
  static Rgba px(int x, int y) {
    const uint8_t* p = at(x, y);
    if (bytes() == 4) return {p[0], p[1], p[2], p[3]};
    uint16_t v;
    memcpy(&v, p, 2);
    return {v >> 11, (v >> 5) & 0x3F, v & 0x1F, 255};
  }
  static std::vector<uint8_t> snapshot() {
    const GGLSurface& s = back();
    // Any padding between width and stride is copied too, so comparing snapshots also catches
    // writes there.
    return std::vector<uint8_t>(s.data, s.data + size_t(s.stride) * s.height * bytes());
  }
  // Paints the whole back buffer with one opaque colour.
  static void paint(int r, int g, int b) {
    set_color(r, g, b, 255);
    fill_rect(0, 0, screen_width(), screen_height());
  }

  std::string dir_;
  std::unique_ptr<sim::Framebuffer> fb_;
  std::unique_ptr<sim::AppPlatform> app_;
};

// UTF-8 form of a code point.
inline std::string utf8(uint32_t cp) {
  // U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are encoded like any other
  // value, and 0 gives one NUL byte, which reads as empty through c_str().
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | cp >> 6);
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | cp >> 12);
    s += char(0x80 | (cp >> 6 & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | cp >> 18);
    s += char(0x80 | (cp >> 12 & 0x3F));
    s += char(0x80 | (cp >> 6 & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}
