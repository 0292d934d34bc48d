/*
 * Divides the city square into cells, gives each cell the district of its nearest address, and
 * turns the boundaries between different labels into smooth lines in metres. DistrictRegions runs
 * the steps in order: okrug indexes, nearest addresses, labels, centres, borders. The tracer works
 * on the finished labels, where 0 means no district, and hands each chain back to be classified
 * and smoothed. Rows count down from the top edge while metric y grows upwards, so every
 * conversion between the two subtracts from kCitySize.
 */
#include "tools/sample/map_okrugs.h"

#include <algorithm>
#include <cmath>

namespace zor::sample {

namespace {

constexpr int32_t kN = TDistrictRegions::kCells;
constexpr double kReach = 1000;  // metres from the nearest address

// The points of line[first .. last] that keep it within tolerance (Douglas-Peucker).
void Simplify(const std::vector<QPointF>& line, size_t first, size_t last, double tolerance,
              std::vector<bool>& keep) {
  // Nothing lies between neighbouring points, which ends the recursion.
  if (last <= first + 1) return;
  const QPointF a = line[first];
  const QPointF d = line[last] - a;
  const double length = std::hypot(d.x(), d.y());
  double worst = -1;
  size_t at = first;
  for (size_t i = first + 1; i < last; ++i) {
    const QPointF p = line[i] - a;
    // Distance to the line through both ends, from the cross product. A closed line starts and
    // ends at the same point, so there the distance to that point is used instead.
    const double off =
        length > 0 ? std::abs(p.x() * d.y() - p.y() * d.x()) / length : std::hypot(p.x(), p.y());
    if (off > worst) {
      worst = off;
      at = i;
    }
  }
  // The ends are never marked here; the caller must have set keep for them.
  if (worst <= tolerance) return;
  keep[at] = true;
  Simplify(line, first, at, tolerance, keep);
  Simplify(line, at, last, tolerance, keep);
}

// The staircase of cell edges as a smooth line: simplified, then Chaikin's
// corner cutting three times; the ends of an open line stay, a closed line
// comes back to its first point.
std::vector<QPointF> Smoothed(std::vector<QPointF> line, bool closed) {
  if (line.size() >= 3) {
    // A closed line is simplified from its first point round to it again.
    if (closed) line.push_back(line.front());
    std::vector<bool> keep(line.size(), false);
    keep.front() = keep.back() = true;
    // A sideways jog of one cell strays less than 1.3 cells from the chord and is flattened, while
    // larger bends survive.
    Simplify(line, 0, line.size() - 1, 1.3 * TDistrictRegions::kCell, keep);
    std::vector<QPointF> kept;
    for (size_t i = 0; i < line.size(); ++i) {
      if (keep[i]) kept.push_back(line[i]);
    }
    // The repeated first point must go, because the corner cutting below joins the last point to
    // the first by itself.
    if (closed) kept.pop_back();
    // A loop that shrinks below three points encloses nothing, so it keeps its unsimplified
    // points. The loop around a single cell is such a case.
    if (kept.size() >= (closed ? 3u : 2u)) line = std::move(kept);
  }
  // Each round replaces a segment by its points at one and three quarters, which doubles the
  // number of points: 4 become 8, 16, then 32. A line of two points is already straight and is
  // left alone.
  for (int32_t round = 0; round < 3 && line.size() >= 3; ++round) {
    const size_t n = line.size();
    std::vector<QPointF> next;
    if (!closed) next.push_back(line.front());
    for (size_t i = 0; i < (closed ? n : n - 1); ++i) {
      const QPointF a = line[i];
      const QPointF b = line[(i + 1) % n];
      next.push_back(a * 0.75 + b * 0.25);
      next.push_back(a * 0.25 + b * 0.75);
    }
    if (!closed) next.push_back(line.back());
    line = std::move(next);
  }
  if (closed && !line.empty()) line.push_back(line.front());
  return line;
}

// The cell grid padded with a frame of label 0, and the edges between cells
// of different labels: vertical edges on vertex columns, horizontal ones on
// vertex rows.
class TBorderTracer {
 public:
  // Cell (0, 0) moves to (1, 1). The frame gives districts at the edge of the grid a neighbour
  // with label 0, so their borders are traced there as well.
  explicit TBorderTracer(const std::vector<uint32_t>& label) : FPadded(kSide * kSide, 0) {
    for (int32_t y = 0; y < kN; ++y) {
      for (int32_t x = 0; x < kN; ++x) {
        FPadded[Index(x + 1, y + 1)] = label[static_cast<size_t>(y) * kN + static_cast<size_t>(x)];
      }
    }
    FVisitedV.assign(FPadded.size(), false);
    FVisitedH.assign(FPadded.size(), false);
  }

