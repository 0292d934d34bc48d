// The SQLite side of the search benchmark against RunQuery on one small
// source built both ways.
#include "bench/sqlite_book.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/fts_words.h"
#include "directory/reference.h"
#include "directory/testing/fixture.h"
#include "directory/word_query.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/source/book_build.h"

namespace zor::bench {
namespace {

// Converts the code page 1251 words of IndexWords back to UTF-8, so that the expectations below
// can be plain literals. The offsets are dropped here and have a check of their own.
std::vector<std::string> Words(const std::string& utf8) {
  std::vector<std::string> words;
  for (const TFtsWord& w : IndexWords(utf8)) words.push_back(Cp1251ToUtf8(w.Word));
  return words;
}

TEST(FtsWordsTest, WordsAsTheIndexesTakeThem) {
  using V = std::vector<std::string>;
  // Case is folded and ё becomes е. The hyphen, comma, spaces and № separate words, while the
  // apostrophe and & belong to them, so a lone & is a word too.
  EXPECT_EQ(Words("Ёлка-Палка, O'Neil & Co №1"), (V{"елка", "палка", "o'neil", "&", "co", "1"}));
  EXPECT_EQ(Words("ТЕСТ@Mail.RU 50% ёЁ"), (V{"тест@mail", "ru", "50%", "ее"}));
  EXPECT_EQ(Words(""), V{});
  EXPECT_EQ(Words(" - . "), V{});
  // Characters the code page lacks and broken UTF-8 separate words.
  EXPECT_EQ(Words("ab\xE2\x82\xAC"
                  "cd\xFF"
                  "ef\xD0"),
            (V{"ab", "cd", "ef"}));
  // The joined words end at 254 bytes, the last word cut.
  const std::string a252(252, 'a');
  // 252 letters and one joining space take 253 of the 254 bytes, so bcd is cut to b. In the next
  // check the space fills the last byte, and bc is left out instead of becoming an empty word.
  EXPECT_EQ(Words(a252 + " bcd"), (V{a252, "b"}));
  EXPECT_EQ(Words(std::string(253, 'a') + " bc"), (V{std::string(253, 'a')}));
  EXPECT_EQ(Words(std::string(300, 'z')), (V{std::string(254, 'z')}));
  // Offsets are those of the UTF-8 input.
  const std::vector<TFtsWord> w = IndexWords("  Дом 5");
  ASSERT_EQ(w.size(), 2u);
  // Begin counts the two spaces, and the three Cyrillic letters take two bytes each: 2 + 6 = 8,
  // one past the last byte. Counted in code page 1251 bytes, End would be 5.
  EXPECT_EQ(w[0].Begin, 2);
  EXPECT_EQ(w[0].End, 8);
  EXPECT_EQ(w[1].Begin, 9);
  EXPECT_EQ(SubstringText("Ёлка-палка"), "елка палка ");
}

// FTS5 puts both the stored texts and the quoted strings of a MATCH expression through the table's
// tokenizer. The queries can therefore differ from the rows in case and in ё against е and still
// match.
TEST(FtsWordsTest, TokenizerMatchesInFts5) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Must come before the CREATE VIRTUAL TABLE: a tokenizer is registered for one connection, and
  // FTS5 looks its name up there when the table is made.
  ASSERT_TRUE(RegisterWordTokenizer(db));
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='zorwords');"
                         "INSERT INTO t(rowid, x) VALUES (1, 'Ёлочная ул.'), (2, 'ЁЛКИ-палки');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto rows = [&](const std::string& match) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ? ORDER BY rowid", -1, &s,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<int> found;
    while (sqlite3_step(s) == SQLITE_ROW) found.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return found;
  };
  EXPECT_EQ(rows("\"елочная\""), std::vector<int>{1});
  // The star outside the quotes asks for a prefix. ЕЛК folds to елк, which begins елки of row 2
  // but not елочная of row 1.
  EXPECT_EQ(rows("\"ЕЛК\" *"), std::vector<int>{2});
  EXPECT_EQ(rows("\"ё\" *"), (std::vector<int>{1, 2}));
  EXPECT_EQ(rows("\"ул\""), std::vector<int>{1});
  sqlite3_close(db);
}

