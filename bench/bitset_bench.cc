// Prints record-set algebra of our bit arrays against Roaring bitmaps as a
// markdown table. Options: --universe N (300000), --reps N (201).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bitset_compare.h"

namespace {

bool ParseCount(const char* text, int32_t& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 1 << 30) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t universe = 300000;
  int32_t reps = 201;
  // Options come in pairs: a name and its value.
  for (int i = 1; i < argc; i += 2) {
    int32_t* target = nullptr;
    if (std::strcmp(argv[i], "--universe") == 0) target = &universe;
    if (std::strcmp(argv[i], "--reps") == 0) target = &reps;
    if (!target || i + 1 >= argc || !ParseCount(argv[i + 1], *target)) {
      std::fprintf(stderr, "usage: bitset_bench [--universe N] [--reps N]\n");
      return 2;
    }
  }
  const auto rows = zor::bench::CompareBitsets(universe, reps);
  std::fputs(zor::bench::BitsetTable(rows).c_str(), stdout);
  for (const auto& r : rows) {
    if (!r.Agree) {
      std::fprintf(stderr, "bitset_bench: results differ: %s at %.0f%%\n", r.Operation.c_str(),
                   r.Density * 100);
      return 1;
    }
  }
  return 0;
}
