/*
 * Tests the text index TOrbIndexV01 against a slow model held in memory. The fixture stores
 * records in a table on a temporary file and keeps the same values in a map, from which it
 * recomputes the texts, key sets and search answers the index must give. Texts are indexed in two
 * forms, one document for the whole record or one numbered document per word, and the
 * parameterised tests run in both. A test opens container, table and index, changes records and
 * compares; a commit saved in container parameter 1 carries the table over to the next opening.
 * Other tests damage stored data, cancel long operations and check the stored header.
 */
#include "engine/tables/word_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/bit_storage.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {
namespace {

using namespace ::orb::test_util;  // NOLINT(google-build-using-namespace)
using Numbers = std::vector<int32_t>;
using RecordSet = std::set<int32_t>;
using Texts = std::vector<std::string>;

constexpr char kWordError[] = "Damaged word table of TOrbIndexV01";
constexpr char kLogError[] = "Damaged change log of TOrbIndexV01";

// SetUp calls this before each test in the same process, so it must bear repetition: a class is
// registered only while its id does not yet lead to it, and the temporary container is opened only
// when there is none.
void RegisterClasses() {
  RegisterStorageClasses();
  for (const TOrbClass* cls : {&TAbstractBaseV01::Class(), &TOrbIndexV01::Class(),
                               &TBitArrayV01::Class(), &TBitStorageHashe::Class()}) {
    if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
  }
  if (!TempContainer()) OpenTempContainer("");
}

// Letters and digits are word characters; letters map to lower case, digits
// to nothing (they have exact keys only). CP1251 capitals 0xC0..0xDF map to
// 0xE0..0xFF.
struct Alphabet {
  TCharSet chars{};
  // Zero means that the byte has no folded form. Matcher::Same then compares it exactly, and
  // AddKeys gives it no folded key.
  uint8_t map[256]{};
};

Alphabet MakeAlphabet() {
  Alphabet a;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<uint8_t>(c);
    if ((c >= 'a' && c <= 'z') || c >= 0xE0) {
      a.chars.Add(b);
      a.map[c] = b;
    } else if (c >= 'A' && c <= 'Z') {
      a.chars.Add(b);
      a.map[c] = static_cast<uint8_t>(c - 'A' + 'a');
    } else if (c >= 0xC0 && c < 0xE0) {
      a.chars.Add(b);
      a.map[c] = static_cast<uint8_t>(c + 0x20);
    } else if (c >= '0' && c <= '9') {
      a.chars.Add(b);
    }
  }
  return a;
}

// Count sizes the buffer and the number returned by ListBits trims it. An empty set skips the
// call, since data() of an empty vector may be null.
Numbers Members(TAbstractBitArray& bits) {
  Numbers out(static_cast<size_t>(bits.Count()));
  if (!out.empty())
    out.resize(static_cast<size_t>(bits.ListBits(out.data(), static_cast<int32_t>(out.size()))));
  return out;
}

// The indexed text of a record: every word of every value, each ended by a
// zero byte; beyond 255 bytes the text is cut and its last word ends at 255.
std::string ModelText(const Texts& values, const TCharSet& chars) {
  std::string text;
  for (const std::string& v : values) {
    std::string word;
    // The added space is not a word character, so it closes a word that runs to the end of the
    // value. "Tverskaya ul." gives 'Tverskaya', zero, 'ul', zero: 9 + 1 + 2 + 1 = 13 bytes.
    for (char ch : v + " ") {
      if (chars.Has(static_cast<uint8_t>(ch))) {
        word.push_back(ch);
      } else if (!word.empty()) {
        text += word;
        text.push_back('\0');
        word.clear();
      }
    }
  }
  if (text.size() > 255) {
    // Room is left for one end byte. If the cut falls just after a word, that word's own zero is
    // removed before the new one is added, so no empty word arises and the text ends at byte 254
    // instead of 255.
    text.resize(254);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    text.push_back('\0');
  }
  return text;
}

// A word is taken when its end byte is met, so bytes after the last zero would be dropped. Texts
// from ModelText end with a zero or are empty, so nothing is lost.
Texts WordsOf(const std::string& text) {
  Texts words;
  std::string w;
  for (char ch : text) {
    if (ch != '\0') {
      w.push_back(ch);
    } else {
      words.push_back(w);
      w.clear();
    }
  }
  return words;
}

// The documents of a record: its text, or each word with its end byte.
Texts Documents(const std::string& text, bool wordTable) {
  // A record without words has no document at all, not an empty one.
  if (!wordTable) return text.empty() ? Texts{} : Texts{text};
  Texts docs;
  for (const std::string& w : WordsOf(text)) docs.push_back(w + std::string(1, '\0'));
  return docs;
}

// Brute-force matching of one document.
class Matcher {
 public:
  // The map is borrowed, not copied, and must outlive the matcher.
  Matcher(const uint8_t* map, int32_t flags) : map_(map), flags_(flags) {}

  bool Matches(const std::string& doc, std::string pattern) const {
    // This test comes before the end byte is added. Otherwise an empty pattern in the exact or
    // ends-with mode would become a lone zero byte and could match the end of a word.
    if (pattern.empty()) return false;
    // The two low bits of the flags hold the mode; sfFuzzy and sfExactChars are separate bits
    // combined with it.
    const int32_t mode = flags_ & 3;
    // The end byte ties the pattern to the end of a word: 'ul' becomes 'ul' and zero, which no
    // longer matches inside a longer word such as 'ulx'.
    if (mode == smExact || mode == smEndsWith) pattern.push_back('\0');
    return (flags_ & sfFuzzy) ? Fuzzy(doc, pattern, mode) : Positional(doc, pattern, mode);
  }

 private:
  // Pattern byte pc against document byte dc.
  bool Same(uint8_t pc, uint8_t dc) const {
    if (pc == 0) return dc == 0;
    // The pattern byte decides how to compare. 'T' and 't' both map to 't' and match each other,
    // while a digit has map entry 0 and falls through to the exact comparison.
    if (!(flags_ & sfExactChars) && map_[pc] != 0) return dc != 0 && map_[dc] == map_[pc];
    return dc == pc;
  }
  // Pattern byte i (from 1) at document position p (from 1).
  bool At(const std::string& d, const std::string& p, int32_t i, int32_t pos) const {
    // A position outside the document is a mismatch, so a run that leaves the document fails
    // without reading past its bytes.
    return pos >= 1 && pos <= static_cast<int32_t>(d.size()) &&
           Same(static_cast<uint8_t>(p[static_cast<size_t>(i - 1)]),
                static_cast<uint8_t>(d[static_cast<size_t>(pos - 1)]));
  }
  // Compares pattern bytes from..to with the document moved by shift. An empty range, from greater
  // than to, counts as a match; Fuzzy depends on this when the excepted byte is the first.
  bool Run(const std::string& d, const std::string& p, int32_t from, int32_t to,
           int32_t shift) const {
    for (int32_t j = from; j <= to; ++j)
      if (!At(d, p, j, j + shift)) return false;
    return true;
  }
  bool Positional(const std::string& d, const std::string& p, int32_t mode) const {
    const auto n = static_cast<int32_t>(p.size());
    // Anchored modes try only the first byte of the document. The others try each start at which
    // the pattern still ends by byte 255: for n = 3 the last start is 253, covering bytes 253 to
    // 255.
    const int32_t last = (mode == smExact || mode == smPrefix) ? 1 : 256 - n;
    for (int32_t s = 1; s <= last; ++s)
      if (Run(d, p, 1, n, s - 1)) return true;
    return false;
  }
  // One wrong, missing or doubled byte: the pattern with byte n excepted,
  // its tail matched in place, one position earlier or one later.
  bool Fuzzy(const std::string& d, const std::string& p, int32_t mode) const {
    // n includes the end byte that Matches adds, so an exact search for 'ab' comes here with n =
    // 3.
    const auto n = static_cast<int32_t>(p.size());
    // Outside the exact mode the last pattern byte may be wrong or absent, provided at least two
    // bytes remain to be matched. The run starts at document byte 1 even for smContains and
    // smEndsWith.
    if (mode != smExact && n > 2 && Run(d, p, 1, n - 1, 0)) return true;
    // The loops below need a byte besides the excepted one, so a single byte is handled here: it
    // may stand first or second in the document.
    if (n == 1) return At(d, p, 1, 1) || At(d, p, 1, 2);
    // Example: 'tverskya' finds 'Tverskaya' with shift 1 and k = 6. The head 'tvers' matches in
    // place, pattern byte 6 is skipped, and 'ya' with its end byte matches document bytes 8 to 10.
    for (int32_t shift : {0, -1, 1})
      for (int32_t k = 1; k <= n - 1; ++k)
        if (Run(d, p, 1, k - 1, 0) && Run(d, p, k + 1, n, shift)) return true;
    return false;
  }

