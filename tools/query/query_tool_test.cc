// zor-query against the fixture book: the query record built from each set
// of options, and the executable's JSON against RunQuery's result in the
// chosen order; texts, lists, the data folder and the error lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "directory/current.h"
#include "directory/result_order.h"
#include "directory/state_handle.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "tools/query/query_options.h"
#include "tools/query/query_test_util.h"

namespace zor::query_cli {
namespace {

namespace fs = std::filesystem;
using testing::Describe;
using testing::RunChild;
using testing::TChildRun;

// One set of options with the record, order and limit it must give. The record test and the JSON
// test both run every case, so a new case has to find at least one record in the fixture book.
struct TCase {
  std::vector<std::string> Args;
  std::function<void(TQueryRec&)> Fill;  // the expected record from DefaultQuery()
  uint8_t Order = okNatural;
  int64_t Limit = -1;
};

// The table is built at the first call and shared by both tests.
const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {{"--name", "аптека"}, [](TQueryRec& q) { q.Name.Text = u8"аптека"_cp; }},
      {{"--name", "аптека", "--no-rubric-names"},
       [](TQueryRec& q) {
         q.Name.Text = u8"аптека"_cp;
         // Fill starts from DefaultQuery, where this is 1, so only the difference is written down.
         q.NameInRubrics = 0;
       }},
      {{"--name-ids", "2,8"}, [](TQueryRec& q) { q.Name.IDs = "2,8"; }},
      {{"--rubric", "аптеки"}, [](TQueryRec& q) { q.Rubric.Text = u8"аптеки"_cp; }},
      {{"--rubric-ids", "2,11"}, [](TQueryRec& q) { q.Rubric.IDs = "2,11"; }},
      {{"--category", "3"}, [](TQueryRec& q) { q.RubricID = 3; }},
      {{"--rubric", "кафе", "--category", "3"},
       [](TQueryRec& q) {
         // The text and the category number fill separate fields and can be given together.
         q.Rubric.Text = u8"кафе"_cp;
         q.RubricID = 3;
       }},
      {{"--street", "тверская"}, [](TQueryRec& q) { q.Street.Text = u8"тверская"_cp; }},
      {{"--street-ids", "4,13"}, [](TQueryRec& q) { q.Street.IDs = "4,13"; }},
      {{"--in-street", "1"}, [](TQueryRec& q) { q.StreetID = 1; }},
      {{"--house", "12-14"}, [](TQueryRec& q) { q.House = "12,14"; }},
      {{"--phone", "123-45-67"}, [](TQueryRec& q) { q.Phone = "1234567"; }},
      {{"--code", "(812)"}, [](TQueryRec& q) { q.PhoneCode = "812"; }},
      {{"--postcode", "125009"}, [](TQueryRec& q) { q.PostCode = "125009"; }},
      {{"--region", "3"}, [](TQueryRec& q) { q.RegionID = 3; }},
      {{"--fax"}, [](TQueryRec& q) { q.NeedFax = 1; }},
      {{"--web"}, [](TQueryRec& q) { q.NeedWeb = 1; }},
      {{"--mail", "--region", "3"},
       [](TQueryRec& q) {
         q.NeedMail = 1;
         q.RegionID = 3;
       }},
      {{"--dic-types", "1"}, [](TQueryRec& q) { q.DicTypeIDs = "1"; }},
      // A chosen value brings its kind along.
      {{"--dics", "4"},
       [](TQueryRec& q) {
         q.DicIDs = "4";
         // Value 4 is of kind 3 in the fixture book. ParseArgs cannot know that; CompleteQuery
         // adds the kind.
         q.DicTypeIDs = "3";
       }},
      {{"--dic-types", "2", "--dics", "4"},
       [](TQueryRec& q) {
         q.DicIDs = "4";
         // The added kind joins the one given on the command line: "2" becomes "2,3".
         q.DicTypeIDs = "2,3";
       }},
      // Map 1 has one metre per unit, map 2 two.
      {{"--center", "1000,1000", "--radius", "50", "--order", "distance"},
       [](TQueryRec& q) {
         // No --map is given here, and the centre is then taken to lie on map 1.
         q.MapID = 1;
         q.MapUnit = 1;
         q.CenterX = q.CenterY = 1000;
         q.Radius = 50;
       },
       okDistance},
      {{"--map", "2", "--center", "1000,1000", "--radius", "401"},
       [](TQueryRec& q) {
         q.MapID = 2;
         q.MapUnit = 2;
         q.CenterX = q.CenterY = 1000;
         // 401 metres divided by 2 metres per unit gives 200; the remainder is dropped.
         q.Radius = 200;
       }},
      {{"--firm", "104"}, [](TQueryRec& q) { q.FirmID = 104; }},
      {{"--firm", "104", "--fax"},
       [](TQueryRec& q) {
         q.FirmID = 104;
         q.NeedFax = 1;
       }},
      {{"--branches-of", "110"}, [](TQueryRec& q) { q.FirmID = -110; }},
      {{"--rubric-filter", "7"}, [](TQueryRec& q) { q.RubricFilter = 7; }},
      {{"--branches-of", "110", "--rubric-filter", "6"},
       [](TQueryRec& q) {
         // The sign tells the two uses of FirmID apart: --firm 104 stores 104, --branches-of 110
         // stores -110. This is why the two options exclude each other.
         q.FirmID = -110;
         q.RubricFilter = 6;
       }},
      {{"--name", "аптека", "--order", "address"},
       [](TQueryRec& q) { q.Name.Text = u8"аптека"_cp; },
       okAddress},
      {{"--in-street", "1", "--order", "rubric"}, [](TQueryRec& q) { q.StreetID = 1; }, okRubric},
      {{"--in-street", "3", "--order", "address", "--limit", "3"},
       [](TQueryRec& q) { q.StreetID = 3; },
       okAddress,
       3},
      {{"--list", "names", "--name", "аптека"},
       [](TQueryRec& q) {
         // --list changes only Kind. The other options fill the same fields as in a search for
         // firms, and NameInRubrics keeps its 1.
         q.Kind = qkNames;
         q.Name.Text = u8"аптека"_cp;
       }},
      {{"--list", "names"}, [](TQueryRec& q) { q.Kind = qkNames; }},
      {{"--list", "regions"}, [](TQueryRec& q) { q.Kind = qkRegions; }},
      {{"--list", "streets", "--region", "1"},
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         q.RegionID = 1;
       }},
      {{"--list", "streets", "--in-street", "4"},
       [](TQueryRec& q) {
         q.Kind = qkStreets;
         q.StreetID = 4;
       }},
      {{"--list", "streets-in", "--in-street", "2", "--street", "ленинградский"},
       [](TQueryRec& q) {
         // The street is given twice in different senses: StreetID by number and Street.Text by
         // words, each in its own field.
         q.Kind = qkStreetsInStreet;
         q.StreetID = 2;
         q.Street.Text = u8"ленинградский"_cp;
       }},
      {{"--list", "rubrics", "--category", "2"},
       [](TQueryRec& q) {
         q.Kind = qkRubrics;
         q.RubricID = 2;
       }},
      {{"--list", "rubrics-in", "--category", "1", "--rubric", "кафе"},
       [](TQueryRec& q) {
         q.Kind = qkRubricsInRubric;
         q.RubricID = 1;
         q.Rubric.Text = u8"кафе"_cp;
       }},
  };
  return cases;
}

