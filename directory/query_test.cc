/*
 * Runs directory queries against a small fixture book written to disk and compares the record sets
 * they give, rendered as comma-separated lists, with expected texts. Two tables pair a function
 * that fills a query record with its expected text; one checker sends them through RunQuery, and
 * the tests on plain, damaged and reopened books share those tables. Other tests call the set,
 * list, sub-tree and map helpers directly, one of them against a plain recursive model on random
 * graphs. Rendering empties the set it reads, so the text helpers work on copies. The debug sink
 * is process-wide state that a test has to put back.
 */
#include "directory/query.h"

// GCC 12 at -O2 reports a false -Wrestrict overlap inside std::string when a
// short literal is assigned in an inlined lambda.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "directory/book_layout.h"
#include "directory/debug_log.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

using orb::BitsOf;
using orb::OrbNew;
using orb::OrbPtr;

// Gives an owning copy of the literal's bytes, so that the result can be assigned to a query field
// or joined with + to other strings.
std::string S(std::string_view text) {
  return std::string(text);
}

// The IDs of a result's firms, or its record numbers for the other kinds
// (the result itself is left as it is).
std::string ResultText(TvntContext& book, const TQueryResult& result, bool firms) {
  // A missing set reads differently from an empty one, which gives "", so a null result cannot
  // pass a case that expects no records.
  if (!result.Records) return "<null>";
  // SetToIdList clears the bits it lists. Without the copy the check of Count against the set,
  // made after this call in CheckCases and Firms, would compare with an emptied set.
  TBitIDRef copy = orb::MakeBitID(orb::TempCopyOfBits(&BitsOf(*result.Records)));
  // With the firm table, records 1 and 5 of the fixture read "101,105"; with a null table the
  // record numbers themselves are listed.
  return SetToIdList(book, BitsOf(*copy), firms ? book.dbCompany : nullptr);
}

// Lists record numbers, not IDs, whatever table the set belongs to. The caller's set stays full,
// so it may be used again after the call.
std::string Members(TvntContext& book, const TBitIDRef& set) {
  if (!set) return "<null>";
  TBitIDRef copy = orb::MakeBitID(orb::TempCopyOfBits(&BitsOf(*set)));
  return SetToIdList(book, BitsOf(*copy));
}

// The order of the numbers does not matter and a repeated one counts once, since each just sets a
// bit. No table tag is set here.
TBitIDRef SetOf(std::initializer_list<int32_t> members) {
  TBitIDRef set = orb::NewBitID();
  for (const int32_t n : members) BitsOf(*set).Put(n, true);
  return set;
}

// One row of a case table. Fill gets a default query record and sets just the fields the case is
// about. The firm cases leave Kind alone and rely on its default being qkFirms.
struct TCase {
  const char* What;
  std::function<void(TQueryRec&)> Fill;
  std::string Expected;  // firm IDs (kind 1) or record numbers
};

// The sink receives nothing but the message text, so the messages are gathered in one static
// vector. It outlives a single test, which is why CheckCases clears it before the first case.
std::vector<std::string>& DebugMessages() {
  static std::vector<std::string> messages;
  return messages;
}
void CollectMessage(const std::string& message) {
  DebugMessages().push_back(message);
}

// Runs every case; returns the results for comparison between two books. No
// case may give a debug message (a set converted through the wrong relation
// would).
std::vector<std::string> CheckCases(TvntContext& book, const std::vector<TCase>& cases) {
  std::vector<std::string> answers;
  DebugMessages().clear();
  // The sink is swapped for the whole run and put back at the end. The checks in between are
  // EXPECT ones, which do not leave the function, so a failing case still reaches the line that
  // restores it.
  const TDebugSink previous = SetDebugSink(CollectMessage);
  for (const TCase& c : cases) {
    TQueryRec query;
    c.Fill(query);
    TQueryResult result;
    EXPECT_TRUE(RunQuery(book, result, query)) << c.What;
    const std::string text = ResultText(book, result, query.Kind == qkFirms);
    EXPECT_EQ(text, c.Expected) << c.What;
    // ResultText has rendered a copy, so the set still holds its bits and can be compared with the
    // count that RunQuery stored beside it.
    EXPECT_EQ(result.Count, BitsOf(*result.Records).Count()) << c.What;
    answers.push_back(text);
    // The text after << is evaluated just when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(DebugMessages().empty()) << c.What << ": " << DebugMessages().front();
    // Without this, a message from one case would also fail the cases after it.
    DebugMessages().clear();
  }
  SetDebugSink(previous);
  return answers;
}