  const uint8_t* map_;
  int32_t flags_;
};

// Group of two short strings whose values feed index 1.
const TFieldDecl kDeclaration[] = {
    FieldDecl(ftGroup, "G", 0, 2, 0, 1),
    FieldDecl(ftShortStr, "G.S", 1, 0, 200),
    FieldDecl(ftEnd, ""),
};

// A progress callback answers true to cancel, so this one lets the operation run to its end.
bool NeverCancel(void*, int32_t) {
  return false;
}

// Store, Add and Delete change the table and model_ together. Found asks the index and Expected
// asks the model, so a test can compare the two after any series of these calls.
class WordIndexTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterClasses();
    alphabet_ = MakeAlphabet();
    path_ = Path("words.db1");
  }
  void TearDown() override {
    // The container on the file in the test directory must be gone before the base class tears
    // that directory down.
    Close();
    TempDirTest::TearDown();
  }

  // Mode 0 opens the database read-only and the default 2 for changes. model_ is left alone, so
  // the stored records can still be compared after a reopening.
  void Open(bool wordTable, int32_t mode = 2) {
    list_ = std::make_unique<TContainerList>("");
    container_ = std::make_unique<TPacketContainerV01>(
        1, std::make_unique<TMapFilePageDevice>(kPageSize, mode, path_), list_.get());
    table_ = OrbNew<TAbstractBaseV01>(1, container_->GetParam(1), container_.get());
    SetupTable(table_.get(), "T", kDeclaration, 0);
    index_ = dynamic_cast<TOrbIndexV01*>(table_->GetIndex(1, 1, mode == 0, TOrbIndexV01::Class()));
    // The cast gives null for an index of another class. The assertion leaves only this helper,
    // not the test that called it.
    ASSERT_NE(index_, nullptr);
    index_->Configure(alphabet_.chars, alphabet_.map, wordTable);
  }
  // Users go before what they use: the table was given the container's pointer and the container
  // the list's. index_ is a plain pointer obtained from the table, so it is cleared before the
  // table is released.
  void Close() {
    index_ = nullptr;
    table_.reset();
    container_.reset();
    list_.reset();
  }
  void Reopen() {
    // Read before Close, which sets index_ to null.
    const bool wordTable = index_->WordTable();
    // Commit returns the value under which Open finds the table again through GetParam(1). Without
    // this step the next opening would miss the latest state.
    container_->SetParam(1, table_->Commit());
    Close();
    Open(wordTable);
  }

  // Builds a raw record: the group's count byte lies just before its first element, and each
  // string is a length byte followed by its characters. Nothing is checked here, so callers must
  // keep to two values that fit the declared string; the longest used have 199 bytes.
  std::vector<uint8_t> Encode(const Texts& values) {
    const TObjType& type = *table_->RecordType();
    const TFieldDecl* group = type.FindField("G");
    const TFieldDecl* str = type.FindField("G.S");
    std::vector<uint8_t> record(static_cast<size_t>(type.RecordSize()), 0);
    record[static_cast<size_t>(group->Offset - 1)] = static_cast<uint8_t>(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const size_t at =
          static_cast<size_t>(group->Offset) + i * group->Size + static_cast<size_t>(str->Offset);
      record[at] = static_cast<uint8_t>(values[i].size());
      std::memcpy(&record[at + 1], values[i].data(), values[i].size());
    }
    return record;
  }
  // The model is changed after the table call, so an update that throws leaves model_ as it was.
  void Store(int32_t nRec, const Texts& values) {
    std::vector<uint8_t> record = Encode(values);
    table_->StoreRecord(nRec, record.data());
    model_[nRec] = values;
  }
  // The table chooses the record number, and the model files the values under that same number.
  int32_t Add(const Texts& values) {
    std::vector<uint8_t> record = Encode(values);
    const int32_t nRec = table_->AddRecord(record.data());
    model_[nRec] = values;
    return nRec;
  }
  void Delete(int32_t nRec) {
    table_->DeleteRecord(nRec);
    model_.erase(nRec);
  }

  // Without a progress callback nothing can cancel the search, so a null result is a failure. The
  // members are copied out before the temporary set is given back.
  RecordSet Found(const std::string& pattern, int32_t flags) {
    OrbPtr<TBitArrayV01> result = index_->Search(pattern, flags, nullptr, nullptr);
    EXPECT_TRUE(result != nullptr) << "pattern '" << pattern << "' flags " << flags;
    if (!result) return {};
    const Numbers members = Members(*result);
    FreeTempObject(result);
    return RecordSet(members.begin(), members.end());
  }
  // A record is expected as soon as one of its documents matches; the set absorbs further matching
  // words of the same record.
  RecordSet Expected(const std::string& pattern, int32_t flags) {
    const Matcher matcher(alphabet_.map, flags);
    RecordSet out;
    for (const auto& [nRec, values] : model_)
      for (const std::string& doc :
           Documents(ModelText(values, alphabet_.chars), index_->WordTable()))
        if (matcher.Matches(doc, pattern)) out.insert(nRec);
    return out;
  }

  // The documents' keys by byte and position.
  void AddKeys(std::map<int32_t, RecordSet>& keys, const std::string& doc, int32_t number) {
    for (size_t i = 0; i < doc.size(); ++i) {
      const auto c = static_cast<uint8_t>(doc[i]);
      const auto pos = static_cast<int32_t>(i + 1);
      // 'T' at position 1 gives the exact key of 'T' and the folded key of 't'. A digit or an end
      // byte has map entry 0 and gets just the key made here.
      keys[CharKey(c, pos, true)].insert(number);
      if (alphabet_.map[c] != 0) keys[CharKey(alphabet_.map[c], pos, false)].insert(number);
    }
  }

  // Every stored key set equals the one recomputed from the model; with the
  // word table every record's chain holds its words in order, and every word
  // number is used exactly once or free.
  void ExpectNoStaleKeys(const std::string& when) {
    // The sets hold record numbers in the positional form and word numbers with the word table.
    std::map<int32_t, RecordSet> expected;
    if (!index_->WordTable()) {
      for (const auto& [nRec, values] : model_)
        AddKeys(expected, ModelText(values, alphabet_.chars), nRec);
    } else {
      TVirtualFileV02& w2r = *index_->WordToRecord();
      TVirtualFileV02& r2w = *index_->RecordToWord();
      TVirtualFileV02& next = *index_->NextWord();
      const int32_t count = IntCount(w2r);
      // For each word number, -1 means not met yet, 0 means in the free list, and any other value
      // is the record that owns it. Number 0 ends a chain and is never a word.
      std::vector<int32_t> owner(static_cast<size_t>(IntMax(count, 1)), -1);
      // A fatal assertion in here leaves only the lambda. The walks that call it therefore limit
      // their own number of steps, or a looping chain would never end.
      auto claim = [&](int32_t w, int32_t r) {
        ASSERT_TRUE(w >= 1 && w < count) << when << ": word " << w << " of record " << r;
        ASSERT_EQ(owner[static_cast<size_t>(w)], -1) << when << ": word " << w << " twice";
        owner[static_cast<size_t>(w)] = r;
      };
      // Entry 0 of RecordToWord is the head of the free list, which is linked through NextWord
      // like the chain of a record.
      for (int32_t w = r2w.GetInt(0), steps = 0; w != 0; w = next.GetInt(w), ++steps) {
        ASSERT_LT(steps, count) << when << ": free list loops";
        claim(w, 0);
      }
      // This covers deleted and never used records too: they have no words in the model, so their
      // chains must be empty.
      for (int32_t r = 1; r < IntCount(r2w); ++r) {
        const auto it = model_.find(r);
        const Texts words =
            it == model_.end() ? Texts{} : WordsOf(ModelText(it->second, alphabet_.chars));
        size_t k = 0;
        for (int32_t w = r2w.GetInt(r); w != 0; w = next.GetInt(w), ++k) {
          ASSERT_LT(k, words.size()) << when << ": chain of record " << r;
          claim(w, r);
          EXPECT_EQ(w2r.GetInt(w), r) << when << ": word " << w;
          // Which number a word received is not predicted. The number comes from the chain and the
          // text from the model, so the comparison below also proves that the chain is in word
          // order.
          AddKeys(expected, words[k] + std::string(1, '\0'), w);
        }
        EXPECT_EQ(k, words.size()) << when << ": chain of record " << r;
      }
      // A record past the end of RecordToWord has no chain, which is right only if its text holds
      // no words.
      for (const auto& [nRec, values] : model_) {
        if (nRec >= IntCount(r2w)) {
          EXPECT_TRUE(WordsOf(ModelText(values, alphabet_.chars)).empty()) << when;
        }
      }
      // A number found neither in a chain nor in the free list could never be used again.
      for (int32_t w = 1; w < count; ++w)
        EXPECT_NE(owner[static_cast<size_t>(w)], -1) << when << ": word " << w << " lost";
    }
    TBitIDRef stored;
    index_->Storage().Keys(stored);
    std::set<int32_t> keys;
    if (stored)
      for (int32_t key : Members(BitsOf(*stored))) keys.insert(key);
    // Joining both key sets shows errors of either kind: keys left behind in the index and keys it
    // lacks.
    for (const auto& entry : expected) keys.insert(entry.first);
    int32_t wrong = 0;
    std::ostringstream first;
    for (int32_t key : keys) {
      OrbPtr<TBitArrayV01> got = NewTempBitArray();
      index_->CombineKeyInto(key, *got, boCopy);
      const Numbers members = Members(*got);
      FreeTempObject(got);
      // For a key known only to the index this creates an empty set, so a number still stored
      // under it counts as wrong.
      const RecordSet& want = expected[key];
      // The counter moves only on a mismatch. All wrong keys are counted, but just the first is
      // described, with at most 20 of the numbers found.
      if (members != Numbers(want.begin(), want.end()) && wrong++ == 0) {
        first << "key " << std::hex << key << std::dec << ": got " << members.size() << ":";
        for (size_t i = 0; i < members.size() && i < 20; ++i) first << ' ' << members[i];
        first << ", want";
        for (int32_t n : want) first << ' ' << n;
      }
    }
    EXPECT_EQ(wrong, 0) << when << ", first " << first.str();
  }

  Alphabet alphabet_;
  std::string path_;
  std::unique_ptr<TContainerList> list_;
  std::unique_ptr<TPacketContainerV01> container_;
  OrbPtr<TAbstractBaseV01> table_;
  TOrbIndexV01* index_ = nullptr;
  // Holds the values as they were stored; ModelText derives the indexed text anew each time.
  std::map<int32_t, Texts> model_;
};

