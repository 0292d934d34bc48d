// A search session in a fresh process, for the figures that need one: the
// time from opening the data (three books and the reference base) to the
// first answered query, and the peak resident memory of opening the data
// and running every query class once.
#pragma once

#include <cstdint>
#include <string>

#include "bench/harness_data.h"

namespace zor::bench {

enum class TSide { kOurs, kSqlite };

// The child's work, called by search_bench started with
// "--session ours|sqlite SAMPLE SQLITE CLASSES": prints
// "first_us=T found=N peak_kb=M" (N the records of all classes, M the peak
// resident memory of the process since it was started, VmHWM) and returns
// 0, or prints the error to standard error and returns 1. The child reads
// its own peak: the one the parent's wait reports also counts the memory of
// the parent, which the child shared until it started this program.
int SessionChildMain(TSide side, const std::string& sampleDir, const std::string& sqliteDir,
                     const std::string& classesFile);

struct TSessionRun {
  bool Ok = false;
  double FirstAnswerUs = 0;
  int64_t Found = 0;
  int64_t MaxRssKb = 0;
};

// Starts `self` as such a child and reads its figures.
TSessionRun RunSession(const std::string& self, TSide side, const TBenchData& data,
                       const std::string& classesFile);

}  // namespace zor::bench
