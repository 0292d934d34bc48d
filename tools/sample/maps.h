// The maps of the sample city: map 1 (the city plan, tiled at several zoom
// levels from the city's geometry) and the further schemes, each in its
// folder under the data folder with its map.ini and pictures, and their
// records (dbMap, dbMapDescript) in every book.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/sample/city.h"

namespace zor::sample {

struct TMapOptions {
  int32_t Blocks = 32;  // tiles per side at level 1 of map 1 (a multiple of 8)
  std::function<void(int32_t percent)> Progress;  // may be empty
  int32_t Threads = 0;  // drawing threads; 0: the machine's count, at most 8
};

// The maps (dbMap record numbers, equal to their IDs). The map window shows
// its status hint and allows the addresses around a point on maps 1, 4 and
// 5, and the house list on map 1 only.
constexpr uint32_t kCityPlanMap = 1;     // metres of the city (OrbKoeff 1): TPt as it is
constexpr uint32_t kMetroSchemeMap = 2;  // scheme pixels
constexpr uint32_t kOblastMap = 3;       // 4 metres per unit
constexpr uint32_t kOkrugMap = 4;        // metres of the city, 8 per unit
constexpr uint32_t kCentreMap = 5;       // metres of the city (OrbKoeff 1)

// A dbMap record.
struct TMapRecord {
  uint32_t Id = 0;
  double ScaleX = 0;  // the search window's preview (small2.gif of map 1):
  double ScaleY = 0;  // preview x = x / ScaleX + OffsetX, y = -y / ScaleY + OffsetY
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  int32_t OrbKoeffX = 1;  // metres per map unit
  int32_t OrbKoeffY = 1;
  std::string Path;      // folder under the data folder
  std::string Descript;  // UTF-8
};

// A dbMapDescript record: a named place of a map other than the city plan.
struct TMapPlace {
  uint32_t Map = 0;
  std::string Name;  // UTF-8
  int32_t X = 0;     // map units
  int32_t Y = 0;
};

std::vector<TMapRecord> MapRecords(const TCity& city);
std::vector<TMapPlace> MapPlaces(const TCity& city);

// dbMap and dbMapDescript of a book (the same in every book).
void WriteMapTables(const TCity& city, const std::filesystem::path& bookDir);

// The map folders under dataDir (each replaced). Needs a QGuiApplication
// and a font with Cyrillic letters. Throws std::invalid_argument for bad
// options, std::runtime_error naming the file.
void DrawMaps(const TCity& city, const TMapOptions& options, const std::filesystem::path& dataDir);

}  // namespace zor::sample
