#include "directory/radius.h"

#include <algorithm>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"

namespace zor {

namespace {

// Calls visit(rec, point) for every record 1 .. the cache's last entry with a
// non-zero point. Entries are read a window at a time; a window that cannot
// be read is read entry by entry, leaving out only the unreadable entries.
template <typename TVisit>
void ForEachPoint(orb::TIntCasheV01& cache, TVisit&& visit) {
  // Entry 0 belongs to no record: records are 1 .. EntryCount() - 1.
  const int32_t last = std::min(cache.EntryCount() - 1, orb::kRecordMask);
  constexpr int32_t kWindow = 2048;
  int32_t window[kWindow];
  for (int32_t start = 1; start <= last; start += kWindow) {
    const int32_t count = std::min(kWindow, last - start + 1);
    bool windowRead = true;
    try {
      cache.CachedValues(start, count, window);
    } catch (const orb::EOrbError&) {
      windowRead = false;
    }
    for (int32_t i = 0; i < count; ++i) {
      const int32_t rec = start + i;
      uint32_t point;
      if (windowRead) {
        point = static_cast<uint32_t>(window[i]);
      } else {
        try {
          point = static_cast<uint32_t>(cache.CachedValue(rec));
        } catch (const orb::EOrbError&) {
          continue;  // an unreadable entry is left out
        }
      }
      if (point != 0) visit(rec, point);
    }
  }
}

// A circle of radius r around (x, y). A point outside the square around it
// is outside it (its distance test either fails or overflows), so the square
// rejects most points by comparisons; the distance test is in signed 32-bit
// arithmetic, and an overflowing computation fails it.
struct TCircle {
  int32_t X = 0, Y = 0, R2 = 0;
  int64_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;

  // False when r * r overflows: every distance test would.
  bool Set(int32_t x, int32_t y, int32_t r) {
    if (__builtin_mul_overflow(r, r, &R2)) return false;
    X = x;
    Y = y;
    const int64_t reach = r < 0 ? -static_cast<int64_t>(r) : r;
    MinX = x - reach;
    MaxX = x + reach;
    MinY = y - reach;
    MaxY = y + reach;
    return true;
  }
  bool Holds(int32_t px, int32_t py) const {
    if (px < MinX || px > MaxX || py < MinY || py > MaxY) return false;
    int32_t dx, dy, dx2, dy2, sum;
    if (__builtin_sub_overflow(X, px, &dx) || __builtin_sub_overflow(Y, py, &dy) ||
        __builtin_mul_overflow(dx, dx, &dx2) || __builtin_mul_overflow(dy, dy, &dy2) ||
        __builtin_add_overflow(dx2, dy2, &sum))
      return false;
    return sum <= R2;
  }
};

}  // namespace

TBitIDRef PointsInRadius(orb::TIntCasheV01& cache, int32_t x, int32_t y, int32_t r, int32_t tag) {
  orb::OrbGuard guard;
  TBitIDRef set = orb::NewBitID(tag);
  TCircle circle;
  if (!circle.Set(x, y, r)) return set;
  std::vector<int32_t> found;
  auto flush = [&] {
    static_cast<orb::TBitArrayV01&>(orb::BitsOf(*set))
        .PutSorted(found.data(), static_cast<int32_t>(found.size()));
    found.clear();
  };
  ForEachPoint(cache, [&](int32_t rec, uint32_t point) {
    if (circle.Holds(static_cast<int32_t>(point & 0xFFFF), static_cast<int32_t>(point >> 16))) {
      found.push_back(rec);
      if (found.size() == 1024) flush();
    }
  });
  flush();
  return set;
}

TPointIndex::TPointIndex(orb::TIntCasheV01& cache) {
  orb::OrbGuard guard;
  ForEachPoint(cache, [this](int32_t rec, uint32_t point) {
    FPoints.push_back(
        {static_cast<int32_t>(point >> 16), static_cast<int32_t>(point & 0xFFFF), rec});
  });
  // Records come in ascending order, so a stable sort keeps them ascending
  // within a row.
  std::stable_sort(FPoints.begin(), FPoints.end(),
                   [](const TPoint& a, const TPoint& b) { return a.Y < b.Y; });
}

TBitIDRef TPointIndex::InRadius(int32_t x, int32_t y, int32_t r, int32_t tag) const {
  orb::OrbGuard guard;
  TBitIDRef set = orb::NewBitID(tag);
  TCircle circle;
  if (!circle.Set(x, y, r)) return set;
  // Only the rows of the circle's band are visited.
  auto from = std::lower_bound(FPoints.begin(), FPoints.end(), circle.MinY,
                               [](const TPoint& p, int64_t v) { return p.Y < v; });
  std::vector<int32_t> found;
  for (auto p = from; p != FPoints.end() && p->Y <= circle.MaxY; ++p)
    if (circle.Holds(p->X, p->Y)) found.push_back(p->Rec);
  std::sort(found.begin(), found.end());
  static_cast<orb::TBitArrayV01&>(orb::BitsOf(*set))
      .PutSorted(found.data(), static_cast<int32_t>(found.size()));
  return set;
}

}  // namespace zor
