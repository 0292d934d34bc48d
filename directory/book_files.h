// The replacement of a book's (or the reference base's) three files: zor-build
// writes new files under temporary names and renames them over base.db1,
// .db2 and .db3 one after another. Before the first rename it records the
// replacement in a commit journal beside the book, and removes the journal
// once all three are in place; while the journal exists the files may be part
// old and part new, so no context opens them.
#pragma once

#include <string>

namespace zor {

// "FOLDER/.NAME.commit" for base "FOLDER/NAME".
std::string CommitJournalPath(const std::string& base);

// Raises the engine error naming base when its commit journal exists.
void RefuseUnfinishedReplacement(const std::string& base);

}  // namespace zor
