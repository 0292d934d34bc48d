// Running another program (or this one again) as a child process: its exit
// status and what it wrote to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zor::bench {

struct TProcessResult {
  int Status = -1;  // the exit status; 128 + signal when killed; -1 not started
  std::string Out;  // standard output (when captured; at most 1 MiB kept)
};

// Starts argv[0] (looked up in PATH when it has no "/") with the arguments
// as given, no shell in between; standard error is shared unless quietErr.
TProcessResult RunProcess(const std::vector<std::string>& argv, bool captureOut,
                          bool quietErr = false);

// This program's file (/proc/self/exe), "" when unknown.
std::string SelfPath();

}  // namespace zor::bench
