// The GPS engine's satellite status report as the callback takes it (a whole
// record from the input's first bytes, whatever count it claims), the pass
// rule on what it stored, and the SNR's integer part on the floats that
// follow.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "items/sensors_media/gps_test.h"

namespace {

// What snr_integer must give for f.
int expected_integer(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0f) return INT_MAX;
  if (f <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(std::trunc(static_cast<double>(f)));
}

void check_snr(float f) {
  int v = snr_integer(f);
  if (v != expected_integer(f)) abort();
  // The rule "above 34" on the integer part is "35.0 or more" on the value.
  if (!std::isnan(f) && (v > 34) != (f >= 35.0f)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    gps_sv_status_callback(nullptr);  // a missing report is passed over
    return 0;
  }
  GpsSvStatus status;
  memset(&status, 0, sizeof status);
  memcpy(&status, data, size < sizeof status ? size : sizeof status);
  gps::sv_count = 7;
  gps_sv_status_callback(&status);

  const int count = status.num_svs;
  const int entries = gps::sv_snr_count.load();
  int want = count < 0 ? 0 : count;
  if (want > kGpsMaxSvs) want = kGpsMaxSvs;
  if (want > kGpsMaxSnrs) want = kGpsMaxSnrs;
  if (entries != want) abort();  // never past the record, never past the list
  if (gps::sv_count.load() != count || gps::sv_bg_count.load() != count || gps::sv_prev_count.load() != 7)
    abort();
  bool strong = false;
  for (int i = 0; i < entries; i++) {
    if (gps::sv_snr[i].load() != snr_integer(status.sv_list[i].snr)) abort();
    strong = strong || gps::sv_snr[i].load() > 34;
  }
  if (gps_catch_star() != (count > 3 && strong)) abort();

  for (int i = 0; i < entries; i++) check_snr(status.sv_list[i].snr);
  for (size_t off = sizeof status; off + sizeof(float) <= size; off += sizeof(float)) {
    float f;
    memcpy(&f, data + off, sizeof f);
    check_snr(f);
  }
  return 0;
}