// The table is built on the first call and shared by the tests that use it. The expected IDs
// follow from the records that FillFixtureBook stores, so a change of the fixture has to be
// carried over here. Most rows can be checked against simpler ones: a combined condition gives the
// firms common to its parts, unless the row shows one field overriding another.
const std::vector<TCase>& FirmCases() {
  static const std::vector<TCase> cases = {
      {"no condition", [](TQueryRec&) {}, ""},
      {"firm ID", [](TQueryRec& q) { q.FirmID = 105; }, "105"},
      {"firm ID ignores the rest",
       [](TQueryRec& q) {
         // A positive firm ID settles the answer by itself: 105 is not among the web firms 101,
         // 103 and 110, yet it is returned.
         q.FirmID = 105;
         q.NeedWeb = 1;
       },
       "105"},
      {"unknown firm ID", [](TQueryRec& q) { q.FirmID = 999; }, ""},
      {"no head organisation, rubric filter", [](TQueryRec& q) { q.RubricFilter = 7; },
       "101,110,111"},
      {"branches, rubric filter",
       [](TQueryRec& q) {
         // A negative ID asks for the branches of that firm. Those of 110 are 102 and 109, and the
         // rubric filter keeps 102.
         q.FirmID = -110;
         q.RubricFilter = 7;
       },
       "102"},
      {"rubric filter ignores the rest",
       [](TQueryRec& q) {
         // The street words alone give 105 to 108. Had they taken part, 102 would have dropped out
         // and the answer would be empty.
         q.FirmID = -110;
         q.RubricFilter = 7;
         q.Street.Text = S(u8"ленина"_cp);
       },
       "102"},
      {"rubric filter beyond the rubrics", [](TQueryRec& q) { q.RubricFilter = -1; }, ""},
      {"branches", [](TQueryRec& q) { q.FirmID = -110; }, "102,109"},
      {"branches and street",
       [](TQueryRec& q) {
         // Without a rubric filter the other conditions do count: branches 102 and 109, cut with
         // the street's single firm 102.
         q.FirmID = -110;
         q.Street.Text = S(u8"арбат"_cp);
       },
       "102"},
      {"a firm without branches", [](TQueryRec& q) { q.FirmID = -101; }, ""},
      {"lowest firm ID", [](TQueryRec& q) { q.FirmID = INT32_MIN; }, ""},
      {"fax", [](TQueryRec& q) { q.NeedFax = 1; }, "101,104"},
      {"mail", [](TQueryRec& q) { q.NeedMail = 1; }, "101,104"},
      {"web", [](TQueryRec& q) { q.NeedWeb = 1; }, "101,103,110"},
      {"web and mail",
       [](TQueryRec& q) {
         // Web gives 101, 103 and 110, mail gives 101 and 104; one firm has both.
         q.NeedWeb = 1;
         q.NeedMail = 1;
       },
       "101"},
      {"region", [](TQueryRec& q) { q.RegionID = 3; }, "104,106"},
      {"region and street words",
       [](TQueryRec& q) {
         // Region 3 holds 104 and 106, the street words find 105 to 108, and 106 is common to
         // both.
         q.RegionID = 3;
         q.Street.Text = S(u8"ленина"_cp);
       },
       "106"},
      {"region ignored with a street ID",
       [](TQueryRec& q) {
         // ProgressReachesWordSearchesAndConversions gets the same three firms from StreetID 12
         // alone, so the region takes no part here.
         q.RegionID = 4;
         q.StreetID = 12;
       },
       "101,109,110"},
      {"house", [](TQueryRec& q) { q.House = "12"; }, "101,107,110"},
      {"houses 12 or 14", [](TQueryRec& q) { q.House = "12,14"; }, "101,102,107,108,110"},
      {"house with both words", [](TQueryRec& q) { q.House = "12 14"; }, ""},
      {"house 16", [](TQueryRec& q) { q.House = "16"; }, "109"},
      {"kind of values", [](TQueryRec& q) { q.DicTypeIDs = "2"; }, "101,102,103"},
      {"chosen value",
       [](TQueryRec& q) {
         // The value narrows its kind: kind 2 alone gives 101, 102 and 103, and value 1 drops 102.
         q.DicTypeIDs = "2";
         q.DicIDs = "1";
       },
       "101,103"},
      {"value of another kind leaves the kind whole",
       [](TQueryRec& q) {
         // A chosen value narrows just the kind it belongs to, so the answer equals that of kind 2
         // without any value.
         q.DicTypeIDs = "2";
         q.DicIDs = "3";
       },
       "101,102,103"},
      {"kind through its sub-kinds", [](TQueryRec& q) { q.DicTypeIDs = "1"; },
       "101,102,103,105,106"},
      {"sub-kinds with a chosen value",
       [](TQueryRec& q) {
         q.DicTypeIDs = "1";
         q.DicIDs = "4";
       },
       "103,106"},
      {"two kinds", [](TQueryRec& q) { q.DicTypeIDs = "1,4"; }, "102"},
      {"no valid kind", [](TQueryRec& q) { q.DicTypeIDs = "0"; }, ""},
      {"no numeric kind", [](TQueryRec& q) { q.DicTypeIDs = "abc"; }, ""},
      {"rubric list", [](TQueryRec& q) { q.Rubric.IDs = "5,abc,0,7"; }, "101,102,108,110,111"},
      {"listed rubric of type 0 not expanded", [](TQueryRec& q) { q.Rubric.IDs = "9"; }, "104"},
      {"listed reference rubric expanded", [](TQueryRec& q) { q.Rubric.IDs = "6"; },
       "101,102,109,110,111"},
      {"rubric list without rubrics", [](TQueryRec& q) { q.Rubric.IDs = "abc"; }, ""},
      {"rubric list wins over words",
       [](TQueryRec& q) {
         // The words alone would give 101, 102, 110 and 111. Since 108 is not one of them, the
         // answer shows that the words are ignored and not intersected with the list.
         q.Rubric.IDs = "12";
         q.Rubric.Text = S(u8"аптеки"_cp);
       },
       "108"},
      {"category", [](TQueryRec& q) { q.RubricID = 2; }, "101,102,103,104,109,110,111"},
      {"rubric with linked rubrics", [](TQueryRec& q) { q.RubricID = 9; }, "101,102,104,110,111"},
      {"root category", [](TQueryRec& q) { q.RubricID = 1; },
       "101,102,103,104,105,106,107,108,109,110,111"},
      {"cyclic category", [](TQueryRec& q) { q.RubricID = 4; }, "108"},
      {"rubric words", [](TQueryRec& q) { q.Rubric.Text = S(u8"аптеки"_cp); }, "101,102,110,111"},
      {"rubric words outside the category",
       [](TQueryRec& q) {
         // Words and a category do restrict each other, unlike a list and words. The words alone
         // find four firms, but none through a rubric of category 3, and the query does not fall
         // back to either part.
         q.Rubric.Text = S(u8"аптеки"_cp);
         q.RubricID = 3;
       },
       ""},
      {"rubric words inside the category",
       [](TQueryRec& q) {
         q.Rubric.Text = S(u8"кафе"_cp);
         q.RubricID = 3;
       },
       "106"},
      {"street list", [](TQueryRec& q) { q.Street.IDs = "4,13"; }, "102,103,107,108,111"},
      {"street list wins over the street ID",
       [](TQueryRec& q) {
         // Street 16 gives 105, while StreetID 12 would give 101, 109 and 110, so the list has
         // replaced the street ID.
         q.Street.IDs = "16";
         q.StreetID = 12;
       },
       "105"},
      {"okrug", [](TQueryRec& q) { q.StreetID = 1; }, "101,102,103,109,110,111"},
      {"street with streets", [](TQueryRec& q) { q.StreetID = 13; }, "107,108"},
      {"root of the streets", [](TQueryRec& q) { q.StreetID = 3; },
       "101,102,103,107,108,109,110,111"},
      {"street words lose their ending", [](TQueryRec& q) { q.Street.Text = S(u8"ленина"_cp); },
       "105,106,107,108"},
      {"exact street word", [](TQueryRec& q) { q.Street.Text = S(u8"ленина!"_cp); }, "105,106"},
      {"stations are not streets", [](TQueryRec& q) { q.Street.Text = S(u8"арбат"_cp); }, "102"},
      {"name words", [](TQueryRec& q) { q.Name.Text = S(u8"аптека"_cp); }, "101,102,109,110"},
      {"name words in rubrics too",
       [](TQueryRec& q) {
         // The rubric search adds to the name search and does not narrow it: 111 joins the four
         // firms found by name.
         q.Name.Text = S(u8"аптека"_cp);
         q.NameInRubrics = 1;
       },
       "101,102,109,110,111"},
      {"alternatives, names only",
       [](TQueryRec& q) { q.Name.Text = S(u8"Аптеки, мед* техника!"_cp); }, "101,102,109,110"},
      {"alternatives in rubrics",
       [](TQueryRec& q) {
         // The comma separates alternatives, whose firms are united. Searching the rubrics as well
         // adds 103 and 111 to the four firms of the names-only case.
         q.Name.Text = S(u8"Аптеки, мед* техника!"_cp);
         q.NameInRubrics = 1;
       },
       "101,102,103,109,110,111"},
      {"name with points", [](TQueryRec& q) { q.Name.Text = S(u8"абв"_cp); }, "107"},
      {"two name words", [](TQueryRec& q) { q.Name.Text = S(u8"ромашка кафе"_cp); }, "106"},
      {"head organisation's name", [](TQueryRec& q) { q.Name.Text = S(u8"сеть"_cp); },
       "102,109,110"},
      {"name list", [](TQueryRec& q) { q.Name.IDs = "8"; }, "102,109,110"},
      {"name list without names", [](TQueryRec& q) { q.Name.IDs = "0,x"; }, ""},
      {"post code", [](TQueryRec& q) { q.PostCode = "101000"; }, "101,103,108"},
      {"post code prefix", [](TQueryRec& q) { q.PostCode = "119"; }, "102,104"},
      {"post code of a box only", [](TQueryRec& q) { q.PostCode = "125009"; }, "105"},
      {"unknown post code", [](TQueryRec& q) { q.PostCode = "999"; }, ""},
      {"phone code", [](TQueryRec& q) { q.PhoneCode = "812"; }, "104"},
      {"home phone code", [](TQueryRec& q) { q.PhoneCode = "095"; }, "101,102,103,106,107"},
      {"foreign phone code", [](TQueryRec& q) { q.PhoneCode = "44"; }, "105"},
      {"phone with dashes", [](TQueryRec& q) { q.Phone = "123-4567"; }, "101"},
      {"text phone number", [](TQueryRec& q) { q.Phone = "8800-2000"; }, "103"},
      {"text phone prefix", [](TQueryRec& q) { q.Phone = "555"; }, "106"},
      {"extension alone is no number", [](TQueryRec& q) { q.Phone = "12"; }, "101"},
      {"six-digit fax", [](TQueryRec& q) { q.Phone = "345678"; }, "104"},
      {"dashes only", [](TQueryRec& q) { q.Phone = "---"; }, ""},
      {"fax and street",
       [](TQueryRec& q) {
         // Fax gives 101 and 104, the street gives 101, 109 and 110, and 101 is in both.
         q.NeedFax = 1;
         q.Street.Text = S(u8"тверская"_cp);
       },
       "101"},
      {"fax and house",
       [](TQueryRec& q) {
         q.NeedFax = 1;
         q.House = "7";
       },
       "104"},
      {"category and region",
       [](TQueryRec& q) {
         // Of the seven firms in category 2, region 3 holds 104; its other firm, 106, lies outside
         // the category.
         q.RubricID = 2;
         q.RegionID = 3;
       },
       "104"},
      {"radius",
       [](TQueryRec& q) {
         // A radius counts together with a map. The test Radius covers the boundary, overflow and
         // a missing position.
         q.MapID = 1;
         q.CenterX = 1000;
         q.CenterY = 1000;
         q.Radius = 50;
       },
       "101,102,109,110"},
  };
  return cases;
}

