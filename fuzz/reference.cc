// Fuzz target: the three files of a reference base in one input (framing in
// fuzz_util.h), opened read-only; every table is read and the reference
// queries run. Any outcome but the engine error is a finding.
#include <cstddef>
#include <cstdint>

#include "directory/reference.h"
#include "engine/storage/orb_error.h"
#include "fuzz/book_work.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zor::fuzz::InitEngine();
  const int64_t before = zor::fuzz::TempBytesInUse();
  const std::string base = zor::fuzz::ScratchDir() + "/reference";
  zor::fuzz::WriteThreeFiles(base, zor::fuzz::SplitThreeFiles(data, size));
  try {
    orb::OrbPtr<zor::TphContext> reference = orb::OrbNew<zor::TphContext>(base, 0);
    zor::fuzz::ReadEveryTable(*reference);
    zor::fuzz::RunReferenceQueries(*reference);
  } catch (const orb::EOrbError&) {
    // The engine's error is the expected answer to damaged files.
  }
  zor::fuzz::CheckTempReleased(before, "the reference base");
  return 0;
}