// A source with every searched field: rubric and street trees, names with
// head organisations, faxes, mail and web, post codes through boxes, town
// codes and positions on two maps.
const std::map<std::string, std::string> kSource = {
    {"dbMap", R"({"_nRec":1,"descript":"A"}
{"_nRec":2,"descript":"B"})"},
    {"dbRegion", R"({"_nRec":1,"name":"Центр"}
{"_nRec":2,"name":"Север"})"},
    {"dbPhCode", R"({"_nRec":1,"codeCountry":"7","codeTown":"495"}
{"_nRec":2,"codeCountry":"7","codeTown":"812 81"})"},
    {"dbPostcode", R"({"_nRec":1,"PostcodeNo":"125009"}
{"_nRec":2,"PostcodeNo":"101000"})"},
    {"dbPostBox", R"({"_nRec":1,"postcodeRec":2,"PostBoxNo":"15"})"},
    {"dbName", R"({"_nRec":1,"name":"Аптека №1"}
{"_nRec":2,"name":"Ёлка-палка"}
{"_nRec":3,"name":"Банк \"Альфа\""}
{"_nRec":4,"name":"Head Corp"}
{"_nRec":5,"name":"Мир ц.в.е.т.о.в"}
{"_nRec":6,"name":"O'Neil & Co"}
{"_nRec":7,"name":"Аптечный склад"})"},
    {"dbRubric", R"({"_nRec":1,"name":"Все","rubricType":3,"Childs":[2]}
{"_nRec":2,"name":"Медицина","rubricType":2,"Childs":[7,3]}
{"_nRec":3,"name":"Деньги","rubricType":2,"Childs":[9,3]}
{"_nRec":7,"name":"Аптеки","rubricType":0,"Childs":[8]}
{"_nRec":8,"name":"Оптика","rubricType":0}
{"_nRec":9,"name":"Банки","rubricType":0}
{"_nRec":10,"name":"Финансы","rubricType":1,"Childs":[9]})"},
    {"dbStreet", R"({"_nRec":1,"name":"Округ","streetType":2,"Childs":[2]}
{"_nRec":2,"name":"Район","streetType":1,"Childs":[3,4]}
{"_nRec":3,"name":"Тверская ул.","Childs":[5]}
{"_nRec":4,"name":"Арбат ул."}
{"_nRec":5,"name":"Пушкинская"}
{"_nRec":6,"name":"Ёлочная^ул."})"},
    {"dbAddress", R"({"_nRec":1,"streetRec":3,"house":"12","mapRec":1,"Coords":{"x":5000,"y":4000}}
{"_nRec":2,"streetRec":4,"house":"7А","mapRec":1,"Coords":{"x":5100,"y":4050}}
{"_nRec":3,"streetRec":6,"house":"15 стр","mapRec":1,"Coords":{"x":9000,"y":9000}}
{"_nRec":4,"streetRec":4,"house":"120","mapRec":2,"Coords":{"x":5001,"y":4001}})"},
    {"dbCompany",
     R"({"_nRec":1,"ID":10,"nameRec":1,"RubricRec":7,"streetRec":3,"addressRec":1,"regionRec":1,"postcodeRec":1,"PhFax":[{"numberType":1,"phCodeRec":1,"number":2345678},{"numberType":2,"phCodeRec":2,"numberadd":"55-55^1"}]}
{"_nRec":2,"ID":10,"nameRec":1,"RubricRec":8,"streetRec":3,"addressRec":1,"regionRec":1,"Mail":[{"addr":"a@b.ru"}]}
{"_nRec":3,"ID":11,"nameRec":2,"UpnameRec":4,"RubricRec":9,"streetRec":4,"addressRec":2,"regionRec":2,"postboxRec":1,"Url":[{"addr":"x.ru"}],"PhFax":[{"numberType":1,"phCodeRec":2,"numberadd":"812-33"}]}
{"_nRec":4,"ID":12,"nameRec":3,"RubricRec":9,"streetRec":5,"addressRec":3,"regionRec":2,"infoByte":1}
{"_nRec":5,"ID":13,"nameRec":4,"RubricRec":10,"streetRec":6,"addressRec":4,"postcodeRec":2,"PhFax":[{"numberType":2,"number":2349999}],"infoByte":{"fax":false}}
{"_nRec":6,"ID":14,"nameRec":5,"UpnameRec":6,"RubricRec":7,"addressRec":2,"Url":[{"addr":"y.ru"}],"Mail":[{"addr":"c@d.ru"}]}
{"_nRec":7,"ID":15,"nameRec":7,"RubricRec":8,"streetRec":2,"regionRec":1,"PhFax":[{"numberType":2,"phCodeRec":1,"number":7654321}]})"},
};