// Queries for names, regions, streets and rubrics. Each row sets Kind, and since none is qkFirms,
// the expected texts are record numbers. The last rows use kinds that RunQuery does not know: it
// still returns true, with an empty set.
const std::vector<TCase>& KindCases() {
  static const std::vector<TCase> cases = {
      {"names: all", [](TQueryRec& q) { q.Kind = qkNames; }, "1,2,3,4,5,6,7,8,9,10"},
      {"names: words",
       [](TQueryRec& q) {
         q.Kind = qkNames;
         q.Name.Text = S(u8"аптека"_cp);
       },
       "1,2,8"},
      {"names: list",
       [](TQueryRec& q) {
         q.Kind = qkNames;
         q.Name.IDs = "3, 5";
       },
       "3,5"},
      {"regions", [](TQueryRec& q) { q.Kind = qkRegions; }, "1,2,3,4"},
      {"streets: all", [](TQueryRec& q) { q.Kind = qkStreets; }, "10,11,12,13,14,15,16,17"},
      {"streets: region",
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         q.RegionID = 4;
       },
       "16"},
      {"streets: childs of an okrug",
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         q.StreetID = 1;
       },
       "4,5"},
      {"streets: childs ignore the region",
       [](TQueryRec& q) {
         // Region 4 alone would give street 16. Once a street is given, its direct childs are
         // listed and the region is not looked at.
         q.Kind = qkStreets;
         q.StreetID = 1;
         q.RegionID = 4;
       },
       "4,5"},
      {"streets: a street without childs",
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         q.StreetID = 10;
       },
       ""},
      {"streets: words",
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         q.Street.Text = S(u8"ленина"_cp);
       },
       "13,14,16,17"},
      {"streets: words in a region",
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         q.Street.Text = S(u8"ленина"_cp);
         // The words find 13, 14, 16 and 17; region 3 keeps 17.
         q.RegionID = 3;
       },
       "17"},
      {"streets: list in a region",
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         // A list is cut by the region like words are: 15 lies in region 3 and 20 is dropped.
         q.Street.IDs = "20,15";
         q.RegionID = 3;
       },
       "15"},
      {"streets in a street: okrug",
       [](TQueryRec& q) {
         // This kind goes down the whole sub-tree, where qkStreets stops at the direct childs 4
         // and 5. The okrug and those two groups are left out of the answer; the streets below
         // them remain.
         q.Kind = qkStreetsInStreet;
         q.StreetID = 1;
       },
       "10,11,12"},
      {"streets in a street: street",
       [](TQueryRec& q) {
         // A start record that is a street itself belongs to the answer, together with the street
         // below it.
         q.Kind = qkStreetsInStreet;
         q.StreetID = 13;
       },
       "13,14"},
      {"streets in a street: words",
       [](TQueryRec& q) {
         q.Kind = qkStreetsInStreet;
         q.StreetID = 3;
         q.Street.Text = S(u8"ленинградский"_cp);
       },
       "13,14"},
      {"streets in a street: words outside",
       [](TQueryRec& q) {
         q.Kind = qkStreetsInStreet;
         // Without the exclamation mark the same word also finds 13 and 14, which lie under street
         // 3. The exact form matches nothing there, so the answer is empty.
         q.StreetID = 3;
         q.Street.Text = S(u8"ленина!"_cp);
       },
       ""},
      {"streets in a street: region",
       [](TQueryRec& q) {
         q.Kind = qkStreetsInStreet;
         q.RegionID = 3;
       },
       "15,17"},
      {"streets in a street: region kept with a street",
       [](TQueryRec& q) {
         q.Kind = qkStreetsInStreet;
         // Here the region still counts beside a street, unlike for qkStreets: it cuts the streets
         // 10 to 14 below street 3 down to 13 and 14.
         q.StreetID = 3;
         q.RegionID = 2;
       },
       "13,14"},
      {"rubrics: all", [](TQueryRec& q) { q.Kind = qkRubrics; }, "6,7,8,9,10,11,12"},
      {"rubrics: childs",
       [](TQueryRec& q) {
         q.Kind = qkRubrics;
         q.RubricID = 2;
       },
       "6,7,8,9"},
      {"rubrics: childs of a cycle",
       [](TQueryRec& q) {
         // Rubrics 4 and 5 name each other as childs. One level is read, so the answer is 5 and
         // the start rubric does not come back.
         q.Kind = qkRubrics;
         q.RubricID = 4;
       },
       "5"},
      {"rubrics: words",
       [](TQueryRec& q) {
         q.Kind = qkRubrics;
         q.Rubric.Text = S(u8"апт*"_cp);
       },
       "6,7"},
      {"rubrics: list",
       [](TQueryRec& q) {
         q.Kind = qkRubrics;
         q.Rubric.IDs = "3,5";
       },
       "3,5"},
      {"rubrics in a rubric: category",
       [](TQueryRec& q) {
         q.Kind = qkRubricsInRubric;
         q.RubricID = 2;
       },
       "6,7,8,9"},
      {"rubrics in a rubric: linked",
       [](TQueryRec& q) {
         // Rubric 9 is linked to rubric 7, and the answer holds both the start rubric and the
         // linked one.
         q.Kind = qkRubricsInRubric;
         q.RubricID = 9;
       },
       "7,9"},
      {"rubrics in a rubric: words",
       [](TQueryRec& q) {
         q.Kind = qkRubricsInRubric;
         q.RubricID = 3;
         q.Rubric.Text = S(u8"кафе"_cp);
       },
       "11"},
      {"rubrics in a rubric: words outside",
       [](TQueryRec& q) {
         q.Kind = qkRubricsInRubric;
         q.RubricID = 3;
         q.Rubric.Text = S(u8"аптеки"_cp);
       },
       ""},
      {"kind 0", [](TQueryRec& q) { q.Kind = 0; }, ""},
      {"kind 8", [](TQueryRec& q) { q.Kind = 8; }, ""},
      {"kind 255", [](TQueryRec& q) { q.Kind = 255; }, ""},
  };
  return cases;
}

