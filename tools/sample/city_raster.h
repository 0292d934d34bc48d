// A coarse occupancy grid over the city's square: which cells lie near a
// street or the river and which are taken by an area. The generator places
// blocks, parks and ponds only where the grid says the ground is free.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/sample/city.h"

namespace zor::sample {

struct TVec {
  double x = 0;
  double y = 0;
};

inline TVec operator+(TVec a, TVec b) {
  return {a.x + b.x, a.y + b.y};
}
inline TVec operator-(TVec a, TVec b) {
  return {a.x - b.x, a.y - b.y};
}
inline TVec operator*(TVec a, double k) {
  return {a.x * k, a.y * k};
}
double Length(TVec a);
// Distance from p to the segment a-b.
double SegmentDistance(TVec p, TVec a, TVec b);

class TRaster {
 public:
  static constexpr int32_t kCells = 4096;
  static constexpr double kCell = static_cast<double>(kCitySize) / kCells;  // 8 m
  // The slack added to a marking radius so that a polygon whose tested cells
  // are free keeps the radius itself from the marked line.
  static constexpr double kSlack = 8.0;

  enum : uint8_t {
    kStreet = 1,  // near a street
    kAlley = 2,   // near an alley of a park
    kRiver = 4,   // near the river
    kTaken = 8,   // under a block, industrial area or pond
    kGreen = 16,  // under a park or forest
  };

  TRaster();

  // Marks the cells whose centres lie within radius + kSlack of the segment.
  void MarkSegment(TVec a, TVec b, double radius, uint8_t bit);
  void MarkPolygon(const std::vector<TVec>& polygon, uint8_t bit);
  // No cell inside the polygon or under its outline has a bit of mask; a
  // polygon reaching outside the square is never free.
  bool Free(const std::vector<TVec>& polygon, uint8_t mask) const;
  uint8_t At(TVec p) const;

 private:
  // Calls visit(row, first, last) for the cell centres inside the polygon.
  template <typename F>
  void Scan(const std::vector<TVec>& polygon, F visit) const;

  std::vector<uint8_t> FBits;
};

}  // namespace zor::sample
