// Query parsing and word-query evaluation over a small book: a table of names
// with two word indexes, and firms referring to the names twice.
#include "directory/word_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "directory/debug_log.h"
#include "directory/testing/fixture.h"
#include "engine/storage/context.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

using orb::FieldDecl;

// Makes the std::string that the parser and the row tables take; a string_view does not convert by
// itself.
std::string Cp(std::string_view s) {
  return std::string(s);
}

// The result sets carry these numbers as tags. They differ, so Query and QueryRel notice records
// of the wrong table.
constexpr uint8_t kNameTable = 4;
constexpr uint8_t kFirmTable = 7;

// Each text takes 41 bytes, a length byte and up to 40 characters, so Other starts at offset 41.
// FillBook writes records by these offsets and must change together with this list.
const orb::TFieldDecl kNameDecl[] = {
    FieldDecl(orb::ftShortStr, "Name", 2, 0, 41),
    FieldDecl(orb::ftShortStr, "Other", 3, 0, 41),
    FieldDecl(orb::ftEnd, ""),
};
// Two four-byte record numbers of the names table, at offsets 0 and 4.
const orb::TFieldDecl kFirmDecl[] = {
    FieldDecl(orb::ftLong, "NameRef", 2),
    FieldDecl(orb::ftLong, "OtherRef", 3),
    FieldDecl(orb::ftEnd, ""),
};

// A small book with its tables in ".db1" and its indexes in ".db2". The table and index pointers
// are null until DefineSchema fills them, and the tests read them straight from the book.
class TQueryBook : public orb::TOneFileContextV01 {
  ORB_CLASS_DECL(TQueryBook);

 public:
  TQueryBook(const std::string& base, int32_t mode)
      : orb::TOneFileContextV01(1, base + ".db1", mode), FBase(base), FMode(mode) {
    FTableClass = &TvntTable::Class();
  }
  std::string GetContSignature() override { return "query book"; }
  void DefineSchema() override {
    // Both tables are registered before any index, since the relation indexes of firms need the
    // names table as their target.
    names = static_cast<TvntTable*>(RegisterTable("names", kNameTable, kNameDecl, 0, 1));
    firms = static_cast<TvntTable*>(RegisterTable("firms", kFirmTable, kFirmDecl, 0, 1));
    name = names->CreateStringIndex("Name", true);
    other = names->CreateStringIndex("Other", true);
    // The relations belong to firms and point at names, so converting name records through them
    // gives firm records, and the results of the relation form carry the firm table's tag.
    firmName = firms->CreateRelationIndex(names, "NameRef");
    firmOther = firms->CreateRelationIndex(names, "OtherRef");
  }

  TvntTable* names = nullptr;
  TvntTable* firms = nullptr;
  TvntStringIndex* name = nullptr;
  TvntStringIndex* other = nullptr;
  TvntRelationIndex* firmName = nullptr;
  TvntRelationIndex* firmOther = nullptr;

 protected:
  // Uses the same mode as the data file; FBase and FMode keep the constructor's arguments for this
  // call.
  void OpenFurther() override { OpenContainer(kIndexContainer, FBase + ".db2", FMode); }

 private:
  std::string FBase;
  int32_t FMode;
};
ORB_CLASS_DEFINE_ABSTRACT(TQueryBook, orb::TOneFileContextV01, 20)

struct NameRow {
  std::string name;
  std::string other;
};
// Record n is entry n - 1.
const NameRow kNames[] = {
    {Cp(u8"Аптека Здоровье"_cp), "pharmacy"},  {Cp(u8"аптеки города"_cp), Cp(u8"кафе"_cp)},
    {Cp(u8"Кафе Мёд"_cp), Cp(u8"техника"_cp)}, {Cp(u8"медтехника"_cp), Cp(u8"ёлка"_cp)},
    {Cp(u8"Ёлка мясо"_cp), Cp(u8"дом"_cp)},
};
// Firm n: {NameRef, OtherRef}.
const int32_t kFirms[][2] = {{3, 1}, {2, 2}, {1, 5}, {5, 3}};