// Gives each test a freshly written fixture book, already reopened without write access. A test
// may therefore close the book or damage copies of its files without affecting another one.
class QueryTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    base_ = Path("book");
    // WriteBook has to finish before the book is opened below under the same base path, since the
    // opened book reads what was stored there.
    fixture::WriteBook(base_, [](TvntContext& b) { fixture::FillFixtureBook(b); });
    book_ = OrbNew<TvntContext>(base_, 0);
  }
  void TearDown() override {
    // The book is released before the base class tears down, so that it is not still open on its
    // files at that point.
    book_.reset();
    DirectoryTest::TearDown();
  }

  // Runs a firm query and returns the firm IDs. The query is taken by non-const reference because
  // RunQuery may rewrite its fields, and some tests look at them afterwards. The caller states the
  // expected return value, which is false for a radius without a map.
  std::string Firms(TQueryRec& query, bool expectedAnswer = true) {
    TQueryResult result;
    EXPECT_EQ(RunQuery(*book_, result, query), expectedAnswer);
    EXPECT_EQ(result.Count, BitsOf(*result.Records).Count());
    return ResultText(*book_, result, true);
  }

  // Path without an extension; DamagedBookNeverThrows appends .db1, .db2 and .db3 to reach the
  // files.
  std::string base_;
  OrbPtr<TvntContext> book_;
};

TEST_F(QueryTest, FirmConditions) {
  CheckCases(*book_, FirmCases());
}

TEST_F(QueryTest, OtherKinds) {
  CheckCases(*book_, KindCases());
}

TEST_F(QueryTest, PhoneDashesAreRemovedFromTheQuery) {
  TQueryRec query;
  query.Phone = "1-23-4567";
  EXPECT_EQ(Firms(query), "101");
  // RunQuery strips the dashes in the caller's record and not in a private copy, so the field
  // reads differently after the call.
  EXPECT_EQ(query.Phone, "1234567");
}

TEST_F(QueryTest, ShortStringFieldsCountTheirFirst255Bytes) {
  // The house «12» followed by blanks up to byte 255 and then a word that
  // would match nothing: only the first 255 bytes take part.
  TQueryRec query;
  // The digits and 253 blanks fill exactly 255 bytes, so "999" starts at byte 256 and is cut off.
  // If it counted, both words would have to match, as in the case "12 14", and the answer would be
  // empty.
  query.House = "12" + std::string(253, ' ') + "999";
  EXPECT_EQ(Firms(query), "101,107,110");
  // Word queries over the long texts take a short string too.
  query = TQueryRec();
  // In the one-byte code page the first word takes 6 bytes and the blanks run to byte 306, so the
  // second word lies beyond the limit. Otherwise a firm would need both words.
  query.Name.Text = S(u8"аптека"_cp) + std::string(300, ' ') + S(u8"кафе"_cp);
  EXPECT_EQ(Firms(query), "101,102,109,110");
  query = TQueryRec();
  // The 254 dashes and the one before the digits make 255 bytes. What remains after the cut is
  // dashes alone, which leaves an empty number and finds no firm.
  query.Phone = std::string(254, '-') + "-1234567";  // cut inside the dashes
  EXPECT_EQ(Firms(query), "");
  EXPECT_EQ(query.Phone, "");
}

// The circle includes its edge. Address 2 lies at (1030, 1040), and 30 * 30 + 40 * 40 = 2500 = 50
// * 50, so radius 50 takes it and radius 49, with 2401, does not. The sign of the radius is
// ignored. 46340 squared is 2147395600 and fits into 32 bits; 46341 squared is 2147488281 and does
// not, and the answer is then empty.
TEST_F(QueryTest, Radius) {
  struct {
    int32_t Map, X, Y, R;
    std::string Expected;
  } const cases[] = {
      {1, 1000, 1000, 50, "101,102,109,110"},  // the boundary (address 2) included
      {1, 1000, 1000, 49, "101,109,110"},
      {1, 1000, 1000, -50, "101,102,109,110"},
      {2, 1000, 1000, 50, "104"},
      {1, 1000, 1000, 46340, "101,102,103,105,109,110"},  // every placed address of map 1
      {1, 1000, 1000, 46341, ""},                         // r * r overflows
      {1, INT32_MIN, 1000, 50, ""},                       // x - cx overflows
      {1, INT32_MAX, INT32_MAX, INT32_MAX, ""},
      {1, 0, 0, 10, ""},  // addresses without a position are not at (0, 0)
  };
  for (const auto& c : cases) {
    TQueryRec query;
    query.MapID = static_cast<uint8_t>(c.Map);
    query.CenterX = c.X;
    query.CenterY = c.Y;
    query.Radius = c.R;
    EXPECT_EQ(Firms(query), c.Expected) << c.Map << " " << c.X << " " << c.Y << " " << c.R;
  }
  // The helper takes no map, so address 4, which is on map 2, is found too. The query for map 1
  // has to drop it, which is why 104 is missing from the first row above.
  EXPECT_EQ(Members(*book_, AddressesInRadius(*book_, 1000, 1000, 50)), "1,2,4,9,10");
  EXPECT_EQ(AddressesInRadius(*book_, 1000, 1000, 50)->GetTag(), book::tnAddress);
}

// A radius with MapID left at 0 makes RunQuery return false, yet the other conditions are still
// answered: the fax firms are in the result. Radius 0 means no radius condition, so the return
// value is true again.
TEST_F(QueryTest, RadiusWithoutMapAnswersFalseAndKeepsTheResult) {
  TQueryRec query;
  query.Radius = 50;
  EXPECT_EQ(Firms(query, false), "");
  query.NeedFax = 1;
  EXPECT_EQ(Firms(query, false), "101,104");
  query.Radius = 0;
  EXPECT_EQ(Firms(query, true), "101,104");
}

