// A small virtual screen for the drawing fuzz targets: the virtual phone's
// framebuffer (a memfd) behind the program's own graphics set-up, so that
// text is drawn into a real back buffer.
#pragma once

#include <cstdlib>
#include <memory>

#include "fuzz_support.h"
#include "sim/app_platform.h"
#include "sim/framebuffer.h"
#include "ui/graphics.h"

namespace fuzz {

// Small, so that a screen's worth of drawing stays cheap; wide enough for a
// few columns of text and the buttons.
inline constexpr int kScreenWidth = 160;
inline constexpr int kScreenHeight = 240;

inline void small_screen() {
  static MemTree tree;
  static sim::Framebuffer fb(kScreenWidth, kScreenHeight, 32);
  static sim::AppPlatform platform(tree.path(), {fb.spec()}, -1);
  platform.install();
  if (graphics_init() != 0 || graphics_back_buffer() == nullptr) abort();
}

}  // namespace fuzz
