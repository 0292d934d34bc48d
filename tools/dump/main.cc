// zor-dump BASE OUTDIR: writes a book or the reference base as a source
// folder that zor-build turns back into the same files.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "directory/orb_base.h"
#include "engine/storage/temp_storage.h"
#include "tools/dump/dump.h"

namespace {

constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;

constexpr std::string_view kUsage =
    "usage: zor-dump BASE OUTDIR\n"
    "\n"
    "Writes every record of the book or reference base BASE (the files BASE.db1,\n"
    "BASE.db2 and BASE.db3; BASE may name one of them) as a source folder OUTDIR:\n"
    "one UTF-8 JSON Lines file per table that has records, named after the table.\n"
    "OUTDIR is created, or its table files are replaced, only when the whole dump\n"
    "succeeds. zor-build book|info OUTDIR NEWBASE builds the same base again.\n"
    "Exit status: 0 done, 2 error, 130 interrupted.\n";

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

// SIGINT and SIGTERM stop the dump at its next progress call; the staging
// folder is removed on the way out.
void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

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

// Progress on a terminal: one line rewritten in place, ended before any
// other output.
class TProgressLine {
 public:
  TProgressLine() : FTerminal(::isatty(STDERR_FILENO) == 1) {}

  bool Show(const std::string& table, int64_t done, int64_t total) {
    if (FTerminal) {
      const int64_t percent = total > 0 ? done * 100 / total : 100;
      std::fprintf(stderr, "\rzor-dump: %3lld%% %-20s", static_cast<long long>(percent),
                   table.c_str());
      std::fflush(stderr);
      FShown = true;
    }
    return gInterrupted != 0;
  }
  void End() {
    if (FShown) std::fputs("\n", stderr);
    FShown = false;
  }

 private:
  bool FTerminal;
  bool FShown = false;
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
  InstallInterruptHandlers();
  TProgressLine line;
  const zor::dump::TDumpProgress progress = [&line](const std::string& table, int64_t done,
                                                    int64_t total) {
    return line.Show(table, done, total);
  };
  try {
    zor::RegisterDirectoryClasses();
    TTempContainer temp;
    const zor::dump::TDumpSummary summary = zor::dump::DumpBase(base, outDir, progress);
    line.End();
    for (const zor::dump::TDumpNote& note : summary.Notes) {
      PrintLine(stderr, "zor-dump: warning: " + note.Table + " record " +
                            std::to_string(note.Record) + ": " + note.Field + ": " + note.What);
    }
    const auto listed = static_cast<int64_t>(summary.Notes.size());
    if (summary.NoteCount > listed) {
      PrintLine(stderr, "zor-dump: warning: " + std::to_string(summary.NoteCount - listed) +
                            " more values written inexactly");
    }
    PrintLine(stdout, std::string("zor-dump: ") + zor::dump::SchemaName(summary.Kind) + ", " +
                          std::to_string(summary.Records) + " records in " +
                          std::to_string(summary.Files) + " files written to " + outDir);
    return 0;
  } catch (const std::exception& e) {
    line.End();
    PrintLine(stderr, std::string("zor-dump: ") + e.what());
    return gInterrupted != 0 ? kExitInterrupted : kExitError;
  }
}