TEST_F(QueryTest, ResultIsReusedAndTagged) {
  TQueryResult result;
  TQueryRec query;
  query.NeedFax = 1;
  ASSERT_TRUE(RunQuery(*book_, result, query));
  // A second reference to the set, held across the next query to show that RunQuery refills the
  // same object instead of putting a new one in its place.
  const TBitIDRef records = result.Records;
  EXPECT_EQ(result.Count, 2);
  EXPECT_EQ(records->GetTag(), book::tnCompany);
  // Resets NeedFax and the rest, so that the second query carries no condition over from the
  // first.
  query = TQueryRec();
  query.Kind = qkStreets;
  query.StreetID = 1;
  ASSERT_TRUE(RunQuery(*book_, result, query));
  EXPECT_EQ(result.Records, records);  // the same set, cleared and refilled
  EXPECT_EQ(ResultText(*book_, result, false), "4,5");
  EXPECT_EQ(result.Count, 2);
  // Read through the reference taken before the second query: the tag follows the kind of the
  // latest query, so a holder of an old result sees both its contents and its table change.
  EXPECT_EQ(records->GetTag(), book::tnStreet);
}

// Progress callback that asks for a stop by returning true. The untyped argument is the pointer
// given to RunQuery, here the address of the caller's int counter.
bool CancelAlways(void* calls, int32_t) {
  ++*static_cast<int*>(calls);
  return true;
}
// Same counter, but false lets the query run on, so the full answer can be checked as well.
bool CountCalls(void* calls, int32_t) {
  ++*static_cast<int*>(calls);
  return false;
}

TEST_F(QueryTest, ProgressReachesWordSearchesAndConversions) {
  const std::vector<std::function<void(TQueryRec&)>> fills = {
      [](TQueryRec& q) { q.Street.Text = S(u8"тверская"_cp); },
      [](TQueryRec& q) { q.StreetID = 12; },
      [](TQueryRec& q) { q.Name.Text = S(u8"аптека"_cp); },
      [](TQueryRec& q) { q.PostCode = "125009"; },
      [](TQueryRec& q) { q.DicTypeIDs = "2"; },
  };
  // Matched to the queries above by index, so both lists must keep the same length and order.
  const char* const expected[] = {"101,109,110", "101,109,110", "101,102,109,110", "105",
                                  "101,102,103"};
  for (size_t i = 0; i < fills.size(); ++i) {
    TQueryRec query;
    fills[i](query);
    TQueryResult result;
    int calls = 0;
    EXPECT_TRUE(RunQuery(*book_, result, query, CountCalls, &calls));
    EXPECT_EQ(ResultText(*book_, result, true), expected[i]) << i;
    EXPECT_GT(calls, 0) << i;
    // Started again from zero, so the check below proves that the cancelled run itself reached the
    // callback.
    calls = 0;
    // A cancelled query still returns true; it shows in the empty result. The result object is the
    // one just filled, so this also proves that the earlier answer does not survive.
    EXPECT_TRUE(RunQuery(*book_, result, query, CancelAlways, &calls));
    EXPECT_EQ(result.Count, 0) << i;
    EXPECT_GT(calls, 0) << i;
  }
  // Flags need no progress: a cancelling callback does not touch them.
  TQueryRec query;
  query.NeedFax = 1;
  TQueryResult result;
  int calls = 0;
  EXPECT_TRUE(RunQuery(*book_, result, query, CancelAlways, &calls));
  EXPECT_EQ(ResultText(*book_, result, true), "101,104");
}

// Puts malformed and very long texts into the text fields of a query. The answers are not
// compared, as the random texts have no known result; the query must return true, leave a set, and
// keep Count equal to its number of bits.
TEST_F(QueryTest, HostileTextsNeverThrow) {
  // A fixed seed makes the random texts the same in each run, so a failure reported by its indices
  // can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> texts = {
      "",
      " ",
      ",,,,",
      " , ; . ",
      "***",
      "!!!",
      "*!*",
      "**a**!",
      "!a*",
      "a*!*b",
      "*,*",
      "-!-*-",
      "\x01\x02\x03",
      std::string(3, '\0'),
      S(u8"ё*!ё"_cp),
      "-5,-0,+,++1",
      "4294967296,99999999999999999999",
      std::string(10000, 'a'),
      std::string(10000, ','),
  };
  std::string mixed;
  // Repeats the six characters a , * ! blank 1, so that separators, wildcards and digits meet in a
  // text far longer than 255 bytes.
  for (int i = 0; i < 10000; ++i) mixed += "a,*! 1"[i % 6];
  texts.push_back(mixed);
  for (int i = 0; i < 12; ++i) {
    // Between 1 and 300 bytes long, so the texts fall on both sides of the 255-byte limit. The
    // bytes may include zeros.
    std::string random(1 + rng() % 300, ' ');
    for (char& c : random) c = static_cast<char>(rng());
    texts.push_back(random);
  }
  std::string randomLong(10000, ' ');
  for (char& c : randomLong) c = static_cast<char>(rng());
  texts.push_back(randomLong);

  // The order matters: entries 0 to 6 are the name, rubric and street fields used with the four
  // kinds below, while those from 7 on are skipped for kinds other than firms. A new entry for a
  // shared field has to go before the DicTypeIDs one.
  const std::vector<std::function<void(TQueryRec&, const std::string&)>> fields = {
      [](TQueryRec& q, const std::string& t) { q.Name.Text = t; },
      [](TQueryRec& q, const std::string& t) {
        q.Name.Text = t;
        q.NameInRubrics = 1;
      },
      [](TQueryRec& q, const std::string& t) { q.Name.IDs = t; },
      [](TQueryRec& q, const std::string& t) { q.Rubric.Text = t; },
      [](TQueryRec& q, const std::string& t) { q.Rubric.IDs = t; },
      [](TQueryRec& q, const std::string& t) { q.Street.Text = t; },
      [](TQueryRec& q, const std::string& t) { q.Street.IDs = t; },
      [](TQueryRec& q, const std::string& t) { q.DicTypeIDs = t; },
      [](TQueryRec& q, const std::string& t) {
        q.DicTypeIDs = "1";
        q.DicIDs = t;
      },
      [](TQueryRec& q, const std::string& t) { q.House = t; },
      [](TQueryRec& q, const std::string& t) { q.Phone = t; },
      [](TQueryRec& q, const std::string& t) { q.PhoneCode = t; },
      [](TQueryRec& q, const std::string& t) { q.PostCode = t; },
  };
  for (size_t t = 0; t < texts.size(); ++t) {
    for (size_t f = 0; f < fields.size(); ++f) {
      for (const uint8_t kind : {qkFirms, qkNames, qkStreetsInStreet, qkRubricsInRubric}) {
        if (kind != qkFirms && f > 6) continue;  // those fields belong to firm queries
        TQueryRec query;
        query.Kind = kind;
        // Street 3 and rubric 1 are the roots of the fixture's trees, so the texts are tried
        // against the widest sub-tree.
        query.StreetID = kind == qkStreetsInStreet ? 3 : 0;
        query.RubricID = kind == qkRubricsInRubric ? 1 : 0;
        fields[f](query, texts[t]);
        TQueryResult result;
        // Starts as false, so a call that throws fails the next check too instead of leaving an
        // unset value.
        bool answer = false;
        EXPECT_NO_THROW(answer = RunQuery(*book_, result, query)) << t << " " << f;
        EXPECT_TRUE(answer);
        ASSERT_TRUE(result.Records);
        EXPECT_EQ(result.Count, BitsOf(*result.Records).Count());
      }
    }
  }
}

