// RF calibration information: the modem's GSM, WCDMA and LTE calibration
// answers as three lists of rows, paged through by the operator.
#include "items/modem/cali_info.h"

#include <cstdio>
#include <cstring>

#include "core/test_case.h"
#include "core/test_frame.h"
#include "items/modem/modem.h"
#include "platform/log.h"
#include "ui/graphics.h"
#include "ui/menu.h"
#include "ui/test_screen.h"

// Turns the kept calibration answers into fixed-size text rows and shows them a screenful at a
// time. test_cali_info clears the shared lists and counts, fills them through split_cali_text,
// which rewords values with replace_text, and then loops over pages. cali_draw_page reads those
// lists and moves a CaliPager from page to page and list to list until the operator leaves, so the
// lists and counts must be set before the first page.
char modem::gsm_cali[kCaliRows][kCaliRowSize];
char modem::wcdma_cali[kCaliRows][kCaliRowSize];
char modem::lte_cali[kCaliRows][kCaliRowSize];
int modem::gsm_num, modem::wcdma_num, modem::lte_num;

int replace_text(char* dst, unsigned dst_size, const char* src, const char* word,
                 const char* replacement) {
  if (dst == nullptr || dst_size == 0) return 0;
  dst[0] = '\0';
  if (src == nullptr) return 0;
  size_t word_len = word != nullptr ? strlen(word) : 0;
  size_t rep_len = replacement != nullptr ? strlen(replacement) : 0;
  size_t out = 0, cap = dst_size - 1;
  int count = 0;
  // Cuts the copy at the room left, so out stays within cap and the terminator still fits.
  auto put = [&](const char* p, size_t n) {
    size_t room = cap - out;
    if (n > room) n = room;
    memcpy(dst + out, p, n);
    out += n;
  };
  const char* p = src;
  while (*p != '\0') {
    if (word_len > 0 && strncmp(p, word, word_len) == 0) {
      put(replacement, rep_len);
      // Scanning goes on after the word in src, not in the written text, so a replacement that
      // holds the word itself is not replaced again: "BAND1" becomes "WCDMA BAND1" with a count of
      // 1.
      p += word_len;
      count++;
    } else {
      put(p, 1);
      p++;
    }
  }
  dst[out] = '\0';
  return count;
}

int split_cali_text(const char* src, CaliList list, char rows[][kCaliRowSize], int max_rows) {
  const char* word = list == CALI_GSM ? "calibrated" : "BAND";
  const char* repl = list == CALI_GSM ? "cali" : "WCDMA BAND";
  int num = 0;
  const char* pos = src;
  long remaining = static_cast<long>(strlen(src));
  // "BIT0: a BIT1: b BIT" gives the rows " a " and " b ": a value runs from its colon to the next
  // BIT, which then opens the next label. No colon follows the closing BIT, and that ends the
  // loop.
  while (remaining > 0) {
    const char* colon = strchr(pos, ':');
    if (colon == nullptr) break;
    const char* value = colon + 1;
    const char* bit = strstr(value, "BIT");
    size_t value_len = bit != nullptr ? static_cast<size_t>(bit - value) : strlen(value);
    char raw[kCaliRowSize * 4];
    snprintf(raw, sizeof raw, "%.*s", static_cast<int>(value_len), value);
    // Items past max_rows are scanned but not stored, so the returned count is a valid limit for
    // reading rows.
    if (num < max_rows) {
      replace_text(rows[num], kCaliRowSize, raw, word, repl);
      if (list == CALI_GSM) {
        LOGD_AS("test_cali_info", "mmitest test=%s,gsm_num = %d\n", rows[num], num);
      } else if (list == CALI_WCDMA) {
        LOGD_AS("test_cali_info", "mmitest wcdma_cali[%d]=%s,wcdma_num = %d\n", num, rows[num], num);
      } else {
        LOGD_AS("test_cali_info", "mmitest test=%s,lte_num = %d\n", rows[num], num);
      }
      num++;
    }
    if (bit == nullptr) break;
    remaining -= static_cast<long>(bit - pos);
    pos = bit;
  }
  return num;
}

namespace {

char (*list_rows(int list))[kCaliRowSize] {
  return list == CALI_GSM ? modem::gsm_cali : list == CALI_WCDMA ? modem::wcdma_cali : modem::lte_cali;
}
int list_num(int list) { return list == CALI_GSM ? modem::gsm_num : list == CALI_WCDMA ? modem::wcdma_num : modem::lte_num; }

void log_row(int list, int row, int tp_row, int idx, const char* text) {
  if (list == CALI_GSM) {
    LOGD_AS("test_cali_info", "mmitest row=%d,tp_row=%d,gsm_cali[%d] = %s,gsm_num = %d\n", row, tp_row, idx,
            text, modem::gsm_num);
  } else if (list == CALI_WCDMA) {
    LOGD_AS("test_cali_info", "mmitest row=%d,wcdma_cali[%d] = %s,wcdma_num = %d\n", row, idx, text,
            modem::wcdma_num);
  } else {
    LOGD_AS("test_cali_info", "mmitest row=%d,lte_cali[%d] = %s,lte_num = %d\n", row, idx, text, modem::lte_num);
  }
}

}  // namespace

