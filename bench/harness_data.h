// The data of the search benchmark: a sample city made by zor-sample under
// ROOT/sample-N and, from its sources, the SQLite databases under
// ROOT/sqlite-N, with the measured build times kept in a stamp file so that
// later runs reuse everything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zor::bench {

// Build times in seconds; -1 when not measured.
struct TBuildTimes {
  double OursZor0 = -1;
  double SqliteZor0 = -1;
  double OursAll = -1;  // the three books and the reference base
  double SqliteAll = -1;
  std::string Measured;  // when and at which commit the builds were timed
};

struct TBenchData {
  std::filesystem::path Sample;  // ROOT/sample-N (DATA, source)
  std::filesystem::path Sqlite;  // ROOT/sqlite-N/{zor0,zor1,zor2,info}.sqlite
  uint64_t Seed = 1;
  int64_t Firms = 0;
  TBuildTimes Times;

  std::filesystem::path OurBase(const std::string& name) const { return Sample / "DATA" / name; }
  std::filesystem::path SqlitePath(const std::string& name) const {
    return Sqlite / (name + ".sqlite");
  }
};

struct TDataRequest {
  std::filesystem::path Root;
  int64_t Firms = 300000;
  uint64_t Seed = 1;
  bool Rebuild = false;
  std::filesystem::path SampleTool;  // the zor-sample executable
  std::string Now;                   // date and commit, kept with build times measured now
};

// The books, reference base and sources: "zor0", "zor1", "zor2", "info".
inline constexpr const char* kDataNames[] = {"zor0", "zor1", "zor2", "info"};

// Holds an exclusive lock on ROOT/bench.lock while it lives, so that two
// runs never build into the same folder at once. Throws std::runtime_error
// when another run holds it.
class TRootLock {
 public:
  explicit TRootLock(const std::filesystem::path& root);
  ~TRootLock();
  TRootLock(const TRootLock&) = delete;
  TRootLock& operator=(const TRootLock&) = delete;

 private:
  int FFd = -1;
};

// Makes what is missing (everything with Rebuild): the sample by running
// SampleTool, then the SQLite databases, timing our book compiler (into a
// scratch folder under Root, removed afterwards) and the SQLite build on the
// same sources. Progress goes to standard error. Throws std::runtime_error.
TBenchData PrepareData(const TDataRequest& request);

// The stamp file's text and its reading (for tests): false when the text is
// not a stamp of these seed and firms.
std::string StampText(const TBenchData& data);
bool ReadStamp(const std::string& text, uint64_t seed, int64_t firms, TBuildTimes& times);

}  // namespace zor::bench