// AndInto chooses by Count: on an empty result it takes the set whole, otherwise it intersects. It
// cannot tell "no condition yet" from "nothing left", as the step with 5 shows, so code that
// chains conditions has to stop once Count is 0.
TEST_F(QueryTest, AndIntoUnitesFirstThenIntersects) {
  TQueryResult result;
  AndInto(result, SetOf({1, 2, 3}));
  EXPECT_EQ(result.Count, 3);
  AndInto(result, SetOf({2, 3, 4}));
  EXPECT_EQ(result.Count, 2);
  EXPECT_EQ(Members(*book_, result.Records), "2,3");
  AndInto(result, SetOf({}));
  EXPECT_EQ(result.Count, 0);
  AndInto(result, SetOf({5}));  // after an empty result the next set is taken whole
  EXPECT_EQ(Members(*book_, result.Records), "5");
  // A null set counts as an empty one: the 5 is removed, and Records itself stays valid.
  AndInto(result, nullptr);
  EXPECT_EQ(result.Count, 0);
  EXPECT_EQ(BitsOf(*result.Records).Count(), 0);
}

// An entry may have blanks around it and a plus sign. The first row keeps 5, 7 and +4 and drops
// abc, -3, 0, the empty entry, 12x and "1 2". Without a lookup the highest number taken is
// 16777215, and larger ones are dropped, not wrapped.
TEST_F(QueryTest, IdListToSet) {
  TvntContext& b = *book_;
  struct {
    TvntTable* Table;
    std::string Text;
    // True reads the numbers as IDs and looks up their records, so 101 becomes record 1 and the
    // unknown 999 is dropped. False takes them as record numbers directly.
    bool LookUp;
    // Just this character splits the text: with a semicolon, "7,9" is one entry, not a number, and
    // is dropped whole.
    char Separator;
    // Counts the entries read, not those accepted: with 2, "abc,5,7" yields just 5. Zero and -1
    // both mean no limit.
    int32_t Limit;
    std::string Expected;
  } const cases[] = {
      {b.dbRubric, " 5, 7 ,abc,-3,0,,+4, 12x,1 2", false, ',', 0, "4,5,7"},
      {b.dbRubric, "16777215,16777216,99999999999,-16777215", false, ',', 0, "16777215"},
      {b.dbRubric, "", false, ',', 0, ""},
      {b.dbCompany, "101, 105,999,-101,5", true, ',', 0, "1,5"},
      {b.dbStreet, "12,99", true, ',', 0, "12"},
      {b.dbRubric, "5,7,9", false, ',', 2, "5,7"},
      {b.dbRubric, "abc,5,7", false, ',', 2, "5"},
      {b.dbRubric, "5;7,9;11", false, ';', 0, "5,11"},
      {b.dbRubric, "5,7", false, ',', -1, "5,7"},
  };
  for (const auto& c : cases) {
    const TBitIDRef set = IdListToSet(b, *c.Table, c.Text, c.LookUp, c.Separator, c.Limit);
    EXPECT_EQ(Members(b, set), c.Expected) << c.Text;
    EXPECT_EQ(set->GetTag(), c.Table->TableNumber()) << c.Text;
  }
}

TEST_F(QueryTest, SetToIdListConsumesTheSet) {
  TvntContext& b = *book_;
  struct {
    // The arrays behind these lists live as long as cases, because its elements are initialised in
    // place. Elements copied into a longer-lived container would refer to arrays that no longer
    // exist.
    std::initializer_list<int32_t> Members;
    // Null lists the bits as they are, except bit 0. With a table, bits without a record are left
    // out, such as 99 for the firms and 50 for the streets.
    TvntTable* Table;
    std::string Expected;
  } const cases[] = {
      {{0, 1, 5, 1000}, nullptr, "1,5,1000"},
      {{1, 2, 99}, b.dbCompany, "101,102"},
      {{7, 9}, b.dbRubric, "7,9"},
      {{12, 50}, b.dbStreet, "12"},
      {{8}, b.dbName, "8"},
      {{1, 2}, b.dbRegion, ""},
      {{}, b.dbCompany, ""},
      {{16777218}, b.dbCompany, ""},  // no record: not read as record 2
  };
  for (const auto& c : cases) {
    // Built anew for each row, because the call leaves the set empty, as the last check confirms.
    const TBitIDRef set = SetOf(c.Members);
    EXPECT_EQ(SetToIdList(b, BitsOf(*set), c.Table), c.Expected);
    EXPECT_EQ(BitsOf(*set).Count(), 0);
  }
}

TEST_F(QueryTest, AddIds) {
  // Starts as null on purpose: AddIds creates the set when there is none.
  TBitIDRef set;
  const uint16_t values[] = {7, 3, 65535, 9};
  AddIds(set, 3, values);
  ASSERT_TRUE(set);
  EXPECT_EQ(Members(*book_, set), "3,7,65535");
  // A count of 0 adds nothing even though the pointer leads to a valid 9, so the three earlier
  // members remain.
  AddIds(set, 0, values + 3);
  EXPECT_EQ(BitsOf(*set).Count(), 3);
}

TEST_F(QueryTest, AddSubtree) {
  TvntContext& b = *book_;
  struct {
    TvntTable* Table;
    // Depth is the level the start record is taken to be at, not the number of levels to go. At 10
    // just the direct childs are added, and a negative value behaves here like 0. A record that
    // does not exist, such as 99, still adds itself, while record 0 adds nothing.
    int32_t Record, Depth;
    std::string Expected;
  } const cases[] = {
      {b.dbRubric, 1, 0, "1,2,3,4,5,6,7,8,9,10,11,12"},
      {b.dbRubric, 4, 0, "4,5,12"},  // the cycle 4 <-> 5 ends
      {b.dbRubric, 9, 0, "7,9"},     // a rubric's linked rubrics
      {b.dbRubric, 6, 0, "6,7"},
      {b.dbRubric, 1, 10, "1,2,3,4"},  // beyond the depth limit: the Childs only
      {b.dbRubric, 1, -5, "1,2,3,4,5,6,7,8,9,10,11,12"},
      {b.dbRubric, 99, 0, "99"},
      {b.dbRubric, 0, 0, ""},
      {b.dbStreet, 3, 0, "1,2,3,4,5,6,10,11,12,13,14"},
      {b.dbStreet, 13, 0, "13,14"},
      {b.dbStreet, 4, 0, "4,10,11"},
      {b.dbName, 3, 0, "3"},
  };
  for (const auto& c : cases) {
    const TBitIDRef set = orb::NewBitID();
    AddSubtree(b, BitsOf(*set), *c.Table, c.Record, c.Depth);
    EXPECT_EQ(Members(b, set), c.Expected) << c.Table->Name() << " " << c.Record;
  }
}