CaliPage cali_draw_page(CaliPager* p, int tp_row) {
  char (*rows)[kCaliRowSize] = list_rows(p->list);
  int num = list_num(p->list);
  // first is 0 just at the start of a list, where the count is taken afresh. Later pages keep
  // first + remaining equal to num, so idx stays inside the list.
  if (p->first == 0) p->remaining = num;
  CaliPage page = {};
  int row = 2;
  int l = 0;
  bool list_done = true;
  for (; l < p->remaining; l++) {
    int idx = p->first + l;
    const char* text = rows[idx];
    if (strstr(text, "Pass") != nullptr) set_color_index(COLOR_GREEN);
    // Tested after "Pass", so a row holding both words turns red. A row with neither keeps the
    // colour set before it.
    if (strstr(text, "Not") != nullptr) set_color_index(COLOR_RED);
    if (strstr(text, "MMI Test") != nullptr) {
      if (idx == num - 1) {
        // The list ends here; a page that would hold only this row is skipped.
        page.skip_wait = l == 0;
        break;
      }
      continue;  // not drawn; the rows after it follow on the same page
    }
    log_row(p->list, row, tp_row, idx, text);
    row = ui_show_text(row, 0, text);
    page.rows_drawn++;
    if (row - 1 > tp_row) {
      // Rows passed over undrawn count as used too: with 10 rows left and the page full at l = 6,
      // first moves on by 7 and 3 remain.
      p->remaining -= l + 1;
      p->first += l + 1;
      flip_screen();
      list_done = p->remaining <= 0;
      break;
    }
  }
  if (list_done) {
    // GSM, WCDMA, LTE (empty in W mode: a page with only the title), GSM again.
    p->list = p->list == CALI_GSM ? CALI_WCDMA : p->list == CALI_WCDMA ? CALI_LTE : CALI_GSM;
    p->first = 0;
    p->remaining = 0;
  }
  return page;
}

int test_cali_info(const TestContext& ctx) {
  memset(modem::gsm_cali, 0, sizeof modem::gsm_cali);
  memset(modem::wcdma_cali, 0, sizeof modem::wcdma_cali);
  memset(modem::lte_cali, 0, sizeof modem::lte_cali);
  modem::gsm_num = modem::wcdma_num = modem::lte_num = 0;
  bool lte = modem_lte_mode();
  char text[kModemAnswerSize];
  modem_copy_answer(modem::cali_info, text, sizeof text);
  modem::gsm_num = split_cali_text(text, CALI_GSM, modem::gsm_cali, kCaliRows);
  if (lte) {
    modem_copy_answer(modem::cali_info2, text, sizeof text);
    modem::lte_num = split_cali_text(text, CALI_LTE, modem::lte_cali, kCaliRows);
  }
  modem_copy_answer(modem::cali_info1, text, sizeof text);
  modem::wcdma_num = split_cali_text(text, CALI_WCDMA, modem::wcdma_cali, kCaliRows);

  int h = screen_height();
  // Keeps an eighth of the height and 80 pixels more free: a height of 800 and a cheight of 40
  // give (800 - 100 - 80) / 40 = 15.
  int tp_row = ui::cheight > 0 ? (h - h / 8 - 80) / ui::cheight : 0;
  // An information screen: no verdict is stored.
  TestFrame frame(ctx, kNoTestId);
  frame.keys().vir_pass_refused = true;
  CaliPager pager = {CALI_GSM, 0, 0};
  int skipped = 0;
  for (;;) {
    set_color_index(COLOR_BACKGROUND);
    fill_rect(0, 0, screen_width(), h);
    frame.open("- RF CALI测试");
    set_color_index(COLOR_TITLE_TEXT);
    CaliPage page = cali_draw_page(&pager, tp_row);
    // An empty page goes straight on, unless every list is one: then wait.
    if (page.skip_wait && ++skipped < 3) continue;
    skipped = 0;
    flip_screen();
    int r = frame.wait(nullptr, "下一页", "返回");
    if (r != RESULT_PASS && r != RESULT_MIDDLE) break;
  }
  return frame.finish(RESULT_BACK);
}
