/*
 * Turns a filled TReport into one markdown string and supplies the machine and date texts that go
 * into it. ReportMarkdown appends the sections in a fixed order, and the small helpers above it
 * turn each figure into cell text, with a dash where a value was not measured, so that an
 * incomplete run still gives whole tables. Nothing is timed here and no state is kept between
 * calls. MachineText depends on Linux, through /proc/cpuinfo and the scheduler's affinity mask.
 */
#include "bench/harness_report.h"

#include <sched.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "bench/harness_stats.h"

namespace zor::bench {

namespace {

// The format must hold exactly one floating-point conversion, because a single double is passed
// for it. snprintf cuts the text at 63 characters instead of overrunning the buffer.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Microseconds with a precision that suits their size.
std::string Micros(double us) {
  // Both "no figure" values end here: the -1 of a missing session figure and the 0 of a class that
  // was not timed.
  if (us <= 0) return "–";  // not measured
  // 3.14159 gives "3.14", 42.42 gives "42.4" and 1234.6 gives "1235".
  return Format(us < 10 ? "%.2f" : us < 1000 ? "%.1f" : "%.0f", us);
}

// Above 1 the SQLite figure is the larger one: 300 against 100 gives "3.00". A zero on our side
// counts as missing, which also keeps the division defined.
std::string Ratio(double sqlite, double ours) {
  if (sqlite < 0 || ours <= 0) return "–";
  return Format("%.2f", sqlite / ours);
}

// Only a negative time means "not measured"; 0 is printed as "0.0 s".
std::string Seconds(double s) {
  return s < 0 ? "–" : Format("%.1f s", s);
}

// Takes bytes, so figures in KiB must be multiplied by 1024 first: 1572864 gives "1.5 MiB".
std::string MiB(int64_t bytes) {
  return Format("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Pipes and line breaks would break a table cell.
std::string Cell(std::string text) {
  // Works byte by byte on UTF-8 text: the bytes of a multi-byte character are all 0x80 or above
  // and so cannot equal one of these ASCII characters.
  for (char& c : text)
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

// Classes on which the sides disagree are left out, since their times belong to different answers.
// The ratio is taken per class and the median afterwards, so one extreme class moves it little: 2,
// 3 and 10 give 3.
double MedianRatio(const std::vector<TClassRow>& rows) {
  std::vector<double> ratios;
  for (const TClassRow& row : rows)
    if (row.Agree && row.OursMedianUs > 0 && row.SqliteMedianUs > 0)
      ratios.push_back(row.SqliteMedianUs / row.OursMedianUs);
  return Median(ratios);
}

// Class names and problems pass through Cell. BitsetTable goes in as it is, so it must already be
// complete markdown.
std::string ReportMarkdown(const TReport& r) {
  std::string out = "# Search benchmark: our engine and SQLite FTS5 side by side\n\n";
  out += "- Machine: " + r.Machine + "\n";
  out += "- Date: " + r.Date + "\n";
  out += "- Commit: " + (r.Commit.empty() ? std::string("unknown") : r.Commit) + "\n";
  out += "- Data: the sample city, seed " + std::to_string(r.Seed) + ", book zor0 with " +
         std::to_string(r.Firms) + " firm records\n";
  out += "- Queries: warm, in one process, " + std::to_string(r.Reps) +
         " repetitions per side, sides interleaved; ours RunQuery with the result count, "
         "SQLite prepare and step over every row\n\n";

  out +=
      "## Queries (latency in µs; firms found: distinct firm IDs, the same on both sides "
      "unless marked)\n\n";
  out +=
      "| class | firms found | ours median | ours p90 | SQLite median | SQLite p90 | SQLite / ours "
      "|\n";
  out += "|---|---:|---:|---:|---:|---:|---:|\n";
  // Both counters are filled while the rows are written, because the summary under the table needs
  // them.
  int32_t slower = 0;
  int32_t disagree = 0;
  for (const TClassRow& row : r.Rows) {
    std::string name = Cell(row.Name);
    std::string found = std::to_string(row.OursFound);
    if (!row.Agree) {
      ++disagree;
      // The marker is added after Cell has run on the name, so its own markup is kept apart from
      // the cleaning.
      name += " **MISMATCH**";
      found += " / SQLite " + std::to_string(row.SqliteFound);
    }
    // Both medians must be positive, or a class without timings could count as slower.
    if (row.OursMedianUs > 0 && row.SqliteMedianUs > 0 && row.SqliteMedianUs < row.OursMedianUs)
      ++slower;
    out += "| " + name + " | " + found + " | " + Micros(row.OursMedianUs) + " | " +
           Micros(row.OursP90Us) + " | " + Micros(row.SqliteMedianUs) + " | " +
           Micros(row.SqliteP90Us) + " | " + Ratio(row.SqliteMedianUs, row.OursMedianUs) + " |\n";
  }
  out += "\nMedian of SQLite / ours over the classes: " + Format("%.2f", MedianRatio(r.Rows)) +
         " (target: at least 3). Classes where SQLite is faster: " + std::to_string(slower) +
         " of " + std::to_string(r.Rows.size()) + ".";
  if (disagree > 0)
    out += " Classes whose firm IDs differ between the sides: " + std::to_string(disagree) + ".";
  out += "\n";
  // Looks at Problem and not at Agree: a class on which both sides found nothing agrees and still
  // has a note.
  for (const TClassRow& row : r.Rows)
    if (!row.Problem.empty()) out += "\n- " + Cell(row.Name) + ": " + Cell(row.Problem) + "\n";

  out += "\n## Opening and memory (a fresh process each, the files in the page cache, median of " +
         std::to_string(r.SessionRuns) + " runs per side)\n\n";
  out += "| figure | ours | SQLite | SQLite / ours |\n|---|---:|---:|---:|\n";
  out += "| open zor0, zor1, zor2 and info, answer the first class (µs) | " + Micros(r.OpenOursUs) +
         " | " + Micros(r.OpenSqliteUs) + " | " + Ratio(r.OpenSqliteUs, r.OpenOursUs) + " |\n";
  // The test for a negative value must come before the multiplication, or -1 would be shown as a
  // size. The ratio needs no conversion, since both sides are in KiB.
  out += "| peak resident memory: open, every class once (MiB) | " +
         (r.RssOursKb < 0 ? std::string("–") : MiB(r.RssOursKb * 1024)) + " | " +
         (r.RssSqliteKb < 0 ? std::string("–") : MiB(r.RssSqliteKb * 1024)) + " | " +
         Ratio(static_cast<double>(r.RssSqliteKb), static_cast<double>(r.RssOursKb)) + " |\n";
  if (!r.SessionProblem.empty()) out += "\n- The figures are not valid: " + r.SessionProblem + "\n";

  out += "\n## Build from the source\n\n";
  out += "| build | ours | SQLite | SQLite / ours |\n|---|---:|---:|---:|\n";
  out += "| zor0 | " + Seconds(r.Times.OursZor0) + " | " + Seconds(r.Times.SqliteZor0) + " | " +
         Ratio(r.Times.SqliteZor0, r.Times.OursZor0) + " |\n";
  out += "| zor0, zor1, zor2 and info | " + Seconds(r.Times.OursAll) + " | " +
         Seconds(r.Times.SqliteAll) + " | " + Ratio(r.Times.SqliteAll, r.Times.OursAll) + " |\n";
  if (!r.Times.Measured.empty())
    out += "\nThe builds were timed when the data was made: " + r.Times.Measured +
           " (`--rebuild` times them again).\n";

  out += "\n## File sizes\n\n";
  out += "| data | ours (.db1 + .db2 + .db3) | SQLite (.sqlite) | SQLite / ours |\n";
  out += "|---|---:|---:|---:|\n";
  // The totals add up bytes, not the rounded cells, so the last row can differ slightly from the
  // sum of the printed figures.
  int64_t oursTotal = 0, sqliteTotal = 0;
  for (const TSizeRow& row : r.Sizes) {
    oursTotal += row.OursBytes;
    sqliteTotal += row.SqliteBytes;
    out += "| " + row.Name + " | " + MiB(row.OursBytes) + " | " + MiB(row.SqliteBytes) + " | " +
           Ratio(static_cast<double>(row.SqliteBytes), static_cast<double>(row.OursBytes)) + " |\n";
  }
  out += "| all | " + MiB(oursTotal) + " | " + MiB(sqliteTotal) + " | " +
         Ratio(static_cast<double>(sqliteTotal), static_cast<double>(oursTotal)) + " |\n";

  out += "\n## Record-set algebra: our bit arrays and Roaring bitmaps\n\n";
  out += r.BitsetTable.empty() ? std::string("Not measured in this run.\n") : r.BitsetTable;
  return out;
}

std::string MachineText() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model;
  int32_t cores = 0;
  while (std::getline(cpuinfo, line)) {
    // Each logical CPU has its own "processor" line, so the count is of hardware threads where a
    // core runs several.
    if (line.rfind("processor", 0) == 0) ++cores;
    if (model.empty() && line.rfind("model name", 0) == 0) {
      // The value follows the colon, as in "model name : X"; the blanks before it are removed
      // below. Only the first non-empty model is kept.
      const size_t colon = line.find(':');
      if (colon != std::string::npos) model = line.substr(colon + 1);
      while (!model.empty() && model.front() == ' ') model.erase(0, 1);
    }
  }
  if (model.empty()) model = "unknown CPU";
  std::string text = model + ", " + std::to_string(cores) + " cores";
  // The affinity mask can be smaller than the machine: 16 listed CPUs with 4 in the mask add "(4
  // usable by this run)". If the call fails, the text simply goes without the note.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) != cores)
    text += " (" + std::to_string(CPU_COUNT(&set)) + " usable by this run)";
  return text;
}

std::string UtcDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the caller's struct, where gmtime would use a shared static one.
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

}  // namespace zor::bench
