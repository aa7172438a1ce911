// Small statistics the benchmarks report their figures with.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The median of the samples (the mean of the middle two for an even count);
// 0 without any.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
