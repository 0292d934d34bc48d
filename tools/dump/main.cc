// zor-dump BASE OUTDIR: writes a book or the reference base as a source
// folder that zor-build turns back into the same files.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "directory/orb_base.h"
#include "engine/storage/temp_storage.h"
#include "tools/dump/dump.h"

namespace {

constexpr int kExitError = 2;
// Inexact values reported one by one before the rest are only counted.
constexpr size_t kNotesShown = 10;

constexpr std::string_view kUsage =
    "usage: zor-dump BASE OUTDIR\n"
    "\n"
    "Writes every record of the book or reference base BASE (the files BASE.db1,\n"
    "BASE.db2 and BASE.db3; BASE may name one of them) as a source folder OUTDIR:\n"
    "one UTF-8 JSON Lines file per table that has records, named after the table.\n"
    "OUTDIR is created, or its table files are replaced, only when the whole dump\n"
    "succeeds. zor-build book|info OUTDIR NEWBASE builds the same base again.\n"
    "Exit status: 0 done, 2 error.\n";

// One line, whatever the text holds (paths may contain line breaks).
void PrintLine(std::FILE* stream, std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stream, "%s\n", text.c_str());
}

// Keeps the engine's temporary container open for the run.
struct TTempContainer {
  TTempContainer() { orb::OpenTempContainer(""); }
  ~TTempContainer() { orb::CloseTempContainer(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
    std::fputs(kUsage.data(), stderr);
    return kExitError;
  }
  const std::string base = argv[1];
  const std::string outDir = argv[2];
  try {
    zor::RegisterDirectoryClasses();
    TTempContainer temp;
    const zor::dump::TDumpSummary summary = zor::dump::DumpBase(base, outDir);
    for (size_t i = 0; i < summary.Notes.size() && i < kNotesShown; ++i) {
      const zor::dump::TDumpNote& note = summary.Notes[i];
      PrintLine(stderr, "zor-dump: warning: " + note.Table + " record " +
                            std::to_string(note.Record) + ": " + note.Field + ": " + note.What);
    }
    if (summary.Notes.size() > kNotesShown) {
      PrintLine(stderr, "zor-dump: warning: " + std::to_string(summary.Notes.size() - kNotesShown) +
                            " more values written inexactly");
    }
    PrintLine(stdout, std::string("zor-dump: ") + zor::dump::SchemaName(summary.Kind) + ", " +
                          std::to_string(summary.Records) + " records in " +
                          std::to_string(summary.Files) + " files written to " + outDir);
    return 0;
  } catch (const std::exception& e) {
    PrintLine(stderr, std::string("zor-dump: ") + e.what());
    return kExitError;
  }
}
