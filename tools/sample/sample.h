// zor-sample: the whole sample data folder from a seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace zor::sample {

struct TSampleOptions {
  uint64_t Seed = 1;
  int64_t Firms = 20000;   // firm records of book 0
  int32_t MapBlocks = 32;  // tiles per side at level 1 of the city plan
  bool Quiet = false;      // no Progress calls
  // Stage and overall percent (0 .. 100); called from more than one thread,
  // never at the same time.
  std::function<void(std::string_view stage, int32_t percent)> Progress;  // may be empty
  // Polled during the run; true ends it with TSampleCancelled.
  std::function<bool()> Cancelled;  // may be empty
};

// Raised when Cancelled asked to stop.
class TSampleCancelled : public std::runtime_error {
 public:
  TSampleCancelled() : std::runtime_error("interrupted") {}
};

// Limits of the options (checked by GenerateSample).
constexpr int64_t kMinFirms = 100;
constexpr int64_t kMaxFirms = 1000000;

// Writes outDir/source/{zor0,zor1,zor2,info}, builds outDir/DATA (books,
// reference base, maps, Foto, ADVERT) and outDir/readme.doc. Everything is
// made in a temporary folder inside outDir and moved into place at the end,
// replacing what was there; a failed or cancelled run changes nothing there.
// The engine's temporary container is opened for the run when it is not
// open. Throws std::runtime_error (TSampleCancelled, orb::EOrbError).
void GenerateSample(const std::filesystem::path& outDir, const TSampleOptions& options);

// Only the sources (what GenerateSample writes into outDir/source), straight
// into sourceDir.
void WriteSampleSource(const std::filesystem::path& sourceDir, const TSampleOptions& options);

}  // namespace zor::sample