// Stores the rows in order under record numbers from 1, names before the firms that refer to them.
// The buffers start zeroed, so the bytes behind a short text are defined. Lengths are not checked:
// a text over 40 characters would run into the next field.
void FillBook(TQueryBook& book) {
  int32_t n = 0;
  for (const NameRow& row : kNames) {
    std::vector<uint8_t> r(static_cast<size_t>(book.names->RecordSize()), 0);
    r[0] = static_cast<uint8_t>(row.name.size());
    std::memcpy(&r[1], row.name.data(), row.name.size());
    r[41] = static_cast<uint8_t>(row.other.size());
    std::memcpy(&r[42], row.other.data(), row.other.size());
    book.names->StoreRecord(++n, r.data());
  }
  n = 0;
  for (const auto& refs : kFirms) {
    std::vector<uint8_t> r(static_cast<size_t>(book.firms->RecordSize()), 0);
    std::memcpy(&r[0], &refs[0], 4);
    std::memcpy(&r[4], &refs[1], 4);
    book.firms->StoreRecord(++n, r.data());
  }
}

// The buffer has one slot more than there are members, so it is not empty even for an empty set.
// Only the numbers that ListBits reports as written are taken over. The set must not be null.
std::set<int32_t> Members(const TBitIDRef& id) {
  orb::TAbstractBitArray& bits = orb::BitsOf(*id);
  std::vector<int32_t> out(static_cast<size_t>(bits.Count()) + 1);
  const int32_t n = bits.ListBits(out.data(), static_cast<int32_t>(out.size()));
  return {out.begin(), out.begin() + n};
}

// The debug sink is a plain function without a data argument, so the messages go to a global,
// which SetUp empties for each test.
std::vector<std::string> gMessages;
void Collect(const std::string& message) {
  gMessages.push_back(message);
}

// -------------------------------------------------------------------------
// Parsing

TEST(ParseQueryWordsTest, TermsAndDisplayText) {
  // Each row gives the typed text, the terms in order and the display text. The display text shows
  // the marks as typed around the word, keeps the separators between words and drops the last one.
  const struct {
    std::string text;
    std::vector<std::string> terms;
    std::string display;
  } kCases[] = {
      {Cp(u8"Аптеки, мед* техника!"_cp),
       {Cp(u8"--аптеки,"_cp), Cp(u8"-*мед+"_cp), Cp(u8"-!техника."_cp)},
       Cp(u8"аптеки,мед*+техника!"_cp)},
      {Cp(u8"*ать"_cp), {Cp(u8"*-ать."_cp)}, Cp(u8"*ать"_cp)},
      {Cp(u8"*ать*"_cp), {Cp(u8"**ать."_cp)}, Cp(u8"*ать*"_cp)},
      {Cp(u8"мед*"_cp), {Cp(u8"-*мед."_cp)}, Cp(u8"мед*"_cp)},
      {Cp(u8"мед!"_cp), {Cp(u8"-!мед."_cp)}, Cp(u8"мед!"_cp)},
      {Cp(u8"аптека,"_cp), {Cp(u8"--аптека,"_cp)}, Cp(u8"аптека"_cp)},
      {Cp(u8"ёлка"_cp), {Cp(u8"--елка."_cp)}, Cp(u8"елка"_cp)},
      {Cp(u8"Елка"_cp), {Cp(u8"--елка."_cp)}, Cp(u8"елка"_cp)},
      {Cp(u8"ЁЛКА"_cp), {Cp(u8"--елка."_cp)}, Cp(u8"елка"_cp)},
      {"", {}, ""},
      {" \t ,;. -- \r\n", {}, ""},
      {"*", {}, ""},
      {"!", {}, ""},
      {"*** !!! ,,,", {}, ""},
      {"a b", {"--a+", "--b."}, "a+b"},
      {"a , b", {"--a,", "--b."}, "a,b"},
      {"a ,;b", {"--a,", "--b."}, "a,b"},
      {"  a  ", {"--a."}, "a"},
      {Cp(u8"!мед"_cp), {Cp(u8"--мед."_cp)}, Cp(u8"мед"_cp)},
      {Cp(u8"мед*!"_cp), {Cp(u8"-*мед."_cp)}, Cp(u8"мед*"_cp)},
      {Cp(u8"мед!*"_cp), {Cp(u8"-!мед."_cp)}, Cp(u8"мед!"_cp)},
      {Cp(u8"**мед"_cp), {Cp(u8"*-мед."_cp)}, Cp(u8"*мед"_cp)},
      {Cp(u8"м*ед"_cp), {Cp(u8"-*мед."_cp)}, Cp(u8"мед*"_cp)},
      {"Tverskaya-5", {"--tverskaya+", "--5."}, "tverskaya+5"},
      {Cp(u8"ABC№12 O'Neil & Co@x%"_cp),
       {"--abc+", "--12+", "--o'neil+", "--&+", "--co@x%."},
       "abc+12+o'neil+&+co@x%"},
      {Cp(u8"Ёж і"_cp), {Cp(u8"--еж+"_cp)}, Cp(u8"еж"_cp)},  // і is no word character
      // A word is flushed only at the next word character: marks and a
      // separator read before it belong to the word still open, and a
      // separator seen with no word open is kept for the next one.
      {",a b", {"--a,", "--b."}, "a,b"},
      {"a *b", {"-*a+", "--b."}, "a*+b"},
      {"a !b", {"-!a+", "--b."}, "a!+b"},
      {"a,*b*", {"-*a,", "-*b."}, "a*,b*"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Cp1251ToUtf8(c.text));
    // Both outputs start with old content, which shows that the parser clears them even when the
    // query holds no word.
    std::vector<std::string> terms = {"stale"};
    std::string display = "stale";
    ParseQueryWords(c.text, terms, display);
    EXPECT_EQ(terms, c.terms);
    EXPECT_EQ(display, c.display);
  }
}