// ---------------------------------------------------------------------------
// The address examples

class WordIndexFormTest : public WordIndexTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WordIndexFormTest, AddressExampleInEveryMode) {
  const bool wordTable = GetParam();
  Open(wordTable);
  Store(1, {"Tverskaya ul."});
  Store(2, {"Tverskoy pr."});
  ExpectNoStaleKeys("stored");
  if (!wordTable) {
    // 'Tverskaya', zero, 'ul', zero.
    EXPECT_TRUE(index_->GetInKey(CharKey('T', 1, true), 1));
    EXPECT_TRUE(index_->GetInKey(CharKey('t', 1, false), 1));
    EXPECT_FALSE(index_->GetInKey(CharKey('t', 1, true), 1));
    // The nine letters put the first end byte at 10, 'ul' takes 11 and 12, and its end byte 13.
    // The text of record 2 has 12 bytes, so no record reaches position 14.
    EXPECT_TRUE(index_->GetInKey(CharKey(0, 10, true), 1));
    EXPECT_TRUE(index_->GetInKey(CharKey('u', 11, true), 1));
    EXPECT_TRUE(index_->GetInKey(CharKey(0, 13, false), 1));
    EXPECT_FALSE(index_->HasKey(CharKey(0, 14, false)));
  }
  // Each search has two expected answers. 'ul' as a prefix finds nothing in the positional form,
  // whose one document starts with 'Tverskaya', but finds record 1 in the word table, where 'ul'
  // is a document of its own.
  struct Case {
    int32_t flags;
    const char* pattern;
    RecordSet positional;
    RecordSet words;
  };
  const Case cases[] = {
      {smPrefix, "tver", {1, 2}, {1, 2}},
      {smExact, "tver", {}, {}},
      {smExact, "tverskaya", {1}, {1}},
      {smPrefix, "ul", {}, {1}},
      {smExact, "ul", {}, {1}},
      {smContains, "ul", {1}, {1}},
      {smContains, "ersk", {1, 2}, {1, 2}},
      {smEndsWith, "aya", {1}, {1}},
      {smEndsWith, "ul", {1}, {1}},
      {smEndsWith, "tver", {}, {}},
      {smPrefix | sfExactChars, "tver", {}, {}},
      {smPrefix | sfExactChars, "Tver", {1, 2}, {1, 2}},
      {smExact | sfFuzzy, "tverskya", {1}, {1}},
      {smExact | sfFuzzy, "tverskoya", {1, 2}, {1, 2}},
      {smExact | sfFuzzy, "tverskaya", {1}, {1}},
      {smExact | sfFuzzy, "verskaya", {1}, {1}},
      {smExact | sfFuzzy, "tversk", {}, {}},
      {smExact | sfFuzzy, "ul", {}, {1}},
      {smExact, "", {}, {}},
      {smPrefix, "", {}, {}},
      {smContains, "", {}, {}},
      {smEndsWith, "", {}, {}},
      {smEndsWith | sfFuzzy, "", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Found(c.pattern, c.flags), wordTable ? c.words : c.positional)
        << "'" << c.pattern << "' flags " << c.flags;
    // This also checks the model itself against the sets written by hand, because the random tests
    // have nothing but the model to compare with.
    EXPECT_EQ(Found(c.pattern, c.flags), Expected(c.pattern, c.flags))
        << "model, '" << c.pattern << "' flags " << c.flags;
  }
}

TEST_P(WordIndexFormTest, FuzzyTwoLetterWordFindsWordsSharingALetter) {
  Open(GetParam());
  // Records 1 to 7 in this order. 'xy' shares no letter, and 'ba' has its letters swapped so that
  // no single shift lines it up; records 4 and 7 must stay out.
  const char* texts[] = {"ab", "ax", "xb", "xy", "a", "abc", "ba"};
  for (int32_t i = 0; i < 7; ++i) Store(i + 1, {texts[i]});
  // Two-letter words sharing the first (ab, ax) or the second letter (xb);
  // the missing and doubled byte passes add 'a' and 'abc'.
  EXPECT_EQ(Found("ab", smExact | sfFuzzy), (RecordSet{1, 2, 3, 5, 6}));
  EXPECT_EQ(Found("ab", smExact | sfFuzzy), Expected("ab", smExact | sfFuzzy));
}

