// Latency figures of repeated measurements.
#pragma once

#include <chrono>
#include <vector>

namespace zor::bench {

using TClock = std::chrono::steady_clock;

// Microseconds from start to now.
inline double MicrosSince(TClock::time_point start) {
  return std::chrono::duration<double, std::micro>(TClock::now() - start).count();
}

// The median (the mean of the two middle values for an even count); 0 for
// no values.
double Median(std::vector<double> values);
// The value below which `share` (0 .. 1) of the values lie, by nearest rank;
// 0 for no values.
double Percentile(std::vector<double> values, double share);

}  // namespace zor::bench