// The plain prefix "--" shortens a word, down to four characters at the least: "кафе" stays whole
// and six letters а become four. The prefix "-*" gives the same search mode but keeps the ending.
// Terms too short for a prefix, a word and a separator give an empty word; in "--a" the "a" is
// taken for the separator.
TEST(ParseTermTest, ModesAndEndings) {
  const struct {
    std::string term;
    int32_t mode;
    std::string word;
  } kCases[] = {
      {Cp(u8"--аптеки,"_cp), orb::smPrefix, Cp(u8"аптек"_cp)},
      {Cp(u8"--кафе."_cp), orb::smPrefix, Cp(u8"кафе"_cp)},
      {Cp(u8"--мясо."_cp), orb::smPrefix, Cp(u8"мясо"_cp)},
      {Cp(u8"--дом."_cp), orb::smPrefix, Cp(u8"дом"_cp)},
      {Cp(u8"--красная+"_cp), orb::smPrefix, Cp(u8"красн"_cp)},
      {Cp(u8"--аааааа."_cp), orb::smPrefix, Cp(u8"аааа"_cp)},
      {Cp(u8"--ёёёёё."_cp), orb::smPrefix, Cp(u8"ёёёё"_cp)},
      {Cp(u8"--улицы."_cp), orb::smPrefix, Cp(u8"улиц"_cp)},
      {"--cafe.", orb::smPrefix, "cafe"},
      {Cp(u8"-*аптеки."_cp), orb::smPrefix, Cp(u8"аптеки"_cp)},
      {Cp(u8"-!аптеки."_cp), orb::smExact, Cp(u8"аптеки"_cp)},
      {Cp(u8"**ать."_cp), orb::smContains, Cp(u8"ать"_cp)},
      {Cp(u8"*-ать."_cp), orb::smEndsWith, Cp(u8"ать"_cp)},
      {"?!word.", 0, "word"},
      {"--a", orb::smPrefix, ""},
      {"--", orb::smPrefix, ""},
      {"-", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Cp1251ToUtf8(c.term));
    // No expected mode is -1, so a mode left unset would show.
    int32_t mode = -1;
    std::string word = "stale";
    ParseTerm(c.term, mode, word);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(word, c.word);
  }
}

