/*
 * Keeps a grid of cells with one byte each, whose bits are independent layers, and answers whether
 * a polygon is clear of chosen layers. MarkSegment and MarkPolygon set bits by rows, judging a
 * cell by its centre, and no method here clears them. Free reads them back through At along the
 * edges and through Scan, which MarkPolygon shares, over the interior.
 */
#include "tools/sample/city_raster.h"

#include <algorithm>
#include <cmath>

namespace zor::sample {

double Length(TVec a) {
  return std::sqrt(a.x * a.x + a.y * a.y);
}

// The projection is clamped to the segment's ends: for p = (5, 3), a = (0, 0), b = (4, 0) it is 20
// / 16, cut to 1, so the distance is measured to b. A zero-length segment counts as the point a.
double SegmentDistance(TVec p, TVec a, TVec b) {
  const TVec d = b - a;
  const double len2 = d.x * d.x + d.y * d.y;
  double k = 0;
  if (len2 > 0) k = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0, 1.0);
  return Length(p - (a + d * k));
}

TRaster::TRaster() : FBits(static_cast<size_t>(kCells) * kCells, 0) {}

// Sets the bit in cells whose centre is within radius + kSlack of the segment; bits already set
// stay.
void TRaster::MarkSegment(TVec a, TVec b, double radius, uint8_t bit) {
  const double r = radius + kSlack;
  const double r2 = r * r;
  const TVec d = b - a;
  const double len2 = d.x * d.x + d.y * d.y;
  const double len = std::sqrt(len2);
  const int32_t y0 =
      std::max(0, static_cast<int32_t>(std::floor((std::min(a.y, b.y) - r) / kCell)));
  const int32_t y1 =
      std::min(kCells - 1, static_cast<int32_t>(std::floor((std::max(a.y, b.y) + r) / kCell)));
  for (int32_t row = y0; row <= y1; ++row) {
    // The points of this row within r of the segment form one interval of x
    // (the union of the end disks and the band between them).
    const double y = (row + 0.5) * kCell;
    // Starts as an empty interval, so a row that meets neither a disk nor the band still has lo >
    // hi and is skipped.
    double lo = 1e18, hi = -1e18;
    for (const TVec c : {a, b}) {
      const double dy = y - c.y;
      if (dy * dy <= r2) {
        const double w = std::sqrt(r2 - dy * dy);
        lo = std::min(lo, c.x - w);
        hi = std::max(hi, c.x + w);
      }
    }
    // For a = (0, 0), b = (100, 0), r = 10 and y = 4 the disks give -9.17 to 109.17 and the band 0
    // to 100. Equal end points have no band, only the disk.
    if (len > 0) {
      // Band: |cross| <= r * len and 0 <= dot <= len2, both linear in x.
      double bl = -1e18, bh = 1e18;
      const auto clip = [&](double k, double m, double low, double high) {
        // low <= k * x + m <= high
        if (std::abs(k) < 1e-12) {
          // The condition doesn't depend on x here, so the row fails as a whole; these bounds stay
          // empty whatever the other clip adds.
          if (m < low || m > high) bl = 1e18, bh = -1e18;
          return;
        }
        double x0 = (low - m) / k, x1 = (high - m) / k;
        if (x0 > x1) std::swap(x0, x1);
        bl = std::max(bl, x0);
        bh = std::min(bh, x1);
      };
      // cross = d.x * (y - a.y) - d.y * (x - a.x); dot = d.x * (x - a.x) + d.y * (y - a.y)
      clip(-d.y, d.x * (y - a.y) + d.y * a.x, -r * len, r * len);
      clip(d.x, -d.x * a.x + d.y * (y - a.y), 0, len2);
      if (bl <= bh) {
        lo = std::min(lo, bl);
        hi = std::max(hi, bh);
      }
    }
    if (lo > hi) continue;
    // Cell c has its centre at c + 0.5 cells, so an interval from 2.2 to 4.4 cells covers cells 2
    // and 3. One that holds no centre gives c0 > c1 and marks nothing.
    const int32_t c0 = std::max(0, static_cast<int32_t>(std::ceil(lo / kCell - 0.5)));
    const int32_t c1 = std::min(kCells - 1, static_cast<int32_t>(std::floor(hi / kCell - 0.5)));
    uint8_t* line = &FBits[static_cast<size_t>(row) * kCells];
    for (int32_t c = c0; c <= c1; ++c) line[c] |= bit;
  }
}

