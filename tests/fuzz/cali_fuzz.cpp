// The calibration pager on arbitrary modem answers: the three answers are
// split into their lists and paged through on a real back buffer (a small
// virtual screen) until the pager is back at the first page of the GSM
// list; every page moves it on, so the walk always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "items/modem/cali_info.h"
#include "screen_support.h"

// Up to some two hundred pages an input, each laid out and drawn in full: on
// a screen that ends below the first text row, the rows under it are clipped
// away, which keeps the pixel loops (the text drawing target's business) from
// taking most of the pager's time.
constexpr int kPagerScreenHeight = 120;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::small_screen(kPagerScreenHeight);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // data[0]: the last text row of a page; then the three answers, set apart by NUL bytes.
  const int tp_row = 2 + data[0] % 30;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* part[3] = {text.c_str(), "", ""};
  size_t at = strlen(part[0]);
  for (int i = 1; i < 3 && at < text.size(); i++) {
    part[i] = text.c_str() + at + 1;
    at += 1 + strlen(part[i]);
  }
  modem::gsm_num = split_cali_text(part[0], CALI_GSM, modem::gsm_cali, kCaliRows);
  modem::wcdma_num = split_cali_text(part[1], CALI_WCDMA, modem::wcdma_cali, kCaliRows);
  modem::lte_num = split_cali_text(part[2], CALI_LTE, modem::lte_cali, kCaliRows);
  for (int n : {modem::gsm_num, modem::wcdma_num, modem::lte_num})
    if (n < 0 || n > kCaliRows) abort();
  for (auto* list : {modem::gsm_cali, modem::wcdma_cali, modem::lte_cali})
    for (int r = 0; r < kCaliRows; r++)
      if (memchr(list[r], '\0', kCaliRowSize) == nullptr) abort();

  CaliPager pager = {CALI_GSM, 0, 0};
  bool left_gsm = false;
  // Each page shows at least one row or ends its list: 3 lists of 64 rows.
  for (int page = 0; page < 3 * kCaliRows + 3; page++) {
    CaliPage shown = cali_draw_page(&pager, tp_row);
    if (shown.rows_drawn < 0 || pager.first < 0 || pager.first > kCaliRows) abort();
    if (pager.list != CALI_GSM) left_gsm = true;
    if (left_gsm && pager.list == CALI_GSM && pager.first == 0) return 0;
  }
  abort();  // the pages never came round
}
