/*
 * Swaps three finished files into place so that a stopped run leaves either the old set or a
 * recorded replacement that can be finished. A caller takes TBookLock, runs
 * CompleteUnfinishedReplacement, writes its files under PartialBase and then calls
 * ReplaceBookFiles. The journal carries the state between runs: the process number, from which the
 * partial names are rebuilt, and the sizes, from which a later run tells which renames are still
 * due.
 */
#include "tools/source/book_commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "directory/book_files.h"
#include "engine/storage/fault_injection.h"

namespace zor::source {

namespace fs = std::filesystem;
using orb::FaultInjection;
using orb::TFileOp;

namespace {

// The index here is also the index in TJournal::Sizes, so the order is part of the journal's
// format.
const char* const kExtensions[] = {".db1", ".db2", ".db3"};
constexpr std::string_view kJournalHeader = "zor-build commit\n";

std::string FolderOf(const std::string& outBase) {
  const fs::path out(outBase);
  return out.has_parent_path() ? out.parent_path().string() : std::string(".");
}

// "FOLDER/.NAME" + suffix.
std::string HiddenPath(const std::string& outBase, std::string_view suffix) {
  // Hidden files share the book's folder, so the later rename stays within one file system and
  // replaces its target in one step.
  const fs::path out(outBase);
  std::string name = ".";
  name += out.filename().string();
  name += suffix;
  return (fs::path(FolderOf(outBase)) / name).string();
}

// The caller passes the error number because a close() in between may have changed errno.
[[noreturn]] void Fail(const std::string& path, int error) {
  throw std::runtime_error(path + ": " + std::strerror(error));
}

// Folders that cannot be synced on some file systems answer EINVAL.
void SyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) Fail(path, errno);
  const bool failed = FaultInjection::Fails(TFileOp::kSync) || ::fsync(fd) != 0;
  const int error = errno;
  ::close(fd);
  if (failed && !(folder && error == EINVAL)) Fail(path, error);
}

void Rename(const std::string& from, const std::string& to) {
  if (FaultInjection::Fails(TFileOp::kRename) || ::rename(from.c_str(), to.c_str()) != 0)
    Fail(to, errno);
}

void RemoveFile(const std::string& path) {
  if (FaultInjection::Fails(TFileOp::kRemove) || ::unlink(path.c_str()) != 0) Fail(path, errno);
}

// The size of a regular file; -1 when there is none.
int64_t FileSize(const std::string& path) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link counts as no file.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return status.st_size;
}

// The journal: its header, the process number of the build and the sizes of
// its three files, each line ending in "\n".
struct TJournal {
  long Pid = 0;
  int64_t Sizes[3] = {};
};

std::string JournalText(const TJournal& journal) {
  std::string text(kJournalHeader);
  text += std::to_string(journal.Pid) + "\n";
  for (int i = 0; i < 3; ++i) text += std::to_string(journal.Sizes[i]) + (i < 2 ? " " : "\n");
  return text;
}

// Reads a decimal number of up to 18 digits followed by `end`.
bool ParseNumber(std::string_view& text, char end, int64_t& value) {
  // The limit of 18 digits keeps value inside int64_t; a 19th digit stands where `end` is expected
  // and the number is refused. With end ' ', "120 45 7\n" gives 120 and leaves "45 7\n".
  size_t i = 0;
  value = 0;
  while (i < text.size() && i < 18 && text[i] >= '0' && text[i] <= '9')
    value = value * 10 + (text[i++] - '0');
  if (i == 0 || i >= text.size() || text[i] != end) return false;
  text.remove_prefix(i + 1);
  return true;
}

TJournal ReadJournal(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; O_NOFOLLOW makes it fail on a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) Fail(path, errno);
  // A journal that parses takes at most 93 bytes (17 for the header, 19 for the process number, 3
  // * 19 for the sizes); further content is refused below as trailing text.
  char buffer[256];
  ssize_t n;
  do n = ::read(fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (n < 0) Fail(path, error);
  std::string_view text(buffer, static_cast<size_t>(n));
  TJournal journal;
  int64_t pid = 0;
  bool valid = text.substr(0, kJournalHeader.size()) == kJournalHeader;
  if (valid) text.remove_prefix(kJournalHeader.size());
  valid = valid && ParseNumber(text, '\n', pid) && pid > 0;
  for (int i = 0; i < 3 && valid; ++i)
    valid = ParseNumber(text, i < 2 ? ' ' : '\n', journal.Sizes[i]);
  if (!valid || !text.empty())
    throw std::runtime_error(
        path +
        ": not a commit journal of zor-build; the book's files may be part old "
        "and part new: restore the book, remove this file and build it "
        "again");
  journal.Pid = static_cast<long>(pid);
  return journal;
}

void WriteJournal(const std::string& path, const TJournal& journal) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) Fail(path, errno);
  const std::string text = JournalText(journal);
  ssize_t n;
  do n = FaultInjection::Fails(TFileOp::kWrite) ? -1 : ::write(fd, text.data(), text.size());
  while (n < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as a full disk.
  int error = n < 0 ? errno : ENOSPC;
  bool ok = n == static_cast<ssize_t>(text.size());
  if (ok && (FaultInjection::Fails(TFileOp::kSync) || ::fsync(fd) != 0)) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) Fail(path, error);
}