// -------------------------------------------------------------------------
// Evaluation

class WordQueryTest : public fixture::DirectoryTest {
 protected:
  // Writes the book, closes it and opens it again, so the queries run on stored data and not on
  // the writer's state. The inner block releases the writing book before the second one opens the
  // same files. The sink is set last, and messages from building the book stay out of the checks.
  void SetUp() override {
    DirectoryTest::SetUp();
    const std::string base = Path("book");
    {
      orb::OrbPtr<TQueryBook> book = orb::OrbNew<TQueryBook>(base, 6);
      FillBook(*book);
      book->CloseContext();
    }
    book_ = orb::OrbNew<TQueryBook>(base, 0);
    gMessages.clear();
    previousSink_ = SetDebugSink(&Collect);
  }
  // The former sink comes back first, so releasing the book no longer reaches Collect. The book is
  // gone before the base fixture cleans up.
  void TearDown() override {
    SetDebugSink(previousSink_);
    book_.reset();
    DirectoryTest::TearDown();
  }

  // Every query made through here is also checked for a non-null result with the name table's tag,
  // even when nothing is found. The early return keeps a null result from being dereferenced after
  // the failed expectation.
  std::set<int32_t> Query(const std::string& text, const std::vector<TvntStringIndex*>& indexes,
                          orb::TProgressFn progress = nullptr, void* data = nullptr) {
    std::vector<std::string> terms;
    TBitIDRef r = DoQueryOrbTable(text, terms, indexes, progress, data);
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->GetTag(), kNameTable);
    return Members(r);
  }
  std::set<int32_t> QueryRel(const std::string& text, orb::TProgressFn progress = nullptr,
                             void* data = nullptr) {
    std::vector<std::string> terms;
    // Indexes and relations pair up by position: matches in Name go through NameRef, matches in
    // Other through OtherRef.
    TBitIDRef r = DoQueryOrbTableRel(text, terms, {book_->name, book_->other},
                                     {book_->firmName, book_->firmOther}, progress, data);
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->GetTag(), kFirmTable);
    return Members(r);
  }

  orb::OrbPtr<TQueryBook> book_;
  TDebugSink previousSink_ = nullptr;
};

TEST_F(WordQueryTest, BlanksJoinWordsAndCommasSeparateAlternatives) {
  const std::vector<TvntStringIndex*> name = {book_->name};
  const std::vector<TvntStringIndex*> both = {book_->name, book_->other};
  const struct {
    std::string text;
    // A reference, so the two vectors above must outlive the table.
    const std::vector<TvntStringIndex*>& indexes;
    std::set<int32_t> found;
  } kCases[] = {
      {Cp(u8"аптек"_cp), name, {1, 2}},
      {Cp(u8"аптеки"_cp), name, {1, 2}},  // the ending goes: prefix аптек
      {Cp(u8"аптеки!"_cp), name, {2}},
      {Cp(u8"Аптека здоровье"_cp), name, {1}},
      {Cp(u8"аптека здоровье, кафе"_cp), name, {1, 3}},
      {Cp(u8"кафе, аптека здоровье"_cp), name, {1, 3}},
      {Cp(u8"аптека xyz, кафе"_cp), name, {}},  // an emptied alternative ends the query
      {Cp(u8"кафе, аптека xyz, мясо"_cp), name, {3}},
      {Cp(u8"xyz, кафе"_cp), name, {3}},  // a single unknown word does not
      {Cp(u8"xyz аптека, кафе"_cp), name, {3}},
      {Cp(u8"*ека"_cp), name, {1}},
      {Cp(u8"*тех*"_cp), name, {4}},
      {Cp(u8"мед*"_cp), name, {3, 4}},
      {Cp(u8"мед!"_cp), name, {3}},
      {Cp(u8"мёд!"_cp), name, {3}},
      {Cp(u8"ёлка"_cp), name, {5}},
      {Cp(u8"Елка"_cp), name, {5}},
      {Cp(u8"ёлка"_cp), both, {4, 5}},
      {Cp(u8"кафе"_cp), both, {2, 3}},
      {Cp(u8"кафе техника"_cp), both, {3}},
      {"", both, {}},
      {" ,, ", both, {}},
  };
  // The case "аптека xyz, кафе" finds nothing because the failed "and" ends the query before
  // "кафе" is reached. In "xyz, кафе" the unknown word stands alone, and its empty group is merely
  // closed. In "xyz аптека, кафе" the second word has matches, so the query goes on although the
  // intersection is empty. Over both indexes "кафе техника" gives record 3, which has one word in
  // each field.
  for (const auto& c : kCases) {
    SCOPED_TRACE(Cp1251ToUtf8(c.text));
    EXPECT_EQ(Query(c.text, c.indexes), c.found);
  }
  // An unknown word or an empty query is no error and must not be reported.
  EXPECT_TRUE(gMessages.empty());
  std::vector<std::string> terms = {"stale"};
  // The caller gets the terms as typed, with endings: shortening happens on a copy inside
  // ParseTerm.
  DoQueryOrbTable(Cp(u8"аптеки, мед*"_cp), terms, name);
  EXPECT_EQ(terms, (std::vector<std::string>{Cp(u8"--аптеки,"_cp), Cp(u8"-*мед."_cp)}));
}

