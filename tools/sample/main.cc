// zor-sample: generates the sample city's data folder (book and reference
// sources, the built books, maps, photographs, adverts and the help
// document) from a seed.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "platform/cp1251.h"
#include "tools/sample/sample.h"

namespace {

constexpr char kUsage[] =
    "Usage: zor-sample OUTDIR [--seed S] [--firms N] [-q]\n"
    "Generates the sample city: the sources of the three books and of the\n"
    "reference base in OUTDIR/source, the data folder OUTDIR/DATA (books zor0,\n"
    "zor1, zor2, the reference base info, the maps, Foto and ADVERT) and the\n"
    "help document OUTDIR/readme.doc. The same seed gives the same sources.\n"
    "What was in OUTDIR/source, OUTDIR/DATA and OUTDIR/readme.doc is replaced\n"
    "only when the whole run succeeds.\n"
    "\n"
    "Options:\n"
    "  --seed S     the seed, 0 .. 18446744073709551615 (default 1)\n"
    "  --firms N    firm records of book zor0, 100 .. 1000000 (default 20000;\n"
    "               zor1 and zor2 get about 2/5 and 3/20 of it)\n"
    "  -q, --quiet  no progress on standard error\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit status: 0 done, 1 bad arguments or a failed run, 130 interrupted.\n";

// Set by the signal handler and polled through Options.Cancelled, so the run ends at a point where
// the generator asks, not inside the handler.
std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) {
  gInterrupted.store(true);
}

struct TArgs {
  std::string OutDir;
  zor::sample::TSampleOptions Options;
  bool Help = false;
};

// The whole text must be a number: "12x" fails because parsing stops before the end, and blanks or
// a leading "+" are refused as well. value may already be overwritten when the range test fails
// (50 for --firms is stored, then rejected), so callers must not use it after false.
template <typename T>
bool ParseNumber(std::string_view text, T low, T high, T& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         value >= low && value <= high;
}

// Throws std::invalid_argument with the message for the user.
TArgs ParseArgs(int argc, char** argv) {
  TArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, so the loop does not see it again. Whatever
    // follows is taken, even an option: "--seed -q" reads "-q" as the seed and fails as a number.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    // Help does not end the parsing, so a bad argument after it is still reported as an error. It
    // only lifts the need for an output folder.
    if (arg == "-h" || arg == "--help") {
      args.Help = true;
    } else if (arg == "-q" || arg == "--quiet") {
      args.Options.Quiet = true;
    } else if (arg == "--seed") {
      const std::string text = value();
      if (!ParseNumber<uint64_t>(text, 0, UINT64_MAX, args.Options.Seed))
        throw std::invalid_argument("--seed: \"" + text + "\" is not a number from 0 to " +
                                    std::to_string(UINT64_MAX));
    } else if (arg == "--firms") {
      const std::string text = value();
      if (!ParseNumber<int64_t>(text, zor::sample::kMinFirms, zor::sample::kMaxFirms,
                                args.Options.Firms))
        throw std::invalid_argument("--firms: \"" + text + "\" is not a number from " +
                                    std::to_string(zor::sample::kMinFirms) + " to " +
                                    std::to_string(zor::sample::kMaxFirms));
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is not an option; it passes on and is taken as the folder name.
      throw std::invalid_argument("unknown option " + arg);
    } else if (args.OutDir.empty()) {
      args.OutDir = arg;
    } else {
      throw std::invalid_argument("only one output folder may be given (" + arg + ")");
    }
  }
  if (!args.Help && args.OutDir.empty()) throw std::invalid_argument("no output folder given");
  return args;
}

