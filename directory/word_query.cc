/*
 * Turns typed words into a set of record numbers. ParseQueryWords writes each word as a term
 * string holding its wildcard mode and the separator after it; Evaluate reads the terms back
 * through ParseTerm and looks each word up in the given indexes. Terms linked by "+" are
 * intersected into a group, and a comma closes the group and starts the next alternative. Both
 * public query functions run the same evaluator; the relation form also converts the matches of
 * each index to records of another table. An error while a term is evaluated is caught there, and
 * evaluation goes on with the next term.
 */
#include "directory/word_query.h"

#include <exception>
#include <string_view>

#include "directory/debug_log.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {

namespace {

// Separator states of the parser.
enum : int32_t { kNoSep = 0, kBlank = 1, kComma = 2 };
// Wildcard states: none, leading star, trailing star, both, exact mark.
enum : int32_t { kPlain = 0, kLeading = 1, kTrailing = 2, kBoth = 3, kExact = 4 };

// Indexed by the wildcard state, so the order must follow that enum; ParseTerm tells the same
// prefixes apart.
constexpr std::string_view kModePrefix[] = {"--", "*-", "-*", "**", "-!"};
// In code page 1251 the letters from а to я are contiguous, but ё lies outside that range and
// needs its own test.
constexpr uint8_t kSmallYo = static_cast<uint8_t>(u8"ё"_cp[0]);
constexpr uint8_t kSmallIe = static_cast<uint8_t>(u8"е"_cp[0]);
constexpr uint8_t kSmallA = static_cast<uint8_t>(u8"а"_cp[0]);
constexpr uint8_t kSmallYa = static_cast<uint8_t>(u8"я"_cp[0]);
// Endings that a plain word loses.
constexpr std::string_view kEndings = u8"ёаеийоуыьэюя"_cp;

// Expects lower-cased input: a capital letter would count as a separator.
bool IsWordChar(uint8_t c) {
  return c == '%' || c == '&' || c == '\'' || (c >= '0' && c <= '9') || c == '@' ||
         (c >= 'a' && c <= 'z') || (c >= kSmallA && c <= kSmallYa);
}

// Leading and trailing bytes up to the blank go.
std::string_view Trimmed(std::string_view s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && static_cast<uint8_t>(s[first]) <= ' ') ++first;
  while (last > first && static_cast<uint8_t>(s[last - 1]) <= ' ') --last;
  return s.substr(first, last - first);
}

int32_t OwnerTag(const TvntTable* table) {
  return table ? table->TableNumber() : 0;
}

bool IsEmpty(const TBitIDRef& set) {
  return !set || orb::BitsOf(*set).Count() == 0;
}

// The evaluator of both forms; `relations` is null for the plain one.
TBitIDRef Evaluate(const std::string& queryText, std::vector<std::string>& terms,
                   const std::vector<TvntStringIndex*>& indexes,
                   const std::vector<TvntRelationIndex*>* relations, orb::TProgressFn progress,
                   void* progressData) {
  // The result is tagged with the table its records belong to: the owner of the first usable
  // relation, or of the first usable index in the plain form.
  int32_t tag = 0;
  if (relations) {
    for (const TvntRelationIndex* r : *relations)
      if (r && tag == 0) tag = OwnerTag(r->OwnerTable);
  } else {
    for (const TvntStringIndex* i : indexes)
      if (i && tag == 0) tag = OwnerTag(i->OwnerTable);
  }
  std::string displayText;
  terms.clear();
  try {
    ParseQueryWords(queryText, terms, displayText);
  } catch (const std::exception&) {
    terms.clear();  // only memory can run out here: no terms, an empty result
  }

  // `result` collects the closed alternatives, `group` the one still open; null means none so far.
  TBitIDRef result;
  TBitIDRef group;
  bool all = false;  // the term joins the group by "and"
  for (size_t i = 0; i < terms.size(); ++i) {
    bool stop = false;
    try {
      int32_t mode = 0;
      std::string word;
      ParseTerm(terms[i], mode, word);
      // Matches from all indexes are united per term, so two words joined by a blank may be found
      // through different indexes of one record.
      TBitIDRef hits = orb::NewBitID(tag);
      for (size_t j = 0; j < indexes.size(); ++j) {
        TvntStringIndex* index = indexes[j];
        TvntRelationIndex* relation = nullptr;
        // A relation list shorter than the index list leaves the surplus indexes out.
        if (relations) relation = j < relations->size() ? (*relations)[j] : nullptr;
        if (!index || (relations && !relation)) continue;
        TBitIDRef answer = index->SearchWord(word, mode, progress, progressData);
        if (IsEmpty(answer)) continue;  // also a cancelled search
        if (relation) {
          // Converted before the union, because record numbers of different tables must not be
          // mixed in one set.
          answer = relation->nRec2MasterNRec(answer);
          if (IsEmpty(answer)) continue;
        }
        orb::BitsOf(*hits).Combine(&orb::BitsOf(*answer), orb::boOr);
      }
      if (all) {
        if (group) {
          // A joined word without any match drops its group and ends the evaluation, so only
          // alternatives closed earlier remain: "кафе, аптека xyz, мясо" gives just the matches of
          // "кафе".
          if (IsEmpty(hits)) {
            group.reset();
            stop = true;
          } else {
            orb::BitsOf(*group).Combine(&orb::BitsOf(*hits), orb::boAnd);
          }
        } else {
          group = std::move(hits);
        }
      } else {
        if (group) {
          if (result)
            orb::BitsOf(*result).Combine(&orb::BitsOf(*group), orb::boOr);
          else
            result = std::move(group);
          group.reset();
        }
        group = std::move(hits);
      }
      // Not reached when the term fails, so a failed term leaves the link to the next one as it
      // was.
      if (i + 1 < terms.size()) all = terms[i].back() != ',';
    } catch (const std::exception& e) {
      if (!relations)
        DebugMessage("doqueryorbtable: " + std::to_string(i) + ": " + std::string(e.what()));
    } catch (...) {
      if (!relations) DebugMessage("doqueryorbtable: " + std::to_string(i) + ": ");
    }
    if (stop) break;
  }

  // The last group has no comma after it to close it and is added here. Without any group an empty
  // set keeps the result non-null.
  if (!result) {
    result = group ? std::move(group) : orb::NewBitID(tag);
  } else if (group) {
    orb::BitsOf(*result).Combine(&orb::BitsOf(*group), orb::boOr);
  }
  result->SetTag(tag);
  return result;
}

}  // namespace

