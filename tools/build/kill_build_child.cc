// zor-build for the kill tests: "kill_build_child N ARGS..." runs zor-build
// with ARGS and kills itself with SIGKILL right before its N-th write-class
// file operation (see engine/storage/fault_injection.h); a negative N makes
// operation -N fail with ENOSPC instead. With N = 0 nothing is killed and the
// number of operations is printed after the build.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/storage/fault_injection.h"
#include "tools/build/build_tool.h"

int main(int argc, char** argv) {
  if (argc < 2) return zor::build::kExitUsage;
  const long long n = std::atoll(argv[1]);
  if (n > 0)
    orb::FaultInjection::CallAt(n, [](orb::TFileOp) { ::raise(SIGKILL); });
  else
    orb::FaultInjection::FailWriteAt(-n, ENOSPC);
  zor::build::InstallInterruptHandlers();
  const int status = zor::build::BuildToolMain(argc - 1, argv + 1, stderr);
  if (n <= 0) std::printf("%lld\n", static_cast<long long>(orb::FaultInjection::Operations()));
  return status;
}