// Writes kSource to disk for each test and builds it twice, into a book read by RunQuery and into
// an SQLite file read by TSqliteBook. Tests that need other data write a source directory of their
// own and leave these two alone.
class SqliteBookTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    fixture::DirectoryTest::SetUp();
    const std::string src = Path("src");
    std::filesystem::create_directory(src);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before BuildFromSource reads the directory.
    for (const auto& [name, text] : kSource) std::ofstream(src + "/" + name + ".jsonl") << text;
    source::TBuildRequest request;
    request.Source = src;
    request.OutBase = Path("book");
    const source::TBuildReport report = source::BuildFromSource(request);
    // A failure here returns from SetUp, and googletest then skips the test body, so no test runs
    // against a missing book.
    ASSERT_TRUE(report.Errors.Empty()) << report.Errors.Messages().front();
    book_ = orb::OrbNew<TvntContext>(Path("book"), 0);
    BuildSqliteBook(src, Path("book.sqlite"));
    sqlite_ = std::make_unique<TSqliteBook>(Path("book.sqlite"));
  }
  void TearDown() override {
    sqlite_.reset();
    book_.reset();
    fixture::DirectoryTest::TearDown();
  }

  // Takes the record numbers out of the result's bit set one after another until it is empty. The
  // query comes by value, so whatever RunQuery does to it stays in this copy and the caller can
  // hand the same query to the SQLite side.
  std::vector<int32_t> Ours(TQueryRec query) {
    TQueryResult result;
    RunQuery(*book_, result, query);
    std::vector<int32_t> records;
    int32_t n;
    while (orb::BitsOf(*result.Records).PopFirst(n)) records.push_back(n);
    return records;
  }

  orb::OrbPtr<TvntContext> book_;
  std::unique_ptr<TSqliteBook> sqlite_;
};

// Query texts are in code page 1251 while the literals here are UTF-8. Plain ASCII has the same
// bytes in both, so terms such as head or *&* are assigned without it.
std::string Cp(const char* utf8) {
  return Utf8ToCp1251(utf8);
}

// One query and the firms it must find. Set fills in conditions on a default TQueryRec. Expected
// holds ascending _nRec numbers of dbCompany, not the ID field, so records 1 and 2, which share ID
// 10, are listed separately.
struct TCase {
  const char* Label;
  std::function<void(TQueryRec&)> Set;
  std::vector<int32_t> Expected;
};