// Calls visit with inclusive cell spans, clamped to the grid, using the even-odd rule: sorted
// crossings are taken in pairs, so doubly covered parts count as outside.
template <typename F>
void TRaster::Scan(const std::vector<TVec>& polygon, F visit) const {
  if (polygon.size() < 3) return;
  double minY = polygon[0].y, maxY = polygon[0].y;
  for (const TVec& p : polygon) {
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const int32_t r0 = std::max(0, static_cast<int32_t>(std::floor(minY / kCell - 0.5)));
  const int32_t r1 = std::min(kCells - 1, static_cast<int32_t>(std::ceil(maxY / kCell - 0.5)));
  std::vector<double> xs;
  for (int32_t row = r0; row <= r1; ++row) {
    const double y = (row + 0.5) * kCell;
    xs.clear();
    for (size_t i = 0; i < polygon.size(); ++i) {
      const TVec a = polygon[i], b = polygon[(i + 1) % polygon.size()];
      // Counting an end at exactly y as below makes a vertex shared by two rising edges cross
      // once, keeps the number of crossings even, and skips horizontal edges, which would divide
      // by zero.
      if ((a.y <= y) != (b.y <= y)) xs.push_back(a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      const int32_t c0 = std::max(0, static_cast<int32_t>(std::ceil(xs[i] / kCell - 0.5)));
      const int32_t c1 =
          std::min(kCells - 1, static_cast<int32_t>(std::floor(xs[i + 1] / kCell - 0.5)));
      if (c0 <= c1) visit(row, c0, c1);
    }
  }
}

void TRaster::MarkPolygon(const std::vector<TVec>& polygon, uint8_t bit) {
  Scan(polygon, [&](int32_t row, int32_t c0, int32_t c1) {
    for (int32_t c = c0; c <= c1; ++c) FBits[static_cast<size_t>(row) * kCells + c] |= bit;
  });
}

// Also demands that every vertex keep one cell away from the city's border.
bool TRaster::Free(const std::vector<TVec>& polygon, uint8_t mask) const {
  for (const TVec& p : polygon) {
    if (p.x < kCell || p.y < kCell || p.x > kCitySize - kCell || p.y > kCitySize - kCell)
      return false;
  }
  for (size_t i = 0; i < polygon.size(); ++i) {
    const TVec a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    // Edges are sampled less than 10 m apart (12 m gives points at 0 and 6 m), which catches
    // narrow polygons that contain no cell centre. The end point is left to the next edge.
    const int32_t steps = std::max(1, static_cast<int32_t>(Length(b - a) / 5.0));
    for (int32_t k = 0; k < steps; ++k) {
      if ((At(a + (b - a) * (static_cast<double>(k) / steps)) & mask) != 0) return false;
    }
  }
  bool free = true;
  Scan(polygon, [&](int32_t row, int32_t c0, int32_t c1) {
    // Scan has no early exit, so the remaining spans are passed over once a hit is found.
    if (!free) return;
    const uint8_t* line = &FBits[static_cast<size_t>(row) * kCells];
    for (int32_t c = c0; c <= c1; ++c) {
      if ((line[c] & mask) != 0) {
        free = false;
        return;
      }
    }
  });
  return free;
}

uint8_t TRaster::At(TVec p) const {
  // Rounding down before the cast keeps slightly negative coordinates negative; truncation would
  // put them in cell 0. Outside the grid every bit reads as set, so such points are never free for
  // a non-zero mask.
  const auto x = static_cast<int32_t>(std::floor(p.x / kCell));
  const auto y = static_cast<int32_t>(std::floor(p.y / kCell));
  if (x < 0 || y < 0 || x >= kCells || y >= kCells) return 0xFF;
  return FBits[static_cast<size_t>(y) * kCells + x];
}

}  // namespace zor::sample
