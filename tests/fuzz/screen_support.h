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
#include "ui/menu.h"

namespace fuzz {

// Small, so that a screen's worth of drawing stays cheap; wide enough for a
// few columns of text and the buttons.
inline constexpr int kScreenWidth = 160;
inline constexpr int kScreenHeight = 240;

// height: a target that pages through many screens of text takes a shorter
// screen, on which fewer rows reach the pixels.
inline void small_screen(int height = kScreenHeight) {
  static MemTree tree;
  static sim::Framebuffer fb(kScreenWidth, height, 32);
  static sim::AppPlatform platform(tree.path(), {fb.spec()}, -1);
  platform.install();
  if (graphics_init() != 0 || graphics_back_buffer() == nullptr) abort();
  // The font's cell sizes, as the screen's start-up takes them: text rows
  // stand at their own heights rather than all on the first.
  get_font_size(&ui::cwidth, &ui::cheight, &ui::ewidth, &ui::eheight);
}

}  // namespace fuzz