TEST_P(WordIndexFormTest, CaseChangeTouchesOnlyTheExactKeyOfPositionOne) {
  const bool wordTable = GetParam();
  Open(wordTable);
  Store(1, {"Tverskaya ul."});
  // Keys hold word numbers in one form and record numbers in the other, so the number to look up
  // is either the head of record 1's chain or 1 itself.
  const int32_t doc = wordTable ? index_->RecordToWord()->GetInt(1) : 1;
  Store(1, {"tverskaya ul."});
  const int32_t after = wordTable ? index_->RecordToWord()->GetInt(1) : 1;
  EXPECT_EQ(after, doc);  // the freed number is taken again at once
  EXPECT_FALSE(index_->GetInKey(CharKey('T', 1, true), doc));
  EXPECT_TRUE(index_->GetInKey(CharKey('t', 1, true), doc));
  EXPECT_TRUE(index_->GetInKey(CharKey('t', 1, false), doc));
  EXPECT_TRUE(index_->GetInKey(CharKey('v', 2, true), doc));
  ExpectNoStaleKeys("after the case change");
  EXPECT_EQ(Found("Tver", smPrefix | sfExactChars), RecordSet{});
  EXPECT_EQ(Found("tver", smPrefix | sfExactChars), RecordSet{1});
}

TEST_P(WordIndexFormTest, LongTextsAreCutAtByte255) {
  Open(GetParam());
  // 150 + 1 + 48 = 199 characters in the value; with the two end bytes they take 200 bytes of the
  // indexed text.
  const std::string first = std::string(150, 'a') + " " + std::string(48, 'b');
  // 200 bytes of words; 'c' x 53 ends at byte 254, where the cut falls.
  Store(1, {first, std::string(53, 'c') + " " + std::string(10, 'd')});
  // The cut shortens the last word to 54 letters ended at byte 255.
  Store(2, {first, std::string(80, 'c')});
  ExpectNoStaleKeys("cut texts");
  EXPECT_EQ(Found(std::string(54, 'c'), smContains), RecordSet{2});
  EXPECT_EQ(Found(std::string(55, 'c'), smContains), RecordSet{});
  // The word of 'd' would start at byte 255, so the cut removes it whole.
  EXPECT_EQ(Found("dd", smContains), RecordSet{});
  for (int32_t flags : {int32_t{smContains}, int32_t{smEndsWith}, smEndsWith | sfFuzzy})
    EXPECT_EQ(Found(std::string(53, 'c'), flags), Expected(std::string(53, 'c'), flags));
  // The cut applies to the whole text of the record before it is split into words. The word table
  // therefore also holds the shortened word of 54 letters, and an exact search tells it from the
  // one of 53.
  if (GetParam()) {
    EXPECT_EQ(Found(std::string(53, 'c'), smExact), RecordSet{1});
    EXPECT_EQ(Found(std::string(54, 'c'), smExact), RecordSet{2});
  } else {
    EXPECT_TRUE(index_->GetInKey(CharKey(0, 255, false), 2));
    EXPECT_FALSE(index_->GetInKey(CharKey(0, 255, false), 1));
    EXPECT_TRUE(index_->GetInKey(CharKey(0, 254, false), 1));
  }
}

// Runs each test of the suite twice, with false for the positional form and true for the word
// table.
INSTANTIATE_TEST_SUITE_P(Forms, WordIndexFormTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WordTable" : "Positional";
                         });

// ---------------------------------------------------------------------------
// Model test

class WordIndexModelTest : public WordIndexFormTest {
 protected:
  std::string RandomText(int32_t maxLength) {
    // Few different bytes make equal words and shared keys frequent. The set has case pairs, among
    // them 0xC0 and 0xE0, a digit without a folded form, and separators. As a list of single
    // characters it has no closing zero, so sizeof is exactly ten.
    static const char kBytes[] = {'a', 'b', 'A', 'B', '\xC0', '\xE0', '1', ' ', '.', ','};
    std::string s;
    for (uint32_t n = rng_() % (maxLength + 1); n > 0; --n)
      s.push_back(kBytes[rng_() % sizeof(kBytes)]);
    return s;
  }
  Texts RandomValues() {
    Texts values;
    // A record gets no, one or two values. About one value in twelve may have up to 199 bytes, so
    // that two of them together can pass the cut at byte 255.
    for (uint32_t n = rng_() % 3; n > 0; --n)
      values.push_back(RandomText(rng_() % 12 == 0 ? 199 : 10));
    return values;
  }
  // Of ten choices, two delete, three overwrite, three add and two store at a number from 1 to 80,
  // which may be new or in use. While the model is empty, the choices to delete or overwrite fall
  // through to adding.
  void RandomBatch(int32_t operations) {
    for (int32_t i = 0; i < operations; ++i) {
      const uint32_t choice = rng_() % 10;
      if (choice < 2 && !model_.empty()) {
        Delete(RandomExisting());
      } else if (choice < 5 && !model_.empty()) {
        Store(RandomExisting(), RandomValues());
      } else if (choice < 8) {
        Add(RandomValues());
      } else {
        Store(static_cast<int32_t>(1 + rng_() % 80), RandomValues());
      }
    }
  }
  // The model must not be empty, or the remainder would be taken by zero; callers test this first.
  int32_t RandomExisting() {
    auto it = model_.begin();
    std::advance(it, static_cast<long>(rng_() % model_.size()));
    return it->first;
  }
  // Random short patterns and pieces of stored words.
  Texts Patterns() {
    // The empty pattern is tried each time and must find nothing. The others come from rng_, which
    // moves on, so each call gives a new selection.
    Texts patterns{""};
    for (int32_t i = 0; i < 4; ++i) {
      std::string p;
      for (uint32_t n = 1 + rng_() % 4; n > 0; --n) p.push_back("abAB\xC0\xE0"[rng_() % 6]);
      patterns.push_back(p);
    }
    for (int32_t i = 0; i < 5 && !model_.empty(); ++i) {
      const Texts words = WordsOf(ModelText(model_[RandomExisting()], alphabet_.chars));
      if (words.empty()) continue;
      const std::string& w = words[rng_() % words.size()];
      const size_t from = rng_() % w.size();
      // The piece may start anywhere in the word and has one to five bytes; substr shortens it at
      // the end of the word, so it is never empty.
      patterns.push_back(w.substr(from, 1 + rng_() % 5));
    }
    return patterns;
  }
  // Each pattern is searched sixteen times: in four modes, each with and without sfExactChars and
  // sfFuzzy.
  void ExpectSearchesMatch(const std::string& when) {
    for (const std::string& p : Patterns())
      for (int32_t mode = 0; mode < 4; ++mode)
        for (int32_t extra : {0, int32_t{sfExactChars}, int32_t{sfFuzzy}, sfFuzzy | sfExactChars})
          EXPECT_EQ(Found(p, mode | extra), Expected(p, mode | extra))
              << when << ": '" << p << "' flags " << (mode | extra);
  }
  // Suited to the normal state only. While changes are deferred or a rebuild is due, the index is
  // behind model_ and the comparison would fail.
  void ExpectConsistent(const std::string& when) {
    EXPECT_EQ(index_->LockState(), lsNormal) << when;
    ExpectNoStaleKeys(when);
    ExpectSearchesMatch(when);
  }

  // The fixed seed makes a failure repeatable. Each test has a fixture of its own and so starts
  // the sequence afresh; adding a draw changes all the data that follows it.
  std::mt19937 rng_{20240607};
};

