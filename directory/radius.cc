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

// The test of one point against the circle, in signed 32-bit arithmetic; an
// overflowing computation fails it.
bool InCircle(int32_t x, int32_t y, int32_t r2, int32_t px, int32_t py) {
  int32_t dx, dy, dx2, dy2, sum;
  if (__builtin_sub_overflow(x, px, &dx) || __builtin_sub_overflow(y, py, &dy) ||
      __builtin_mul_overflow(dx, dx, &dx2) || __builtin_mul_overflow(dy, dy, &dy2) ||
      __builtin_add_overflow(dx2, dy2, &sum))
    return false;
  return sum <= r2;
}

}  // namespace

TBitIDRef PointsInRadius(orb::TIntCasheV01& cache, int32_t x, int32_t y, int32_t r, int32_t tag) {
  orb::OrbGuard guard;
  TBitIDRef set = orb::NewBitID(tag);
  int32_t r2;
  if (__builtin_mul_overflow(r, r, &r2)) return set;  // every distance test would overflow
  std::vector<int32_t> found;
  auto flush = [&] {
    static_cast<orb::TBitArrayV01&>(orb::BitsOf(*set))
        .PutSorted(found.data(), static_cast<int32_t>(found.size()));
    found.clear();
  };
  // A point outside the square around the circle is outside it (its distance
  // test either fails or overflows): rejected by two comparisons.
  const int64_t reach = r < 0 ? -static_cast<int64_t>(r) : r;
  const int64_t minX = x - reach, maxX = x + reach, minY = y - reach, maxY = y + reach;
  ForEachPoint(cache, [&](int32_t rec, uint32_t point) {
    const auto px = static_cast<int32_t>(point & 0xFFFF);
    const auto py = static_cast<int32_t>(point >> 16);
    if (px < minX || px > maxX || py < minY || py > maxY) return;
    if (InCircle(x, y, r2, px, py)) {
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
  int32_t r2;
  if (__builtin_mul_overflow(r, r, &r2)) return set;
  const int64_t reach = r < 0 ? -static_cast<int64_t>(r) : r;
  const int64_t minX = x - reach, maxX = x + reach, minY = y - reach, maxY = y + reach;
  auto from = std::lower_bound(FPoints.begin(), FPoints.end(), minY,
                               [](const TPoint& p, int64_t v) { return p.Y < v; });
  std::vector<int32_t> found;
  for (auto p = from; p != FPoints.end() && p->Y <= maxY; ++p) {
    if (p->X < minX || p->X > maxX) continue;
    if (InCircle(x, y, r2, p->X, p->Y)) found.push_back(p->Rec);
  }
  std::sort(found.begin(), found.end());
  static_cast<orb::TBitArrayV01&>(orb::BitsOf(*set))
      .PutSorted(found.data(), static_cast<int32_t>(found.size()));
  return set;
}

}  // namespace zor
