// The maps of the sample city: map 1 (the city plan, tiled at several zoom
// levels from the city's geometry) and the further schemes, each in its
// folder under the data folder with its map.ini and pictures, and their
// records (dbMap, dbMapDescript) in every book.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tools/sample/city.h"

namespace zor::sample {

struct TMapOptions {
  int32_t Blocks = 32;  // tiles per side at level 1 of map 1 (a multiple of 8)
  std::function<void(int32_t percent)> Progress;  // may be empty
};

// dbMap and dbMapDescript of a book (the same in every book).
void WriteMapTables(const TCity& city, const std::filesystem::path& bookDir);

// The map folders under dataDir. Throws std::runtime_error naming the file.
void DrawMaps(const TCity& city, const TMapOptions& options, const std::filesystem::path& dataDir);

}  // namespace zor::sample