TEST_P(WordIndexModelTest, SearchesAndKeysFollowRandomChanges) {
  Open(GetParam());
  for (int32_t batch = 0; batch < 6; ++batch) {
    RandomBatch(40);
    ExpectConsistent("batch " + std::to_string(batch));
  }
  Reopen();
  ExpectConsistent("reopened");

  // Deferred state: the index answers from its contents before the state,
  // keeps the log across a reopening and applies it when the state ends.
  table_->SetIndexStates(lsDeferred, nullptr, nullptr);
  ASSERT_EQ(index_->LockState(), lsDeferred);
  const std::map<int32_t, Texts> before = model_;
  RandomBatch(30);
  const std::map<int32_t, Texts> after = model_;
  // Expected reads model_, so the earlier contents are put in place for these searches. The later
  // ones must return before the next batch, which picks existing records from model_ and adds to
  // it.
  model_ = before;
  ExpectSearchesMatch("deferred");
  model_ = after;
  Reopen();
  ASSERT_EQ(index_->LockState(), lsDeferred);
  // These changes follow those logged before the reopening, and leaving the deferred state must
  // bring in both.
  RandomBatch(30);
  table_->SetIndexStates(lsNormal, nullptr, nullptr);
  ExpectConsistent("after the deferred state");

  table_->SetIndexStates(lsRebuild, nullptr, nullptr);
  EXPECT_EQ(index_->LockState(), lsRebuild);
  Store(90, {"ab ba"});  // ignored until the rebuild
  // Leaving the rebuild state builds the index from the table's records, which now include record
  // 90.
  table_->SetIndexStates(lsNormal, nullptr, nullptr);
  ExpectConsistent("rebuilt");
  RandomBatch(40);
  Reopen();
  ExpectConsistent("changed after the rebuild and reopened");

  // Read-only, the index searches on lists of the key sets it keeps: the
  // same answers with the lists not yet made, made, and with room for only
  // some of them (the others searched as sets).
  container_->SetParam(1, table_->Commit());
  Close();
  Open(GetParam(), 0);
  ExpectSearchesMatch("read-only, first searches");
  ExpectSearchesMatch("read-only, lists kept");
  Close();
  Open(GetParam(), 0);
  index_->SetKeptMembersLimit(12);
  ExpectSearchesMatch("read-only, room for a few lists");
  ExpectSearchesMatch("read-only, room for a few lists, again");
}