// A plain term matches the start of a word, a trailing ! asks for the whole word, a leading * for
// an ending and a star at both ends for any part. Words joined by a space must be found together,
// and a comma separates alternatives.
TEST_F(SqliteBookTest, FirmRecordsEqualRunQuery) {
  const std::vector<TCase> cases = {
      {"name prefix, ending reduced", [](TQueryRec& q) { q.Name.Text = Cp("аптеки"); }, {1, 2}},
      {"name exact", [](TQueryRec& q) { q.Name.Text = Cp("аптека!"); }, {1, 2}},
      {"name trailing star", [](TQueryRec& q) { q.Name.Text = Cp("апт*"); }, {1, 2, 7}},
      {"name substring", [](TQueryRec& q) { q.Name.Text = Cp("*пал*"); }, {3}},
      {"name substring of two letters", [](TQueryRec& q) { q.Name.Text = "*ea*"; }, {3, 5}},
      {"name substring of one letter", [](TQueryRec& q) { q.Name.Text = "*&*"; }, {6}},
      {"name suffix", [](TQueryRec& q) { q.Name.Text = Cp("*алка"); }, {3}},
      {"name suffix of one letter", [](TQueryRec& q) { q.Name.Text = Cp("*д"); }, {7}},
      {"name with head organisation", [](TQueryRec& q) { q.Name.Text = "head"; }, {3, 5}},
      {"dots of names ignored", [](TQueryRec& q) { q.Name.Text = Cp("цветов!"); }, {6}},
      {"quote in a name", [](TQueryRec& q) { q.Name.Text = "o'neil!"; }, {6}},
      {"ё read as е", [](TQueryRec& q) { q.Name.Text = Cp("ЁЛКА!"); }, {3}},
      {"two words", [](TQueryRec& q) { q.Name.Text = Cp("аптека 1"); }, {1, 2}},
      {"words of name and head", [](TQueryRec& q) { q.Name.Text = Cp("палка corp"); }, {3}},
      {"alternatives", [](TQueryRec& q) { q.Name.Text = Cp("банк, мир"); }, {4, 6}},
      {"group and alternative",
       [](TQueryRec& q) { q.Name.Text = Cp("аптечный склад, head"); },
       {3, 5, 7}},
      {"no such word", [](TQueryRec& q) { q.Name.Text = "zzz"; }, {}},
      {"no words at all", [](TQueryRec& q) { q.Name.Text = "!!"; }, {}},
      {"name in rubrics",
       [](TQueryRec& q) {
         // No firm name has the word банки, since name 3 is Банк. Firms 3 and 4 are found through
         // rubric 9, and the next case shows that without the flag nothing is found.
         q.Name.Text = Cp("банки!");
         q.NameInRubrics = 1;
       },
       {3, 4}},
      {"name not in rubrics", [](TQueryRec& q) { q.Name.Text = Cp("банки!"); }, {}},
      {"name IDs", [](TQueryRec& q) { q.Name.IDs = "4, x,-1,999"; }, {3, 5}},
      {"rubric words", [](TQueryRec& q) { q.Rubric.Text = Cp("опт*"); }, {2, 7}},
      {"rubric words skip groups", [](TQueryRec& q) { q.Rubric.Text = Cp("медицина"); }, {}},
      {"rubric group IDs with subtree",
       [](TQueryRec& q) { q.Rubric.IDs = "2"; },
       {1, 2, 3, 4, 6, 7}},
      {"rubric IDs: a rubric alone", [](TQueryRec& q) { q.Rubric.IDs = "7"; }, {1, 6}},
      {"rubric IDs: a reference", [](TQueryRec& q) { q.Rubric.IDs = "10,8"; }, {2, 3, 4, 5, 7}},
      {"rubric ID subtree", [](TQueryRec& q) { q.RubricID = 7; }, {1, 2, 6, 7}},
      {"rubric ID and words",
       [](TQueryRec& q) {
         q.RubricID = 1;
         q.Rubric.Text = Cp("банки");
       },
       {3, 4}},
      {"street words", [](TQueryRec& q) { q.Street.Text = Cp("ёлочная"); }, {5}},
      {"street words of a district", [](TQueryRec& q) { q.Street.Text = Cp("район"); }, {}},
      {"street IDs with subtree", [](TQueryRec& q) { q.Street.IDs = "1"; }, {1, 2, 3, 4, 7}},
      {"street ID: a street and its Childs", [](TQueryRec& q) { q.StreetID = 3; }, {1, 2, 4}},
      {"street with house",
       [](TQueryRec& q) {
         // House 7А belongs to address 2, which firms 3 and 6 share. Firm 6 has no streetRec of
         // its own, so the street condition keeps firm 3 alone: the street is taken from the firm,
         // not from its address.
         q.Street.Text = Cp("арбат");
         q.House = "7*";
       },
       {3}},
      {"house prefix", [](TQueryRec& q) { q.House = "12"; }, {1, 2, 5}},
      {"house exact", [](TQueryRec& q) { q.House = "12!"; }, {1, 2}},
      {"house word", [](TQueryRec& q) { q.House = Cp("стр"); }, {4}},
      {"phone digits", [](TQueryRec& q) { q.Phone = "234"; }, {1, 5}},
      {"phone with dashes", [](TQueryRec& q) { q.Phone = "5-5"; }, {1}},
      {"dashes of numbers separate words", [](TQueryRec& q) { q.Phone = "5555"; }, {}},
      {"phone suffix", [](TQueryRec& q) { q.Phone = "*4321"; }, {7}},
      {"phone extension left out", [](TQueryRec& q) { q.Phone = "1!"; }, {}},
      {"post code", [](TQueryRec& q) { q.PostCode = "1250"; }, {1}},
      {"post code through a box", [](TQueryRec& q) { q.PostCode = "101000"; }, {3, 5}},
      {"post code substring", [](TQueryRec& q) { q.PostCode = "*010*"; }, {3, 5}},
      {"town code", [](TQueryRec& q) { q.PhoneCode = "495"; }, {1, 7}},
      {"town code second word", [](TQueryRec& q) { q.PhoneCode = "81!"; }, {}},
      {"town code second word ending", [](TQueryRec& q) { q.PhoneCode = "*81"; }, {1, 3}},
      {"fax", [](TQueryRec& q) { q.NeedFax = 1; }, {1, 4, 7}},
      {"mail", [](TQueryRec& q) { q.NeedMail = 1; }, {2, 6}},
      {"web", [](TQueryRec& q) { q.NeedWeb = 1; }, {3, 6}},
      {"region", [](TQueryRec& q) { q.RegionID = 2; }, {3, 4}},
      {"region ignored with a street ID",
       [](TQueryRec& q) {
         q.RegionID = 2;
         q.StreetID = 4;
       },
       {3}},
      {"radius",
       [](TQueryRec& q) {
         // Address 2 lies 100 and 50 from the centre, at a distance of sqrt(12500), about 111.8.
         // Radius 112 reaches it, which adds firms 3 and 6 to firms 1 and 2 at the centre itself.
         q.MapID = 1;
         q.CenterX = 5000;
         q.CenterY = 4000;
         q.Radius = 112;
       },
       {1, 2, 3, 6}},
      {"radius just short",
       [](TQueryRec& q) {
         q.MapID = 1;
         q.CenterX = 5000;
         q.CenterY = 4000;
         // 111 squared is 12321, less than 12500, so address 2 drops out. A distance rounded down
         // to whole units would let it in.
         q.Radius = 111;
       },
       {1, 2}},
      {"radius on the other map",
       [](TQueryRec& q) {
         // Address 1 has exactly these coordinates but is on map 1, so it must not be found.
         // Address 4 on map 2 is about 1.4 away, and the radius of -2 is expected to reach it in
         // spite of its sign.
         q.MapID = 2;
         q.CenterX = 5000;
         q.CenterY = 4000;
         q.Radius = -2;
       },
       {5}},
      {"radius too large",
       [](TQueryRec& q) {
         q.MapID = 1;
         q.Radius = 50000;
       },
       {}},
      {"fax, web and rubric",
       [](TQueryRec& q) {
         q.NeedFax = 1;
         q.NeedWeb = 1;
         q.RubricID = 9;
       },
       {}},
      {"fax and rubric",
       [](TQueryRec& q) {
         q.NeedFax = 1;
         // Rubric 3 lists itself among its Childs, so a walk of the subtree has to stop at rubrics
         // already seen. It yields rubric 9 with firms 3 and 4, of which 4 has a fax.
         q.RubricID = 3;
       },
       {4}},
      {"every kind at once",
       [](TQueryRec& q) {
         q.Name.Text = Cp("апт*");
         q.Rubric.IDs = "2";
         q.StreetID = 3;
         q.House = "12";
         q.Phone = "234";
         q.PostCode = "125009!";
         q.PhoneCode = "495";
         q.NeedFax = 1;
         q.RegionID = 1;
       },
       {1}},
      {"nothing asked", [](TQueryRec&) {}, {}},
  };
  for (const TCase& c : cases) {
    TQueryRec query;
    c.Set(query);
    const std::vector<int32_t> ours = Ours(query);
    EXPECT_EQ(ours, c.Expected) << c.Label << " (RunQuery)";
    EXPECT_EQ(sqlite_->FirmRecords(query), ours) << c.Label << "\n" << sqlite_->Sql(query);
  }
}