// Writes two books and a reference into a DATA folder for each test. Book 0 also stays open in the
// test process, where it supplies the expected results, while the tool reads the same files from a
// child process.
class QueryToolTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    // The base class is set up first and torn down last, so the book is closed while the base
    // fixture still stands.
    DirectoryTest::SetUp();
    data_ = Path("DATA");
    fs::create_directories(data_);
    fixture::WriteBook(data_ + "/zor0", fixture::FillFixtureBook);
    // Book 1: one firm of its own, with an escape sequence, a line break and
    // the byte without a character (0x98) in its name.
    fixture::WriteBook(data_ + "/zor1", [](TvntContext& book) {
      const std::string name =
          std::string(u8"Тестовая"_cp) + "\x1b[2J" + std::string(u8"фирма"_cp) + "\n\x98";
      // The firm points to name record 1 through nameRec. Its ID 555 differs from its record
      // number 1, so output that mixed up "id" and "nrec" would be noticed.
      TRecordBuilder(*book.dbName).Set("ID", 1).Text("name", name).Store(1);
      TRecordBuilder(*book.dbCompany).Set("ID", 555).Set("nameRec", 1).Store(1);
    });
    fixture::WriteReference(data_ + "/info", fixture::FillFixtureReference);
    // Opened only after both books and the reference are written.
    book_ = orb::OrbNew<TvntContext>(data_ + "/zor0", 0);
    SetCurrentContext(book_.get());
  }
  void TearDown() override {
    // Cleared before the book is released, so that the current context does not point to a
    // released book.
    SetCurrentContext(nullptr);
    book_.reset();
    DirectoryTest::TearDown();
  }

  // Each run overwrites the same two output files in dir_. RunChild has read them back before it
  // returns, so an earlier TChildRun keeps its own texts. An empty cwd leaves the child in the
  // folder of the test process.
  TChildRun Tool(std::vector<std::string> args, const std::string& cwd = "") {
    return RunChild(ZOR_QUERY_EXE, args, cwd, dir_);
  }
  TChildRun ToolOnData(std::vector<std::string> args) {
    // Put in front of the given arguments, so the cases need not name the folder.
    args.insert(args.begin(), {"--data", data_});
    return Tool(args);
  }

  // RunQuery's records in the order the tool shows them.
  std::vector<int32_t> ExpectedRows(TQueryRec query, uint8_t order, int64_t limit) {
    // Follows the same steps as Run in the tool: RunQuery, then OrderFirms for firms or SetRecords
    // for lists. A change to the order there has to be repeated here.
    TQueryResult result;
    RunQuery(*book_, result, query);
    TBasicStateHandle state;
    // Used without a null check, unlike in Run, so each query passed in must yield a record set.
    orb::TAbstractBitArray* records = &orb::BitsOf(*result.Records);
    if (query.Kind == qkFirms)
      OrderFirms(*book_, records, order, query.CenterX, query.CenterY, &state);
    else
      state.SetRecords(records);
    std::vector<int32_t> rows;
    // Rows count from 1, and a negative limit means all. The sign of a record number is removed as
    // in WriteRecords. Records without texts are not skipped here, so one that the tool left out
    // would show as a difference.
    for (int32_t row = 1; row <= state.Count() && (limit < 0 || row <= limit); ++row)
      rows.push_back(std::abs(state.RecordAt(row)));
    return rows;
  }

  // Reads the record into the table's buffer and takes the ID from there. A failed read marks the
  // test as failed but does not stop it.
  int32_t FirmId(int32_t nRec) {
    EXPECT_TRUE(book_->dbCompany->Read(nRec));
    return GetI32(book_->dbCompany->Buffer(), book::company::kID);
  }

  std::string data_;
  orb::OrbPtr<TvntContext> book_;
};

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return text;
}