TEST_P(WordIndexModelTest, ReadOnlySearchesOfLongListsAgreeWithTheModel) {
  // Thousands of short words of two letters: the kept lists of a search are
  // long and of similar sizes, or of very different sizes; words with 'c' are
  // rare and spread, so their lists are sparse (kept without a bitmap) while
  // those of 'a' and 'b' are dense. Each search runs with bitmaps kept and
  // with no room for them (lists only).
  Open(GetParam());
  for (int32_t i = 0; i < 3000; ++i) {
    std::string word;
    for (uint32_t n = 1 + rng_() % 4; n > 0; --n) word.push_back(rng_() % 3 == 0 ? 'b' : 'a');
    // The position is below the word's size, so this 'c' never comes last. It happens for 31 of
    // the 3000 words, and the 'cc' below is added to 12.
    if (i % 97 == 0) word.insert(rng_() % word.size(), "c");
    if (i % 250 == 0) word += "cc";
    Add({word + (i % 10 == 0 ? " ab" : "")});
  }
  container_->SetParam(1, table_->Commit());
  for (const size_t bitsLimit : {size_t{4} << 20, size_t{0}}) {
    // Reopening gives a new index object, so lists kept under the first limit cannot serve the
    // second pass.
    Close();
    Open(GetParam(), 0);
    index_->SetKeptBitsLimit(bitsLimit);
    for (const std::string p :
         {"a", "b", "aa", "ab", "ba", "aab", "abab", "ca", "ac", "bca", "acc", "cc", "aacc"})
      for (int32_t mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(Found(p, mode), Expected(p, mode))
            << "'" << p << "' mode " << mode << " bits " << bitsLimit;
        // The same search again: the first may have to make its lists, the second can use those
        // kept, and the answers must agree.
        EXPECT_EQ(Found(p, mode), Expected(p, mode))
            << "again: '" << p << "' mode " << mode << " bits " << bitsLimit;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, WordIndexModelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WordTable" : "Positional";
                         });

// ---------------------------------------------------------------------------
// Damaged word tables and logs

TEST_F(WordIndexTest, DamagedWordTableIsAnError) {
  // The damage function gets the word numbers of 'aa' and 'bb', the chain of record 1, and spoils
  // one link or entry in the word-table files.
  struct Case {
    const char* name;
    void (*damage)(TOrbIndexV01& ix, int32_t first, int32_t second);
    Texts store;  // the update that meets the damage
  };
  // Before the damage the chain is a, b, 0. The two free-list cases store three words, because
  // record 1 already owns two numbers and only a third word needs one from the free list.
  const Case cases[] = {
      {"chain loops",
       [](TOrbIndexV01& ix, int32_t a, int32_t b) { ix.NextWord()->PutInt(b, a); },
       {"cc"}},
      {"chain too short",
       [](TOrbIndexV01& ix, int32_t a, int32_t) { ix.NextWord()->PutInt(a, 0); },
       {"cc"}},
      {"first word beyond the table",
       [](TOrbIndexV01& ix, int32_t, int32_t) { ix.RecordToWord()->PutInt(1, 99); },
       {"cc"}},
      {"word of another record",
       [](TOrbIndexV01& ix, int32_t a, int32_t) { ix.WordToRecord()->PutInt(a, 2); },
       {"cc"}},
      {"free number beyond the table",
       [](TOrbIndexV01& ix, int32_t, int32_t) { ix.RecordToWord()->PutInt(0, 1000); },
       {"cc dd ff"}},
      {"free list hands out a used number",
       [](TOrbIndexV01& ix, int32_t a, int32_t) { ix.RecordToWord()->PutInt(0, a); },
       {"aa bb cc"}},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a file of its own, so damage done in one does not reach the next.
    path_ = Path("damaged" + std::to_string(n++) + ".db1");
    Open(true);
    Store(1, {"aa bb"});
    Store(2, {"ee"});
    const int32_t first = index_->RecordToWord()->GetInt(1);
    const int32_t second = index_->NextWord()->GetInt(first);
    ASSERT_NE(second, 0);
    c.damage(*index_, first, second);
    const std::vector<uint8_t> record = Encode(c.store);
    std::vector<uint8_t> copy = record;
    EXPECT_ORB_ERROR(table_->StoreRecord(1, copy.data()), kWordError);
    Close();
  }
}

TEST_P(WordIndexFormTest, DamagedChangeLogFailsAndTheRebuildRepairs) {
  struct Case {
    const char* name;
    void (*damage)(TVirtualFileV02& log);
  };
  // The log starts with a 4-byte count, followed by the entries. Each case breaks one rule: the
  // count must fit the entries, the entries must fill the rest of the file exactly, and a number
  // must not be zero.
  const Case cases[] = {
      {"count beyond the entries", [](TVirtualFileV02& log) { log.PutInt(0, 100); }},
      {"negative count", [](TVirtualFileV02& log) { log.PutInt(0, -1); }},
      {"bytes after the entries",
       [](TVirtualFileV02& log) {
         const uint8_t extra = 7;
         log.Append(&extra, 1);
       }},
      {"entry runs past the end", [](TVirtualFileV02& log) { log.Truncate(log.Size() - 1); }},
      {"number zero",
       [](TVirtualFileV02& log) {
         const int32_t zero = 0;
         // Byte 4 is the first after the count, where the number of the first entry begins.
         log.Write(4, &zero, 4);
       }},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a new file, so records of the case before must not be expected in it.
    model_.clear();
    path_ = Path("log" + std::to_string(n++) + ".db1");
    Open(GetParam());
    Store(1, {"ab ba"});
    Store(2, {"bb"});
    table_->SetIndexStates(lsDeferred, nullptr, nullptr);
    ASSERT_EQ(index_->LockState(), lsDeferred);
    // The table takes this change at once, while the index only logs it. The rebuild can therefore
    // find 'aa' in the record although the log is unusable.
    Store(1, {"aa"});
    ASSERT_NE(index_->ChangeLog(), nullptr);
    c.damage(*index_->ChangeLog());
    // Applying the damaged log fails and leaves the index waiting for a rebuild; the second call
    // to lsNormal then carries it out.
    EXPECT_ORB_ERROR(table_->SetIndexStates(lsNormal, nullptr, nullptr), kLogError);
    EXPECT_EQ(index_->LockState(), lsRebuild);
    // The rebuild starts from empty contents: nothing of 'ab ba' remains.
    table_->SetIndexStates(lsNormal, nullptr, nullptr);
    EXPECT_EQ(index_->LockState(), lsNormal);
    ExpectNoStaleKeys(c.name);
    EXPECT_EQ(Found("ab", smPrefix), RecordSet{});
    EXPECT_EQ(Found("aa", smExact), RecordSet{1});
    Close();
  }
}

// Word tables without chains (only WordToRecord kept) get their chains back
// before the first change, in the order the words were numbered.
TEST_F(WordIndexTest, ChainsAreRebuiltFromWordToRecord) {
  Open(true);
  Store(1, {"aa bb cc"});
  Store(2, {"dd ee"});
  Store(3, {"ff"});
  // Truncate counts bytes, so NextWord keeps just entry 0 and RecordToWord loses its chain heads
  // along with the free list. WordToRecord still names the owner of each word. The changes that
  // follow shorten one record, delete one and lengthen one.
  index_->NextWord()->Truncate(4);
  index_->RecordToWord()->Truncate(0);
  Store(1, {"bb xx"});
  Delete(2);
  Store(3, {"ff gg"});
  ExpectNoStaleKeys("after the chain rebuild");
  EXPECT_EQ(Found("bb", smExact), RecordSet{1});
  EXPECT_EQ(Found("aa", smExact), RecordSet{});
  EXPECT_EQ(Found("dd", smPrefix), RecordSet{});
  EXPECT_EQ(Found("gg", smExact), RecordSet{3});
}

// The stored form of a virtual file: its bytes and, per chunk, 0 for a hole
// or the length of its packet.
struct FileForm {
  Bytes bytes;
  std::vector<int32_t> chunks;
  bool operator==(const FileForm&) const = default;
};

FileForm FormOf(TVirtualFileV02& file, TAbstractPacketContainer* container) {
  FileForm form;
  form.bytes.resize(static_cast<size_t>(file.Size()));
  file.Read(0, form.bytes.data(), file.Size());
  for (uint32_t entry : file.Chunks()) {
    // The mark shares the entry with the packet address and must be masked off first, or a hole or
    // an address would be read wrongly.
    const auto address = static_cast<int32_t>(entry & ~kOwnedMark);
    form.chunks.push_back(address == 0 ? 0 : TPacketLock(container, address, false).Length());
  }
  return form;
}

// Calls are counted from 0, so -1 in either field is never reached.
struct RebuildProbe {
  TOrbIndexV01* index = nullptr;
  int32_t calls = 0;
  int32_t commitAt = -1;  // call that commits the index (and searches it)
  int32_t cancelAt = -1;  // call that cancels
};

// The counter is read before it is raised, so the first call is number 0. The answer of the search
// made midway is thrown away; what counts is that the commit and the search leave the finished
// files unchanged.
bool ProbeRebuild(void* argument, int32_t) {
  auto* p = static_cast<RebuildProbe*>(argument);
  const int32_t call = p->calls++;
  if (call == p->commitAt) {
    p->index->Commit();
    OrbPtr<TBitArrayV01> found = p->index->Search("ka", smPrefix, nullptr, nullptr);
    FreeTempObject(found);
  }
  return call == p->cancelAt;
}

// A rebuild leaves the word-table files exactly as adding the same records
// one by one in ascending order does: the same bytes, holes and chunk
// lengths; also when the index is saved or searched while it runs, and after
// a cancelled rebuild.
TEST_F(WordIndexTest, RebuiltWordTableEqualsTheOneBuiltRecordByRecord) {
  Open(true);
  static const char* kWords[] = {"ka", "lomi", "ne", "rusta", "ver", "go", "pol", "dantri"};
  std::mt19937 rng(11);
  auto text = [&] {
    std::string t;
    for (uint32_t n = rng() % 4; n > 0; --n) t += std::string(kWords[rng() % 8]) + " ";
    return t;
  };
  // About 4500 words over three chunks; records without words; and records
  // far beyond the others, so that RecordToWord has holes.
  for (int32_t nRec = 1; nRec <= 3000; ++nRec) Store(nRec, {text()});
  for (int32_t nRec = 12000; nRec < 12040; ++nRec) Store(nRec, {text(), text()});
  Store(30000, {"ka ne"});
  auto forms = [&] {
    std::vector<FileForm> out;
    // The order matters: below, index 0 means WordToRecord and index 1 RecordToWord.
    for (TVirtualFileV02* f : {index_->WordToRecord(), index_->RecordToWord(), index_->NextWord()})
      out.push_back(FormOf(*f, container_.get()));
    return out;
  };
  const std::vector<FileForm> incremental = forms();
  // This and the next check are about the test data: without several chunks and at least one hole
  // the comparison of the forms would show little.
  ASSERT_GT(incremental[0].chunks.size(), 2u);
  EXPECT_NE(std::count(incremental[1].chunks.begin(), incremental[1].chunks.end(), 0), 0);
  const RecordSet ka = Found("ka", smExact);
  ASSERT_FALSE(ka.empty());

  const struct {
    const char* name;
    int32_t commitAt;
    bool cancelFirst;
  } runs[] = {{"plain", -1, false},
              {"saved and searched midway", 200, false},
              {"after a cancelled rebuild", -1, true}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    table_->SetIndexStates(lsRebuild, nullptr, nullptr);
    if (run.cancelFirst) {
      // Stops the rebuild at call 100 without a commit. The index must stay in the rebuild state,
      // and the full run that follows must not be affected by what was left behind.
      RebuildProbe cancel{index_, 0, -1, 100};
      table_->RebuildIndexes(&ProbeRebuild, &cancel);
      ASSERT_EQ(index_->LockState(), lsRebuild);
    }
    RebuildProbe probe{index_, 0, run.commitAt, -1};
    table_->RebuildIndexes(&ProbeRebuild, &probe);
    ASSERT_EQ(index_->LockState(), lsNormal);
    EXPECT_TRUE(forms() == incremental);
    EXPECT_EQ(Found("ka", smExact), ka);
  }
  ExpectNoStaleKeys("rebuilt");
  Reopen();
  EXPECT_TRUE(forms() == incremental);
  EXPECT_EQ(Found("ka", smExact), ka);
}

// Word numbers and record entries that the word-table files cannot hold
// fail the update before any key or entry changes.
TEST_F(WordIndexTest, WordNumbersBeyondTheFilesFailBeforeAnyChange) {
  // Entries take 4 bytes, so kLimit - 1 is the last number that fits. Entry kLimit would need a
  // file of kLimit * 4 + 4 bytes, the size named in the message.
  constexpr int32_t kLimit = kMaxVFileSize / 4;
  const std::string message = "VFile range violation: " + std::to_string(kLimit * 4 + 4);
  Open(true);
  TValueList none;
  const uint8_t zz[] = {2, 'z', 'z'};
  TValueList values;
  values.Add(zz);
  // The record number itself is too large here. The checks after it show that the word was not
  // entered under number 1 and that WordToRecord did not grow.
  EXPECT_ORB_ERROR(index_->UpdateValues(kLimit, ftShortStr, values, none), message);
  EXPECT_FALSE(index_->GetInKey(CharKey('z', 1, true), 1));
  EXPECT_LE(IntCount(*index_->WordToRecord()), 1);

  Store(1, {"aa bb"});
  Store(2, {"ee"});
  // Word numbers up to the last one the files can hold are taken.
  index_->WordToRecord()->PutInt(kLimit - 1, 0);
  // Writing the last entry stretches the files to their full length, so the next new word number
  // would be kLimit.
  index_->NextWord()->PutInt(kLimit - 1, 0);
  Store(1, {"aa cc"});  // 'cc' takes the number 'bb' gives up
  EXPECT_EQ(Found("cc", smExact), RecordSet{1});
  EXPECT_EQ(Found("bb", smExact), RecordSet{});
  const int32_t first = index_->RecordToWord()->GetInt(1);
  const int32_t second = index_->NextWord()->GetInt(first);

  // The record owns two numbers and the free list is empty, so the third word would need number
  // kLimit. After the failure the chain must still be first, second, 0, and the free list still
  // empty.
  std::vector<uint8_t> record = Encode({"aa cc dd"});
  EXPECT_ORB_ERROR(table_->StoreRecord(1, record.data()), message);
  EXPECT_FALSE(index_->GetInKey(CharKey('d', 1, true), kLimit));
  EXPECT_EQ(index_->RecordToWord()->GetInt(1), first);
  EXPECT_EQ(index_->NextWord()->GetInt(first), second);
  EXPECT_EQ(index_->NextWord()->GetInt(second), 0);
  EXPECT_EQ(index_->RecordToWord()->GetInt(0), 0);
  EXPECT_EQ(Found("cc", smExact), RecordSet{1});

  // A number freed by another record serves.
  Store(2, {});
  Store(1, {"aa cc dd"});
  EXPECT_EQ(Found("dd", smExact), RecordSet{1});
  EXPECT_EQ(Found("ee", smExact), RecordSet{});
}

// ---------------------------------------------------------------------------
// Configuration, header and values

TEST_F(WordIndexTest, HeaderHoldsTheConfigurationAndReloads) {
  Open(true);
  Store(1, {"Tverskaya ul."});
  container_->SetParam(1, table_->Commit());
  const int32_t address = index_->Address();
  ASSERT_NE(address, 0);
  Bytes h;
  {
    TPacketLock lock(container_.get(), address, false);
    h.assign(lock.Data(), lock.Data() + lock.Length());
  }
  // The parts add up to 4 + 2 + 12 + 32 + 4 + 256 = 310 bytes: a number, two single bytes, three
  // numbers, the character set at 18, the lock word at 50 and the map at 54.
  ASSERT_EQ(h.size(), 310u);
  int32_t words[4];
  // Copied with memcpy because the header is packed: offset 6 is not aligned for an int32_t.
  std::memcpy(words, &h[0], 4);
  std::memcpy(words + 1, &h[6], 12);
  EXPECT_EQ(h[4], 0);
  EXPECT_EQ(h[5], 1);
  for (int32_t w : words) EXPECT_NE(w, 0);
  EXPECT_EQ(std::memcmp(&h[18], alphabet_.chars.Bits, 32), 0);
  EXPECT_EQ(Bytes(h.begin() + 50, h.begin() + 54), Bytes(4, 0));
  EXPECT_EQ(std::memcmp(&h[54], alphabet_.map, 256), 0);

  // The stored configuration comes back without Configure.
  OrbPtr<TOrbIndexV01> copy = OrbNew<TOrbIndexV01>(1, address, container_.get());
  EXPECT_TRUE(copy->WordTable());
  EXPECT_EQ(std::memcmp(copy->CharMap(), alphabet_.map, 256), 0);
  EXPECT_EQ(std::memcmp(copy->WordCharSet().Bits, alphabet_.chars.Bits, 32), 0);
  OrbPtr<TBitArrayV01> found = copy->Search("ul", smExact, nullptr, nullptr);
  ASSERT_TRUE(found != nullptr);
  EXPECT_EQ(Members(*found), Numbers{1});
  FreeTempObject(found);
  // Address 0 keeps the configuration, starts empty and needs saving.
  copy->LoadFrom(0);
  EXPECT_TRUE(copy->WordTable());
  EXPECT_EQ(std::memcmp(copy->CharMap(), alphabet_.map, 256), 0);
  EXPECT_TRUE(copy->IsModified());
  EXPECT_EQ(copy->HasheStorage().KeyCount(), 0);
  copy.reset();

  // The state goes into the lock word.
  table_->SetIndexStates(lsInvalid, nullptr, nullptr);
  // The state reaches the stored header with this commit. The address is asked for again
  // afterwards instead of using the one read earlier.
  index_->Commit();
  {
    TPacketLock lock(container_.get(), index_->Address(), false);
    ASSERT_EQ(lock.Length(), 310);
    int32_t lockWord;
    std::memcpy(&lockWord, lock.Data() + 50, 4);
    EXPECT_EQ(lockWord, kLockWordInvalid);
  }

  // 300 bytes are fewer than the 310 of a header, so loading must refuse the packet.
  int32_t shortPacket = container_->NewPacket(300, Bytes(300, 0).data());
  EXPECT_ORB_ERROR(OrbNew<TOrbIndexV01>(1, shortPacket, container_.get()),
                   "Incorrect start packet...");
}

TEST_F(WordIndexTest, ReadOnlyDatabaseSearchesWithoutChanges) {
  Open(true);
  Store(1, {"Tverskaya ul."});
  container_->SetParam(1, table_->Commit());
  Close();
  Open(true, 0);
  EXPECT_EQ(Found("ul", smPrefix), RecordSet{1});
  EXPECT_FALSE(index_->IsModified());
  // Address 0 marks an index as needing to be saved in a writable database, as the header test
  // shows, but not in a read-only one.
  OrbPtr<TOrbIndexV01> fresh = OrbNew<TOrbIndexV01>(1, 0, container_.get());
  EXPECT_FALSE(fresh->IsModified());
}

// The storage is read at the first search: a book whose index storage is
// damaged opens read-only, and every search of that index raises the engine
// error.
TEST_F(WordIndexTest, DamagedStorageRaisesAtTheFirstSearch) {
  Open(true);
  Store(1, {"Tverskaya ul."});
  container_->SetParam(1, table_->Commit());
  {
    int32_t storage;
    // Copies the first four bytes of the header, the address of the storage packet, while the
    // returned length is that of the whole packet.
    ASSERT_EQ(container_->ReadPacket(index_->Address(), 4, &storage), kWordIndexHeaderSize);
    const Bytes six(6, 0);
    container_->ReplacePacket(storage, 6, six.data());
  }
  Close();
  Open(true, 0);
  // The second round shows that a failed load is not taken for a finished one: the search must
  // raise the error again and not answer from an empty storage.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_ORB_ERROR(index_->Search("ul", smPrefix, nullptr, nullptr), "Incorrect start packet...");
  }
  EXPECT_FALSE(index_->IsModified());
}

