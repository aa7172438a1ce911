// The phase-check record on arbitrary contents (from a memfd, as the screen
// reads the partition): the serial numbers and the station rows are always
// terminated texts within their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "items/modem/phone_info.h"
#include "ui/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemFile file;
  file.set(data, size);
  load_phase_check(file.fd());
  if (modem::phase_check_valid != (phase_check_magic_valid(modem::phase_check_record) ? 1 : 0)) abort();

  char sn[2][40];
  memset(sn, 'x', sizeof sn);
  getSn1(sn[0]);
  getSn2(sn[1]);
  for (auto& s : sn) {
    if (memchr(s, '\0', 32) == nullptr) abort();
    if (memchr(s + 32, 'x', 8) == nullptr) abort();  // nothing written past 32 bytes
  }

  StationRow rows[kPhaseCheckStations];
  int n = phase_check_rows(rows);
  if (n < 0 || n > kPhaseCheckStations) abort();
  if (!modem::phase_check_valid && n != 1) abort();
  for (int i = 0; i < n; i++) {
    if (memchr(rows[i].text, '\0', sizeof rows[i].text) == nullptr) abort();
    if (rows[i].color != COLOR_WHITE && rows[i].color != COLOR_GREEN && rows[i].color != COLOR_RED) abort();
  }
  return 0;
}
