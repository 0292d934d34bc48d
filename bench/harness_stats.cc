/*
 * Sorts a copy of the samples, passed by value, and picks from it by position, so the caller's
 * vector keeps its order.
 */
#include "bench/harness_stats.h"

#include <algorithm>
#include <cmath>

namespace zor::bench {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With 15 values and share 0.9, 13.5 rounds up to rank 14, index 13.
  const double rank = std::ceil(std::clamp(share, 0.0, 1.0) * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace zor::bench
