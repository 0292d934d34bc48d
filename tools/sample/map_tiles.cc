/*
 * Paints a map level band by band and writes each tile as a GIF in its column's folder. WriteTiles
 * makes the column folders first, then the calling thread and its helpers take band numbers from
 * one atomic counter until none are left or one of them fails. The first exception is kept under a
 * lock and thrown again once the helpers have joined.
 */
#include "tools/sample/map_tiles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/sample/gif_writer.h"

namespace zor::sample {

std::string TileName(int32_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(index));
  return text;
}

void WriteTiles(const TMapScene& scene, const TTileGrid& grid, const TNearestColour& palette,
                const std::filesystem::path& folder, int32_t threads,
                const std::function<void(int32_t written)>& tileDone) {
  if (grid.Columns < 1 || grid.Rows < 1 || grid.TileWidth < 1 || grid.TileHeight < 1) {
    throw std::invalid_argument("a tile grid needs at least one tile of one pixel");
  }
  std::error_code error;
  for (int32_t column = 0; column < grid.Columns; ++column) {
    const std::filesystem::path sub = folder / TileName(column);
    std::filesystem::create_directories(sub, error);
    if (error) throw std::runtime_error(sub.string() + ": " + error.message());
  }
  // Work items: a row of tiles, at most kChunk tiles wide (a band of a wide
  // level would take too much memory on every thread).
  constexpr int32_t kChunk = 32;
  // Rounded up: 40 columns give (40 + 31) / 32 = 2 chunks, the second 8 tiles wide. Items run row
  // by row, so item 3 is then row 1 from column 32.
  const int32_t chunks = (grid.Columns + kChunk - 1) / kChunk;
  const int32_t items = grid.Rows * chunks;
  if (threads <= 0) {
    threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  }
  threads = std::min(threads, items);
  std::atomic<int32_t> nextItem{0};
  std::atomic<int32_t> written{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::exception_ptr failure;

  // One band: painted, converted, cut and written.
  auto paintItem = [&](int32_t item) {
    const int32_t row = item / chunks;
    const int32_t first = item % chunks * kChunk;
    const int32_t count = std::min(kChunk, grid.Columns - first);
    const QRect band(first * grid.TileWidth, row * grid.TileHeight, count * grid.TileWidth,
                     grid.TileHeight);
    const QImage indexed = palette.Convert(scene.Render(band));
    for (int32_t column = first; column < first + count && !failed; ++column) {
      const QImage tile = indexed.copy(
          QRect((column - first) * grid.TileWidth, 0, grid.TileWidth, grid.TileHeight));
      WriteGif(tile, folder / TileName(column) / (TileName(row) + ".gif"));
      ++written;
    }
  };
  auto work = [&](bool reporting) {
    try {
      for (int32_t item = nextItem++; item < items && !failed; item = nextItem++) {
        paintItem(item);
        // Helpers never report, so the callback needs no locking of its own.
        if (reporting && tileDone) tileDone(written);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  // Destroying a joinable std::thread ends the program, so if a helper cannot be started, those
  // already running are stopped and joined before the exception leaves.
  try {
    for (int32_t i = 1; i < threads; ++i) helpers.emplace_back(work, false);
  } catch (...) {
    failed = true;
    for (std::thread& helper : helpers) helper.join();
    throw;
  }
  work(true);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
  // Helpers may finish tiles after the calling thread's last report, so the full count is given
  // once more.
  if (tileDone) tileDone(written);
}

}  // namespace zor::sample
