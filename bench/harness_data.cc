/*
 * Prepares the benchmark's data under one root folder and times two builds over the same sources.
 * PrepareData runs the external generator when the sample is incomplete or a rebuild is asked for.
 * It then either takes the build times from a stamp beside existing SQLite databases or builds all
 * of them again and times both compilers. The stamp is written last, after every build succeeded,
 * so a readable stamp stands for a finished run. PrepareData does not take TRootLock itself: a
 * caller that wants to keep other runs out holds one on the same root around the call.
 */
#include "bench/harness_data.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "bench/harness_process.h"
#include "bench/sqlite_book.h"
#include "tools/source/book_build.h"

namespace zor::bench {

namespace fs = std::filesystem;

namespace {

// A longer stamp file reads as empty text, which ReadStamp refuses, so the builds are timed again.
constexpr size_t kMaxStamp = 4096;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decides the schema on both sides: "info" is built as a reference base, the other names as books.
bool IsReference(const std::string& name) {
  return name == "info";
}

// Looks only at whether folders and files exist, not at their contents. The error_code overloads
// turn a file system error into "not complete" instead of an exception.
bool SampleComplete(const TBenchData& data) {
  std::error_code error;
  for (const char* name : kDataNames) {
    if (!fs::is_directory(data.Sample / "source" / name, error)) return false;
    for (const char* ext : {".db1", ".db2", ".db3"}) {
      fs::path file = data.OurBase(name);
      // Appends to the file name without adding a folder level: DATA/zor0 becomes DATA/zor0.db1.
      file += ext;
      if (!fs::is_regular_file(file, error)) return false;
    }
  }
  return true;
}

// A database that was only partly written passes this check too, which is why PrepareData also
// wants a valid stamp.
bool SqliteComplete(const TBenchData& data) {
  std::error_code error;
  for (const char* name : kDataNames)
    if (!fs::is_regular_file(data.SqlitePath(name), error)) return false;
  return true;
}

// Gives empty text for a missing file as well as for one over the limit. Asking for one byte more
// than the limit tells a file of exactly 4096 bytes, which is kept, from a longer one.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text(kMaxStamp + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return text.size() > kMaxStamp ? std::string() : text;
}

void MakeSample(const TDataRequest& request, const TBenchData& data) {
  std::error_code error;
  if (!fs::is_regular_file(request.SampleTool, error))
    throw std::runtime_error("zor-sample not found at " + request.SampleTool.string() +
                             " (build the zor-sample target)");
  std::fprintf(stderr,
               "search_bench: making the sample city of %lld firms in %s with zor-sample "
               "(about a minute for 300,000 firms in a Release build), then the SQLite "
               "databases and the build times (a few minutes)\n",
               static_cast<long long>(request.Firms), data.Sample.string().c_str());
  const TProcessResult run =
      RunProcess({request.SampleTool.string(), data.Sample.string(), "--firms",
                  std::to_string(request.Firms), "--seed", std::to_string(request.Seed)},
                 false);
  // RunProcess gives -1 when the tool did not start and 128 plus the signal when it was killed, so
  // this one test covers those cases too.
  if (run.Status != 0)
    throw std::runtime_error("zor-sample failed (exit status " + std::to_string(run.Status) + ")");
}

// Builds every SQLite database from the sources and times it.
void BuildSqlite(TBenchData& data) {
  // The total starts at -1 for "not measured" and must be zeroed before seconds are added.
  data.Times.SqliteAll = 0;
  for (const char* name : kDataNames) {
    const fs::path source = data.Sample / "source" / name;
    std::fprintf(stderr, "search_bench: SQLite database %s ...", name);
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    if (IsReference(name))
      BuildSqliteReference(source.string(), data.SqlitePath(name).string());
    else
      BuildSqliteBook(source.string(), data.SqlitePath(name).string());
    const double seconds = SecondsSince(start);
    std::fprintf(stderr, " %.1f s\n", seconds);
    // The first book is kept on its own and also counts in the total: builds of 2, 1, 1.5 and 0.5
    // seconds give 2 for zor0 and 5 for all.
    if (std::string_view(name) == "zor0") data.Times.SqliteZor0 = seconds;
    data.Times.SqliteAll += seconds;
  }
}

// Times our book compiler on the same sources, into a scratch folder.
void TimeOurBuilds(const fs::path& root, TBenchData& data) {
  const fs::path scratch = root / ("build-scratch-" + std::to_string(data.Firms));
  std::error_code error;
  // Clears what a killed run may have left, since its destructor never ran.
  fs::remove_all(scratch, error);
  fs::create_directories(scratch);
  // Removes the scratch folder on the way out, also when a build throws. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  struct TRemove {
    fs::path Path;
    ~TRemove() {
      std::error_code e;
      fs::remove_all(Path, e);
    }
  } remove{scratch};
  data.Times.OursAll = 0;
  for (const char* name : kDataNames) {
    source::TBuildRequest build;
    build.Kind = IsReference(name) ? source::TSchemaKind::kReference : source::TSchemaKind::kBook;
    build.Source = data.Sample / "source" / name;
    build.OutBase = (scratch / name).string();
    std::fprintf(stderr, "search_bench: our book compiler, %s ...", name);
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    const source::TBuildReport report = source::BuildFromSource(build);
    const double seconds = SecondsSince(start);
    std::fprintf(stderr, " %.1f s\n", seconds);
    // A source with problems ends the whole preparation, so the time of a failed build never
    // reaches the stamp.
    if (!report.Errors.Empty())
      throw std::runtime_error(
          "the source " + build.Source.string() + " has " + std::to_string(report.Errors.Count()) +
          " problems, the first: " +
          (report.Errors.Messages().empty() ? std::string("?") : report.Errors.Messages()[0]));
    if (std::string_view(name) == "zor0") data.Times.OursZor0 = seconds;
    data.Times.OursAll += seconds;
  }
}

