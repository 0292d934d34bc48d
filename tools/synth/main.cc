// zor-synth OUTDIR --firms N [--seed S]: writes a synthetic book source.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "tools/synth/synth.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: zor-synth OUTDIR --firms N [--seed S]\n"
    "Writes a synthetic book source folder (one JSON Lines file per table) for\n"
    "scale tests: a rubric tree, streets with districts, okrugs and regions,\n"
    "addresses on map 1, firm names, telephones, faxes, web and mail addresses,\n"
    "and N firm records. The same N and S always give the same files.\n"
    "  --firms N   number of dbCompany records, 1 .. 4186111\n"
    "  --seed S    seed of the generator (default 1)\n"
    "Exit status: 0 done, 2 bad arguments or a file that cannot be written.\n";

// Returns the exit status, so main can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "zor-synth: %s\n", message.c_str());
  return 2;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  // The whole text must be used up: "12x" stops at the x and is refused, as are a leading plus
  // sign or blank and a number too large for T.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

int main(int argc, char** argv) {
  zor::synth::TSynthOptions options;
  std::string outDir;
  // Records that --firms was given, so a default in the options cannot stand in for it.
  bool haveFirms = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // fputs needs a terminating zero, which kUsage has because it views a whole string literal.
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--firms" || arg == "--seed") {
      if (i + 1 >= argc) return Fail(std::string(arg) + " needs a value");
      // The next argument is taken as the value whatever it looks like: "--seed --firms" fails as
      // a bad seed.
      const std::string_view value = argv[++i];
      if (arg == "--firms") {
        // WriteSource tests the same range again; testing here names the option and comes before a
        // folder is created.
        if (!ParseNumber(value, options.Firms) || options.Firms < 1 ||
            options.Firms > zor::synth::kMaxFirms)
          return Fail("--firms must be a number from 1 to " +
                      std::to_string(zor::synth::kMaxFirms) + ", not \"" + std::string(value) +
                      "\"");
        haveFirms = true;
      } else if (!ParseNumber(value, options.Seed)) {
        return Fail("--seed must be an unsigned number, not \"" + std::string(value) + "\"");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      // A folder whose name starts with a dash has to be given with a path, as in "./-out".
      return Fail("unknown option " + std::string(arg) + " (see --help)");
    } else if (outDir.empty()) {
      outDir = arg;
    } else {
      return Fail("only one output folder may be given");
    }
  }
  if (outDir.empty()) return Fail("no output folder given (see --help)");
  if (!haveFirms) return Fail("--firms N is required");
  try {
    const auto start = std::chrono::steady_clock::now();
    zor::synth::WriteSource(outDir, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "zor-synth: %lld firms written to %s in %.2f s\n",
                 static_cast<long long>(options.Firms), outDir.c_str(), seconds);
  } catch (const std::exception& e) {
    // Tables written before the failure stay in the folder.
    return Fail(e.what());
  }
  return 0;
}
