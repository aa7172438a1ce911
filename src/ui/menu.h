// The menu screen, the layout numbers shared with the touch rows, and the key
// queue through which every key reaches menus, the pass/fail bar and the tests.
#pragma once

#include <ctime>

// ---- key queue ----
inline constexpr int kKeyQueueSize = 256;

void queue_key(int code);
// The oldest queued code, or ETIMEDOUT (110) when the absolute CLOCK_REALTIME
// deadline passes first.
int wait_key_until(const struct timespec* deadline);
void clear_key_queue(void);
// 0: back (158), 1: pass (114), 2: fail (116); anything else queues nothing.
void queue_verdict_key(int n);

// ---- layout numbers, fixed by ui_init ----
extern int text_tp_rows;  // touchable menu rows, at most 48
extern int page_num;      // menu rows per page
extern int cols;          // text columns, at most 63
extern int text_rows;     // H / 80, at most 48
extern int cwidth, cheight, ewidth, eheight;

// Menu actions returned by device_handle_key (touch rows give k >= 1).
enum {
  NO_ACTION = -1,
  HIGHLIGHT_UP = -2,  // never produced
  HIGHLIGHT_DOWN = -3,
  SELECT_ITEM = -4,
  GO_BACK = -5,
  GO_HOME = -6,
  KEY_VIR_NEXT_PAGE_ACTION = -7,
};

// Key codes of the on-screen buttons.
enum {
  KEY_VIR_PASS = 105,
  KEY_VIR_FAIL = 106,
  KEY_VIR_NEXT_PAGE = 107,
};

void ui_init(void);
void ui_redraw(void);
int ui_start_menu(const char* title, const char* const* items, int first, int row);
void ui_end_menu(void);
int ui_update_menu(int row, int itemnum);
int ui_text_visible(void);
void ui_set_text_visible(int visible);
int device_handle_key(int key, int visible);
// items: entry texts ended by an empty entry ("" or nullptr).
int ui_show_menu(const char* title, const char* const* items, int is_root, int initial,
                 int itemnum);

// The window-mode byte (`menu_change`), shown in two log lines.
void ui_set_menu_change(int value);
int ui_menu_change(void);

// main's first paint: ui_redraw under the UI lock, then flip.
void ui_paint_initial(void);