  // Calls found(points in padded vertex units, first label, second label, closed)
  // for every chain of edges between two junctions (or every closed loop).
  template <typename F>
  void Trace(F found) {
    for (int32_t j = 0; j < kSide; ++j) {
      for (int32_t i = 0; i < kSide; ++i) {
        const int32_t degree = Degree(i, j);
        // Going round the four cells at a vertex the label cannot change exactly once, so what
        // remains are junctions of three or four edges. They must come first: a walk started in
        // the middle of a chain would take it for a loop.
        if (degree == 0 || degree == 2) continue;
        for (int32_t d = 0; d < 4; ++d) {
          // A chain is marked along its whole length, so the junction at its far end does not
          // report it again.
          if (Exists(i, j, d) && !Visited(i, j, d)) Walk(i, j, d, found);
        }
      }
    }
    // What is left are closed loops.
    for (int32_t j = 0; j < kSide; ++j) {
      for (int32_t i = 0; i < kSide; ++i) {
        for (int32_t d = 0; d < 4; ++d) {
          if (Exists(i, j, d) && !Visited(i, j, d)) Walk(i, j, d, found);
        }
      }
    }
  }

 private:
  static constexpr int32_t kSide = kN + 2;
  static size_t Index(int32_t i, int32_t j) {
    return static_cast<size_t>(j) * kSide + static_cast<size_t>(i);
  }
  uint32_t Cell(int32_t i, int32_t j) const {
    if (i < 0 || j < 0 || i >= kSide || j >= kSide) return 0;
    return FPadded[Index(i, j)];
  }
  // Edge from vertex (i, j): 0 up, 1 right, 2 down, 3 left.
  bool Exists(int32_t i, int32_t j, int32_t d) const {
    // Vertex (i, j) is the top left corner of cell (i, j); an edge exists where the two cells
    // beside it have different labels.
    switch (d) {
      case 0:
        return j > 0 && Cell(i - 1, j - 1) != Cell(i, j - 1);
      case 2:
        return j < kSide - 1 && Cell(i - 1, j) != Cell(i, j);
      case 1:
        return i < kSide - 1 && Cell(i, j - 1) != Cell(i, j);
      default:
        return i > 0 && Cell(i - 1, j - 1) != Cell(i - 1, j);
    }
  }
  // The two cells an edge separates.
  std::pair<uint32_t, uint32_t> Sides(int32_t i, int32_t j, int32_t d) const {
    switch (d) {
      case 0:
        return {Cell(i - 1, j - 1), Cell(i, j - 1)};
      case 2:
        return {Cell(i - 1, j), Cell(i, j)};
      case 1:
        return {Cell(i, j - 1), Cell(i, j)};
      default:
        return {Cell(i - 1, j - 1), Cell(i - 1, j)};
    }
  }
  // One flag per edge, whichever end it is seen from: up from (3, 5) and down from (3, 4) both use
  // FVisitedV at (3, 4). Call it only for an edge that Exists, since otherwise the index can leave
  // the grid.
  std::vector<bool>::reference Mark(int32_t i, int32_t j, int32_t d) {
    switch (d) {
      case 0:
        return FVisitedV[Index(i, j - 1)];
      case 2:
        return FVisitedV[Index(i, j)];
      case 1:
        return FVisitedH[Index(i, j)];
      default:
        return FVisitedH[Index(i - 1, j)];
    }
  }
  bool Visited(int32_t i, int32_t j, int32_t d) { return Mark(i, j, d); }
  int32_t Degree(int32_t i, int32_t j) const {
    int32_t degree = 0;
    for (int32_t d = 0; d < 4; ++d) degree += Exists(i, j, d) ? 1 : 0;
    return degree;
  }