void ParseQueryWords(const std::string& queryText, std::vector<std::string>& terms,
                     std::string& displayText) {
  const std::string text = LowerCp1251(Trimmed(queryText));
  terms.clear();
  displayText.clear();
  std::string word;
  int32_t sep = kNoSep;
  int32_t wild = kPlain;

  // Closes the open word with the marks and the separator read since it began. With no word open
  // the state is kept, so in ",a b" the comma goes to "a".
  auto flush = [&] {
    if (word.empty()) return;
    const char sepChar = sep == kBlank ? '+' : sep == kComma ? ',' : '.';
    std::string term(kModePrefix[wild]);
    term += word;
    term += sepChar;
    terms.push_back(std::move(term));
    if (wild == kLeading || wild == kBoth) displayText += '*';
    displayText += word;
    if (wild == kTrailing || wild == kBoth) displayText += '*';
    if (wild == kExact) displayText += '!';
    displayText += sepChar;
    sep = kNoSep;
    wild = kPlain;
    word.clear();
  };

  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '!') {
      if (wild == kPlain && !word.empty()) wild = kExact;
    } else if (IsWordChar(c)) {
      // A word ends only when the next one begins; until then a later star or comma still belongs
      // to it, as in "a *b", which gives "-*a+" and "--b.".
      if (sep > kNoSep) flush();
      word += ch;
    } else if (c == kSmallYo) {
      if (sep > kNoSep) flush();
      // Stored as е, so both spellings give the same term.
      word += static_cast<char>(kSmallIe);
    } else if (c == '*') {
      // A star before the word is leading, one after its first letter trailing, and both together
      // make "**". In "м*ед" the star therefore counts as trailing, and the word is "мед".
      if (wild == kPlain)
        wild = word.empty() ? kLeading : kTrailing;
      else if (wild == kLeading && !word.empty())
        wild = kBoth;
    } else if (c == ',') {
      sep = kComma;
    } else if (sep != kComma) {
      // Any other byte, a hyphen or a period too, acts as a blank, but does not replace a comma
      // already seen: "a , b" keeps its comma.
      sep = kBlank;
    }
  }
  flush();
  if (!displayText.empty()) {
    const char last = displayText.back();
    if (last == '+' || last == ',' || last == '.') displayText.pop_back();
  }
}

void ParseTerm(const std::string& term, int32_t& matchMode, std::string& word) {
  const std::string_view prefix = std::string_view(term).substr(0, 2);
  if (prefix == "-!")
    matchMode = orb::smExact;
  else if (prefix == "--" || prefix == "-*")
    matchMode = orb::smPrefix;
  else if (prefix == "**")
    matchMode = orb::smContains;
  else if (prefix == "*-")
    matchMode = orb::smEndsWith;
  else
    matchMode = 0;
  // Takes off two prefix characters and the separator. The length test keeps the unsigned
  // subtraction from wrapping on shorter terms.
  word = term.size() >= 3 ? term.substr(2, term.size() - 3) : std::string();
  // Only words typed without marks are shortened: "аптеки" becomes "аптек" and stops at a
  // consonant, "красная" loses two letters.
  if (prefix == "--") {
    // Never below four characters.
    while (word.size() > 4 && kEndings.find(word.back()) != std::string_view::npos) word.pop_back();
  }
}

TBitIDRef DoQueryOrbTable(const std::string& queryText, std::vector<std::string>& terms,
                          const std::vector<TvntStringIndex*>& indexes, orb::TProgressFn progress,
                          void* progressData) {
  return Evaluate(queryText, terms, indexes, nullptr, progress, progressData);
}

TBitIDRef DoQueryOrbTableRel(const std::string& queryText, std::vector<std::string>& terms,
                             const std::vector<TvntStringIndex*>& indexes,
                             const std::vector<TvntRelationIndex*>& relations,
                             orb::TProgressFn progress, void* progressData) {
  return Evaluate(queryText, terms, indexes, &relations, progress, progressData);
}

}  // namespace zor