TEST_F(QueryToolTest, OptionsGiveTheQueryRecordOfTheWindow) {
  for (const TCase& c : Cases()) {
    TToolOptions options = ParseArgs(c.Args);
    // Needed before the comparison: the expected radius is in map units and the expected
    // DicTypeIDs include the added kinds, and ParseArgs supplies neither.
    CompleteQuery(*book_, options);
    TQueryRec expected = testing::DefaultQuery();
    c.Fill(expected);
    EXPECT_EQ(Describe(options.Query), Describe(expected)) << Joined(c.Args);
    EXPECT_EQ(options.OrderKey, c.Order) << Joined(c.Args);
    EXPECT_EQ(options.Limit, c.Limit) << Joined(c.Args);
  }
}

TEST_F(QueryToolTest, JsonListsTheRecordsOfRunQueryInOrder) {
  for (const TCase& c : Cases()) {
    std::vector<std::string> args = c.Args;
    args.push_back("--json");
    const TChildRun run = ToolOnData(args);
    // Stops here on failure, because parsing the output of a failed run would throw and hide the
    // tool's own message.
    ASSERT_EQ(run.Status, 0) << Joined(c.Args) << run.Err;
    // With --json the summary line is left out, so a successful run writes nothing to err.
    EXPECT_EQ(run.Err, "") << Joined(c.Args);
    const nlohmann::json answer = nlohmann::json::parse(run.Out);
    ASSERT_TRUE(answer.is_array()) << Joined(c.Args);

    TQueryRec expected = testing::DefaultQuery();
    c.Fill(expected);
    const std::vector<int32_t> rows = ExpectedRows(expected, c.Order, c.Limit);
    // Two empty lists would compare as equal and prove nothing, so a case without records counts
    // as a mistake in the table.
    EXPECT_FALSE(rows.empty()) << Joined(c.Args) << ": the case shows nothing";
    std::vector<int32_t> got;
    for (const auto& record : answer) {
      // at throws when the key is missing, so a dropped key fails the test as well.
      got.push_back(record.at("nrec").get<int32_t>());
      const int32_t id = record.at("id").get<int32_t>();
      // Dictionary records are numbered by their ID; firms carry their own.
      EXPECT_EQ(id, expected.Kind == qkFirms ? FirmId(got.back()) : got.back());
      EXPECT_TRUE(record.at("name").is_string());
    }
    // Compares the whole sequence: a missing record, an extra one or a different order all fail.
    EXPECT_EQ(got, rows) << Joined(c.Args);
  }
}

