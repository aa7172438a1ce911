#include "ui/test_screen.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/verdict.h"


namespace {

constexpr int kColumnWidth = 18;
// Wide characters are wider than a column: a line of them holds this many
// fewer characters than a line of ASCII.
constexpr int kWideCharSlack = 10;
// Big enough for a full line on any screen up to 4096 pixels wide, in any
// UTF-8 encoding length.
constexpr size_t kLineBytes = 1024;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

int text_baseline(int row) { return 79 + ui::cheight * (row - 1); }

// Bytes of the first `chars` characters of s (at most len bytes), never
// ending inside a UTF-8 sequence.
size_t utf8_prefix(const char* s, size_t len, int chars) {
  size_t i = 0;
  int n = 0;
  while (i < len) {
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      if (n == chars) break;
      n++;
    }
    i++;
  }
  return i;
}

void draw_piece(int x, int row, const char* s, size_t n) {
  char line[kLineBytes];
  if (n >= sizeof line) {  // cut at a character boundary
    n = sizeof line - 1;
    while (n > 0 && is_continuation(static_cast<unsigned char>(s[n]))) n--;
  }
  memcpy(line, s, n);
  line[n] = '\0';
  draw_text(x, text_baseline(row), line);
}

}  // namespace

int ui_show_text(int row, int col, const char* text) {
  if (text == nullptr) return row;
  if (text[0] != '\0')
    ft::platform().text_shown(row, text, text_stands_out(kColumnWidth * col, text_baseline(row), text));
  size_t bytes = strlen(text);
  int chars = 0;
  for (size_t i = 0; i < bytes; i++) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) chars++;
  }
  int per_line = screen_width() / kColumnWidth;
  int x = kColumnWidth * col;
  const char* p = text;
  size_t left = bytes;

  if (static_cast<size_t>(chars) == bytes) {
    // Plain ASCII: a character a column. A screen narrower than one column
    // still makes progress, a character a row.
    size_t step = per_line > 0 ? static_cast<size_t>(per_line) : 1;
    while (left > 0) {
      size_t n = left < step ? left : step;
      draw_piece(x, row, p, n);
      p += n;
      left -= n;
      row++;
    }
    return row;
  }

  int step = per_line - kWideCharSlack;
  if (step < 1) step = 1;
  while (left > 0) {
    size_t n = utf8_prefix(p, left, step);
    if (n == 0) n = left;  // only continuation bytes remain
    draw_piece(x, row, p, n);
    p += n;
    left -= n;
    row++;
  }
  return row;
}

void ui_clear_rows(int row, int count) {
  set_color_index(COLOR_BACKGROUND);
  // A count may come from outside (a satellite report's size): the band is
  // worked out without overflow and kept to the screen.
  auto y = [](long long r) {
    long long v = kTitleHeight + static_cast<long long>(ui::cheight) * (r - 2);
    return static_cast<int>(std::clamp<long long>(v, 0, screen_height()));
  };
  fill_rect(0, y(row), screen_width(), y(static_cast<long long>(row) + count));
}

void draw_line(int x0, int y0, int x1, int y1) {
  const long long dx = static_cast<long long>(x1) - x0;
  const long long dy = static_cast<long long>(y1) - y0;
  const bool along_x = llabs(dx) >= llabs(dy);
  const long long longer = along_x ? dx : dy;
  const long long other = along_x ? dy : dx;
  if (longer == 0) return;
  // Walk toward increasing coordinates: from the start point when the line
  // runs that way (start excluded, end included), else from the end point
  // (end excluded, start excluded too).
  const bool forward = longer > 0;
  const long long bx = forward ? x0 : x1;
  const long long by = forward ? y0 : y1;
  const long long steps = forward ? longer : -longer - 1;
  // Points whose walking coordinate lies off the screen would only be clipped:
  // the walk is cut to the screen's span, so that a line to a wild touch
  // position costs no more than one across the screen.
  const long long base = along_x ? bx : by;
  const long long span = along_x ? screen_width() : screen_height();
  const long long first = base < 0 ? -base : 1;
  const long long last = span - 1 - base < steps ? span - 1 - base : steps;
  for (long long k = first; k <= last; k++) {
    long long px, py;
    if (along_x) {
      px = bx + k;
      py = by + k * other / longer;
    } else {
      py = by + k;
      px = bx + k * other / longer;
    }
    fill_rect(static_cast<int>(px), static_cast<int>(py), static_cast<int>(px + 1), static_cast<int>(py + 1));
  }
}

void open_test_screen(const char* title) {
  clear_screen();
  draw_title(title);
}

int show_verdict_line(int row, bool passed) {
  set_color_index(passed ? COLOR_GREEN : COLOR_RED);
  ui_show_text(row, 0, passed ? "测试成功!" : "测试失败!");
  return passed ? RESULT_PASS : RESULT_FAIL;
}

int ui_handle_button(const char* left, const char* middle, const char* right, KeyPolicy& keys) {
  const bool any_label = left != nullptr || middle != nullptr || right != nullptr;
  if (keys.automatic && any_label) middle = "返回";
  if (any_label) {
    ui_draw_buttons(left, middle, right);
    flip_screen();
  }
  begin_verdict_wait();
  LOGD("mmitest waite key\n");

  for (;;) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    int key = wait_key_until(&deadline);
    if (key == ETIMEDOUT) continue;
    LOGD("mmitest key=%d\n", key);

    const bool pass_refused = keys.pass_refused.load();
    const bool touch_refused = keys.touch_keys_refused.load();
    const bool vir_pass_refused = keys.vir_pass_refused.load();
    if (pass_refused && (key == KEY_VIR_PASS || key == KEY_VOLUMEDOWN)) continue;
    if (touch_refused && (key == KEY_VIR_PASS || key == KEY_VIR_FAIL || key == KEY_VIR_NEXT_PAGE)) continue;
    if (left == nullptr && key == KEY_VIR_PASS) continue;
    if (middle == nullptr && (key == KEY_VOLUMEUP || key == KEY_VIR_NEXT_PAGE)) continue;
    if (right == nullptr && key == KEY_VIR_FAIL) continue;
    if (vir_pass_refused && key == KEY_VIR_PASS) continue;

    int verdict;
    switch (key) {
      case KEY_VIR_PASS:
        LOGD("mmitest vir pass solved\n");
        verdict = RESULT_PASS;
        break;
      case KEY_VOLUMEDOWN:
        LOGD("mmitest keyVD solved\n");
        verdict = RESULT_PASS;
        break;
      case KEY_VIR_FAIL:
        LOGD("mmitest key vir fail solved\n");
        verdict = RESULT_FAIL;
        break;
      case KEY_POWER:
        LOGD("mmitest keyP solved\n");
        verdict = RESULT_FAIL;
        break;
      case KEY_VIR_NEXT_PAGE:
        LOGD("mmitest key vir next page solved\n");
        verdict = RESULT_MIDDLE;
        break;
      case KEY_VOLUMEUP:
        LOGD("mmitest keyVU solved\n");
        verdict = RESULT_VOLUME_UP;
        break;
      case KEY_BACK:
        LOGD("mmitest keybk solved\n");
        verdict = RESULT_BACK;
        break;
      default:
        continue;
    }
    keys.pass_refused.store(false);
    return verdict;
  }
}

int ui_handle_button(const char* left, const char* middle, const char* right) {
  KeyPolicy none;
  return ui_handle_button(left, middle, right, none);
}
