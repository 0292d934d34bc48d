// Fuzz target: the three files of a book in one input (framing in
// fuzz_util.h), opened read-only as a book; every table is read, the fixed
// queries run, their results ordered by every key, and every firm formatted.
// Any outcome but the engine error is a finding.
#include <cstddef>
#include <cstdint>

#include "directory/book_context.h"
#include "directory/current.h"
#include "engine/storage/orb_error.h"
#include "fuzz/book_work.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zor::fuzz::InitEngine();
  const int64_t before = zor::fuzz::TempBytesInUse();
  const std::string base = zor::fuzz::ScratchDir() + "/book";
  zor::fuzz::WriteThreeFiles(base, zor::fuzz::SplitThreeFiles(data, size));
  try {
    orb::OrbPtr<zor::TvntContext> book = orb::OrbNew<zor::TvntContext>(base, 0);
    zor::SetCurrentContext(book.get());
    struct TUnset {
      ~TUnset() { zor::SetCurrentContext(nullptr); }
    } unset;
    zor::fuzz::ReadEveryTable(*book);
    zor::fuzz::RunBookQueries(*book);
    zor::fuzz::FormatFirms(*book);
  } catch (const orb::EOrbError&) {
    // The engine's error is the expected answer to damaged files.
  }
  zor::fuzz::CheckTempReleased(before, "the book");
  return 0;
}
