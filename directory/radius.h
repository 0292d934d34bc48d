// Records whose packed map point, read through an integer cache, lies inside
// a circle.
#pragma once

#include <cstdint>
#include <vector>

#include "directory/orb_base.h"

namespace zor {

// Every record 1 .. the cache's last entry whose point is non-zero and
// satisfies (x - px)² + (y - py)² <= r² in signed 32-bit arithmetic; a record
// whose computation overflows, or whose cache read fails, is left out. The
// set is tagged with `tag`.
TBitIDRef PointsInRadius(orb::TIntCasheV01& cache, int32_t x, int32_t y, int32_t r, int32_t tag);

// The non-zero points of a cache that no longer changes (a read-only book's),
// kept in memory ordered by y, so that a radius search visits only the band
// of rows the circle spans instead of every entry. InRadius gives exactly
// what PointsInRadius gives on the cache it was made from.
class TPointIndex {
 public:
  explicit TPointIndex(orb::TIntCasheV01& cache);
  TBitIDRef InRadius(int32_t x, int32_t y, int32_t r, int32_t tag) const;

 private:
  struct TPoint {
    int32_t Y;
    int32_t X;
    int32_t Rec;
  };
  std::vector<TPoint> FPoints;  // ascending by Y, then by record
};

}  // namespace zor