TEST_F(QueryTest, FirmAddressesAndPoints) {
  TvntContext& b = *book_;
  // Firm 4 has its address on map 2 and firm 11 has none, so the two lists below split this set
  // and leave 11 out.
  const TBitIDRef firms = SetOf({1, 2, 4, 8, 10, 11});
  EXPECT_EQ(Members(b, FirmAddressesOnMap(b, BitsOf(*firms), 1)), "1,2,8,10");
  EXPECT_EQ(Members(b, FirmAddressesOnMap(b, BitsOf(*firms), 2)), "4");
  EXPECT_EQ(BitsOf(*firms).Count(), 6);  // left as it was

  struct {
    int32_t Map;
    TCoordRecArray Expected;
  } const cases[] = {
      {1, {PackPoint(1000, 1000), PackPoint(1030, 1040)}},  // 1 and 10 share a point; 8 has none
      {2, {PackPoint(1000, 1000)}},
      {9, {}},
      {0, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    // Begins with a stray value, so the rows for maps 9, 0 and -1 prove that FirmMapPoints
    // replaces the old contents even when it finds no point.
    TCoordRecArray points = {12345};
    FirmMapPoints(b, BitsOf(*firms), c.Map, points);
    EXPECT_EQ(points, c.Expected) << c.Map;
  }

  // The argument is a record number, not a firm ID. A result of 0 stands for "no position",
  // whether the record, its address or the point is missing.
  EXPECT_EQ(FirmCoords(b, 1), PackPoint(1000, 1000));
  EXPECT_EQ(FirmCoords(b, 9), PackPoint(1000, 1020));
  EXPECT_EQ(FirmCoords(b, 6), 0u);   // address without a point
  EXPECT_EQ(FirmCoords(b, 11), 0u);  // no address
  EXPECT_EQ(FirmCoords(b, 0), 0u);
  EXPECT_EQ(FirmCoords(b, -1), 0u);
  EXPECT_EQ(FirmCoords(b, 999), 0u);
}

// The results are the roots of the fixture's two trees, street 3 and rubric 1. A kind with no such
// start record gives 0.
TEST_F(QueryTest, FirstOfType) {
  EXPECT_EQ(FirstOfType(*book_, qkStreets), 3);
  EXPECT_EQ(FirstOfType(*book_, qkRubrics), 1);
  EXPECT_EQ(FirstOfType(*book_, qkStreetsInStreet), 0);
  EXPECT_EQ(FirstOfType(*book_, 0), 0);
}

// Random street and rubric graphs (cycles, shared sub-trees, zero and missing
// childs) against the plain recursion with its depth limit, memoised on
// (record, depth).
TEST_F(QueryTest, AddSubtreeMatchesThePlainRecursion) {
  constexpr int kRecords = 40;
  struct TNode {
    bool Present = false;
    int Type = 0;
    std::vector<int> Childs;
  };
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    // Indexed by record number, so entry 0 stays unused. A child can be at most 40 + 3 = 43, and
    // the four extra entries let plain() look that up; records above 40 are not present.
    std::vector<TNode> streets(kRecords + 4), rubrics(kRecords + 4);
    for (std::vector<TNode>* nodes : {&streets, &rubrics}) {
      for (int r = 1; r <= kRecords; ++r) {
        TNode& node = (*nodes)[r];
        // About one record in ten is left out, so that some childs name a record that does not
        // exist.
        node.Present = rng() % 10 != 0;
        // Mostly groups (types 2, 3) so that chains run past the depth limit.
        node.Type = static_cast<int>(rng() % 8 < 6 ? 2 + rng() % 2 : rng() % 2);
        // Mostly the next few records, so that one record is reached along
        // paths of different lengths; else any (0, missing, back edges).
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < count; ++i)
          node.Childs.push_back(
              static_cast<int>(rng() % 5 != 0 ? r + 1 + rng() % 3 : rng() % (kRecords + 3)));
      }
    }
    const std::string base = Path("graph" + std::to_string(seed));
    fixture::WriteBook(base, [&](TvntContext& b) {
      for (TvntTable* table : {b.dbStreet, b.dbRubric}) {
        const std::vector<TNode>& nodes = table == b.dbStreet ? streets : rubrics;
        TRecordBuilder builder(*table);
        for (int r = 1; r <= kRecords; ++r) {
          if (!nodes[r].Present) continue;
          builder.Set("ID", r).Set(table == b.dbStreet ? "streetType" : "rubricType",
                                   nodes[r].Type);
          int element = 1;
          for (const int child : nodes[r].Childs) builder.Set("Childs", child, element++);
          builder.Store(r);
        }
      }
    });
    OrbPtr<TvntContext> graph = OrbNew<TvntContext>(base, 0);
    TvntContext& b = *graph;
    for (TvntTable* table : {b.dbStreet, b.dbRubric}) {
      const bool isStreet = table == b.dbStreet;
      const std::vector<TNode>& nodes = isStreet ? streets : rubrics;
      // Made anew for each table, because the same record number stands for a different node in
      // the other graph.
      std::map<std::pair<int, int>, std::set<int>> memo;
      std::function<std::set<int>(int, int)> plain = [&](int r, int d) -> std::set<int> {
        d = std::min(d, 10);  // every depth above 9 behaves alike
        const auto known = memo.find({r, d});
        if (known != memo.end()) return known->second;
        // A record belongs to its own sub-tree even when it is not present, which matches the row
        // for rubric 99 in AddSubtree.
        std::set<int> out = {r};
        if (r < static_cast<int>(nodes.size()) && nodes[r].Present) {
          const TNode& node = nodes[r];
          // Flat records add their childs without opening them: records beyond the depth limit,
          // streets of type 0 and rubrics of type 0 or 1.
          const bool flat = d > 9 || (isStreet ? node.Type == 0 : node.Type < 2);
          for (const int child : node.Childs) {
            if (child == 0) continue;  // a zero entry names no record
            if (flat) {
              out.insert(child);
            } else {
              // The depth grows with each call and stops at 10, so the recursion ends on a cycle
              // without a list of visited records. The result depends on the depth, hence the pair
              // as the key: a record first reached deep down may yield less than when reached by a
              // shorter path.
              const std::set<int> sub = plain(child, d + 1);
              out.insert(sub.begin(), sub.end());
            }
          }
        }
        memo[{r, d}] = out;
        return out;
      };
      // Goes two past the last record, so that missing start records are compared as well.
      for (int r = 1; r <= kRecords + 2; ++r) {
        // 9 is the last depth that still opens the childs and 10 the first that does not; 3 leaves
        // fewer levels than a start at 0.
        for (const int depth : {0, 3, 9, 10}) {
          std::string expected;
          // std::set gives the numbers in ascending order, the order in which Members lists the
          // bits.
          for (const int n : plain(r, depth)) {
            if (!expected.empty()) expected += ',';
            expected += std::to_string(n);
          }
          const TBitIDRef set = orb::NewBitID();
          AddSubtree(b, BitsOf(*set), *table, r, depth);
          EXPECT_EQ(Members(b, set), expected)
              << seed << " " << table->Name() << " " << r << " " << depth;
        }
      }
    }
  }
}

