// search_bench: our searches and the same searches in SQLite (FTS5) on the
// sample city, side by side in one run: equal results first, then latency,
// opening, memory, build time, file sizes and record-set algebra, as a
// markdown report on standard output and in a file.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bitset_compare.h"
#include "bench/harness_data.h"
#include "bench/harness_process.h"
#include "bench/harness_queries.h"
#include "bench/harness_report.h"
#include "bench/harness_session.h"
#include "bench/harness_stats.h"
#include "bench/search_classes.h"
#include "bench/sqlite_book.h"
#include "directory/current.h"
#include "engine/storage/temp_storage.h"

namespace {

namespace fs = std::filesystem;
using namespace zor::bench;

// The defaults and ranges named here are repeated in TOptions and ParseOptions, so a change to one
// needs the others.
constexpr char kUsage[] =
    "Usage: search_bench [--root DIR] [--firms N] [--reps N] [--sessions N]\n"
    "                    [--out FILE] [--rebuild]\n"
    "Runs the query classes on book zor0 of the sample city with our engine and\n"
    "with SQLite (FTS5), checks that both find the same firms, and prints a\n"
    "markdown report: latency per class, opening to the first answer, peak\n"
    "memory, build times, file sizes and record-set algebra against Roaring.\n"
    "\n"
    "  --root DIR     data folder (default build/release/data/bench): the sample\n"
    "                 in DIR/sample-N (made with zor-sample when missing) and the\n"
    "                 SQLite databases in DIR/sqlite-N\n"
    "  --firms N      firm records of zor0, 100 .. 1000000 (default 300000)\n"
    "  --reps N       timed repetitions per class and side (default 50)\n"
    "  --sessions N   fresh processes per side for opening and memory (default 15)\n"
    "  --out FILE     the report file (default bench/RESULTS.md); - for standard\n"
    "                 output only\n"
    "  --rebuild      make the sample and the SQLite databases again and time the\n"
    "                 builds again\n"
    "  -h, --help     this text\n"
    "\n"
    "Exit status: 0 done, 1 the sides disagree on a class, 2 bad options or data.\n";

struct TOptions {
  fs::path Root = "build/release/data/bench";
  int64_t Firms = 300000;
  int32_t Reps = 50;
  int32_t Sessions = 15;
  std::string Out = "bench/RESULTS.md";
  bool Rebuild = false;
  bool Help = false;
};

// The whole text must be a number within low .. high: "50x" fails because parsing stops before the
// end. An out-of-range number is still stored in value, so a caller must not use it after false.
template <typename T>
bool ParseNumber(std::string_view text, T low, T high, T& value) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() &&
         value >= low && value <= high;
}

// False with a message on standard error for bad options.
bool ParseOptions(int argc, char** argv, TOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it as an option. At the end of the list i stays where it is.
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string_view v;
    bool ok = true;
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after this, so a bad option later on the line is still an error.
      o.Help = true;
    } else if (arg == "--rebuild") {
      o.Rebuild = true;
    } else if (arg == "--root" && value(v) && !v.empty()) {
      o.Root = std::string(v);
    } else if (arg == "--out" && value(v) && !v.empty()) {
      o.Out = std::string(v);
    } else if (arg == "--firms") {
      ok = value(v) && ParseNumber<int64_t>(v, 100, 1000000, o.Firms);
    } else if (arg == "--reps") {
      ok = value(v) && ParseNumber<int32_t>(v, 1, 1000000, o.Reps);
    } else if (arg == "--sessions") {
      ok = value(v) && ParseNumber<int32_t>(v, 1, 1000, o.Sessions);
    } else {
      // Reached by unknown options and also by --root and --out with a missing or empty value,
      // because their conditions then fail and fall through to here.
      ok = false;
    }
    if (!ok) {
      // Once a value has been taken, argv[i] is that value and no longer the option before it.
      std::fprintf(stderr, "search_bench: bad option or value: %s\n%s", argv[i], kUsage);
      return false;
    }
  }
  return true;
}

