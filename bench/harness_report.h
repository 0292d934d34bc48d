// The markdown report of a search benchmark run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/harness_data.h"

namespace zor::bench {

struct TClassRow {
  std::string Name;       // UTF-8
  int64_t OursFound = 0;  // distinct firm IDs
  int64_t SqliteFound = 0;
  int64_t OursRecords = 0;  // firm records, which the timed runs must find again
  int64_t SqliteRecords = 0;
  bool Agree = false;   // both sides found the same firm IDs
  std::string Problem;  // why they do not, or the error of a side
  double OursMedianUs = 0;
  double OursP90Us = 0;
  double SqliteMedianUs = 0;
  double SqliteP90Us = 0;
};

struct TSizeRow {
  std::string Name;  // "zor0", ...
  int64_t OursBytes = 0;
  int64_t SqliteBytes = 0;
};

struct TReport {
  std::string Machine;  // CPU model and cores
  std::string Date;     // UTC
  std::string Commit;   // "" when unknown
  int64_t Firms = 0;
  uint64_t Seed = 1;
  int32_t Reps = 0;
  std::vector<TClassRow> Rows;
  int32_t SessionRuns = 0;
  double OpenOursUs = -1;  // medians; -1: not measured
  double OpenSqliteUs = -1;
  int64_t RssOursKb = -1;
  int64_t RssSqliteKb = -1;
  std::string SessionProblem;  // a session that found other records than the checks
  TBuildTimes Times;
  std::vector<TSizeRow> Sizes;
  std::string BitsetTable;  // markdown, "" when not run
};

// The median of SQLite / ours over the timed classes; 0 for none.
double MedianRatio(const std::vector<TClassRow>& rows);

std::string ReportMarkdown(const TReport& report);

// "CPU model, N cores (M usable by this process)" from /proc/cpuinfo.
std::string MachineText();
// "2026-12-21 20:30 UTC".
std::string UtcDate();

}  // namespace zor::bench
