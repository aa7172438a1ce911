// The charger's sums on arbitrary readings: each input is split at line ends
// into current texts, read as the worker reads them (a reading beyond what a
// battery carries counts 0 mA), and then judged. The trimmed mean lies
// between the lowest and highest sample kept and is the 64-bit sum over 30,
// so no sum wraps; the pass rules never pass a reading no battery carries.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "items/power_storage/charger_test.h"

namespace {

bool plausible(long long ma) { return ma >= -kMaxBatteryCurrentMa && ma <= kMaxBatteryCurrentMa; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Texts as the 32-byte buffer holds them: at most 31 bytes, cut at a NUL.
  std::vector<std::string> texts;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\n') {
      texts.push_back(cur);
      cur.clear();
    } else if (cur.size() < 31) {
      cur += static_cast<char>(data[i]);
    }
  }
  texts.push_back(cur);

  long long readings[3] = {0, 0, 0};
  int samples[kChargeSamples];
  for (int i = 0; i < kChargeSamples; i++) {
    const std::string& t = texts[static_cast<size_t>(i) % texts.size()];
    long long ma = LLONG_MIN + 1;
    bool ok = charge_parse_ma(t.c_str(), &ma);
    if (ok != plausible(ma)) abort();
    samples[i] = ok ? static_cast<int>(ma) : 0;
    if (i < 3) readings[i] = ma;
  }

  long long sum = 0;
  int mean = charge_trimmed_mean(samples, &sum);
  if (!std::is_sorted(samples, samples + kChargeSamples)) abort();
  long long want = 0;
  for (int i = kChargeTrimmed; i < kChargeSamples - kChargeTrimmed; i++) want += samples[i];
  if (sum != want || mean != want / (kChargeSamples - 2 * kChargeTrimmed)) abort();
  if (mean < samples[kChargeTrimmed] || mean > samples[kChargeSamples - kChargeTrimmed - 1]) abort();
  if (charge_current_passes(mean) != (mean > 199)) abort();

  // Raw samples straight from the bytes too: the whole int range.
  if (size >= sizeof samples) {
    memcpy(samples, data, sizeof samples);
    mean = charge_trimmed_mean(samples, &sum);
    if (mean < samples[kChargeTrimmed] || mean > samples[kChargeSamples - kChargeTrimmed - 1]) abort();
  }

  // The external-charger-IC judgement on three readings as parsed.
  const long long c = readings[0], d = readings[1], e = readings[2];
  const bool passes = ext_charge_ic_passes(c, d, e);
  if (passes && !(plausible(c) && plausible(d) && plausible(e))) abort();
  if (passes != (plausible(c) && plausible(d) && plausible(e) && ((c - d > 300 && e - d > 300) || e > -40)))
    abort();
  return 0;
}