// A read-only index with positional contents cannot drop them for a word
// table: it keeps answering from them.
TEST_F(WordIndexTest, ReadOnlyPositionalIndexIgnoresTheWordTableRequest) {
  Open(false);
  Store(1, {"Tverskaya ul."});
  container_->SetParam(1, table_->Commit());
  Close();
  Open(true, 0);
  EXPECT_FALSE(index_->WordTable());
  EXPECT_EQ(Found("ul", smContains), RecordSet{1});
  EXPECT_EQ(Found("ul", smPrefix), RecordSet{});
  EXPECT_FALSE(index_->IsModified());
}

TEST_F(WordIndexTest, ConfigureKeepsWhatIsNotGivenAndNeverDropsTheWordTable) {
  Open(false);
  Store(1, {"Tverskaya ul."});
  // An empty character set and a null map mean that the present ones are kept.
  TCharSet none{};
  index_->Configure(none, nullptr, false);
  EXPECT_EQ(std::memcmp(index_->WordCharSet().Bits, alphabet_.chars.Bits, 32), 0);
  EXPECT_EQ(std::memcmp(index_->CharMap(), alphabet_.map, 256), 0);
  EXPECT_FALSE(index_->WordTable());
  EXPECT_EQ(Found("ul", smPrefix), RecordSet{});

  // Records indexed positionally cannot serve as word numbers: switching the
  // word table on asks for a rebuild.
  index_->Configure(none, nullptr, true);
  EXPECT_TRUE(index_->WordTable());
  EXPECT_EQ(index_->LockState(), lsRebuild);
  table_->SetIndexStates(lsNormal, nullptr, nullptr);
  EXPECT_EQ(Found("ul", smPrefix), RecordSet{1});
  ExpectNoStaleKeys("word table switched on");
  // The form goes one way: passing false after the word table is on leaves it on.
  index_->Configure(alphabet_.chars, alphabet_.map, false);
  EXPECT_TRUE(index_->WordTable());
}

