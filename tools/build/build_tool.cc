/*
 * Turns the command-line arguments into a build request, runs the build and maps its outcome to an
 * exit status. The signal handler only sets a flag; the progress callback returns that flag to the
 * build at each call, and a cancelled build comes back here as an exception. Progress and messages
 * share one stream, so an open progress line is ended before other text is printed. The handlers
 * have to be installed before the build starts for an interrupt to reach the flag.
 */
#include "tools/build/build_tool.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/temp_storage.h"
#include "platform/cp1251.h"
#include "tools/source/book_build.h"
#include "tools/source/book_commit.h"

namespace zor::build {

const char kUsage[] =
    "Usage: zor-build book SRC OUTBASE\n"
    "       zor-build info SRC OUTBASE\n"
    "Compiles the source folder SRC (one JSON Lines file per table, see\n"
    "docs/source-format.md) into OUTBASE.db1, OUTBASE.db2 and OUTBASE.db3:\n"
    "\"book\" a directory book, \"info\" the reference base. The whole source is\n"
    "checked first; with any problem nothing is written.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet  no progress on standard error\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit status: 0 built, 1 problems in the source or a failed build,\n"
    "2 wrong usage, 130 interrupted.\n";

namespace {

// Nothing here resets it, so one signal counts for the rest of the process.
std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) {
  gInterrupted.store(true);
}

// Engine messages are code page 1251, but may quote UTF-8 file names.
std::string ForTerminal(std::string_view message) {
  // The UTF-8 test comes first: plain ASCII passes it unchanged, and only bytes that don't form
  // UTF-8 are converted.
  return IsValidUtf8(message) ? std::string(message) : Cp1251ToUtf8(message);
}

// Prints progress: one line rewritten in place on a terminal, plain lines at
// every stage and every tenth otherwise.
class TProgressPrinter {
 public:
  TProgressPrinter(std::FILE* err, bool enabled)
      : FErr(err), FEnabled(enabled), FTerminal(isatty(fileno(err)) != 0) {}
  ~TProgressPrinter() { Finish(); }

  bool Update(std::string_view stage, int32_t percent) {
    if (FEnabled) {
      if (FTerminal) {
        if (percent != FPercent || stage != FStage) {
          // The carriage return goes back to the line start, and padding to 24 columns wipes the
          // tail of a longer previous stage name. The precision is needed because a string_view
          // need not end in a null.
          std::fprintf(FErr, "\rzor-build: %3d%% %-24.*s", percent, static_cast<int>(stage.size()),
                       stage.data());
          std::fflush(FErr);
          FOpen = true;
        }
      } else if (stage != FStage || percent / 10 != FPercent / 10) {
        // Going from 39 to 40 percent changes the tenth from 3 to 4 and prints; 40 to 49 stays
        // silent within one stage. As -1 / 10 is 0, a first call below 10 percent prints because
        // its stage differs from the empty FStage.
        std::fprintf(FErr, "zor-build: %3d%% %.*s\n", percent, static_cast<int>(stage.size()),
                     stage.data());
        std::fflush(FErr);
      }
    }
    // Copied, since the view may not outlive the call.
    FStage = std::string(stage);
    FPercent = percent;
    // Reached with progress disabled too, so a quiet build can still be interrupted.
    return gInterrupted.load();
  }
  // Harmless to repeat: the destructor calls it again after the explicit calls.
  void Finish() {
    if (FOpen) std::fputc('\n', FErr);
    FOpen = false;
  }

 private:
  std::FILE* FErr;
  bool FEnabled;
  bool FTerminal;
  // True while a terminal progress line still lacks its newline.
  bool FOpen = false;
  std::string FStage;
  int32_t FPercent = -1;
};

}  // namespace

void InstallInterruptHandlers() {
  // Zeroed flags mean no SA_RESTART, so a signal can make a blocking system call return EINTR.
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int BuildToolMain(int argc, char** argv, std::FILE* err) {
  std::vector<std::string> args;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (arg == "-q" || arg == "--quiet") {
      // Options may stand anywhere among the arguments; a lone "-" counts as a positional one.
      quiet = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(err, "zor-build: unknown option %s\n%s", arg.c_str(), kUsage);
      return kExitUsage;
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() != 3 || (args[0] != "book" && args[0] != "info")) {
    std::fputs(kUsage, err);
    return kExitUsage;
  }

  source::TBuildRequest request;
  request.Kind = args[0] == "book" ? source::TSchemaKind::kBook : source::TSchemaKind::kReference;
  request.Source = args[1];
  request.OutBase = args[2];
  TProgressPrinter printer(err, !quiet);
  request.Progress = [&printer](std::string_view stage, int32_t percent) {
    return printer.Update(stage, percent);
  };

  const auto start = std::chrono::steady_clock::now();
  try {
    orb::OpenTempContainer("");
    // Declared after the open, so a throwing open closes nothing; otherwise the container is
    // closed on every return and before a catch block runs.
    struct TCloseTemp {
      ~TCloseTemp() { orb::CloseTempContainer(); }
    } closeTemp;
    source::TBuildReport report = source::BuildFromSource(request);
    printer.Finish();
    if (report.CompletedReplacement)
      std::fprintf(err, "zor-build: completed the interrupted replacement of %s.db1, .db2, .db3\n",
                   request.OutBase.c_str());
    if (!report.Errors.Empty()) {
      for (const std::string& message : report.Errors.Messages())
        std::fprintf(err, "%s\n", message.c_str());
      // The report may count more problems than it keeps texts for: 120 counted with 100 kept
      // prints "20 more".
      const size_t shown = report.Errors.Messages().size();
      if (report.Errors.Count() > shown)
        std::fprintf(err, "zor-build: ... and %zu more problems\n", report.Errors.Count() - shown);
      std::fprintf(err, "zor-build: %zu problem%s in %s; nothing written\n", report.Errors.Count(),
                   report.Errors.Count() == 1 ? "" : "s", request.Source.string().c_str());
      return kExitFailed;
    }
    // Quiet drops this summary and the progress, but not problems or errors.
    if (!quiet) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(err, "zor-build: %lld records written to %s.db1, .db2, .db3 in %.1f s\n",
                   static_cast<long long>(report.Records), request.OutBase.c_str(), seconds);
    }
    return kExitOk;
  } catch (const source::TReplacementIncomplete& e) {
    // Handled apart from other exceptions because "nothing written" would be untrue here.
    printer.Finish();
    std::fprintf(err, "zor-build: error: %s\n", ForTerminal(e.what()).c_str());
    return kExitFailed;
  } catch (const source::TBuildCancelled&) {
    printer.Finish();
    std::fprintf(err, "zor-build: interrupted; nothing written\n");
    return kExitInterrupted;
  } catch (const std::exception& e) {
    printer.Finish();
    std::fprintf(err, "zor-build: error: %s; nothing written\n", ForTerminal(e.what()).c_str());
    return kExitFailed;
  }
}

}  // namespace zor::build
