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

}  // namespace orb
