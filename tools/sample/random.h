// The generator's random numbers: splitmix64, the same sequence on every
// machine and standard library (no <random> distributions, whose output
// differs between implementations).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zor::sample {

class TRandom {
 public:
  explicit TRandom(uint64_t seed) : FState(seed) {}
  // An independent stream for one part of the generator, so that a change
  // in one part does not shift the numbers of the others.
  TRandom Fork(std::string_view part) const {
    uint64_t h = FState ^ 0xCBF29CE484222325ull;
    for (char c : part) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    return TRandom(h);
  }
  uint64_t Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1 (n > 0).
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  int64_t Between(int64_t low, int64_t high) { return low + Below(high - low + 1); }
  bool Percent(int p) { return Below(100) < p; }
  // 0 <= x < 1.
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Below(static_cast<int64_t>(items.size())))];
  }

 private:
  uint64_t FState;
};

}  // namespace zor::sample