// Turns one value into two words: 1905 becomes '1905 x', indexed as '1905', zero, 'x', zero. This
// is why both words find the record below.
void DecimalText(uint8_t, const uint8_t* value, std::string& text) {
  int32_t v;
  std::memcpy(&v, value, 4);
  text = std::to_string(v) + " x";
}

// Treats a record as one short string, a length byte and its characters, and copies it to the
// output. A length of 0 answers false, meaning no value. Each call is logged as mode * 10 +
// element.
bool NameOfRecord(void* data, TAbstractBaseIndex* index, int32_t mode, void* output,
                  const uint8_t* record, int32_t element, int32_t) {
  auto* calls = static_cast<std::vector<int32_t>*>(data);
  calls->push_back(mode * 10 + element);
  EXPECT_NE(index, nullptr);
  if (record[0] == 0) return false;
  std::memcpy(output, record, record[0] + 1u);
  return true;
}

TEST_F(WordIndexTest, ValuesAndRecordsBecomeTexts) {
  Open(false);
  int32_t value = 1905;
  TValueList values;
  values.Add(reinterpret_cast<const uint8_t*>(&value));
  TValueList none;
  // A field type that is not text needs a converter, and none has been set yet.
  EXPECT_ORB_ERROR(index_->UpdateValues(7, ftLong, values, none),
                   "Incorrect field type for TOrbIndexV01 : 3");
  EXPECT_ORB_ERROR(index_->UpdateRecord(7, nullptr, reinterpret_cast<const uint8_t*>("\x02xy")),
                   "CountVal not assigned for index TOrbIndexV01");

  index_->SetValueToString(&DecimalText);
  // The low 24 bits of 0x1000000 are all zero, and the error reports record number 0.
  EXPECT_ORB_ERROR(index_->UpdateValues(0x1000000, ftLong, values, none),
                   "Invalid record number 0 for index TOrbIndexV01");
  index_->UpdateValues(7, ftLong, values, none);
  EXPECT_EQ(Found("1905", smExact), RecordSet{7});
  EXPECT_EQ(Found("x", smContains), RecordSet{7});

  std::vector<int32_t> calls;
  index_->SetValueToString(nullptr);
  index_->SetCountVal(&NameOfRecord, &calls);
  const uint8_t oldRecord[] = {3, 'a', 'b', 'c'};
  const uint8_t newRecord[] = {2, 'a', 'x'};
  const uint8_t emptyRecord[] = {0};
  index_->UpdateRecord(8, nullptr, oldRecord);
  EXPECT_EQ(Found("abc", smExact), RecordSet{8});
  index_->UpdateRecord(8, oldRecord, newRecord);
  EXPECT_EQ(Found("abc", smExact), RecordSet{});
  EXPECT_EQ(Found("ax", smExact), RecordSet{8});
  index_->UpdateRecord(8, newRecord, emptyRecord);
  EXPECT_EQ(Found("a", smPrefix), RecordSet{});
  // 11 stands for mode 1, element 1, and 1 for mode 0, element 1. The first update has no old
  // record and asks once; the other two ask for the old record with mode 0 and then for the new
  // one with mode 1.
  EXPECT_EQ(calls, (std::vector<int32_t>{11, 1, 11, 1, 11}));
}

// ---------------------------------------------------------------------------
// Progress and cancelling

struct Progress {
  std::vector<int32_t> seen;
  int32_t cancelAt = -1;  // call number (from 0) that answers true
};

bool Record(void* argument, int32_t percent) {
  auto* p = static_cast<Progress*>(argument);
  p->seen.push_back(percent);
  // The value is added first, so the size less one is the number of this call. The -1 of cancelAt
  // never equals it.
  return static_cast<int32_t>(p->seen.size()) - 1 == p->cancelAt;
}

TEST_P(WordIndexFormTest, ProgressAndCancel) {
  Open(GetParam());
  Store(1, {"ab"});
  Store(2, {"abc bab"});
  if (!GetParam()) {
    // The exact percentages are fixed for the positional form only. 'z' occurs in no record, so
    // the search for 'zb' goes from 1 straight to 100, and the fuzzy search ends at 91.
    const struct {
      const char* pattern;
      int32_t flags;
      std::vector<int32_t> percents;
    } pinned[] = {
        {"ab", smPrefix, {1, 51, 100}},
        {"zb", smPrefix, {1, 100}},
        {"abc", smPrefix | sfFuzzy, {8, 16, 25, 41, 66, 91}},
    };
    for (const auto& c : pinned) {
      Progress p;
      OrbPtr<TBitArrayV01> r = index_->Search(c.pattern, c.flags, &Record, &p);
      ASSERT_TRUE(r != nullptr);
      FreeTempObject(r);
      EXPECT_EQ(p.seen, c.percents) << c.pattern;
    }
  }
  const struct {
    const char* pattern;
    int32_t flags;
  } searches[] = {{"ab", smContains}, {"ab", smEndsWith}, {"abd", smPrefix | sfFuzzy}};
  // The number of live bit arrays before the searches; each cancelled search must return to it, or
  // it has left temporary sets behind.
  const int32_t liveSets = LiveInstances(TBitArrayV01::Class().id);
  for (const auto& s : searches) {
    Progress all;
    OrbPtr<TBitArrayV01> r = index_->Search(s.pattern, s.flags, &Record, &all);
    ASSERT_TRUE(r != nullptr);
    // Both records match all three: 'bab' ends with 'ab' in record 2, and the fuzzy 'abd' accepts
    // 'ab' with its last letter wrong or missing.
    EXPECT_EQ(Members(*r), (Numbers{1, 2}));
    FreeTempObject(r);
    ASSERT_FALSE(all.seen.empty());
    // Positional searches report rising values, ending with 100.
    for (size_t i = 1; !GetParam() && (s.flags & sfFuzzy) == 0 && i < all.seen.size(); ++i)
      EXPECT_LE(all.seen[i - 1], all.seen[i]) << s.pattern;
    // The full run above counted the calls, so the search can now be cancelled at each of them in
    // turn. Each time it must return null.
    for (int32_t k = 0; k < static_cast<int32_t>(all.seen.size()); ++k) {
      Progress p;
      p.cancelAt = k;
      EXPECT_TRUE(index_->Search(s.pattern, s.flags, &Record, &p) == nullptr) << s.pattern << k;
      EXPECT_EQ(LiveInstances(TBitArrayV01::Class().id), liveSets) << s.pattern << k;
    }
  }
  OrbPtr<TBitArrayV01> r = index_->Search("ab", smContains, &NeverCancel, nullptr);
  ASSERT_TRUE(r != nullptr);
  FreeTempObject(r);
}

}  // namespace
}  // namespace orb
