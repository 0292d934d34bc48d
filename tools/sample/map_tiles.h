// Tiles of a map level: the level's scene painted a band of tiles at a
// time (a row, or up to 32 tiles of it; several bands at once on several
// threads), converted to the map's palette and written as GIF files
// folder/<column>/<row>.gif.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tools/sample/map_palette.h"
#include "tools/sample/map_scene.h"

namespace zor::sample {

// A tile index as the file and folder names hold it: upper-case hexadecimal
// of at least two digits (00, 0A, FF, 100).
std::string TileName(int32_t index);

struct TTileGrid {
  int32_t Columns = 1;
  int32_t Rows = 1;
  int32_t TileWidth = 256;
  int32_t TileHeight = 256;
};

// Writes columns x rows tiles of the scene (its top-left part when the grid
// is smaller) into folder, which is created. threads 0: the machine's
// count, at most 8. tileDone runs on the calling thread with the number of
// tiles written so far. Throws std::runtime_error naming the file.
void WriteTiles(const TMapScene& scene, const TTileGrid& grid, const TNearestColour& palette,
                const std::filesystem::path& folder, int32_t threads,
                const std::function<void(int32_t written)>& tileDone);

}  // namespace zor::sample
