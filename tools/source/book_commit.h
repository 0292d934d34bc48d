// Putting a built book in place of the previous one. A build holds a lock file
// beside the book ("FOLDER/.NAME.lock") for its whole run, so that one build
// at a time writes a base. The three new files are synced and recorded in the
// commit journal (directory/book_files.h), which is synced before the first of
// them is renamed over the book's files and removed after the last. A build
// that finds the journal of an interrupted one first completes that
// replacement (the files it names were complete and synced before it was
// written) and removes the temporary files interrupted builds left.
#pragma once

#include <stdexcept>
#include <string>

namespace zor::source {

// Holds the book's lock file, removed again when destroyed. Throws
// std::runtime_error naming the folder when the file cannot be made there,
// or naming the book when another build holds it.
class TBookLock {
 public:
  explicit TBookLock(const std::string& outBase);
  ~TBookLock();
  TBookLock(const TBookLock&) = delete;
  TBookLock& operator=(const TBookLock&) = delete;

 private:
  std::string FPath;
  int FFd = -1;
};

// With the lock held: completes the replacement an interrupted build left
// (true when there was one) and removes the temporary files of interrupted
// builds. Throws std::runtime_error when the journal names files that are
// neither waiting nor in place.
bool CompleteUnfinishedReplacement(const std::string& outBase);

// Raised once the journal is in place: the new book is complete and the
// replacement is recorded, but not every file is in place yet. The partial
// files then belong to the journal and must stay.
class TReplacementIncomplete : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The base of the temporary files a build by process pid writes:
// "FOLDER/.NAME.partial-PID".
std::string PartialBase(const std::string& outBase, long pid);

// With the lock held: syncs the three files of this process's partial base
// and puts them in place of outBase's. Throws std::runtime_error naming the
// file before the journal is in place (outBase's files are then untouched and
// the caller removes the partial files), TReplacementIncomplete after.
void ReplaceBookFiles(const std::string& outBase);

}  // namespace zor::source
