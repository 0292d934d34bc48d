// Word queries: a user's typed words (wildcards "*", exact mark "!", blanks
// for "and", commas for "or") looked up in word indexes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/orb_base.h"

namespace zor {

// Splits a query into terms: a two-character mode prefix ("--", "*-", "-*",
// "**", "-!"), the word, and its separator ("+" blank, "," comma, "." end).
void ParseQueryWords(const std::string& queryText, std::vector<std::string>& terms,
                     std::string& displayText);
// The search mode and word of a term; plain words lose their endings.
void ParseTerm(const std::string& term, int32_t& matchMode, std::string& word);

// The records of the indexes' table matching the query (never null; empty
// without terms). `terms` receives the parsed terms.
TBitIDRef DoQueryOrbTable(const std::string& queryText, std::vector<std::string>& terms,
                          const std::vector<TvntStringIndex*>& indexes,
                          orb::TProgressFn progress = nullptr, void* progressData = nullptr);
// The same, each index's matches converted through the paired relation;
// records of the relations' owner table.
TBitIDRef DoQueryOrbTableRel(const std::string& queryText, std::vector<std::string>& terms,
                             const std::vector<TvntStringIndex*>& indexes,
                             const std::vector<TvntRelationIndex*>& relations,
                             orb::TProgressFn progress = nullptr, void* progressData = nullptr);

}  // namespace zor
