// The geographic tables of one book source: dbRegion, dbStreet, dbAddress,
// dbAddressPos, dbAddressMore, dbPostcode and dbPostBox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/sample/city.h"

namespace zor::sample {

// What one book holds of the city. Streets lists the ordinary streets
// (type 0) of the book; every street an address of the book lies on must be
// among them. Districts, okrugs, metro stations, the root and all regions
// are always written; references to streets the book lacks are dropped.
struct TGeoSelection {
  std::vector<uint32_t> Addresses;  // TAddress::Id, ascending
  std::vector<uint32_t> Streets;    // TStreet::Id, ascending
};

// Writes the tables into bookDir (which exists). Throws std::runtime_error.
void WriteGeoTables(const TCity& city, const TGeoSelection& selection,
                    const std::filesystem::path& bookDir);

}  // namespace zor::sample