// Words are intersected as firms, after the conversion. For "аптека здоровье" the first word finds
// names 1 and 2, which are firms 3 and 2 by NameRef, the second only name 1, which is firm 3; firm
// 3 is left.
TEST_F(WordQueryTest, RelationFormConvertsEachIndexThroughItsPair) {
  const struct {
    std::string text;
    std::set<int32_t> found;
  } kCases[] = {
      // Name 3 by its name (firm 1 refers to it by NameRef), name 2 by its
      // other text (firm 2 by OtherRef); a wrong pairing would give {2, 4}.
      {Cp(u8"кафе"_cp), {1, 2}},
      {Cp(u8"ёлка"_cp), {4}},  // names 4 (other: no firm's OtherRef) and 5 (name: firm 4)
      {Cp(u8"аптека здоровье"_cp), {3}},
      {Cp(u8"аптека xyz, кафе"_cp), {}},
      {Cp(u8"pharmacy, дом"_cp), {1, 3}},  // others of names 1 and 5: firms 1 and 3
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(Cp1251ToUtf8(c.text));
    EXPECT_EQ(QueryRel(c.text), c.found);
  }
  EXPECT_TRUE(gMessages.empty());
}

// Handed to the progress callback through its data pointer, so the callback can tell its first
// call from later ones.
struct TFailOnce {
  bool failed = false;
};
// The first call throws in the middle of a word search, as a failing read would; later calls
// return false and let the search go on.
bool FailFirstCall(void* data, int32_t) {
  auto* state = static_cast<TFailOnce*>(data);
  if (!state->failed) {
    state->failed = true;
    orb::OrbError("stopped");
  }
  return false;
}

TEST_F(WordQueryTest, AnErrorSkipsItsTermOnly) {
  // Term 0 fails, so it neither joins a group nor sets "and" for term 1.
  TFailOnce state;
  // Without the error both words would be needed. Here the second starts a group of its own, and
  // record 1 comes from "здоровье" alone. The message holds the term's zero-based number.
  EXPECT_EQ(Query(Cp(u8"аптека здоровье"_cp), {book_->name}, &FailFirstCall, &state),
            std::set<int32_t>{1});
  EXPECT_EQ(gMessages, std::vector<std::string>{"doqueryorbtable: 0: stopped"});

  gMessages.clear();
  TFailOnce relState;
  // The result shows that the first term was skipped: evaluated normally, "xyz" would leave an
  // empty group, and the "and" with "кафе" would give nothing.
  EXPECT_EQ(QueryRel(Cp(u8"xyz кафе"_cp), &FailFirstCall, &relState), (std::set<int32_t>{1, 2}));
  EXPECT_TRUE(gMessages.empty());  // the relation form reports nothing

  // A cancelled search yields no records.
  auto cancel = [](void*, int32_t) { return true; };
  EXPECT_EQ(Query(Cp(u8"аптека, кафе"_cp), {book_->name}, cancel), std::set<int32_t>{});
  EXPECT_EQ(QueryRel(Cp(u8"кафе"_cp), cancel), std::set<int32_t>{});
}