TEST_F(QueryToolTest, FirmTextsInBothForms) {
  const TChildRun text = ToolOnData({"--firm", "101"});
  ASSERT_EQ(text.Status, 0) << text.Err;
  // Compared as a whole, so labels, indents, the order of the lines and the final line end are all
  // fixed by this text.
  EXPECT_EQ(text.Out,
            "[101] Аптека №1\n"
            "  адрес: 101000, Москва, Москва, Тверская, 12, офис 5\n"
            "  рубрика: Аптеки\n"
            "  тел.: 123-4567 доб.12 - приёмная\n"
            "  факс: 123-4568 - факс\n"
            "  web-стр.: www.apteka1.ru - сайт\n"
            "  e-mail: info@apteka1.ru\n");
  EXPECT_EQ(text.Err, "zor-query: firms found: 1, shown: 1\n");

  // A branch with its head organisation's name, a code outside the home
  // town, a text number with extension, a post-office box.
  const TChildRun json = ToolOnData({"--json", "--name-ids", "2", "--no-rubric-names"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  // ordered_json keeps the keys as the tool wrote them, so the dump below also checks their order;
  // nlohmann::json would sort them by name.
  const nlohmann::ordered_json firms = nlohmann::ordered_json::parse(json.Out);
  ASSERT_EQ(firms.size(), 2u);
  // The firm has ID 102 but is record 2, and empty lists stay in the object as [].
  EXPECT_EQ(firms[0].dump(), R"({"id":102,"nrec":2,"name":"Сеть аптек Здоровье; Аптека Здоровье",)"
                             R"("address":"119002, Москва, Арбат, 14/2","rubric":"Аптеки",)"
                             R"("phones":["234-5678"],"faxes":[],"web":[],"mail":[]})");

  const TChildRun others = ToolOnData({"--json", "--firm", "105"});
  ASSERT_EQ(others.Status, 0) << others.Err;
  const nlohmann::json box = nlohmann::json::parse(others.Out).at(0);
  // The post-office box follows the street address after a semicolon.
  EXPECT_EQ(box.at("address"), "125009, Мытищи, Ленина, стр.3; а/я 15");
  EXPECT_EQ(box.at("phones"), nlohmann::json::parse(R"(["+380(44) 456-7890"])"));

  const TChildRun extension = ToolOnData({"--json", "--firm", "103"});
  ASSERT_EQ(extension.Status, 0) << extension.Err;
  EXPECT_EQ(nlohmann::json::parse(extension.Out).at(0).at("phones"),
            nlohmann::json::parse(R"(["88002000 доб.15"])"));

  // A search without a match is no error: the status is 0 and the output is still a valid array.
  const TChildRun none = ToolOnData({"--json", "--name", "несуществующее"});
  EXPECT_EQ(none.Status, 0);
  EXPECT_EQ(none.Out, "[]\n");
}

TEST_F(QueryToolTest, ListTextsAndOtherBooks) {
  const TChildRun regions = ToolOnData({"--list", "regions", "--limit", "2"});
  ASSERT_EQ(regions.Status, 0) << regions.Err;
  EXPECT_EQ(regions.Out, "[1] Москва\n[2] Зеленоград\n");
  // The limit shortens the output but not the count: 4 regions are found and 2 are shown.
  EXPECT_EQ(regions.Err, "zor-query: regions found: 4, shown: 2\n");

  const TChildRun streets = ToolOnData({"--list", "streets", "--street", "ленинградский"});
  ASSERT_EQ(streets.Status, 0) << streets.Err;
  // The word is found at the start of one name and inside the other. The first is stored with a
  // "^" after the word, as the search in the damaged-book test shows, and is printed without it.
  EXPECT_EQ(streets.Out, "[13] Ленинградский пр-т\n[14] Малый Ленинградский пр-д\n");

  // The terminal gets no control characters; JSON escapes them.
  const TChildRun other = ToolOnData({"--book", "1", "--name", "тестовая"});
  ASSERT_EQ(other.Status, 0) << other.Err;
  // The escape byte and the line break each become a blank, and "[2J" is left as harmless text.
  // Byte 0x98 becomes U+FFFD.
  EXPECT_EQ(other.Out, "[555] Тестовая [2Jфирма \uFFFD\n");
  const TChildRun json = ToolOnData({"--book", "1", "--name", "тестовая", "--json"});
  ASSERT_EQ(json.Status, 0) << json.Err;
  EXPECT_EQ(
      json.Out,
      "[\n{\"id\":555,\"nrec\":1,\"name\":\"Тестовая\\u001b[2Jфирма\\n\uFFFD\",\"address\":\"\","
      "\"rubric\":\"\",\"phones\":[],\"faxes\":[],\"web\":[],\"mail\":[]}\n]\n");
}

TEST_F(QueryToolTest, DataFolderAndBookNamesInAnyLetterCase) {
  // Without --data: DATA in the current folder, here spelled "Data", with
  // the book's files in upper case.
  const std::string media = Path("media");
  fs::create_directories(media + "/Data");
  // The three files that make up a book. The reference is not copied, and this query succeeds
  // without it.
  for (const char* ext : {"db1", "db2", "db3"}) {
    std::string upper = ext;
    // The cast is needed because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    fs::copy_file(data_ + "/zor0." + ext, media + "/Data/ZOR0." + upper);
  }
  const TChildRun run = Tool({"--firm", "104", "--json"}, media);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(nlohmann::json::parse(run.Out).at(0).at("id"), 104);

  // Runs inside DATA itself, which has no DATA folder of its own.
  const TChildRun missing = Tool({"--firm", "104"}, Path("DATA"));
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find("no data folder"), std::string::npos) << missing.Err;
}

TEST_F(QueryToolTest, ErrorsAreOneLineAndStatusTwo) {
  // Message is what must follow "zor-query: " at the start of the line; the rest of the line is
  // not compared.
  struct TError {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::string noFolder = Path("nowhere");
  // A folder whose book lacks its second file.
  const std::string incomplete = Path("incomplete");
  fs::create_directories(incomplete);
  for (const char* ext : {".db1", ".db3"})
    fs::copy_file(data_ + "/zor0" + ext, incomplete + "/zor0" + ext);
  // The map and radius rows get as far as CompleteQuery with an open book: 1 metre divided by the
  // 2 metres of a unit gives 0 units. Their messages must arrive without "cannot read the book" in
  // front. In the last row "\r\n" turns into two blanks, one for each character.
  const TError errors[] = {
      {{"--data", noFolder}, "--data: " + noFolder + " is not a folder"},
      {{"--data", incomplete}, "cannot open the book " + incomplete + "/zor0: "},
      {{"--data", Path("DATA"), "--book", "2"}, "book 2 is missing: there is no "},
      {{"--data", Path("DATA"), "--map", "3", "--center", "1,1", "--radius", "100"},
       "--map: the book has no map 3"},
      {{"--data", Path("DATA"), "--map", "2", "--center", "1,1", "--radius", "1"},
       "--radius: 1 m is less than one unit of map 2 (2 m)"},
      {{"--data", Path("DATA"), "--region", "x1"},
       "--region: \"x1\" is not a number from 1 to 255"},
      {{"--data", Path("DATA"), "--name", "Ωμέγα"},
       "--name: \"Ωμέγα\" holds a character that code page 1251 cannot hold"},
      {{"--data", Path("DATA"), "--list", "names", "--fax"},
       "--fax does not apply to --list names"},
      // Line breaks in values and paths do not break the line.
      {{"--data", Path("DATA"), "--region", "1\n2"},
       "--region: \"1 2\" is not a number from 1 to 255"},
      {{"--data", noFolder + "\r\nmore"}, "--data: " + noFolder + "  more is not a folder"},
  };
  for (const TError& e : errors) {
    const TChildRun run = Tool(e.Args);
    EXPECT_EQ(run.Status, 2) << Joined(e.Args);
    // Holds for the errors found with the book open too, because the first output is written only
    // after the query has run.
    EXPECT_EQ(run.Out, "") << Joined(e.Args);
    EXPECT_EQ(run.Err.rfind("zor-query: " + e.Message, 0), 0u) << run.Err;
    // Exactly one line end: the message is neither split nor left unfinished.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  }
}

// A book that opens but fails while its records are read: the one error
// line names the book.
TEST_F(QueryToolTest, DamagedBookGivesOneErrorLine) {
  // The damage is done to a copy, since the files in data_ belong to the book this process has
  // open.
  const std::string damaged = Path("damaged");
  fs::create_directories(damaged);
  for (const char* ext : {".db1", ".db2", ".db3"})
    fs::copy_file(data_ + "/zor0" + ext, damaged + "/zor0" + ext);
  // The length byte of a stored street name made larger than its record.
  bool found = false;
  // The test does not rely on which of the three files holds the street names and stops at the
  // first match.
  for (const char* ext : {".db1", ".db2", ".db3"}) {
    const std::string file = damaged + "/zor0" + ext;
    std::string bytes = testing::ReadFile(file);
    const size_t at = bytes.find(u8"Ленинградский^ пр-т"_cp);
    // A match at offset 0 has no byte before it that could be the length.
    if (at == std::string::npos || at == 0) continue;
    // The length now claims 255 bytes, far more than the name has.
    bytes[at - 1] = '\xFF';
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool starts.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    found = true;
    break;
  }
  // If the fixture's street name changed, nothing would be damaged, and this says so before the
  // runs below fail for a less obvious reason.
  ASSERT_TRUE(found);

  // Both output forms must fail alike. run.Out is not compared, because WriteRecords prints while
  // it reads and may have written something before the damaged record.
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"--data", damaged, "--list", "streets"};
    if (json) args.push_back("--json");
    const TChildRun run = Tool(args);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(run.Err.rfind("zor-query: cannot read the book " + damaged + "/zor0: ", 0), 0u)
        << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  }
}

}  // namespace
}  // namespace zor::query_cli
