// The menu screen: one full-screen list with a title band, one page of
// 80-pixel rows and a button bar ("下一页", "返回"), driven by the key queue.
#include "ui/menu.h"

#include <linux/input-event-codes.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/log.h"
#include "platform/platform.h"
#include "ui/graphics.h"
#include "ui/input.h"

int ui::text_tp_rows = 0;
int ui::page_num = 0;
int ui::cols = 0;
int ui::text_rows = 0;
int ui::cwidth = 0, ui::cheight = 0, ui::ewidth = 0, ui::eheight = 0;

namespace {

constexpr int kRowHeight = 80;
constexpr int kMaxTouchRows = 48;
constexpr int kMaxCols = 63;
constexpr int kMenuRows = 48;      // buffer rows; row 0 stays empty
constexpr int kMenuRowBytes = 64;
constexpr int kMaxMenuEntries = kMenuRows - 1;
constexpr int kResultWordBytes = 15;  // looked at after the ':' of an entry

// The UI lock guards everything in this block.
std::mutex ui_lock;
int menu_shown = 0;
char menu_title[kMenuRowBytes];
char menu_rows[kMenuRows][kMenuRowBytes];
int menu_items = 0;      // entries held, from the page start to the list's end
int menu_sel = 0;        // highlighted row of the page shown, 0-based
int text_visible = 0;

// Diagnostic window mode, only ever logged.
std::atomic<int> menu_change{0};

bool is_end(const char* entry) { return entry == nullptr || entry[0] == '\0'; }

// Copies text cut to cols - 1 bytes (possibly inside a UTF-8 sequence).
void copy_cut(char* dst, const char* src) {
  size_t limit = ui::cols > 1 ? static_cast<size_t>(ui::cols - 1) : 0;
  size_t n = src ? strnlen(src, limit) : 0;
  if (n > 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

bool layout_usable() { return ui::text_tp_rows > 0 && ui::cols > 0; }

// Colour of a row that is not highlighted: result entries ("name:成功",
// "name:失败") show their outcome.
int entry_color(const char* entry) {
  const char* colon = strchr(entry, ':');
  if (colon == nullptr) return COLOR_MENU_TEXT;
  char word[kResultWordBytes + 1];
  size_t n = strnlen(colon + 1, kResultWordBytes);
  memcpy(word, colon + 1, n);
  word[n] = '\0';
  if (strstr(word, "成功") != nullptr) return COLOR_GREEN;
  if (strstr(word, "失败") != nullptr) return COLOR_RED;
  return COLOR_MENU_TEXT;
}

// Paging arithmetic; a layout without rows keeps every entry on page 0.
int page_of(int index) { return ui::page_num > 0 ? index / ui::page_num : 0; }
int page_start(int page) { return ui::page_num > 0 ? page * ui::page_num : 0; }

void redraw_and_flip() {
  ui_redraw();
  flip_screen();
}

}  // namespace

void ui_set_menu_change(int value) { menu_change.store(value & 0xff); }
int ui_menu_change(void) { return menu_change.load(); }

void ui_init(void) {
  graphics_init();
  // The input layer's devices are opened here, once the screen size is known.
  open_input_devices();

  int w = screen_width();
  int h = screen_height();
  ui::text_tp_rows = (h - h / 8) / kRowHeight - 1;
  if (ui::text_tp_rows > kMaxTouchRows) ui::text_tp_rows = kMaxTouchRows;
  ui::text_rows = h / kRowHeight;
  if (ui::text_rows > kMaxTouchRows) ui::text_rows = kMaxTouchRows;
  ui::cols = w / 18;
  LOGD("mmitest fb_w=%d, cols=%d\n", w, ui::cols);
  if (ui::cols > kMaxCols) ui::cols = kMaxCols;

  get_font_size(&ui::cwidth, &ui::cheight, &ui::ewidth, &ui::eheight);
  ui::page_num = (h - h / 8) / kRowHeight - 1;
  LOGD("mmitest fb_h=%d, text_rows=%d,text_tp_rows=%d,page_num=%d\n", h, ui::text_rows, ui::text_tp_rows,
       ui::page_num);

  // The input thread is started here, after the layout numbers that its
  // menu-row virtual keys depend on; a failure to start it goes unnoticed.
  start_input_thread();
}

// Draws into the back buffer; callers hold the UI lock and flip.
void ui_redraw(void) {
  int w = screen_width();
  int h = screen_height();
  set_color_index(COLOR_BACKGROUND);
  fill_rect(0, 0, w, h);
  // A screen with its text visible would be cleared to the background a
  // second time here; the background is opaque, so that fill would change no
  // pixel and is left out.
  if (!text_visible || !menu_shown) return;

  draw_title(menu_title);

  int bar = kRowHeight * (1 + menu_sel);
  set_color_index(COLOR_HIGHLIGHT);
  fill_rect(0, bar, w, bar + kRowHeight + 1);

  int n = ui::page_num < menu_items ? ui::page_num : menu_items;
  if (n < 0) n = 0;
  for (int j = 0; j <= n; j++) {
    if (menu_rows[j][0] == '\0') continue;
    set_color_index(j == 1 + menu_sel ? COLOR_HIGHLIGHT_TEXT : entry_color(menu_rows[j]));
    draw_text(0, 40 + kRowHeight * j + ui::cheight / 2, menu_rows[j]);
  }

  int line = kRowHeight * (n + 1);
  set_color_index(COLOR_MENU_TEXT);
  fill_rect(0, line, w, line + 1);

  ui_draw_buttons(nullptr, "下一页", "返回");
}

int ui_start_menu(const char* title, const char* const* items, int first, int row) {
  std::lock_guard<std::mutex> lock(ui_lock);
  if (!layout_usable()) return row;

  memset(menu_rows, 0, sizeof menu_rows);
  memset(menu_title, 0, sizeof menu_title);
  copy_cut(menu_title, title);

  // Walk from the list's start so that a first index past its end holds nothing.
  int held = 0;
  if (items != nullptr) {
    for (int i = 0; !is_end(items[i]) && held < kMaxMenuEntries; i++) {
      if (i < first) continue;
      copy_cut(menu_rows[1 + held], items[i]);
      held++;
    }
  }
  menu_items = held;
  menu_sel = row < 0 ? 0 : row;
  menu_shown = 1;
  redraw_and_flip();
  return menu_sel;
}

void ui_end_menu(void) {
  std::lock_guard<std::mutex> lock(ui_lock);
  if (menu_shown && layout_usable()) {
    menu_shown = 0;
    redraw_and_flip();
  }
}

int ui_update_menu(int row, int itemnum) {
  LOGD("mmitest sel = %d\n", row);
  std::lock_guard<std::mutex> lock(ui_lock);
  if (!menu_shown) return row;
  int old = menu_sel;
  menu_sel = row;
  if (ui::page_num > itemnum) {
    if (menu_sel < 0) menu_sel = menu_items - 1;
    if (menu_sel < 0 || menu_sel >= menu_items) menu_sel = 0;  // also an empty list
  }
  if (menu_sel != old) redraw_and_flip();
  return menu_sel;
}

int ui_text_visible(void) {
  int visible;
  {
    std::lock_guard<std::mutex> lock(ui_lock);
    visible = text_visible;
  }
  LOGD("ui_text_visible %d\n", visible);
  return visible;
}

void ui_set_text_visible(int visible) {
  std::lock_guard<std::mutex> lock(ui_lock);
  text_visible = visible;
}

void ui_paint_initial(void) {
  {
    std::lock_guard<std::mutex> lock(ui_lock);
    ui_redraw();
  }
  // The copy into the page goes on beside the next start-up steps (none of
  // them draws); the root menu's first drawing waits for it.
  flip_screen_beside();
}

int device_handle_key(int key, int visible) {
  if (!visible) return NO_ACTION;
  if (key >= 1 && key <= ui::text_tp_rows) return key;
  switch (key) {
    case KEY_VIR_FAIL:  // right on-screen button, "返回"
      return GO_HOME;
    case KEY_VIR_NEXT_PAGE:  // middle on-screen button, "下一页"
      return KEY_VIR_NEXT_PAGE_ACTION;
    case KEY_VOLUMEDOWN:
      return HIGHLIGHT_DOWN;
    case KEY_VOLUMEUP:
      return SELECT_ITEM;
    case KEY_POWER:
      return GO_BACK;
    default:
      return NO_ACTION;
  }
}

int ui_show_menu(const char* title, const char* const* items, int is_root, int initial,
                 int itemnum) {
  const int n_items = itemnum > 0 ? itemnum : 0;
  int sel = initial > 0 ? initial : 0;
  int page = page_of(sel);

  clear_key_queue();
  ft::platform().menu_shown(title, items, n_items, sel);
  LOGD("mmitest uishow menu_change=%d,page_shown=%d\n", ui_menu_change(), page);
  ui_start_menu(title, items, page_start(page), sel - page_start(page));

  int chosen = -1;
  bool done = false;
  while (!done) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    int key = wait_key_until(&deadline);
    if (key == ETIMEDOUT) continue;
    LOGD("mmitest ui_wait_key is %d\n", key);
    int action = device_handle_key(key, ui_text_visible());
    LOGD("mmitest device_handle_key %d\n", action);

    if (action > 0) {  // touch on entry row `action`
      if (action > n_items - page_start(page)) continue;
      LOGD("mmitest TOUCH SELECT_ITEM\n");
      ui_update_menu(action - 1, n_items);
      chosen = page_start(page) + action - 1;
      LOGD("mmitest uishow chosen_item = %d\n", chosen);
      done = true;
      continue;
    }

    switch (action) {
      case HIGHLIGHT_DOWN: {
        LOGD("mmitest HIGHLIGHT_DOWN\n");
        sel++;
        bool wrapped = sel >= n_items;
        if (wrapped) sel = 0;
        int new_page = page_of(sel);
        if (n_items < ui::page_num)
          ui_set_menu_change(0);
        else if (wrapped)
          ui_set_menu_change(1);
        else if (page_start(new_page + 1) >= n_items)
          ui_set_menu_change(3);
        else
          ui_set_menu_change(2);
        if (new_page != page) {
          page = new_page;
          ui_start_menu(title, items, page_start(page), sel - page_start(page));
        } else {
          ui_update_menu(sel - page_start(page), n_items);
        }
        LOGD("mmitest uishow select=%d\n", sel);
        ft::platform().menu_shown(title, items, n_items, sel);  // the highlight moved
        break;
      }
      case KEY_VIR_NEXT_PAGE_ACTION:
        LOGD("mmitest KEY_VIR_NEXT_PAGE\n");
        if (ui::page_num > 0 && n_items > ui::page_num) {
          page++;
          int mode;
          if (page_start(page) >= n_items) {
            page = 0;
            mode = 1;
          } else {
            mode = page_start(page + 1) >= n_items ? 3 : 2;
          }
          ui_set_menu_change(mode);
          sel = page_start(page);
          LOGD("mmitest itemnum=%d,page_shown=%d,menu_change = %d\n", n_items, page, mode);
          ui_start_menu(title, items, page_start(page), 0);
          ft::platform().menu_shown(title, items, n_items, sel);
        } else {
          LOGD("mmitest uishow one has one page\n");
        }
        break;
      case SELECT_ITEM:
        LOGD("mmitest SELECT_ITEM\n");
        chosen = sel;
        done = true;
        break;
      case GO_BACK:
        LOGD("mmitest GO_BACK\n");
        if (is_root) break;
        ui_set_menu_change(0);
        chosen = -1;
        done = true;
        break;
      case GO_HOME:
        LOGD("mmitest GO_HOME\n");
        if (!is_root) {
          ui_set_menu_change(0);
          chosen = -1;
          done = true;
          break;
        }
        ui_set_menu_change(0);
        if (page == 0) break;
        LOGD("mmitest sel=%d\n", initial);
        sel = initial > 0 ? initial : 0;
        page = page_of(sel);
        ft::platform().menu_shown(title, items, n_items, sel);
        LOGD("mmitest uishow menu_change=%d,page_shown=%d\n", ui_menu_change(), page);
        ui_start_menu(title, items, page_start(page), sel - page_start(page));
        break;
      case NO_ACTION:
        LOGD("mmitest NO_ACTION\n");
        break;
      default:  // touch row 0 and the never-produced HIGHLIGHT_UP
        break;
    }
  }

  ui_end_menu();
  return chosen;
}