TEST_F(WordQueryTest, HostileTextsNeitherCrashNorThrow) {
  // The seed is fixed, so every run tests the same texts and a failure can be repeated.
  std::mt19937 rng(1251);
  std::vector<std::string> texts = {
      "*",
      "!",
      "*!*!,*",
      std::string(10000, '*'),
      std::string(10000, '!'),
      std::string(10000, ','),
      std::string(10000, 'a'),
      Cp(u8"ё"_cp) + std::string(9999, 'b'),
      std::string(256, '\0'),
      "a*b*c*d!e!f,,,g h  i",
  };
  std::string words;
  // Gives a long query with both kinds of links, beginning "cd ,ababcd ababcd ab,abcd ": a blank
  // after every third piece and a comma after every seventh.
  for (int i = 0; i < 2000; ++i) words += (i % 3 ? "ab" : "cd ") + std::string(i % 7 ? "" : ",");
  texts.push_back(words);
  for (int i = 0; i < 40; ++i) {
    std::string t(rng() % 400, ' ');
    // The cast keeps the low byte of each random number, so control characters and bytes above 127
    // occur too.
    for (char& ch : t) ch = static_cast<char>(rng());
    texts.push_back(t);
  }
  std::string bytes(10000, ' ');
  for (char& ch : bytes) ch = static_cast<char>(rng());
  texts.push_back(bytes);

  const std::string prefixes[] = {"--", "*-", "-*", "**", "-!"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    std::vector<std::string> terms;
    std::string display;
    ASSERT_NO_THROW(ParseQueryWords(text, terms, display));
    for (const std::string& term : terms) {
      // Two prefix characters, at least one of the word, and the separator: the parser writes no
      // term for an empty word.
      ASSERT_GE(term.size(), 4u);
      EXPECT_NE(std::find(std::begin(prefixes), std::end(prefixes), term.substr(0, 2)),
                std::end(prefixes));
      EXPECT_NE(std::string("+,.").find(term.back()), std::string::npos);
      int32_t mode = -1;
      std::string word;
      ParseTerm(term, mode, word);
      EXPECT_GE(mode, 0);
      // Shortening stops at four characters, so it cannot empty a word.
      EXPECT_FALSE(word.empty());
    }
    TBitIDRef r;
    // The same vector serves both calls; each evaluation clears it before parsing.
    ASSERT_NO_THROW(r = DoQueryOrbTable(text, terms, {book_->name, book_->other}));
    ASSERT_TRUE(r);
    ASSERT_NO_THROW(r = DoQueryOrbTableRel(text, terms, {book_->name, book_->other},
                                           {book_->firmName, book_->firmOther}));
    ASSERT_TRUE(r);
  }
  // No index at all, or relations missing: still an empty, non-null result.
  std::vector<std::string> terms;
  // With no index there is no owner to take a tag from and nothing to search, yet the set exists.
  TBitIDRef r = DoQueryOrbTable(Cp(u8"кафе"_cp), terms, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(Members(r), std::set<int32_t>{});
  // The second index has no relation and is skipped. "кафе" is then found only in the name of
  // record 3, which is firm 1; firm 2, reached through OtherRef in the full form, is absent.
  r = DoQueryOrbTableRel(Cp(u8"кафе"_cp), terms, {book_->name, book_->other}, {book_->firmName});
  ASSERT_TRUE(r);
  EXPECT_EQ(Members(r), std::set<int32_t>{1});
  EXPECT_TRUE(gMessages.empty());
}

}  // namespace
}  // namespace zor