  template <typename F>
  void Walk(int32_t i, int32_t j, int32_t d, F found) {
    static constexpr int32_t kDx[4] = {0, 1, 0, -1};
    static constexpr int32_t kDy[4] = {-1, 0, 1, 0};
    // A vertex of degree 2 has only two labels around it, so the pair at the first edge holds for
    // the whole chain.
    const auto [a, b] = Sides(i, j, d);
    const int32_t startI = i;
    const int32_t startJ = j;
    // A loop through degree-2 points only is closed; a chain from a
    // junction ends at one, maybe the same.
    const bool loop = Degree(i, j) == 2;
    std::vector<QPointF> points = {QPointF(i, j)};
    bool closed = false;
    while (true) {
      Mark(i, j, d) = true;
      const QPointF from(i, j);
      i += kDx[d];
      j += kDy[d];
      // Midpoints instead of corners already cut the staircase diagonally. Junctions are added as
      // exact vertices, so that the chains meeting there share a point.
      points.push_back((from + QPointF(i, j)) / 2);
      if (loop && i == startI && j == startJ) {
        closed = true;
        break;
      }
      if (Degree(i, j) != 2) {
        points.push_back(QPointF(i, j));
        break;
      }
      int32_t next = -1;
      for (int32_t e = 0; e < 4; ++e) {
        // (d + 2) % 4 is the way back; at a vertex of degree 2 exactly one other edge is left.
        if (e != (d + 2) % 4 && Exists(i, j, e)) next = e;
      }
      if (next < 0 || Visited(i, j, next)) {
        points.push_back(QPointF(i, j));
        break;
      }
      d = next;
    }
    // Drops the starting corner so that a loop consists of midpoints only; around a single cell
    // that leaves four.
    if (closed) points.erase(points.begin());
    found(points, a, b, closed);
  }

