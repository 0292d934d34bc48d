// Records whose packed map point, read through an integer cache, lies inside
// a circle.
#pragma once

#include <cstdint>

#include "directory/orb_base.h"

namespace zor {

// Every record 1 .. the cache's last entry whose point is non-zero and
// satisfies (x - px)² + (y - py)² <= r² in signed 32-bit arithmetic; a record
// whose computation overflows, or whose cache read fails, is left out. The
// set is tagged with `tag`.
TBitIDRef PointsInRadius(orb::TIntCasheV01& cache, int32_t x, int32_t y, int32_t r, int32_t tag);

}  // namespace zor
