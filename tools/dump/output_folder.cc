/*
 * Writes a set of files into a staging folder and moves them to their final place at the end. The
 * constructor chooses the staging place and records in FExisted whether the target already was a
 * folder; Begin, Write and End then fill one file at a time, while FNames remembers what was
 * created. Commit uses both: a new folder is renamed as a whole, an existing one receives its
 * files one by one. Until FCommitted is set, the destructor deletes the staging folder.
 */
#include "tools/dump/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zor::dump {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

}  // namespace

TOutputFolder::TOutputFolder(const std::string& path) {
  fs::path target = fs::path(path).lexically_normal();
  // "out/" normalises to a path with an empty last component.
  if (target.has_parent_path() && target.filename().empty()) target = target.parent_path();
  FPath = target.string();
  if (FPath.empty()) Fail("no folder given", path);

  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  // A missing target may also set error, so that case has to pass here and is handled below.
  if (error && status.type() != fs::file_type::not_found) Fail(error.message(), FPath);
  std::string pattern;
  if (fs::is_directory(status)) {
    FExisted = true;
    pattern = (target / ".zor-dump-XXXXXX").string();
  } else if (status.type() != fs::file_type::not_found) {
    Fail("exists and is not a folder", FPath);
  } else {
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    // Missing parents are made; empty folders do not look like a dump.
    fs::create_directories(parent, error);
    if (error) Fail("cannot create the folder: " + error.message(), parent.string());
    // Appended piece by piece: GCC 12 misreads "." + string as an overlapping copy.
    std::string staging = ".";
    // For the target "dumps/base" the pattern is "dumps/.base.partial-XXXXXX": beside the target,
    // so that one rename can put it in place.
    staging += target.filename().string();
    staging += ".partial-XXXXXX";
    pattern = (parent / staging).string();
  }
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a zero
  // byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    const int cause = errno;
    Fail("cannot create a folder: " + Reason(cause), fs::path(pattern).parent_path().string());
  }
  FStaging = name.data();
}

TOutputFolder::~TOutputFolder() {
  if (FFile != nullptr) std::fclose(FFile);
  if (!FCommitted && !FStaging.empty()) {
    // Errors go to a code that is dropped, because an exception leaving a destructor would end the
    // program.
    std::error_code ignored;
    fs::remove_all(FStaging, ignored);
  }
}

void TOutputFolder::Fail(const std::string& what, const std::string& path) const {
  throw EOutputError(path + ": " + what);
}

void TOutputFolder::Begin(const std::string& name) {
  End();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    Fail("not a plain file name", name);
  FFileName = (fs::path(FStaging) / name).string();
  FFile = std::fopen(FFileName.c_str(), "wb");
  if (FFile == nullptr) {
    const int cause = errno;
    Fail("cannot create: " + Reason(cause), FFileName);
  }
  // Listed only after fopen succeeded, since Commit renames each name found here.
  FNames.push_back(name);
}

void TOutputFolder::Write(const std::string& bytes) {
  if (FFile == nullptr) Fail("no file begun", FStaging);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), FFile) != bytes.size()) {
    const int cause = errno;
    Fail("cannot write: " + Reason(cause), FFileName);
  }
}

void TOutputFolder::CloseCurrent(bool sync) {
  std::FILE* file = FFile;
  // Cleared before anything can fail: Fail throws, and the destructor would otherwise close the
  // same stream twice.
  FFile = nullptr;
  bool ok = std::fflush(file) == 0;
  int cause = errno;
  // The order matters: fsync does not see bytes that are still in the stream's own buffer.
  if (ok && sync && ::fsync(::fileno(file)) != 0) {
    ok = false;
    cause = errno;
  }
  // Runs after an earlier failure too, to release the stream; cause then keeps the first error.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  if (!ok) Fail("cannot write: " + Reason(cause), FFileName);
}

void TOutputFolder::End() {
  if (FFile != nullptr) CloseCurrent(true);
}

void TOutputFolder::Commit(const std::vector<std::string>& stale) {
  End();
  if (!FExisted) {
    // mkdtemp made the folder private; give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(FStaging.c_str(), 0777 & ~mask);
    if (std::rename(FStaging.c_str(), FPath.c_str()) != 0) {
      const int cause = errno;
      Fail("cannot create: " + Reason(cause), FPath);
    }
    FCommitted = true;
    return;
  }
  for (const std::string& name : FNames) {
    const std::string from = (fs::path(FStaging) / name).string();
    const std::string to = (fs::path(FPath) / name).string();
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      const int cause = errno;
      Fail("cannot replace: " + Reason(cause), to);
    }
  }
  for (const std::string& name : stale) {
    if (std::find(FNames.begin(), FNames.end(), name) != FNames.end()) continue;
    const std::string old = (fs::path(FPath) / name).string();
    // ENOENT is fine: the old folder had no file of that name.
    if (std::remove(old.c_str()) != 0 && errno != ENOENT) {
      const int cause = errno;
      Fail("cannot remove: " + Reason(cause), old);
    }
  }
  FCommitted = true;
  ::rmdir(FStaging.c_str());
}

}  // namespace zor::dump
