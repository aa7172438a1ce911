// Text drawing with arbitrary bytes on a real back buffer (a small virtual
// screen): the UTF-8 decoder, the glyph lookup, draw_text at any position,
// ui_show_text at any row and column, and the title band.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "screen_support.h"
#include "ui/graphics.h"
#include "ui/test_screen.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::small_screen();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Positions from the first bytes, partly off the screen on every side.
  const int x = static_cast<int8_t>(data[0]) * 2;
  const int y = static_cast<int8_t>(data[1]) * 2;
  const int row = static_cast<int8_t>(data[2]) % 24;
  const int col = data[3] % 16;
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);  // NUL ends the drawn text

  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const int left = static_cast<int>(text.size() - i);
    int n = utf8_decode(&cp, reinterpret_cast<const unsigned char*>(text.data()) + i, left);
    if (n == 0) break;  // a character cut off by the end
    if (n > left || -n > left) abort();
    if (n > 0 && cp > 0x7FFFFFFFu) abort();
    i += n > 0 ? static_cast<size_t>(n) : 1;  // an invalid byte is passed over
  }
  (void)font_glyph_index(text.c_str());
  set_color_index(data[0] % 12);
  (void)draw_text(x, y, text.c_str());
  int next = ui_show_text(row, col, text.c_str());
  if (next < row) abort();
  ui_clear_rows(row, data[1] % 4);
  draw_title(text.c_str());
  return 0;
}
