/*
 * Collects the new contents in a buffer, writes them to a randomly named temporary file beside the
 * target and puts that file in place with one rename. Both names lie in the same folder, which
 * lets the rename swap them in a single step. The order of calls is constructor, any number of
 * Write calls, then one Commit; destruction without a completed Commit removes the temporary file.
 * Fault injection points before the write, the sync and the rename let tests drive the error
 * paths.
 */
#include "app/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "engine/storage/fault_injection.h"

namespace zor::app {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

// A static inside a function is built at its first use, so the hook can be set whatever the order
// of static initialisation.
TAtomicFile::TBeforeReplaceHook& BeforeReplaceHook() {
  static TAtomicFile::TBeforeReplaceHook hook;
  return hook;
}

[[noreturn]] void ThrowErrno(int error, const std::string& what, const std::string& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path);
}

}  // namespace

void TAtomicFile::SetBeforeReplaceHook(TBeforeReplaceHook hook) {
  BeforeReplaceHook() = std::move(hook);
}

TAtomicFile::TAtomicFile(const std::string& target) : FTarget(target) {
  std::error_code error;
  if (std::filesystem::is_symlink(FTarget, error)) {
    // If the link cannot be resolved, for example because it dangles, FTarget keeps the path of
    // the link itself.
    const auto resolved = std::filesystem::canonical(FTarget, error);
    if (!error) FTarget = resolved.string();
  }
  // Only a regular file is replaced: a pipe or a device stays what it is.
  struct stat status {};
  // A failing stat passes this check, since a target that does not exist yet is allowed.
  if (::stat(FTarget.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    ThrowErrno(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "Not a regular file:", FTarget);
  static std::mt19937 random{std::random_device{}()};
  // O_EXCL makes open fail on a name already in use, so another random suffix is tried, up to 100
  // times. The suffix has six hex digits, as in ".tmp00ab3f": 10 characters and the terminator fit
  // the 16 bytes.
  for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    const std::string path = FTarget + suffix;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FFd = fd;
      FTempPath = path;
    } else if (errno != EEXIST && errno != EINTR) {
      ThrowErrno(errno, "Cannot create", path);
    }
  }
  if (FFd < 0) ThrowErrno(EEXIST, "Cannot create a temporary file for", FTarget);
  // Other users of a shared file keep the access they had.
  if (::stat(FTarget.c_str(), &status) == 0) (void)::fchmod(FFd, status.st_mode & 07777);
}

TAtomicFile::~TAtomicFile() {
  // FFd is -1 once Commit has taken the descriptor, so it is not closed twice.
  if (FFd >= 0) ::close(FFd);
  if (!FCommitted) ::unlink(FTempPath.c_str());
}

void TAtomicFile::Write(std::string_view data) {
  FBuffer.append(data);
  // The size is checked after appending, so a single large piece is buffered whole and then
  // written at once.
  if (FBuffer.size() >= kBufferSize) Flush();
}

void TAtomicFile::Flush() {
  std::string_view data = FBuffer;
  while (!data.empty()) {
    const ssize_t n = orb::FaultInjection::Fails(orb::TFileOp::kWrite)
                          ? -1
                          : ::write(FFd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno(errno, "Cannot write", FTempPath);
    // write may take only part of the data: if 40000 of 70000 bytes are accepted, the loop goes on
    // with the remaining 30000.
    data.remove_prefix(static_cast<size_t>(n));
  }
  FBuffer.clear();
}

void TAtomicFile::Commit() {
  Flush();
  if (orb::FaultInjection::Fails(orb::TFileOp::kSync) || ::fsync(FFd) != 0)
    ThrowErrno(errno, "Cannot write", FTempPath);
  // The descriptor is given up before close is called; if close fails and throws, the destructor
  // must not close the same number again.
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) ThrowErrno(errno, "Cannot write", FTempPath);
  if (BeforeReplaceHook()) BeforeReplaceHook()(FTempPath);
  if (orb::FaultInjection::Fails(orb::TFileOp::kRename) ||
      ::rename(FTempPath.c_str(), FTarget.c_str()) != 0)
    ThrowErrno(errno, "Cannot replace", FTarget);
  // From here on the temporary name no longer exists, so the destructor must not unlink it.
  FCommitted = true;
  // Make the rename itself durable; a folder that cannot be synced is no error.
  std::string folder = std::filesystem::path(FTarget).parent_path().string();
  // A target without a folder part lies in the current folder.
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

}  // namespace zor::app
