// The RF calibration lists and their paging, apart from the screen handler so
// that the splitting and the paging can be tested on their own.
#pragma once

inline constexpr int kCaliRows = 64;
inline constexpr int kCaliRowSize = 64;  // 63 bytes of text and the terminator

namespace modem {
extern char gsm_cali[kCaliRows][kCaliRowSize];
extern char wcdma_cali[kCaliRows][kCaliRowSize];
extern char lte_cali[kCaliRows][kCaliRowSize];
extern int gsm_num, wcdma_num, lte_num;
}  // namespace modem

enum CaliList { CALI_GSM = 0, CALI_WCDMA = 1, CALI_LTE = 2 };

// Splits a calibration answer ("label:value" items, each value ending where
// the next "BIT" begins) into at most max_rows rows; returns the row count.
int split_cali_text(const char* src, CaliList list, char rows[][kCaliRowSize], int max_rows);

// Paging state: the list on show, the index of the page's first row and the
// rows still to show.
struct CaliPager {
  int list;
  int first;
  int remaining;
};
struct CaliPage {
  int rows_drawn;
  bool skip_wait;  // the page held nothing but a closing "MMI Test" row
};
// Draws the rows of one page from text row 2 on (tp_row: the last text row of
// a page) and moves the pager on to the next page.
CaliPage cali_draw_page(CaliPager* p, int tp_row);
