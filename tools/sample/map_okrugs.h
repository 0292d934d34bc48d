// The districts' regions for the okrug scheme, taken from the addresses so
// that the scheme agrees with the book: a cell of a grid over the city
// belongs to the district of its nearest address (to none when no address
// is near), and the borders between the regions are traced along the cells
// and smoothed.
#pragma once

#include <QPointF>
#include <cstdint>
#include <map>
#include <vector>

#include "tools/sample/city.h"

namespace zor::sample {

struct TDistrictRegions {
  static constexpr int32_t kCells = 1024;  // per side
  static constexpr double kCell = static_cast<double>(kCitySize) / kCells;

  struct TBorder {
    std::vector<QPointF> Line;  // metres, y up
    bool Okrug = false;         // between okrugs or at the city's edge
  };

  // Row 0 is the north; TStreet::Id of the district, 0 none.
  std::vector<uint32_t> Label;
  // Index of each district's okrug among the okrugs (type 2) in street order.
  std::map<uint32_t, int32_t> OkrugOf;
  std::vector<TBorder> Borders;
  // Middle of the cells of each district and each okrug (TStreet::Id), metres.
  std::map<uint32_t, QPointF> Centre;

  uint32_t At(int32_t column, int32_t row) const {
    return Label[static_cast<size_t>(row) * kCells + static_cast<size_t>(column)];
  }
};

TDistrictRegions DistrictRegions(const TCity& city);

}  // namespace zor::sample