// The number must fill the whole text: "1.5" passes, "1.5x" and an empty text do not. from_chars
// ignores the locale.
bool ParseDouble(std::string_view text, double& value) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

TRootLock::TRootLock(const fs::path& root) {
  fs::create_directories(root);
  const fs::path path = root / "bench.lock";
  // With O_CLOEXEC the programs started later do not inherit the descriptor; an inherited copy
  // would keep the lock held after this process closed its own.
  FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (FFd < 0) throw std::runtime_error("cannot open " + path.string());
  // Fails at once instead of waiting for the other run. The descriptor is closed by hand because
  // the destructor does not run for an object whose constructor throws.
  if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(FFd);
    FFd = -1;
    throw std::runtime_error("another search_bench run is using " + root.string());
  }
}

// Closing the descriptor releases the lock; the lock file itself stays in the folder.
TRootLock::~TRootLock() {
  if (FFd >= 0) ::close(FFd);
}

// Times keep three decimals, so a reused 12.3456 comes back as 12.346. Measured must hold no line
// break, or ReadStamp would take the rest for further keys.
std::string StampText(const TBenchData& data) {
  char text[512];
  std::snprintf(text, sizeof text,
                "seed %llu\nfirms %lld\nours_zor0 %.3f\nsqlite_zor0 %.3f\nours_all %.3f\n"
                "sqlite_all %.3f\n",
                static_cast<unsigned long long>(data.Seed), static_cast<long long>(data.Firms),
                data.Times.OursZor0, data.Times.SqliteZor0, data.Times.OursAll,
                data.Times.SqliteAll);
  // The last line: free text up to the line end.
  return text + ("measured " + data.Times.Measured + "\n");
}

// Keys may come in any order. Values are gathered in a local copy, so the caller's times stay
// untouched when the answer is false.
bool ReadStamp(const std::string& text, uint64_t seed, int64_t firms, TBuildTimes& times) {
  std::istringstream in(text);
  std::string key, value;
  bool seedOk = false, firmsOk = false;
  TBuildTimes read;
  int found = 0;
  while (in >> key) {
    if (key == "measured") {
      // Takes the rest of the line, blanks included; the single blank after the key is then
      // dropped.
      std::getline(in, read.Measured);
      if (!read.Measured.empty() && read.Measured[0] == ' ') read.Measured.erase(0, 1);
      continue;
    }
    if (!(in >> value)) return false;
    double number = 0;
    if (!ParseDouble(value, number)) return false;
    if (key == "seed") {
      // Compared as text because a double cannot hold every 64-bit number: 9007199254740993 would
      // turn into 9007199254740992.
      seedOk = value == std::to_string(seed);
    } else if (key == "firms") {
      firmsOk = value == std::to_string(firms);
    } else {
      double* slot = key == "ours_zor0"     ? &read.OursZor0
                     : key == "sqlite_zor0" ? &read.SqliteZor0
                     : key == "ours_all"    ? &read.OursAll
                     : key == "sqlite_all"  ? &read.SqliteAll
                                            : nullptr;
      // Refuses unknown keys and also negative times, so the -1 of an unmeasured build is not
      // reused as a result.
      if (!slot || number < 0) return false;
      *slot = number;
      ++found;
    }
  }
  // All four times are required, while a stamp without the "measured" line is still accepted.
  if (!seedOk || !firmsOk || found != 4) return false;
  times = read;
  return true;
}

TBenchData PrepareData(const TDataRequest& request) {
  TBenchData data;
  data.Seed = request.Seed;
  data.Firms = request.Firms;
  data.Sample = request.Root / ("sample-" + std::to_string(request.Firms));
  data.Sqlite = request.Root / ("sqlite-" + std::to_string(request.Firms));
  fs::create_directories(request.Root);
  const fs::path stamp = data.Sqlite / "stamp.txt";

  bool made = false;
  if (request.Rebuild || !SampleComplete(data)) {
    MakeSample(request, data);
    if (!SampleComplete(data))
      throw std::runtime_error("zor-sample left no complete sample in " + data.Sample.string());
    made = true;
  }
  // A sample made just now rules out reuse, because any databases found here come from the earlier
  // sources.
  if (!made && SqliteComplete(data) &&
      ReadStamp(ReadSmallFile(stamp), request.Seed, request.Firms, data.Times))
    return data;

  std::error_code error;
  fs::remove(stamp, error);  // a build cut short leaves no stamp behind
  fs::create_directories(data.Sqlite);
  // After a new sample this notice is left out, since MakeSample has already announced these
  // steps.
  if (!made)
    std::fprintf(stderr,
                 "search_bench: building the SQLite databases of %s and timing both "
                 "builds (a few minutes for 300,000 firms)\n",
                 data.Sample.string().c_str());
  BuildSqlite(data);
  TimeOurBuilds(request.Root, data);
  data.Times.Measured = request.Now;
  {
    std::ofstream out(stamp, std::ios::binary | std::ios::trunc);
    out << StampText(data);
    // Closing first flushes the buffer, so the test below also catches a write that fails only at
    // that point.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + stamp.string());
  }
  return data;
}

}  // namespace zor::bench