// Control characters of a message (from a path, say) become blanks, so that
// an error stays one line; engine messages in code page 1251 are converted.
std::string OneLine(std::string text) {
  // The conversion must come before the blanking loop, which expects UTF-8. The unsigned cast in
  // that loop keeps bytes from 0x80 up, which a signed char would make negative and so turn into
  // blanks.
  if (!zor::IsValidUtf8(text)) text = zor::Cp1251ToUtf8(text);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

// Progress: one line rewritten in place on a terminal, a line per stage
// and per tenth otherwise.
class TProgressPrinter {
 public:
  explicit TProgressPrinter(bool enabled)
      : FEnabled(enabled), FTerminal(isatty(fileno(stderr)) != 0) {}
  ~TProgressPrinter() { Finish(); }
  void Update(std::string_view stage, int32_t percent) {
    if (!FEnabled) return;
    if (FTerminal) {
      // The carriage return goes back to the start of the line and the padding to 28 covers the
      // rest of a longer stage name. Without a newline the text needs the explicit flush to show.
      std::fprintf(stderr, "\rzor-sample: %3d%% %-28.*s", percent, static_cast<int>(stage.size()),
                   stage.data());
      std::fflush(stderr);
      // In one stage 29 to 30 percent prints a line and 30 to 31 does not. FStage starts empty, so
      // the first named stage prints whatever its percentage.
      FOpen = true;
    } else if (stage != FStage || percent / 10 != FPercent / 10) {
      std::fprintf(stderr, "zor-sample: %3d%% %.*s\n", percent, static_cast<int>(stage.size()),
                   stage.data());
      std::fflush(stderr);
    }
    // A copy, since the view need not outlive the call.
    FStage = std::string(stage);
    FPercent = percent;
  }
  // Ends the line left open on a terminal so that the next message starts on its own. FOpen makes
  // repeated calls harmless; main calls it before each message and the destructor calls it again.
  void Finish() {
    if (FOpen) std::fputc('\n', stderr);
    FOpen = false;
  }

 private:
  bool FEnabled;
  bool FTerminal;
  bool FOpen = false;
  std::string FStage;
  int32_t FPercent = -1;
};

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  try {
    args = ParseArgs(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "zor-sample: %s (see zor-sample --help)\n", OneLine(e.what()).c_str());
    return 1;
  }
  if (args.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // The action is zeroed, so it carries no flags and a blocking system call is interrupted rather
  // than restarted.
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // Drawing text needs the application object; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    // The toolkit warns without one; a private folder of this user silences it.
    const std::string runtime = "/tmp/runtime-" + std::to_string(::getuid());
    ::mkdir(runtime.c_str(), 0700);
    // The result of mkdir is ignored because the folder may exist from an earlier run; this test
    // decides instead. lstat does not follow links, so only a real directory of this user with
    // mode 0700 is used, and otherwise the variable stays unset.
    struct stat st {};
    if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0777) == 0700)
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
  }
  // The toolkit keeps references to both variables, so they must outlive app. It gets the program
  // name alone and never sees this tool's own options.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);

  TProgressPrinter printer(!args.Options.Quiet);
  // Captures printer by reference, so printer must live until GenerateSample has returned.
  args.Options.Progress = [&printer](std::string_view stage, int32_t percent) {
    printer.Update(stage, percent);
  };
  args.Options.Cancelled = [] { return gInterrupted.load(); };

  const auto start = std::chrono::steady_clock::now();
  try {
    zor::sample::GenerateSample(args.OutDir, args.Options);
  } catch (const zor::sample::TSampleCancelled&) {
    printer.Finish();
    std::fprintf(stderr, "zor-sample: interrupted; nothing replaced in %s\n",
                 OneLine(args.OutDir).c_str());
    // 130 is 128 plus the number of SIGINT; a run ended by SIGTERM returns it too.
    return 130;
  } catch (const std::exception& e) {
    printer.Finish();
    std::fprintf(stderr, "zor-sample: error: %s; nothing replaced in %s\n",
                 OneLine(e.what()).c_str(), OneLine(args.OutDir).c_str());
    return 1;
  }
  printer.Finish();
  if (!args.Options.Quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr,
                 "zor-sample: sample city (seed %llu, %lld firms) written to %s in %.1f s\n",
                 static_cast<unsigned long long>(args.Options.Seed),
                 static_cast<long long>(args.Options.Firms), OneLine(args.OutDir).c_str(), seconds);
  }
  return 0;
}