  std::vector<uint32_t> FPadded;
  std::vector<bool> FVisitedV;
  std::vector<bool> FVisitedH;
};

}  // namespace

TDistrictRegions DistrictRegions(const TCity& city) {
  TDistrictRegions regions;
  std::map<uint32_t, int32_t> okrugIndex;
  // Okrugs are numbered in a pass of their own because a district may stand before its okrug in
  // the list. The size before the insertion is the next free index, starting at 0.
  for (const TStreet& street : city.Streets) {
    if (street.Type == 2) {
      const auto index = static_cast<int32_t>(okrugIndex.size());
      okrugIndex.emplace(street.Id, index);
    }
  }
  for (const TStreet& street : city.Streets) {
    if (street.Type != 1) continue;
    const auto found = okrugIndex.find(street.Parent);
    regions.OkrugOf[street.Id] = found == okrugIndex.end() ? -1 : found->second;
  }

  // The nearest address of every cell: the addresses' own cells first, then
  // two sweeps each way hand each cell the nearest of its neighbours'
  // nearest (a vector distance transform, near enough to exact here).
  std::vector<const TAddress*> addresses;
  for (const TAddress& address : city.Addresses) {
    // Only districts known from the street list may become labels, since labels later serve as
    // indexes into sums and city.Streets.
    if (address.District == 0 || !regions.OkrugOf.count(address.District)) continue;
    if (address.At.x == 0 && address.At.y == 0) continue;
    addresses.push_back(&address);
  }
  const double cell = TDistrictRegions::kCell;
  // Squared distance from the cell's centre to the address; comparing squares gives the same order
  // without the root.
  auto distance = [&](int32_t column, int32_t row, const TAddress* address) {
    const double dx = address->At.x - (column + 0.5) * cell;
    const double dy = address->At.y - (kCitySize - (row + 0.5) * cell);
    return dx * dx + dy * dy;
  };
  std::vector<const TAddress*> nearest(static_cast<size_t>(kN) * kN, nullptr);
  std::vector<double> reach(nearest.size(), 0);  // squared distance to it
  auto offer = [&](int32_t column, int32_t row, const TAddress* candidate) {
    if (candidate == nullptr) return;
    const size_t i = static_cast<size_t>(row) * kN + static_cast<size_t>(column);
    const TAddress*& current = nearest[i];
    // Neighbours often offer the address a cell already holds, and this saves computing the
    // distance again.
    if (current == candidate) return;
    const double d = distance(column, row, candidate);
    // Ties go to the lower ID, so that the result does not depend on the order.
    if (current == nullptr || d < reach[i] || (d == reach[i] && candidate->Id < current->Id)) {
      current = candidate;
      reach[i] = d;
    }
  };
  for (const TAddress* address : addresses) {
    // Addresses outside the square are put into the nearest border cell, but distances still use
    // their true position.
    const int32_t column = std::clamp(static_cast<int32_t>(address->At.x / cell), 0, kN - 1);
    const int32_t row =
        std::clamp(static_cast<int32_t>((kCitySize - address->At.y) / cell), 0, kN - 1);
    offer(column, row, address);
  }
  // Outside the grid there is no address, and offer ignores null, so the sweeps need no special
  // case at the edges.
  auto at = [&](int32_t column, int32_t row) -> const TAddress* {
    if (column < 0 || row < 0 || column >= kN || row >= kN) return nullptr;
    return nearest[static_cast<size_t>(row) * kN + static_cast<size_t>(column)];
  };
  // Cells are updated in place, so one pass can carry an address across a whole row. The downward
  // half takes from the left and the row above, then runs back from the right; the upward half
  // mirrors it.
  for (int32_t sweep = 0; sweep < 2; ++sweep) {
    for (int32_t row = 0; row < kN; ++row) {
      for (int32_t column = 0; column < kN; ++column) {
        offer(column, row, at(column - 1, row));
        offer(column, row, at(column - 1, row - 1));
        offer(column, row, at(column, row - 1));
        offer(column, row, at(column + 1, row - 1));
      }
      for (int32_t column = kN - 1; column >= 0; --column) offer(column, row, at(column + 1, row));
    }
    for (int32_t row = kN - 1; row >= 0; --row) {
      for (int32_t column = kN - 1; column >= 0; --column) {
        offer(column, row, at(column + 1, row));
        offer(column, row, at(column + 1, row + 1));
        offer(column, row, at(column, row + 1));
        offer(column, row, at(column - 1, row + 1));
      }
      for (int32_t column = 0; column < kN; ++column) offer(column, row, at(column - 1, row));
    }
  }
  regions.Label.assign(static_cast<size_t>(kN) * kN, 0);
  // Sums of cell centres by TStreet::Id.
  std::vector<std::pair<QPointF, int64_t>> sums(city.Streets.size() + 1, {QPointF(), 0});
  for (int32_t row = 0; row < kN; ++row) {
    for (int32_t column = 0; column < kN; ++column) {
      const TAddress* address = at(column, row);
      // A cell whose nearest address is 900 metres away keeps its district (810000 against
      // 1000000); beyond 1000 metres it stays 0, as all cells do when no address passed the
      // filter.
      if (address == nullptr ||
          reach[static_cast<size_t>(row) * kN + static_cast<size_t>(column)] > kReach * kReach) {
        continue;
      }
      regions.Label[static_cast<size_t>(row) * kN + static_cast<size_t>(column)] =
          address->District;
      auto& sum = sums[address->District];
      sum.first += QPointF((column + 0.5) * cell, kCitySize - (row + 0.5) * cell);
      ++sum.second;
    }
  }
  std::map<uint32_t, std::pair<QPointF, int64_t>> okrugSums;
  for (uint32_t district = 1; district < sums.size(); ++district) {
    const auto& sum = sums[district];
    // A district without cells gets no centre, which also avoids dividing by zero.
    if (sum.second == 0) continue;
    regions.Centre[district] = sum.first / static_cast<double>(sum.second);
    const uint32_t okrug = city.Streets[district - 1].Parent;
    // Adding sums rather than centres weights each district by its area: one of 300 cells counts
    // three times as much as one of 100.
    okrugSums[okrug].first += sum.first;
    okrugSums[okrug].second += sum.second;
  }
  for (const auto& [okrug, sum] : okrugSums) {
    if (okrug != 0) regions.Centre[okrug] = sum.first / static_cast<double>(sum.second);
  }

  auto okrugOf = [&regions](uint32_t district) {
    const auto found = regions.OkrugOf.find(district);
    return found == regions.OkrugOf.end() ? -1 : found->second;
  };
  TBorderTracer tracer(regions.Label);
  tracer.Trace([&](const std::vector<QPointF>& points, uint32_t a, uint32_t b, bool closed) {
    TDistrictRegions::TBorder border;
    // The test for 0 is needed because okrugOf gives -1 both for no district and for a district
    // without an okrug. Two districts without an okrug therefore have a plain district border
    // between them.
    border.Okrug = a == 0 || b == 0 || okrugOf(a) != okrugOf(b);
    std::vector<QPointF> metres;
    metres.reserve(points.size());
    for (const QPointF& p : points) {
      // Takes off the frame: padded vertex (1, 1) is the top left corner of the city, metric (0,
      // kCitySize).
      metres.emplace_back((p.x() - 1) * TDistrictRegions::kCell,
                          kCitySize - (p.y() - 1) * TDistrictRegions::kCell);
    }
    border.Line = Smoothed(metres, closed);
    regions.Borders.push_back(std::move(border));
  });
  return regions;
}

}  // namespace zor::sample
