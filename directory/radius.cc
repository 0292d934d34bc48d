#include "directory/radius.h"

#include <algorithm>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"

namespace zor {

TBitIDRef PointsInRadius(orb::TIntCasheV01& cache, int32_t x, int32_t y, int32_t r, int32_t tag) {
  orb::OrbGuard guard;
  TBitIDRef set = orb::NewBitID(tag);
  int32_t r2;
  if (__builtin_mul_overflow(r, r, &r2)) return set;  // every distance test would overflow
  // Entry 0 belongs to no record: records are 1 .. EntryCount() - 1.
  const int32_t last = std::min(cache.EntryCount() - 1, orb::kRecordMask);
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
  // Entries are read a window at a time; a window that cannot be read is read
  // entry by entry, leaving out only the unreadable entries.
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
      if (point == 0) continue;
      const auto px = static_cast<int32_t>(point & 0xFFFF);
      const auto py = static_cast<int32_t>(point >> 16);
      if (px < minX || px > maxX || py < minY || py > maxY) continue;
      int32_t dx, dy, dx2, dy2, sum;
      if (__builtin_sub_overflow(x, px, &dx) || __builtin_sub_overflow(y, py, &dy) ||
          __builtin_mul_overflow(dx, dx, &dx2) || __builtin_mul_overflow(dy, dy, &dy2) ||
          __builtin_add_overflow(dx2, dy2, &sum))
        continue;
      if (sum <= r2) {
        found.push_back(rec);
        if (found.size() == 1024) flush();
      }
    }
  }
  flush();
  return set;
}

}  // namespace zor
