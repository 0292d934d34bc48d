// Compiling a source folder into a book (or the reference base): the whole
// source is read and checked first; only a source without problems is
// written, through a writable context (mode 6) with every index of the
// schema built in bulk, under temporary names in the target folder that are
// put in place of OUTBASE.db1/.db2/.db3 at the end (book_commit.h). A failed
// or interrupted build leaves the previous files untouched and no temporary
// files behind; one killed while the files are put in place leaves a journal
// that the next build completes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tools/source/source_reader.h"

namespace zor::source {

// Raised when the progress callback asks to stop.
class TBuildCancelled : public std::runtime_error {
 public:
  TBuildCancelled() : std::runtime_error("interrupted") {}
};

struct TBuildRequest {
  TSchemaKind Kind = TSchemaKind::kBook;
  std::filesystem::path Source;
  std::string OutBase;  // path without extension
  // Overall progress (stage name, percent 0 .. 100); true cancels.
  std::function<bool(std::string_view stage, int32_t percent)> Progress;
  // Called when a stage is reached ("validated", "stored", "indexed",
  // "closed"); a test throws from it to interrupt the build there.
  std::function<void(std::string_view stage)> StageHook;
};

struct TBuildReport {
  TErrorList Errors;    // problems of the source: nothing was written
  int64_t Records = 0;  // records written
  // The replacement an interrupted build left was completed first.
  bool CompletedReplacement = false;
};

// Builds; problems of the source come back in the report. Failures of the
// folder, the files or the engine raise (std::runtime_error, orb::EOrbError,
// TBuildCancelled, and TReplacementIncomplete once the new files are
// complete but not all in place). The temporary container must be open.
TBuildReport BuildFromSource(const TBuildRequest& request);

// The temporary base the build writes before renaming (for tests).
std::string TemporaryBase(const std::string& outBase);

}  // namespace zor::source