// Removes the partial files of interrupted builds and an unfinished journal.
void RemoveLeftovers(const std::string& outBase) {
  const std::string name = fs::path(outBase).filename().string();
  const std::string partial = "." + name + ".partial-";
  const std::string freshJournal =
      fs::path(CommitJournalPath(outBase)).filename().string() + ".new";
  std::error_code error;
  for (fs::directory_iterator it(FolderOf(outBase), error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    bool leftover = entry == freshJournal;
    // For the book "city" the entry ".city.partial-812.db2" leaves "812.db2", split into "812" and
    // ".db2". The strict > demands at least one digit.
    if (!leftover && entry.size() > partial.size() + 4 &&
        entry.compare(0, partial.size(), partial) == 0) {
      const std::string_view rest = std::string_view(entry).substr(partial.size());
      const std::string_view digits = rest.substr(0, rest.size() - 4);
      const std::string_view ext = rest.substr(rest.size() - 4);
      leftover = digits.find_first_not_of("0123456789") == std::string_view::npos &&
                 (ext == ".db1" || ext == ".db2" || ext == ".db3");
    }
    std::error_code ignored;
    if (leftover) fs::remove(it->path(), ignored);
  }
}

}  // namespace

std::string PartialBase(const std::string& outBase, long pid) {
  return HiddenPath(outBase, ".partial-" + std::to_string(pid));
}

TBookLock::TBookLock(const std::string& outBase) : FPath(HiddenPath(outBase, ".lock")) {
  // Another build may remove the file between the open and the flock, which leaves a lock on a
  // file without a name; the loop then opens the name again. An open interrupted by a signal uses
  // up a try as well.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(FolderOf(outBase) + ": cannot create files in the output folder: " +
                               std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK)
        throw std::runtime_error(outBase + ": another zor-build is writing this book");
      Fail(FPath, error);
    }
    // The build that held the lock before removes the file when it is done:
    // only the file still under the name counts.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(FPath.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      FFd = fd;
      return;
    }
    ::close(fd);
  }
  throw std::runtime_error(FPath + ": the lock file keeps changing");
}

// The name goes while the lock is still held. If the file were closed first, another build could
// lock it and then lose its name to this unlink, and a third could lock a new file beside it.
TBookLock::~TBookLock() {
  ::unlink(FPath.c_str());
  ::close(FFd);
}

bool CompleteUnfinishedReplacement(const std::string& outBase) {
  const std::string journalPath = CommitJournalPath(outBase);
  bool completed = false;
  struct stat status {};
  if (::lstat(journalPath.c_str(), &status) == 0) {
    const TJournal journal = ReadJournal(journalPath);
    const std::string partial = PartialBase(outBase, journal.Pid);
    try {
      for (int i = 0; i < 3; ++i) {
        const std::string from = partial + kExtensions[i], to = outBase + kExtensions[i];
        const int64_t waiting = FileSize(from);
        // A waiting file of the recorded size still has to be renamed; a missing one must already
        // be in place with that size. After a stop behind the first rename, .db1 is found in place
        // and .db2 and .db3 are moved, so a call that fails halfway can be repeated.
        if (waiting == journal.Sizes[i]) {
          Rename(from, to);
        } else if (waiting >= 0 || FileSize(to) != journal.Sizes[i]) {
          throw std::runtime_error(from + " is not the file the journal names");
        }
      }
      // The renames must be durable before the journal goes, or a power loss could leave old and
      // new files mixed with no record of it.
      SyncPath(FolderOf(outBase), true);
      RemoveFile(journalPath);
    } catch (const std::exception& e) {
      throw std::runtime_error(outBase +
                               ": cannot complete the interrupted replacement of its "
                               "files (" +
                               e.what() + "); the journal " + journalPath + " stays");
    }
    completed = true;
  }
  // This must follow the renames: the files the journal names match the same pattern and would be
  // deleted. If the replacement cannot be completed, the throw above skips this step.
  RemoveLeftovers(outBase);
  return completed;
}

void ReplaceBookFiles(const std::string& outBase) {
  // The names come from the current process number, so the process that wrote the files must make
  // this call.
  const std::string partial = PartialBase(outBase, ::getpid());
  TJournal journal;
  journal.Pid = ::getpid();
  for (int i = 0; i < 3; ++i) {
    const std::string file = partial + kExtensions[i];
    // The contents must be on disk before the journal vouches for them, as a later run compares
    // sizes only.
    SyncPath(file, false);
    journal.Sizes[i] = FileSize(file);
    if (journal.Sizes[i] < 0) Fail(file, ENOENT);
  }
  const std::string folder = FolderOf(outBase);
  const std::string journalPath = CommitJournalPath(outBase);
  const std::string fresh = journalPath + ".new";
  try {
    // The new files' names must be durable before a journal can name them.
    SyncPath(folder, true);
    // Writing under another name first keeps a half-written journal from being found under the
    // name that CompleteUnfinishedReplacement reads.
    WriteJournal(fresh, journal);
    // The commit point: from here on the new book is what the files become.
    Rename(fresh, journalPath);
  } catch (...) {
    ::unlink(fresh.c_str());
    throw;
  }
  try {
    // Until this sync returns, a power loss could still undo the journal's rename, so no old file
    // may be replaced before it.
    SyncPath(folder, true);
    for (const char* ext : kExtensions) Rename(partial + ext, outBase + ext);
    SyncPath(folder, true);
    RemoveFile(journalPath);
  } catch (const std::exception& e) {
    throw TReplacementIncomplete(outBase +
                                 ".db1, .db2, .db3: the new files are complete but not "
                                 "all in place (" +
                                 e.what() + "); running zor-build for " + outBase +
                                 " again completes the replacement");
  }
  // The journal's removal need not be durable: a journal that comes back
  // names files already in place.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

}  // namespace zor::source
