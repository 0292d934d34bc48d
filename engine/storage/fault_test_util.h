// Helpers of the fault tests: child processes, a real small file system that
// fills up, a folder this process cannot write, and the files of a folder.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orb::test_util {

// Exit status of a child whose set-up failed (the test is then skipped).
constexpr int kChildCannotSetUp = 101;

// Runs body in a forked child process and returns the child's exit status
// (body's result), or -1 when it did not exit normally. The child ends with
// _exit, so nothing of the parent's (test framework, sanitizers) runs there.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace detail {
inline bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}
}  // namespace detail

// In a child process: mounts a new tmpfs of `bytes` bytes on dir, seen only
// by this process and what it starts (a new user and mount namespace, which
// needs no privileges where the system allows user namespaces). False when
// it cannot be made.
inline bool MountSmallDisk(const std::string& dir, size_t bytes) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (!detail::WriteProcFile("/proc/self/setgroups", "deny") ||
      !detail::WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !detail::WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// In a child process: becomes the unprivileged user 65534 when running as
// root, who ignores folder permissions. False when that fails.
inline bool DropRoot() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
         ::geteuid() == 65534;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orb::test_util
