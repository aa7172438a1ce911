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
// Drops the queued keys (a verdict already given to the open channel's wait
// stays).
void clear_key_queue(void);
// 0: back (KEY_BACK), 1: pass (KEY_VOLUMEDOWN), 2: fail (KEY_POWER); anything else queues nothing.
// While a verdict channel is open the verdict goes to it (give_verdict).
void queue_verdict_key(int n);

// ---- verdict channel: a worker's verdict for the wait of its own screen ----
// A test screen whose worker may judge by itself opens a channel before it
// starts the worker and closes it once the worker is joined (the test frame
// does both). A verdict given on the channel before the screen's wait begins
// is held and taken by that wait; one given after reaches the wait like a key.
// Either way the first code in the queue decides, key or verdict. Closing the
// channel drops what it still holds, so no verdict reaches a later screen.
unsigned open_verdict_channel(void);
// n as for queue_verdict_key; a channel that is closed (or not the open one)
// takes nothing.
void give_verdict(unsigned channel, int n);
// The start of a verdict wait (ui_handle_button): empties the queue, then
// queues a verdict given on the open channel before now.
void begin_verdict_wait(void);
// Whether the wait of the channel's screen has begun (and so has drawn its
// button bar).
bool verdict_wait_begun(unsigned channel);
void close_verdict_channel(unsigned channel);
// True once the wait of the channel's screen has begun (it has drawn its
// bar). A worker that draws from its very start waits for this, so that its
// drawing never runs beside the bar's.
bool verdict_wait_begun(unsigned channel);

// ---- layout numbers, fixed by ui_init ----
namespace ui {
extern int text_tp_rows;  // touchable menu rows, at most 48
extern int page_num;      // menu rows per page
extern int cols;          // text columns, at most 63
extern int text_rows;     // H / 80, at most 48
extern int cwidth, cheight, ewidth, eheight;
}  // namespace ui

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
