// The command line of zor-build: arguments, progress on standard error,
// the source's problems as "file:line: field: message", exit status.
#pragma once

#include <cstdio>

namespace zor::build {

// Exit statuses.
enum : int {
  kExitOk = 0,
  kExitFailed = 1,  // the source has problems, or the build failed
  kExitUsage = 2,
  kExitInterrupted = 130,
};

// Runs the tool; `err` receives progress and messages. The caller installs
// the interrupt handlers (InstallInterruptHandlers) and opens nothing.
int BuildToolMain(int argc, char** argv, std::FILE* err);

// SIGINT and SIGTERM end a running build cleanly (previous book kept).
void InstallInterruptHandlers();

extern const char kUsage[];

}  // namespace zor::build
