// zor-sample: the whole sample data folder from a seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace zor::sample {

struct TSampleOptions {
  uint64_t Seed = 1;
  int64_t Firms = 20000;   // firm records of book 0
  int32_t MapBlocks = 32;  // tiles per side at level 1 of the city plan
  bool Quiet = false;
  std::function<void(std::string_view stage, int32_t percent)> Progress;  // may be empty
};

// Writes outDir/source/{zor0,zor1,zor2,info}, builds outDir/DATA (books,
// reference base, maps, Foto, ADVERT) and outDir/readme.doc.
void GenerateSample(const std::filesystem::path& outDir, const TSampleOptions& options);

}  // namespace zor::sample
