/*
 * Measures opening time and peak memory by running the search program again as a child. RunSession
 * starts it with "--session"; in the child, SessionChildMain loads the saved classes, runs the
 * session of one side and prints a single line, which RunSession parses. Both sessions start the
 * clock before they open anything and then run each class once on zor0. The printf format in
 * SessionChildMain and the sscanf format in RunSession must change together.
 */
#include "bench/harness_session.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "bench/harness_process.h"
#include "bench/harness_queries.h"
#include "bench/harness_stats.h"
#include "bench/sqlite_book.h"
#include "directory/current.h"
#include "directory/reference.h"
#include "engine/storage/temp_storage.h"

namespace zor::bench {

namespace {

// Our side: the temporary container, the books and the reference base.
int64_t OurSession(const std::string& sampleDir, const std::vector<TSearchClass>& classes,
                   double& firstUs) {
  // Started before the classes are registered and the container is opened, so the first-answer
  // time includes that setup.
  const auto start = TClock::now();
  RegisterDirectoryClasses();
  orb::OpenTempContainer("");
  // Declared before the books and the reference base, so it is destroyed after them: the container
  // closes last, also when opening a book or running a query throws.
  struct TClose {
    ~TClose() {
      SetCurrentContext(nullptr);
      orb::CloseTempContainer();
    }
  } close;
  const std::string data = sampleDir + "/DATA/";
  orb::OrbPtr<TvntContext> books[3] = {orb::OrbNew<TvntContext>(data + "zor0", 0),
                                       orb::OrbNew<TvntContext>(data + "zor1", 0),
                                       orb::OrbNew<TvntContext>(data + "zor2", 0)};
  orb::OrbPtr<TphContext> reference = orb::OrbNew<TphContext>(data + "info", 0);
  SetCurrentContext(books[0].get());
  int64_t found = 0;
  for (size_t i = 0; i < classes.size(); ++i) {
    found += static_cast<int64_t>(OurFirmRecords(*books[0], classes[i].Query).size());
    // Set after the first class only, so the figure covers opening plus one query; the later
    // classes count towards records and peak memory.
    if (i == 0) firstUs = MicrosSince(start);
  }
  // Clears the current context while the book it points to still exists; the guard above runs only
  // after the books are released.
  SetCurrentContext(nullptr);
  return found;
}

int64_t SqliteSession(const std::string& sqliteDir, const std::vector<TSearchClass>& classes,
                      double& firstUs) {
  const auto start = TClock::now();
  TSqliteBook zor0(sqliteDir + "/zor0.sqlite");
  // zor1, zor2 and info get no query here. They are opened so that time and memory cover the same
  // set of data as on our side.
  TSqliteBook zor1(sqliteDir + "/zor1.sqlite");
  TSqliteBook zor2(sqliteDir + "/zor2.sqlite");
  TSqliteReference info(sqliteDir + "/info.sqlite");
  int64_t found = 0;
  for (size_t i = 0; i < classes.size(); ++i) {
    found += static_cast<int64_t>(zor0.FirmRecords(classes[i].Query).size());
    if (i == 0) firstUs = MicrosSince(start);
  }
  return found;
}

// VmHWM of /proc/self/status in KiB; -1 when unknown.
int64_t PeakResidentKb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  // Stays -1 when no line matches, and RunSession then rejects the run.
  long long kb = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
  std::fclose(status);
  return kb;
}

}  // namespace

int SessionChildMain(TSide side, const std::string& sampleDir, const std::string& sqliteDir,
                     const std::string& classesFile) {
  try {
    const std::vector<TSearchClass> classes = LoadClasses(classesFile);
    // Without a class there would be no first answer, and firstUs would be printed as a plausible
    // 0.
    if (classes.empty()) throw std::runtime_error("no query classes in " + classesFile);
    double firstUs = 0;
    const int64_t found = side == TSide::kOurs ? OurSession(sampleDir, classes, firstUs)
                                               : SqliteSession(sqliteDir, classes, firstUs);
    // The session has already closed its data at this point, but VmHWM is a high-water mark and
    // does not fall when memory is released.
    std::printf("first_us=%.1f found=%lld peak_kb=%lld\n", firstUs, static_cast<long long>(found),
                static_cast<long long>(PeakResidentKb()));
    // A failed flush returns 1, so that lost output is not reported as a finished session.
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search_bench session: %s\n", e.what());
    return 1;
  }
}

TSessionRun RunSession(const std::string& self, TSide side, const TBenchData& data,
                       const std::string& classesFile) {
  TSessionRun run;
  const TProcessResult child =
      RunProcess({self, "--session", side == TSide::kOurs ? "ours" : "sqlite", data.Sample.string(),
                  data.Sqlite.string(), classesFile},
                 true);
  double first = 0;
  long long found = 0;
  long long peak = 0;
  // Exit status, all three fields and a positive peak are required; otherwise the default result
  // with Ok false goes back.
  if (child.Status != 0 ||
      std::sscanf(child.Out.c_str(), "first_us=%lf found=%lld peak_kb=%lld", &first, &found,
                  &peak) != 3 ||
      peak <= 0)
    return run;
  run.Ok = true;
  run.FirstAnswerUs = first;
  run.Found = found;
  run.MaxRssKb = peak;
  return run;
}

}  // namespace zor::bench
