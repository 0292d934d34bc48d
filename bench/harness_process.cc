/*
 * Starts a child with posix_spawn, optionally collects its standard output through a pipe, then
 * waits for it. The pipe is read to its end before the wait, since a child blocked on a full pipe
 * would never exit.
 */
#include "bench/harness_process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace zor::bench {

namespace {

constexpr size_t kMaxOut = 1 << 20;

// Closes a descriptor when it goes out of scope.
class TFd {
 public:
  TFd() = default;
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
  int Fd = -1;
};

// Pairs init with destroy on each return path of RunProcess.
class TFileActions {
 public:
  TFileActions() { posix_spawn_file_actions_init(&A); }
  ~TFileActions() { posix_spawn_file_actions_destroy(&A); }
  TFileActions(const TFileActions&) = delete;
  TFileActions& operator=(const TFileActions&) = delete;
  posix_spawn_file_actions_t A;
};

}  // namespace

// Status stays -1 on empty argv and when the pipe, the start or the wait fails.
TProcessResult RunProcess(const std::vector<std::string>& argv, bool captureOut, bool quietErr) {
  TProcessResult result;
  if (argv.empty()) return result;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  TFd readEnd, writeEnd;
  TFileActions actions;
  if (captureOut) {
    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child; the copy that dup2 puts on standard output
    // stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    readEnd.Fd = fds[0];
    writeEnd.Fd = fds[1];
    posix_spawn_file_actions_adddup2(&actions.A, writeEnd.Fd, STDOUT_FILENO);
  }
  if (quietErr)
    posix_spawn_file_actions_addopen(&actions.A, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = argv[0].find('/') == std::string::npos
                     ? posix_spawnp(&pid, args[0], &actions.A, nullptr, args.data(), environ)
                     : posix_spawn(&pid, args[0], &actions.A, nullptr, args.data(), environ);
  // While the parent held its own write end, the read loop would never see the end of the output.
  writeEnd.Close();
  if (rc != 0) return result;

  if (captureOut) {
    std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(readEnd.Fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Output past the limit is still read but dropped, so the child can go on writing.
      if (result.Out.size() < kMaxOut)
        result.Out.append(buffer.data(),
                          std::min(static_cast<size_t>(n), kMaxOut - result.Out.size()));
    }
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return result;
  if (WIFEXITED(status))
    result.Status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.Status = 128 + WTERMSIG(status);
  return result;
}

std::string SelfPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

}  // namespace zor::bench