// The engine's temporary container for the run.
class TEngine {
 public:
  TEngine() {
    zor::RegisterDirectoryClasses();
    orb::OpenTempContainer("");
  }
  // The context is cleared before the container closes, so it no longer refers to a book by then.
  ~TEngine() {
    zor::SetCurrentContext(nullptr);
    orb::CloseTempContainer();
  }
  // A copy would close the one container a second time in its destructor.
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;
};

// The text padded with blanks to `width` characters (UTF-8).
std::string Padded(const std::string& text, size_t width) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, two bytes but
  // one character. A printf width would count both bytes and shift the columns.
  size_t chars = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  return chars < width ? text + std::string(width - chars, ' ') : text;
}

// Keeps messages short when the lists are long: 7, 8, 9 with count 2 gives "7, 8, ...", and an
// empty list gives "none".
std::string FirstOf(const std::vector<int32_t>& values, size_t count) {
  std::string text;
  for (size_t i = 0; i < values.size() && i < count; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  if (values.size() > count) text += ", ...";
  return text.empty() ? "none" : text;
}

// The values of a that are not in b. set_difference requires both lists in ascending order; with
// other input the result means nothing.
std::vector<int32_t> Minus(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  std::vector<int32_t> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Both sides' firms of a class; a difference is described in row.Problem.
void CheckClass(zor::TvntContext& book, TSqliteBook& sqlite, const TSearchClass& c,
                TClassRow& row) {
  // Agree starts as false and is set only at the end, so every early return below leaves the class
  // marked as a mismatch with its reason in Problem.
  const std::vector<int32_t> ourRecords = OurFirmRecords(book, c.Query);
  const std::vector<int32_t> ourIds = OurFirmIds(book, ourRecords);
  // Read-only books keep lists and points from their second search on, so
  // the runs after the first take the paths that are timed: they must agree.
  for (int32_t again = 2; again <= 3; ++again) {
    const std::vector<int32_t> records = OurFirmRecords(book, c.Query);
    if (records != ourRecords) {
      row.Problem = "our run " + std::to_string(again) +
                    " found other firm records: " + std::to_string(records.size()) +
                    " instead of " + std::to_string(ourRecords.size());
      return;
    }
  }
  row.OursFound = static_cast<int64_t>(ourIds.size());
  std::vector<int32_t> sqlRecords, sqlIds;
  // Only the SQLite calls are guarded: their failure costs this one class, while an exception from
  // our engine ends the whole run in main.
  try {
    sqlRecords = sqlite.FirmRecords(c.Query);
    sqlIds = sqlite.FirmIds(sqlRecords);
  } catch (const std::exception& e) {
    // Run looks for the start of this message to decide whether the class can be timed, so the
    // wording must match there.
    row.Problem = std::string("SQLite side failed: ") + e.what();
    return;
  }
  row.SqliteFound = static_cast<int64_t>(sqlIds.size());
  // Firm IDs are compared before records, so the message tells whether other firms were found or
  // only other records of the same firms.
  if (ourIds != sqlIds) {
    row.Problem = "firm IDs differ: ours " + std::to_string(ourIds.size()) + ", SQLite " +
                  std::to_string(sqlIds.size()) +
                  "; only ours: " + FirstOf(Minus(ourIds, sqlIds), 10) +
                  "; only SQLite: " + FirstOf(Minus(sqlIds, ourIds), 10);
    return;
  }
  // Stored only once the IDs agree; TimeClass takes these counts as the expected ones, and
  // MeasureSessions adds up ours.
  row.OursRecords = static_cast<int64_t>(ourRecords.size());
  row.SqliteRecords = static_cast<int64_t>(sqlRecords.size());
  if (ourRecords != sqlRecords) {
    row.Problem = "same firm IDs but other firm records: ours " +
                  std::to_string(ourRecords.size()) + ", SQLite " +
                  std::to_string(sqlRecords.size()) +
                  "; only ours: " + FirstOf(Minus(ourRecords, sqlRecords), 10) +
                  "; only SQLite: " + FirstOf(Minus(sqlRecords, ourRecords), 10);
    return;
  }
  row.Agree = true;
  // Agree stays true here, so an empty class is noted in the report without changing the exit
  // status.
  if (ourIds.empty()) row.Problem = "both sides found nothing: the class measures little";
}

// Warm latency of both sides, interleaved (each side first every other time).
void TimeClass(zor::TvntContext& book, TSqliteBook& sqlite, const TSearchClass& c, int32_t reps,
               int64_t ourRecords, int64_t sqlRecords, TClassRow& row) {
  std::vector<double> ours, sql;
  // Reserved in advance, so that the vectors do not reallocate between timed runs.
  ours.reserve(static_cast<size_t>(reps));
  sql.reserve(static_cast<size_t>(reps));
  // Every timed answer is checked against the record counts of CheckClass.
  int32_t wrong = 0;
  // Each run gets its own copy of the query and an empty result, so nothing done to them carries
  // over to the next repetition.
  auto runOurs = [&] {
    zor::TQueryRec query = c.Query;  // copied outside the clock
    zor::TQueryResult result;
    const auto start = TClock::now();
    zor::RunQuery(book, result, query);
    // The elapsed time is computed as the argument, before push_back does its own work.
    ours.push_back(MicrosSince(start));
    if (result.Count != ourRecords) ++wrong;
  };  // the result is freed after the clock stops, as the records below
  auto runSql = [&] {
    const auto start = TClock::now();
    // Collecting the record numbers into the vector is part of the timed work; freeing them
    // happens when the lambda returns, after the clock has stopped.
    const std::vector<int32_t> records = sqlite.FirmRecords(c.Query);
    sql.push_back(MicrosSince(start));
    if (static_cast<int64_t>(records.size()) != sqlRecords) ++wrong;
  };
  for (int32_t rep = 0; rep < reps; ++rep) {
    // Even repetitions start with our side and odd ones with SQLite, so neither side always runs
    // on caches the other has just used.
    if (rep % 2 == 0) {
      runOurs();
      runSql();
    } else {
      runSql();
      runOurs();
    }
  }
  // Applies only while the class still agrees, so the more precise reason from CheckClass is not
  // overwritten.
  if (wrong > 0 && row.Agree) {
    row.Agree = false;
    row.Problem = std::to_string(wrong) + " timed answers had other record counts";
  }
  row.OursMedianUs = Median(ours);
  // With the default 50 repetitions this is the 45th smallest time.
  row.OursP90Us = Percentile(ours, 0.9);
  row.SqliteMedianUs = Median(sql);
  row.SqliteP90Us = Percentile(sql, 0.9);
}

// The error_code overload does not throw, so a file that is missing or cannot be read counts as 0
// bytes.
int64_t FileSize(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

// Asks git about the source folder, whatever the working directory is. An empty string means
// unknown, and the callers print it that way.
std::string GitCommit() {
  const TProcessResult git =
      RunProcess({"git", "-C", ZOR_SOURCE_DIR, "rev-parse", "--short", "HEAD"}, true, true);
  std::string commit = git.Status == 0 ? git.Out : std::string();
  while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
  // A full SHA-1 hash has 40 hex digits, so longer output is not taken for a commit.
  return commit.size() <= 40 ? commit : std::string();
}

// Fresh processes per side, interleaved; medians of the figures.
void MeasureSessions(const std::string& self, const TBenchData& data,
                     const std::string& classesFile, int32_t runs, TReport& report) {
  std::vector<double> openOurs, openSqlite, rssOurs, rssSqlite;
  // A session answers every class once: it must find the records the checks found.
  int64_t expected = 0;
  // The records our side found, added up over the classes. SQLite sessions are held to the same
  // sum, since agreeing classes have equal records on both sides.
  for (const TClassRow& row : report.Rows) expected += row.OursRecords;
  for (int32_t i = 0; i < runs; ++i) {
    for (const TSide side : {TSide::kOurs, TSide::kSqlite}) {
      const TSessionRun run = RunSession(self, side, data, classesFile);
      const char* name = side == TSide::kOurs ? "our" : "SQLite";
      if (!run.Ok) {
        std::fprintf(stderr, "search_bench: a %s session failed\n", name);
        // A failed session only drops its own sample; the medians come from those that succeeded.
        continue;
      }
      if (run.Found != expected) {
        // The figures still enter the medians, but a non-empty SessionProblem makes the report
        // call them not valid and makes Run return 1. With several such sessions the last message
        // remains.
        report.SessionProblem = std::string("a ") + name + " session found " +
                                std::to_string(run.Found) + " firm records instead of " +
                                std::to_string(expected);
        std::fprintf(stderr, "search_bench: %s\n", report.SessionProblem.c_str());
      }
      (side == TSide::kOurs ? openOurs : openSqlite).push_back(run.FirstAnswerUs);
      (side == TSide::kOurs ? rssOurs : rssSqlite).push_back(static_cast<double>(run.MaxRssKb));
    }
  }
  report.SessionRuns = runs;
  // The time and memory lists of a side grow together, so one test covers both. If every session
  // of a side failed, the -1 defaults stay and the report shows dashes.
  if (!openOurs.empty()) {
    report.OpenOursUs = Median(openOurs);
    report.RssOursKb = static_cast<int64_t>(Median(rssOurs));
  }
  if (!openSqlite.empty()) {
    report.OpenSqliteUs = Median(openSqlite);
    report.RssSqliteKb = static_cast<int64_t>(Median(rssSqlite));
  }
}

// Prepares the data, checks and times each class, then measures sessions, sizes and bit sets, and
// writes the report. Returns 0 or 1 for agreement; failures that stop the run leave as exceptions
// for main.
int Run(const TOptions& options) {
  const std::string self = SelfPath();
  // The path is needed twice: to find the sample tool and to start the session children.
  if (self.empty()) throw std::runtime_error("cannot find this program's file");
  // Created before any book is opened and destroyed after the block below has released its book.
  TEngine engine;
  TDataRequest request;
  request.Root = options.Root;
  request.Firms = options.Firms;
  request.Rebuild = options.Rebuild;
  // Relative to the program's own folder: X/bench/search_bench leads to X/tools/sample/zor-sample.
  request.SampleTool = fs::path(self).parent_path() / ".." / "tools" / "sample" / "zor-sample";
  const std::string commit = GitCommit();
  request.Now = UtcDate() + ", commit " + (commit.empty() ? std::string("unknown") : commit);
  // Taken before the data is prepared and held until Run returns, so it also spans the sessions
  // and the file sizes.
  const TRootLock lock(request.Root);
  const TBenchData data = PrepareData(request);

  TReport report;
  report.Machine = MachineText();
  report.Date = UtcDate();
  report.Commit = GitCommit();
  // Firms and seed come from the prepared data and not from the options, so the report describes
  // what was really measured.
  report.Firms = data.Firms;
  report.Seed = data.Seed;
  report.Reps = options.Reps;
  report.Times = data.Times;

  const std::string classesFile = (data.Sqlite / "classes.txt").string();
  {
    // The enclosing block releases this book and the SQLite database before the fresh sessions
    // start.
    orb::OrbPtr<zor::TvntContext> book =
        orb::OrbNew<zor::TvntContext>(data.OurBase("zor0").string(), 0);
    zor::SetCurrentContext(book.get());
    TSqliteBook sqlite(data.SqlitePath("zor0").string());
    const std::vector<TSearchClass> classes = SearchClasses(*book);
    SaveClasses(classes, classesFile);
    for (const TSearchClass& c : classes) {
      TClassRow row;
      row.Name = c.Name;
      CheckClass(*book, sqlite, c, row);
      if (!row.Agree)
        std::fprintf(stderr, "search_bench: %s: %s\n", c.Name.c_str(), row.Problem.c_str());
      // When SQLite failed in the check, the same query could throw again in TimeClass, where
      // nothing catches it, and end the run. Classes with other mismatches are still timed.
      if (row.Problem.rfind("SQLite side failed", 0) != 0)
        TimeClass(*book, sqlite, c, options.Reps, row.OursRecords, row.SqliteRecords, row);
      // Progress goes to standard error, so that standard output holds only the markdown.
      std::fprintf(stderr, "search_bench: %s %7lld firms  ours %9.1f µs  SQLite %9.1f µs\n",
                   Padded(c.Name, 48).c_str(), static_cast<long long>(row.OursFound),
                   row.OursMedianUs, row.SqliteMedianUs);
      report.Rows.push_back(std::move(row));
    }
    // Must come before the block ends, because the book is released there.
    zor::SetCurrentContext(nullptr);
  }

  std::fprintf(stderr, "search_bench: %d fresh sessions per side ...\n", options.Sessions);
  // Has to follow the class loop: the expected record count is added up from report.Rows.
  MeasureSessions(self, data, classesFile, options.Sessions, report);

  for (const char* name : kDataNames) {
    TSizeRow size;
    size.Name = name;
    for (const char* ext : {".db1", ".db2", ".db3"}) {
      fs::path file = data.OurBase(name);
      // += appends to the file name, giving "zor0.db1", where /= would add a path component.
      file += ext;
      size.OursBytes += FileSize(file);
    }
    size.SqliteBytes = FileSize(data.SqlitePath(name));
    report.Sizes.push_back(size);
  }

  std::fprintf(stderr, "search_bench: record-set algebra ...\n");
  const std::vector<TBitsetRow> bitsets = CompareBitsets();
  report.BitsetTable = BitsetTable(bitsets);
  const bool bitsetsAgree =
      std::all_of(bitsets.begin(), bitsets.end(), [](const TBitsetRow& r) { return r.Agree; });

  const std::string markdown = ReportMarkdown(report);
  // Printed before the file is written, so the results are not lost when the file cannot be
  // created.
  std::fputs(markdown.c_str(), stdout);
  std::fflush(stdout);
  if (options.Out != "-") {
    std::ofstream out(options.Out, std::ios::binary | std::ios::trunc);
    out << markdown;
    // Closing flushes the buffer, so the test below also catches a write that fails only at that
    // moment.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + options.Out);
    std::fprintf(stderr, "search_bench: the report is in %s\n", options.Out.c_str());
  }
  const bool agree = std::all_of(report.Rows.begin(), report.Rows.end(),
                                 [](const TClassRow& r) { return r.Agree; });
  if (!agree) std::fputs("search_bench: the sides disagree on some classes\n", stderr);
  if (!bitsetsAgree) std::fputs("search_bench: the bit-set results disagree\n", stderr);
  // A differing class, a bit-set difference or a session with another record count is each enough
  // for status 1.
  return agree && bitsetsAgree && report.SessionProblem.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The form in which RunSession starts this program. It is recognised before ParseOptions, which
  // would refuse "--session" as an unknown option.
  if (argc == 6 && std::string_view(argv[1]) == "--session") {
    const std::string_view side = argv[2];
    if (side != "ours" && side != "sqlite") return 2;
    return SessionChildMain(side == "ours" ? TSide::kOurs : TSide::kSqlite, argv[3], argv[4],
                            argv[5]);
  }
  TOptions options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (options.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search_bench: %s\n", e.what());
    // Status 2 keeps a run that could not finish apart from status 1, a finished run whose results
    // disagree.
    return 2;
  }
}