// A small book of its own: a duplicated firm ID, a map whose ID is 0 and
// chains of groups deeper than the depth limit.
TEST_F(QueryTest, MiniBook) {
  const std::string base = Path("mini");
  fixture::WriteBook(base, [](TvntContext& b) {
    TRecordBuilder firm(*b.dbCompany);
    firm.Set("ID", 7).Set("addressRec", 1).Store(1);
    firm.Set("ID", 7).Set("addressRec", 1).Store(2);
    firm.Set("ID", 8).Store(3);
    firm.Set("ID", -9).Store(4);
    firm.Set("ID", INT32_MIN).Store(5);
    TRecordBuilder address(*b.dbAddress);
    address.Set("ID", 1).Set("mapRec", 1).Set("Coords", PackPoint(5, 6)).Store(1);
    TRecordBuilder map(*b.dbMap);
    map.Set("ID", 0).Store(1);
    TRecordBuilder rubric(*b.dbRubric);
    TRecordBuilder street(*b.dbStreet);
    // Builds one chain 1 -> 2 -> ... -> 14 in both tables. The last record gets no child, and 14
    // is long enough to run past the limit of 10 levels.
    for (int i = 1; i <= 14; ++i) {
      rubric.Set("ID", i).Set("rubricType", 2);
      street.Set("ID", i).Set("streetType", 1);
      if (i < 14) {
        rubric.Set("Childs", i + 1);
        street.Set("Childs", i + 1);
      }
      rubric.Store(i);
      street.Store(i);
    }
    // Lists itself first and street 5 second, for the check that a street is not among its own
    // childs.
    street.Set("ID", 20).Set("streetType", 1).Set("Childs", 20, 1).Set("Childs", 5, 2).Store(20);
  });
  OrbPtr<TvntContext> mini = OrbNew<TvntContext>(base, 0);
  TvntContext& b = *mini;

  // Records 1 and 2 share the ID 7, which is listed once. In the other direction, the lookup of 7
  // below finds both records.
  EXPECT_EQ(SetToIdList(b, BitsOf(*SetOf({1, 2, 3})), b.dbCompany), "7,8");
  EXPECT_EQ(Members(b, IdListToSet(b, *b.dbCompany, "7", true)), "1,2");
  // Identifiers are looked up whatever their sign; only 0 names nothing.
  EXPECT_EQ(Members(b, IdListToSet(b, *b.dbCompany, "-9,0,-2147483648", true)), "4,5");

  // The childs of a street that lists itself: the street stays out.
  TQueryRec query;
  query.Kind = qkStreets;
  query.StreetID = 20;
  TQueryResult result;
  ASSERT_TRUE(RunQuery(b, result, query));
  EXPECT_EQ(Members(b, result.Records), "5");

  const TBitIDRef firms = SetOf({1});
  // The address is found through map record 1, although FirmMapPoints below gives no point for the
  // same number.
  EXPECT_EQ(Members(b, FirmAddressesOnMap(b, BitsOf(*firms), 1)), "1");
  TCoordRecArray points;
  FirmMapPoints(b, BitsOf(*firms), 1, points);
  EXPECT_TRUE(points.empty());  // the map record's ID is 0

  // Depths 0 .. 9 expand, the record at depth 10 adds its Childs as they are.
  for (TvntTable* table : {b.dbRubric, b.dbStreet}) {
    const TBitIDRef set = orb::NewBitID();
    AddSubtree(b, BitsOf(*set), *table, 1);
    // Record 1 is at depth 0, so record 11 is at depth 10 and adds 12 without opening it; 13 and
    // 14 are not reached.
    EXPECT_EQ(Members(b, set), "1,2,3,4,5,6,7,8,9,10,11,12") << table->Name();
  }
  mini.reset();
}

// Stands for a diagnostic sink that fails itself. A query that reports damage through it must
// still not let the exception out.
void ThrowingSink(const std::string& message) {
  throw std::runtime_error(message);
}

// Damaged index and table files: every query either answers or ends empty,
// and none throws.
TEST_F(QueryTest, DamagedBookNeverThrows) {
  const TDebugSink previous = SetDebugSink(nullptr);
  // Closes the intact book before its files are copied.
  book_.reset();
  std::mt19937 rng(11);
  const std::string damaged = Path("damaged");
  int opened = 0;
  for (int round = 0; round < 30; ++round) {
    // Fresh copies in each round, so the damage of one round does not add to the next.
    for (const std::string ext : {".db1", ".db2", ".db3"})
      std::filesystem::copy_file(base_ + ext, damaged + ext,
                                 std::filesystem::copy_options::overwrite_existing);
    // Even rounds damage .db2 and odd ones .db1, three bytes at random places.
    const std::string file = damaged + (round % 2 == 0 ? ".db2" : ".db1");
    orb::test_util::Bytes bytes = orb::test_util::ReadAll(file);
    for (int i = 0; i < 3; ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    orb::test_util::WriteAll(file, bytes);
    OrbPtr<TvntContext> book;
    // Refusing to open a damaged book is a valid outcome, so an EOrbError skips the round. Another
    // kind of exception is not caught and fails the test.
    try {
      book = OrbNew<TvntContext>(damaged, 0);
    } catch (const orb::EOrbError&) {
      continue;
    }
    ++opened;
    // In half of the rounds (both files damaged) the diagnostic sink fails too.
    SetDebugSink(round % 4 < 2 ? nullptr : ThrowingSink);
    for (const auto* cases : {&FirmCases(), &KindCases()}) {
      for (const TCase& c : *cases) {
        TQueryRec query;
        c.Fill(query);
        TQueryResult result;
        // The expected texts are not compared, since changed bytes may rightly change an answer.
        // What must hold is a set that exists and a matching Count.
        EXPECT_NO_THROW(RunQuery(*book, result, query)) << round << " " << c.What;
        ASSERT_TRUE(result.Records);
        EXPECT_EQ(result.Count, BitsOf(*result.Records).Count());
      }
    }
    // The book is released at the end of the round, so the throwing sink is taken off first and
    // cannot be called while the book closes.
    SetDebugSink(nullptr);
  }
  SetDebugSink(previous);
  // Without this the test would also pass if no damaged copy could be opened and no query had run.
  EXPECT_GT(opened, 0);
}

// The fixture answers the same in the writable book that made it and after
// reopening it read-only.
TEST_F(QueryTest, WritableAndReopenedBooksAnswerAlike) {
  const std::string base = Path("reopen");
  // Opened for writing with mode 6, unlike the 0 used for reading elsewhere. The queries then run
  // on the book that has just been filled, before it is closed.
  OrbPtr<TvntContext> writable = OrbNew<TvntContext>(base, 6);
  fixture::FillFixtureBook(*writable);
  const std::vector<std::string> firms = CheckCases(*writable, FirmCases());
  const std::vector<std::string> kinds = CheckCases(*writable, KindCases());
  // Closed and released before the same files are opened again, so the second book reads what was
  // stored and not a book still in use.
  writable->CloseContext();
  writable.reset();

  OrbPtr<TvntContext> reopened = OrbNew<TvntContext>(base, 0);
  // CheckCases already compares with the expected texts; comparing the two runs as well shows a
  // difference between the books directly.
  EXPECT_EQ(CheckCases(*reopened, FirmCases()), firms);
  EXPECT_EQ(CheckCases(*reopened, KindCases()), kinds);
}

}  // namespace
}  // namespace zor
