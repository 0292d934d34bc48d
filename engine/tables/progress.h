// The progress callback of long engine operations.
#pragma once

#include <cstdint>

namespace orb {

// (caller's argument, percent 0 .. 100) -> true to cancel.
using TProgressFn = bool (*)(void* argument, int32_t percent);

// Calls the callback when there is one; a missing callback never cancels.
inline bool ReportProgress(TProgressFn progress, void* argument, int32_t percent) {
  return progress != nullptr && progress(argument, percent);
}

// round(done / total * 99) for 0 <= done <= total, halves to even, in exact
// integer arithmetic; 0 when there is nothing to do.
inline int32_t Percent99(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  const int64_t numerator = done * 99;
  int64_t q = numerator / total;
  const int64_t twice = (numerator % total) * 2;
  if (twice > total || (twice == total && (q & 1))) ++q;
  return static_cast<int32_t>(q);
}

}  // namespace orb
