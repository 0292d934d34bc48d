/*
 * Maps a book's base path to its journal path and raises an error if anything exists there.
 */
#include "directory/book_files.h"

#include <sys/stat.h>

#include <filesystem>

#include "engine/storage/orb_error.h"

namespace zor {

std::string CommitJournalPath(const std::string& base) {
  const std::filesystem::path path(base);
  std::string name = ".";
  name += path.filename().string();
  name += ".commit";
  // A bare base "city" has an empty parent, giving the relative path ".city.commit".
  return (path.parent_path() / name).string();
}

void RefuseUnfinishedReplacement(const std::string& base) {
  struct stat status {};
  const std::string journal = CommitJournalPath(base);
  // lstat doesn't follow links, so even a dangling symbolic link counts as a journal.
  if (::lstat(journal.c_str(), &status) == 0)
    orb::OrbErrorFmt(
        "Cannot open \"%s\": its files are being replaced, or their replacement was interrupted "
        "(running zor-build for it again completes it)",
        base.c_str());
}

}  // namespace zor