// An alternative that finds nothing: RunQuery ends the evaluation there (its
// rule: the alternatives before it count, later ones are not looked at),
// while the statement unions every alternative. The benchmark's classes have
// no alternative that finds nothing, so both sides agree on them.
TEST_F(SqliteBookTest, EmptyAlternativeEndsOnlyOurEvaluation) {
  TQueryRec query;
  // The first alternative finds nothing because of zzz, so RunQuery returns no firms. The
  // statement still adds the firms of head: 3, whose head organisation has that name, and 5, which
  // bears it itself.
  query.Name.Text = Cp("аптека zzz, head");
  EXPECT_EQ(sqlite_->FirmRecords(query), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(Ours(query), std::vector<int32_t>{});
  // With zzz in front, RunQuery does go on to head, so the order of words inside a group changes
  // its result. The statement gives the same firms either way.
  query.Name.Text = Cp("zzz аптека, head");
  EXPECT_EQ(sqlite_->FirmRecords(query), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(Ours(query), (std::vector<int32_t>{3, 5}));
}

TEST_F(SqliteBookTest, FirmIdsAndRefusedConditions) {
  // Records 1 and 2 both have ID 10, which comes out once. Records 4 and 3 are given in descending
  // order, yet the IDs come out ascending.
  EXPECT_EQ(sqlite_->FirmIds({1, 2, 4, 3}), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(sqlite_->FirmIds({}), std::vector<int32_t>{});
  for (const auto& set : std::vector<std::function<void(TQueryRec&)>>{
           [](TQueryRec& q) { q.FirmID = 10; }, [](TQueryRec& q) { q.DicTypeIDs = "1"; },
           [](TQueryRec& q) { q.Kind = qkStreets; }}) {
    TQueryRec query;
    // A condition the SQL side can answer by itself, so the exception must come from the one that
    // set adds. Such a condition has to be refused, not ignored.
    query.NeedFax = 1;
    set(query);
    EXPECT_THROW(sqlite_->FirmRecords(query), std::runtime_error);
  }
  // Terms are bound, never spliced into the statement.
  TQueryRec query;
  // The apostrophe would end an SQL string literal. Looking for neil without it would find a
  // spliced name even if the quote had been doubled.
  query.Name.Text = "o'neil!";
  EXPECT_EQ(sqlite_->Sql(query).find("neil"), std::string::npos);
}

// In this source dbCompany holds the countries, and CountryRec of a town is the _nRec of one. The
// directory has just two files, so the build must accept a source without the other tables.
TEST_F(SqliteBookTest, ReferenceTownsOfACountryCode) {
  const std::string src = Path("ref");
  std::filesystem::create_directory(src);
  std::ofstream(src + "/dbCompany.jsonl") << R"({"_nRec":1,"Name":"A","PhCode":"7"}
{"_nRec":2,"Name":"B","PhCode":"380"})";
  std::ofstream(src + "/dbTown.jsonl") << R"({"_nRec":1,"CountryRec":1,"Name":"X"}
{"_nRec":2,"CountryRec":2,"Name":"Y"}
{"_nRec":3,"CountryRec":2,"Name":"Z"})";
  BuildSqliteReference(src, Path("ref.sqlite"));
  TSqliteReference ref(Path("ref.sqlite"));
  EXPECT_EQ(ref.TownsOfCountryCode("380"), 2);
  EXPECT_EQ(ref.TownsOfCountryCode("7!"), 1);
  EXPECT_EQ(ref.TownsOfCountryCode("9"), 0);
}

// Word searches of the reference base in both builds of one source.
TEST_F(SqliteBookTest, ReferenceWordSearchesEqualOurBase) {
  const std::string src = Path("info");
  std::filesystem::create_directory(src);
  const std::map<std::string, std::string> files = {
      {"dbCompany", R"({"_nRec":1,"Name":"Россия","PhCode":"7"}
{"_nRec":2,"Name":"Украина","PhCode":"380"})"},
      {"dbState", R"({"_nRec":1,"CountryRec":1,"Name":"Центральная обл."}
{"_nRec":2,"CountryRec":2,"Name":"Киевская обл."})"},
      {"dbTarifZone", R"({"_nRec":1,"Name":"до 100 км"})"},
      {"dbTown",
       R"({"_nRec":1,"CountryRec":1,"StateRec":1,"Name":"Химки","PhCode":"495","TarifZone":1}
{"_nRec":2,"CountryRec":1,"StateRec":1,"Name":"Королёв","PhCode":"495"}
{"_nRec":3,"CountryRec":1,"StateRec":1,"Name":"Новые Химки-2","PhCode":"496"}
{"_nRec":4,"CountryRec":2,"StateRec":2,"Name":"Белая Церковь","PhCode":"4463"})"},
      {"dbPostTown",
       R"({"_nRec":1,"StateRec":1,"Name":"Химки","PostCodeMin":141400,"PostCodeMax":141499})"},
      {"dbPostType", R"({"_nRec":1,"Name":"отделение связи"})"},
      {"dbPostCode",
       R"({"_nRec":1,"PostTownRec":1,"PostTypeRec":1,"PostCodeNo":141400,"Name":"Химки"}
{"_nRec":2,"PostTownRec":1,"PostTypeRec":1,"PostCodeNo":141401,"PostCodeParent":141400,"Name":"Химки-1"}
{"_nRec":3,"PostTownRec":1,"PostTypeRec":1,"PostCodeNo":1414020,"PostCodeOld":141402,"Name":"Химки-2"}
{"_nRec":4,"PostTownRec":1,"PostTypeRec":1,"PostCodeNo":241400,"Name":"Сходня"})"},
      {"dbPostStreet", R"({"_nRec":1,"Name":"Ленинский пр-т"})"},
      {"dbPost2Street", R"({"_nRec":1,"PostCodeNo":141400,"PostStreetRec":1,"Houses":"1-9"})"},
      {"dbFoto", R"({"_nRec":1,"Name":"Вокзал","MapID":1,"Coords":{"x":5000,"y":4000}}
{"_nRec":2,"Name":"Мост","MapID":1,"Coords":262149100})"},
  };
  for (const auto& [name, text] : files) std::ofstream(src + "/" + name + ".jsonl") << text;
  source::TBuildRequest request;
  request.Kind = source::TSchemaKind::kReference;
  request.Source = src;
  request.OutBase = Path("info");
  const source::TBuildReport report = source::BuildFromSource(request);
  ASSERT_TRUE(report.Errors.Empty()) << report.Errors.Messages().front();
  orb::OrbPtr<TphContext> ours = orb::OrbNew<TphContext>(Path("info"), 0);
  BuildSqliteReference(src, Path("info.sqlite"));
  TSqliteReference theirs(Path("info.sqlite"));

  // Searches an index of our base as a typed term would be: ParseQueryWords splits it, ParseTerm
  // turns the marks ! and * into a mode and a bare word, and SearchWord looks that word up. An
  // empty reference counts as no records.
  auto search = [](TvntStringIndex* index, const std::string& term) {
    std::vector<std::string> terms;
    std::string display;
    ParseQueryWords(term, terms, display);
    // The search below uses terms[0] alone. The check is the non-fatal one because ASSERT macros
    // contain a bare return, which a lambda returning a vector cannot have.
    EXPECT_EQ(terms.size(), 1u);
    int32_t mode = 0;
    std::string word;
    if (!terms.empty()) ParseTerm(terms[0], mode, word);
    std::vector<int32_t> records;
    TBitIDRef set = index->SearchWord(word, mode, nullptr, nullptr);
    int32_t n;
    while (set && orb::BitsOf(*set).PopFirst(n)) records.push_back(n);
    return records;
  };
  using V = std::vector<int32_t>;
  // Any word of a name can match: хим finds Химки and the second word of Новые Химки-2, and 2!
  // finds the number after the hyphen. королев! finds Королёв because ё is read as е.
  const struct {
    const char* Term;
    V Expected;
  } towns[] = {{"хим", V{1, 3}}, {"химки!", V{1, 3}}, {"королев!", V{2}}, {"*рко*", V{4}},
               {"*ки", V{1, 3}}, {"2!", V{3}},        {"церк", V{4}},     {"москва", V{}}};
  for (const auto& c : towns) {
    SCOPED_TRACE(c.Term);
    EXPECT_EQ(search(ours->strTownName, Cp(c.Term)), c.Expected);
    EXPECT_EQ(theirs.TownsNamed(Cp(c.Term)), c.Expected);
  }
  // Post codes are whole texts: a prefix matches the start of the number.
  const struct {
    const char* Term;
    V Expected;
  } codes[] = {{"1414", V{1, 2}}, {"141400!", V{1}},       {"14140", V{1, 2}}, {"*4020", V{3}},
               {"*400", V{1, 4}}, {"*14*", V{1, 2, 3, 4}}, {"414", V{}}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.Term);
    EXPECT_EQ(search(ours->strPostCodeNo, c.Term), c.Expected);
    EXPECT_EQ(theirs.PostOfficesOfCode(c.Term), c.Expected);
  }
  // Every table of the source is loaded, the photographs with their positions.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path("info.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  std::string counts;
  // The ten counts are joined without separators, which stays readable as long as the tables have
  // fewer than ten rows. In order, 2214114112 means 2 countries, 2 states, 1 zone, 4 towns and so
  // on to 2 photographs.
  const char* sql =
      "SELECT (SELECT count(*) FROM country) || (SELECT count(*) FROM state) ||"
      " (SELECT count(*) FROM tarifzone) || (SELECT count(*) FROM town) ||"
      " (SELECT count(*) FROM posttown) || (SELECT count(*) FROM posttype) ||"
      " (SELECT count(*) FROM postcode) || (SELECT count(*) FROM poststreet) ||"
      " (SELECT count(*) FROM post2street) || (SELECT count(*) FROM foto) || ' ' ||"
      " (SELECT group_concat(id || ':' || x0 || ',' || y0, ' ') FROM foto_pos)";
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
  if (sqlite3_step(s) == SQLITE_ROW)
    counts = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  // Photograph 2 has its Coords as a single number: 262149100 = 4000 * 65536 + 5100, with y in the
  // upper 16 bits and x in the lower. It has to end up in the same two columns as the object form.
  EXPECT_EQ(counts, "2214114112 1:5000,4000 2:5100,4000") << counts;
}

TEST_F(SqliteBookTest, UnreadableSourceNamesFileAndLine) {
  const std::string src = Path("bad");
  std::filesystem::create_directory(src);
  std::ofstream(src + "/dbName.jsonl") << "{\"_nRec\":1,\"name\":\"a\"}\n\n{oops\n";
  try {
    BuildSqliteBook(src, Path("bad.sqlite"));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("dbName.jsonl:3"), std::string::npos) << e.what();
  }
  // A failed build leaves neither the finished file nor its temporary one, so a later run cannot
  // open half a database.
  EXPECT_FALSE(std::filesystem::exists(Path("bad.sqlite")));
  EXPECT_FALSE(std::filesystem::exists(Path("bad.sqlite.tmp")));
}

}  // namespace
}  // namespace zor::bench
