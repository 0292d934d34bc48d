// Replays inputs through a fuzz target's LLVMFuzzerTestOneInput: every file
// named on the command line, and every file in the folders named, in name
// order (a name that does not exist is skipped). Silent when every input
// passes; the input that fails is named.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"

// The death callback exists only when a sanitizer runtime is linked.
#if defined(__SANITIZE_ADDRESS__)
#define ZOR_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOR_WITH_ASAN 1
#endif
#endif
#if defined(ZOR_WITH_ASAN) && defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define ZOR_HAVE_SANITIZER_CALLBACK 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A hung input is reported instead of holding the test until its timeout.
constexpr unsigned kHangSeconds = 120;

char gCurrent[4096];

void NameCurrent() {
  const char prefix[] = "replay: failing input: ";
  [[maybe_unused]] ssize_t ignored = ::write(2, prefix, sizeof prefix - 1);
  ignored = ::write(2, gCurrent, std::strlen(gCurrent));
  ignored = ::write(2, "\n", 1);
}

void OnAlarm(int) {
  const char text[] = "replay: the input did not finish\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, text, sizeof text - 1);
  NameCurrent();
  std::_Exit(3);
}

void OnAbort(int signal) {
  NameCurrent();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else if (std::filesystem::exists(path)) {
      inputs.push_back(path);
    }  // a folder without inputs yet is not in the repository
  }
  std::sort(inputs.begin(), inputs.end());
#ifdef ZOR_HAVE_SANITIZER_CALLBACK
  __sanitizer_set_death_callback(NameCurrent);
#endif
  std::set_terminate([] {
    NameCurrent();
    std::abort();
  });
  ::signal(SIGALRM, OnAlarm);
  ::signal(SIGABRT, OnAbort);
  for (const auto& path : inputs) {
    std::snprintf(gCurrent, sizeof gCurrent, "%s", path.c_str());
    const std::string bytes = zor::fuzz::ReadFile(path.string());
    ::alarm(kHangSeconds);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ::alarm(0);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  return 0;
}
