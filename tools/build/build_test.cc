// zor-build: broken sources give their problems and write nothing; valid
// sources give books that open and answer queries, byte for byte the same
// every time; a failed or interrupted build keeps the previous book.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "directory/book_layout.h"
#include "directory/query.h"
#include "directory/record_view.h"
#include "directory/reference.h"
#include "directory/testing/fixture.h"
#include "engine/storage/test_util.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/source/book_build.h"

namespace zor::source {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using orb::test_util::ReadAll;

// Used to land exactly on or just past a limit: 255 letters fill a name slot and 256 overflow it,
// and 16 times "0," plus a last "0" makes 17 array elements. A count of zero or less gives an
// empty string.
std::string Repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// A small book source touching every kind of field.
Files BookSource() {
  // The tests rely on these numbers: 14 records in total, firm ID 5 in record 1 with every detail,
  // firm ID 6 in record 2 with a name and a rubric alone. The second firm spells its field
  // "rubricrec" so that names in another case are covered too. A record added or removed here
  // changes the totals expected below.
  return {
      {"dbRegion", R"({"_nRec":1,"name":"Центр"})"
                   "\n"},
      {"dbStreet", R"({"_nRec":1,"name":"Тверская ул.","regionRec":1,"mapRec":1}
{"_nRec":2,"name":"Пушкинская метро","Childs":[1]}
)"},
      // 255 Cyrillic letters: 510 bytes of UTF-8, 255 bytes in the slot.
      {"dbName", R"({"_nRec":1,"name":"Аптека на Тверской"}
{"_nRec":2,"name":")" +
                     Repeat("я", 255) + "\"}\n"},
      {"dbRubric", R"({"_nRec":1,"name":"Аптеки"})"
                   "\n"},
      {"dbPhCode", R"({"_nRec":1,"codeCountry":"7","codeTown":"495"})"
                   "\n"},
      {"dbMap", R"({"_nRec":1,"scaleX":1.5,"scaleY":-0.25,"offsetX":-3,"mapPath":"map1"})"
                "\n"},
      {"dbAddress",
       R"({"_nRec":1,"streetRec":1,"house":"12","mapRec":1,"Coords":{"x":65535,"y":7}})"
       "\n"},
      {"dbDicType", R"({"_nRec":1,"name":"Оплата","whereOut":1})"
                    "\n"},
      {"dbDic", R"({"_nRec":1,"name":"карты","dicTypeRec":1})"
                "\n"},
      {"dbDicRemarkType", R"({"_nRec":1,"Descript":"|1|"})"
                          "\n"},
      {"dbCompany",
       R"({"_nRec":1,"ID":5,"nameRec":1,"RubricRec":1,"streetRec":1,"addressRec":1,"regionRec":1,"PhFax":[{"numberType":2,"phCodeRec":1,"number":1234567,"numberadd":"12"}],"Url":[{"addr":"example.org"}],"Dic":[1],"DicRemark":[{"dicIndex":1,"typeRec":1,"remark":"до 20:00"}],"Metro":[{"MetroRec":2,"Radius":150,"Direct":1}],"remark":null}
{"_nRec":2,"ID":6,"nameRec":2,"rubricrec":1}
)"},
      // Empty tables: an empty file, and one of a byte-order mark and blank lines.
      {"dbDescript", ""},
      {"dbTimeDic", "\xEF\xBB\xBF\r\n \t\r\n"},
  };
}

// Written as a folder instead of a file.
const std::string kFolder = "<folder>";

// The file with a byte-order mark and two blank lines in front, in CRLF line ends.
std::string Shifted(const std::string& text) {
  std::string out = "\xEF\xBB\xBF\r\n \t\r\n";
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The message with the line numbers it names moved by `by` (line 0, the
// whole file, stays).
std::string MovedLines(std::string message, int by) {
  for (const char* before : {".jsonl:", "at line "}) {
    const size_t at = message.find(before);
    if (at == std::string::npos) continue;
    const size_t start = at + std::strlen(before);
    size_t end = start;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    // Digits must follow the marker, since std::stoi throws on an empty string.
    const int line = std::stoi(message.substr(start, end - start));
    if (line > 0) message.replace(start, end - start, std::to_string(line + by));
  }
  return message;
}

Files ReferenceSource() {
  // Record numbers need not start at 1: the tariff zone is record 2 and the town refers to it by
  // that number, and the photo is record 3. The table dbCompany carries other fields here than it
  // does in the book, so the two schemas cannot share a source.
  return {
      {"dbCompany", R"({"_nRec":1,"Name":"Россия","PhCode":"7"})"
                    "\n"},
      {"dbState", R"({"_nRec":1,"CountryRec":1,"Name":"Московская обл."})"
                  "\n"},
      {"dbTarifZone", R"({"_nRec":2,"Name":"Зона 2"})"
                      "\n"},
      {"dbTown", R"({"_nRec":1,"CountryRec":1,"StateRec":1,"Name":"Химки","TarifZone":2})"
                 "\n"},
      {"dbPostTown", R"({"_nRec":1,"StateRec":1,"Name":"Химки"})"
                     "\n"},
      {"dbPostCode", R"({"_nRec":1,"PostTownRec":1,"PostCodeNo":141400})"
                     "\n"},
      {"dbFoto", R"({"_nRec":3,"Name":"Дом","MapID":1,"Coords":{"x":10,"y":20}})"
                 "\n"},
  };
}

// Runs BuildFromSource inside the test process. A test fills a map of table name to file text,
// writes it with WriteSource, calls Build, and then looks at the report, the output folder or the
// opened book. WriteSource has to come before the first Build, because it also creates the output
// folder.
class BuildTest : public fixture::DirectoryTest {
 protected:
  std::string Src() const { return Path("src"); }
  // A base name without extension; the build adds .db1, .db2 and .db3 to it.
  std::string Out() const { return Path("out/book"); }

  void WriteSource(const Files& files) {
    // The source folder is emptied so that a table of an earlier call cannot linger in this one.
    // The output folder is created if absent but never emptied here: the tests of a surviving
    // previous book depend on that.
    fs::remove_all(Src());
    fs::create_directories(Src());
    fs::create_directories(Path("out"));
    for (const auto& [name, text] : files) {
      if (text == kFolder)
        fs::create_directory(Src() + "/" + name + ".jsonl");
      else
        std::ofstream(Src() + "/" + name + ".jsonl", std::ios::binary) << text;
    }
  }
  // Problems of the source come back in the report's Errors, while a failure or a stop during the
  // build leaves as an exception; callers have to test for the right one. The hook is called with
  // the name of a stage. The progress callback gets a stage name and a percentage, and cancels the
  // build by returning true.
  TBuildReport Build(TSchemaKind kind = TSchemaKind::kBook,
                     std::function<void(std::string_view)> hook = {},
                     std::function<bool(std::string_view, int32_t)> progress = {}) {
    TBuildRequest request;
    request.Kind = kind;
    request.Source = Src();
    request.OutBase = Out();
    request.StageHook = std::move(hook);
    request.Progress = std::move(progress);
    return BuildFromSource(request);
  }
  // The names in the output folder.
  std::vector<std::string> OutFiles() {
    // Lists whatever is in the folder, so a temporary file left behind makes a comparison fail
    // just as a missing book file does. Directory iteration has no fixed order, hence the sort.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("out")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<orb::test_util::Bytes> BookBytes(const std::string& base) {
    return {ReadAll(base + ".db1"), ReadAll(base + ".db2"), ReadAll(base + ".db3")};
  }
  // Runs the query and gives the IDs of the firms found as comma-separated text, such as "5,6", or
  // an empty text when the result has no record set. The query is taken by value, so the caller's
  // object stays as it was.
  std::string FirmIds(TvntContext& book, TQueryRec query) {
    TQueryResult result;
    RunQuery(book, result, query);
    if (!result.Records) return "";
    // The list is made from a temporary copy of the bits, not from the set the result holds.
    TBitIDRef copy = orb::MakeBitID(orb::TempCopyOfBits(&orb::BitsOf(*result.Records)));
    return SetToIdList(book, orb::BitsOf(*copy), book.dbCompany);
  }
};

// A change replaces a whole file, so its text must still hold the records that other tables refer
// to. A case that rewrites dbStreet therefore keeps records 1 and 2, which firm 1 names as its
// street and its metro station; otherwise a missing reference would be reported besides the
// intended problem.
struct TBrokenCase {
  const char* What;
  Files Change;          // files replaced in the valid source ("" removes nothing)
  std::string Expected;  // the message after "SRC/"
};

TEST_F(BuildTest, BrokenSourcesGiveTheirProblemAndWriteNothing) {
  // Left without its closing brace on purpose: each case appends its fields and then the "}". The
  // name and the rubric it refers to exist in the valid source, so the appended part alone is at
  // fault.
  const std::string company = R"({"_nRec":1,"ID":5,"nameRec":1,"RubricRec":1)";
  const std::vector<TBrokenCase> cases = {
      {"unknown table", {{"dbFirms", "{}\n"}}, R"(dbFirms.jsonl:0: -: unknown table "dbFirms")"},
      {"unknown field",
       {{"dbRubric", R"({"_nRec":1,"nmae":"x"})"}},
       "dbRubric.jsonl:1: nmae: unknown field"},
      {"unknown sub-field",
       {{"dbCompany", company + R"(,"PhFax":[{},{"numbr":1}]})"}},
       "dbCompany.jsonl:1: PhFax[2].numbr: unknown field"},
      {"field twice in other case",
       {{"dbRubric", R"({"_nRec":1,"name":"a","NAME":"b"})"}},
       "dbRubric.jsonl:1: name: field given twice"},
      {"field twice",
       {{"dbRubric",
         "{\"_nRec\":1}\n"
         R"({"_nRec":2,"name":"a","name":"b"})"}},
       "dbRubric.jsonl:2: name: field given twice"},
      {"record number twice",
       {{"dbRubric", R"({"_nRec":1,"_nRec":1})"}},
       "dbRubric.jsonl:1: _nRec: field given twice"},
      {"sub-field twice",
       {{"dbCompany", company + R"(,"PhFax":[{},{"number":1,"number":2}]})"}},
       "dbCompany.jsonl:1: PhFax[2].number: field given twice"},
      {"coordinate twice",
       {{"dbAddress", R"({"_nRec":1,"Coords":{"x":1,"y":2,"x":3}})"}},
       "dbAddress.jsonl:1: Coords.x: field given twice"},
      {"text for the record number",
       {{"dbRubric", R"({"_nRec":"1"})"}},
       "dbRubric.jsonl:1: _nRec: expected an integer, got string"},
      {"integer beyond 64 bits",
       {{"dbRubric", R"({"_nRec":1,"rubricType":99999999999999999999})"}},
       "dbRubric.jsonl:1: rubricType: value 1e+20 out of range 0..255"},
      {"unsigned integer beyond the signed 64 bits",
       {{"dbCompany", company + R"(,"parentID":18446744073709551615})"}},
       "dbCompany.jsonl:1: parentID: value 18446744073709551615 out of range "
       "-2147483648..2147483647"},
      {"record number beyond 64 bits",
       {{"dbRubric", R"({"_nRec":-99999999999999999999})"}},
       "dbRubric.jsonl:1: _nRec: value -1e+20 out of range 1..4186111"},
      {"array for a value",
       {{"dbStreet",
         "{\"_nRec\":2}\n"
         R"({"_nRec":1,"Childs":[[1]]})"}},
       "dbStreet.jsonl:2: Childs[1]: expected an integer, got array"},
      {"invalid UTF-8",
       {{"dbRubric", "{\"_nRec\":1,\"name\":\"\xFF\"}"}},
       "dbRubric.jsonl:1: -: invalid JSON at column 20: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte; last read: '\"\\xFF'"},
      {"number too large for a real",
       {{"dbMap", R"({"_nRec":1,"scaleX":1e400})"}},
       "dbMap.jsonl:1: -: invalid JSON: number overflow parsing '1e400'"},
      {"control character in a field name",
       {{"dbRubric", R"({"_nRec":1,"a\u001b[2Jb\u009b":1})"}},
       "dbRubric.jsonl:1: a\\x1B[2Jb\\xC2\\x9B: unknown field"},
      {"Cyrillic field name",
       {{"dbRubric", R"({"_nRec":1,"имя":1})"}},
       "dbRubric.jsonl:1: имя: unknown field"},
      {"second file of a table",
       {{"DBRUBRIC", R"({"_nRec":1})"}},
       "dbRubric.jsonl:0: -: a second file of table dbRubric (DBRUBRIC.jsonl)"},
      {"table file that is a folder", {{"dbMap", kFolder}}, "dbMap.jsonl:0: -: not a regular file"},
      {"text for an integer",
       {{"dbRubric", R"({"_nRec":1,"rubricType":"0"})"}},
       "dbRubric.jsonl:1: rubricType: expected an integer, got string"},
      {"real for an integer",
       {{"dbRubric", R"({"_nRec":1,"rubricType":1.5})"}},
       "dbRubric.jsonl:1: rubricType: expected an integer, got a real number"},
      {"number for a text",
       {{"dbRubric", R"({"_nRec":1,"name":7})"}},
       "dbRubric.jsonl:1: name: expected a text, got number"},
      {"object for an array",
       {{"dbCompany", company + R"(,"Dic":{"1":1}})"}},
       "dbCompany.jsonl:1: Dic: expected an array, got object"},
      {"integer out of range",
       {{"dbRubric", R"({"_nRec":1,"rubricType":256})"}},
       "dbRubric.jsonl:1: rubricType: value 256 out of range 0..255"},
      {"array element out of range",
       {{"dbStreet",
         "{\"_nRec\":2}\n"
         R"({"_nRec":1,"Childs":[1,-1]})"}},
       "dbStreet.jsonl:2: Childs[2]: value -1 out of range 0..65535"},
      {"text longer than its slot",
       {{"dbName",
         "{\"_nRec\":2}\n"
         R"({"_nRec":1,"name":")" +
             Repeat("я", 256) + "\"}"}},
       "dbName.jsonl:2: name: text of 256 bytes in code page 1251 is longer than its slot of "
       "255 bytes"},
      {"character outside code page 1251",
       {{"dbRubric", R"({"_nRec":1,"name":"Чай 中"})"}},
       "dbRubric.jsonl:1: name: character U+4E2D cannot be written in code page 1251"},
      {"too many elements",
       {{"dbCompany", company + R"(,"TimeDic":[)" + Repeat("0,", 16) + "0]}"}},
       "dbCompany.jsonl:1: TimeDic: 17 elements, at most 16"},
      {"duplicate record number",
       {{"dbRubric", "{\"_nRec\":1}\n\n{\"_nRec\":3}\n{\"_nRec\":1}\n"}},
       "dbRubric.jsonl:4: _nRec: record number 1 already used at line 1"},
      {"dictionary ID differs",
       {{"dbRubric", R"({"_nRec":1,"ID":2})"}},
       "dbRubric.jsonl:1: ID: ID 2 differs from the record number 1"},
      {"dictionary record number beyond its ID",
       {{"dbRegion",
         "{\"_nRec\":1}\n"
         R"({"_nRec":256})"}},
       "dbRegion.jsonl:2: _nRec: record number 256 does not fit the ID field (at most 255)"},
      {"dictionary ID out of range",
       {{"dbRegion",
         "{\"_nRec\":1}\n"
         R"({"_nRec":300,"ID":300})"}},
       "dbRegion.jsonl:2: ID: value 300 out of range 0..255"},
      {"firm without ID", {{"dbCompany", R"({"_nRec":1})"}}, "dbCompany.jsonl:1: ID: missing ID"},
      {"firm ID not positive",
       {{"dbCompany", R"({"_nRec":1,"ID":-4})"}},
       "dbCompany.jsonl:1: ID: ID must be positive"},
      {"missing reference",
       {{"dbCompany", company + R"(,"streetRec":99})"}},
       "dbCompany.jsonl:1: streetRec: no dbStreet record 99"},
      {"missing reference in a group",
       {{"dbCompany", company + R"(,"PhFax":[{"phCodeRec":1},{"phCodeRec":9}]})"}},
       "dbCompany.jsonl:1: PhFax[2].phCodeRec: no dbPhCode record 9"},
      {"missing reference in an array",
       {{"dbStreet", "{\"_nRec\":1}\n{\"_nRec\":2,\"Childs\":[1,77]}\n"}},
       "dbStreet.jsonl:2: Childs[2]: no dbStreet record 77"},
      {"coordinate of 65536",
       {{"dbAddress", R"({"_nRec":1,"Coords":{"x":65536,"y":1}})"}},
       "dbAddress.jsonl:1: Coords.x: coordinate 65536 is 65536 or more"},
      {"record number 0",
       {{"dbRubric", R"({"_nRec":0})"}},
       "dbRubric.jsonl:1: _nRec: record number 0 out of range 1..4186111"},
      {"record number past the directory",
       {{"dbName", R"({"_nRec":4186112})"}},
       "dbName.jsonl:1: _nRec: record number 4186112 out of range 1..4186111"},
      {"no record number",
       {{"dbRubric", R"({"name":"x"})"}},
       "dbRubric.jsonl:1: _nRec: missing record number"},
      {"not an object",
       {{"dbRubric", "[1]"}},
       "dbRubric.jsonl:1: -: expected a JSON object, got array"},
      {"remark of no entry",
       {{"dbCompany", company + R"(,"Dic":[1],"DicRemark":[{"dicIndex":2}]})"}},
       "dbCompany.jsonl:1: DicRemark[1].dicIndex: position 2 outside the 1 Dic entries"},
      {"remarks out of order",
       {{"dbCompany", company + R"(,"Dic":[1,1],"DicRemark":[{"dicIndex":2},{"dicIndex":1}]})"}},
       "dbCompany.jsonl:1: DicRemark[2].dicIndex: positions must ascend (1 after 2)"},
      {"unknown infoByte bit",
       {{"dbCompany", company + R"(,"infoByte":{"adverts":true}})"}},
       "dbCompany.jsonl:1: infoByte.adverts: unknown bit name"},
  };
  // Each case runs twice on a fresh copy of the valid source. The second round shows that line
  // numbers count blank lines and that neither the byte-order mark nor the CR changes a reported
  // column or message.
  for (const TBrokenCase& c : cases) {
    // As written, and in CRLF with a byte-order mark and two blank lines in front.
    for (const bool shifted : {false, true}) {
      SCOPED_TRACE(std::string(c.What) + (shifted ? " (CRLF, BOM, moved down)" : ""));
      Files files = BookSource();
      // The folder marker must reach WriteSource unchanged, since it is recognised by comparing
      // the whole text; shifted, it would be written as an ordinary file.
      for (const auto& [name, text] : c.Change)
        files[name] = shifted && text != kFolder ? Shifted(text) : text;
      // Must come before WriteSource, which creates the folder anew. The listing after the build
      // then shows this build's files and no others.
      fs::remove_all(Path("out"));
      WriteSource(files);
      const TBuildReport report = Build();
      EXPECT_TRUE(OutFiles().empty());
      // Exactly one problem is expected, so a broken record must not cause follow-up messages, for
      // instance about firms that refer to it.
      EXPECT_EQ(report.Errors.Count(), 1u) << testing::PrintToString(report.Errors.Messages());
      // The count above is checked without ending the test, so an empty list has to be skipped
      // before its first element is read; the remaining cases still run.
      if (report.Errors.Messages().empty()) continue;
      EXPECT_EQ(report.Errors.Messages()[0],
                Src() + "/" + (shifted ? MovedLines(c.Expected, 2) : c.Expected));
    }
  }
}

TEST_F(BuildTest, InvalidJsonAndLongLinesNameTheirLine) {
  Files files = BookSource();
  // The second line holds 1048576 spaces and an "x", which is 1048577 bytes, one over the limit.
  // The first line is cut off inside its object. The third is valid and adds no message, so
  // reading goes on after both kinds of bad line.
  files["dbRubric"] = "{\"_nRec\":1,\n" + std::string(1 << 20, ' ') + "x\n{\"_nRec\":2}\n";
  WriteSource(files);
  const TBuildReport report = Build();
  ASSERT_EQ(report.Errors.Count(), 2u);
  // Compared as a prefix up to the column, leaving the parser's own wording out of the test.
  EXPECT_EQ(
      report.Errors.Messages()[0].rfind(Src() + "/dbRubric.jsonl:1: -: invalid JSON at column ", 0),
      0u);
  EXPECT_EQ(report.Errors.Messages()[1],
            Src() + "/dbRubric.jsonl:2: -: line longer than 1048576 bytes");
}

TEST_F(BuildTest, EveryProblemOfTheSourceAtOnce) {
  Files files = BookSource();
  files["dbRubric"] = R"({"_nRec":1,"rubricType":-1}
{"_nRec":2,"x":1,"y":2}
)";
  // Line 3 of the streets is no record: which streets exist is not known.
  files["dbStreet"] += "{\"_nRec\":\n";
  // Firm 1 names rubric 7, which is reported, and street 9, which is not, since the set of streets
  // is unknown. Firm 2 names a missing name and a remark for entry 3 of a list of one. Firm 3 also
  // names a missing name, but its unknown field "q" is reported alone.
  files["dbCompany"] = R"({"_nRec":1,"ID":5,"RubricRec":7,"streetRec":9,"nameRec":1}
{"_nRec":2,"ID":6,"RubricRec":1,"nameRec":8,"Dic":[1],"DicRemark":[{"dicIndex":3}]}
{"_nRec":3,"ID":7,"nameRec":9,"q":1}
)";
  WriteSource(files);
  const TBuildReport report = Build();
  // References into tables whose every line gave a record number are
  // checked too (the rubrics 1 and 2 exist though their lines are broken);
  // a broken record's own references are not.
  const std::vector<std::string> expected = {
      Src() + "/dbCompany.jsonl:3: q: unknown field",
      Src() +
          "/dbStreet.jsonl:3: -: invalid JSON at column 10: syntax error while parsing "
          "value - unexpected end of input; expected '[', '{', or a literal",
      Src() + "/dbRubric.jsonl:1: rubricType: value -1 out of range 0..255",
      Src() + "/dbRubric.jsonl:2: x: unknown field",
      Src() + "/dbRubric.jsonl:2: y: unknown field",
      Src() + "/dbCompany.jsonl:1: RubricRec: no dbRubric record 7",
      Src() + "/dbCompany.jsonl:2: nameRec: no dbName record 8",
      Src() + "/dbCompany.jsonl:2: DicRemark[1].dicIndex: position 3 outside the 1 Dic entries",
  };
  // The whole list is compared, order included: first what is wrong within the lines, table by
  // table, then the references and positions that are checked across records.
  EXPECT_EQ(report.Errors.Messages(), expected);

  // Thousands of problems are all counted, the first thousand kept.
  files = BookSource();
  files["dbRubric"].clear();
  // Every line has the unknown field, and every line after the first repeats record number 1. That
  // makes 2500 messages of one kind and 2499 of the other.
  for (int i = 1; i <= 2500; ++i) files["dbRubric"] += "{\"_nRec\":1,\"q\":0}\n";
  WriteSource(files);
  const TBuildReport many = Build();
  EXPECT_EQ(many.Errors.Count(), 2500u + 2499u);
  ASSERT_EQ(many.Errors.Messages().size(), TErrorList::kMaxKept);
  // In line order, though the lines are converted in parallel runs.
  for (size_t i = 0; i < TErrorList::kMaxKept; i += 111) {
    // Message i must belong to line i + 1, so the kept messages are the unknown fields alone, with
    // no duplicate record number mixed in between.
    EXPECT_EQ(many.Errors.Messages()[i],
              Src() + "/dbRubric.jsonl:" + std::to_string(i + 1) + ": q: unknown field");
  }
}

TEST_F(BuildTest, BookOpensReadOnlyAndAnswersQueries) {
  WriteSource(BookSource());
  const TBuildReport report = Build();
  ASSERT_TRUE(report.Errors.Empty());
  EXPECT_EQ(report.Records, 14);
  // Also shows that a finished build leaves no temporary file beside the book.
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"book.db1", "book.db2", "book.db3"}));

  orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(Out(), 0);
  TQueryRec name;
  // The stored name is "Аптека на Тверской", so the search has to find one word of it and ignore
  // case.
  name.Name.Text = std::string(u8"аптека"_cp);
  EXPECT_EQ(FirmIds(*book, name), "5");
  TQueryRec fax;
  // Firm 5 has a single number, of numberType 2, and it has to count as a fax. Firm 6 has no
  // number at all.
  fax.NeedFax = 1;
  EXPECT_EQ(FirmIds(*book, fax), "5");
  TQueryRec web;
  web.NeedWeb = 1;
  EXPECT_EQ(FirmIds(*book, web), "5");
  TQueryRec phone;
  phone.Phone = "1234567";
  EXPECT_EQ(FirmIds(*book, phone), "5");
  TQueryRec rubric;
  // Firm 6 gave its rubric under the name "rubricrec", so finding it here shows that the value was
  // stored despite the different case.
  rubric.Rubric.IDs = "1";
  EXPECT_EQ(FirmIds(*book, rubric), "5,6");
  TQueryRec radius;
  // The address of firm 5 lies at x 65535, y 7 on map 1. The centre is at the same x and y 10, so
  // the distance is exactly 3: a point on the edge of the radius counts as inside. The x is also
  // the largest coordinate the source accepts.
  radius.MapID = 1;
  radius.CenterX = 65535;
  radius.CenterY = 10;
  radius.Radius = 3;
  EXPECT_EQ(FirmIds(*book, radius), "5");

  // Texts in code page 1251, the long one filling its slot.
  ASSERT_TRUE(book->dbName->Read(2));
  EXPECT_EQ(GetStr(book->dbName->Buffer(), book::name::kName, book::kSlot256),
            Repeat(std::string(u8"я"_cp), 255));
  ASSERT_TRUE(book->dbMap->Read(1));
  // The map record has a negative fraction and a negative integer, so both the sign and the part
  // after the point must survive the way from JSON to the record.
  EXPECT_EQ(GetF64(book->dbMap->Buffer(), book::map::kScaleY), -0.25);
  EXPECT_EQ(GetI32(book->dbMap->Buffer(), book::map::kOffsetX), -3);
  int32_t rec = 0;
  // ID 6 belongs to record 2; a lookup that mixed up IDs and record numbers would show here.
  ASSERT_TRUE(book->dbCompany->FindByID(6, rec));
  EXPECT_EQ(rec, 2);
}

// Builds with the other schema and asks the opened base one question of each kind: home country,
// post code and photos near a point. The second half shows that the kind given to the build
// decides which table names are known.
TEST_F(BuildTest, ReferenceBaseOpensReadOnly) {
  WriteSource(ReferenceSource());
  ASSERT_TRUE(Build(TSchemaKind::kReference).Errors.Empty());
  orb::OrbPtr<TphContext> ref = orb::OrbNew<TphContext>(Out(), 0);
  EXPECT_TRUE(ref->FindHomeCountry());
  EXPECT_EQ(ref->HomeCountry, 1);
  // The town is stored as "Химки" and asked for in lower case, so this search ignores case as
  // well.
  TBitIDRef codes = ref->FindPostCodes("141400", "", std::string(u8"химки"_cp));
  ASSERT_TRUE(codes);
  EXPECT_EQ(orb::BitsOf(*codes).Count(), 1);
  // The photo lies exactly at the centre, at x 10 and y 20, so the smallest whole radius finds it.
  TBitIDRef fotos = ref->FotosInRadius(10, 20, 1);
  ASSERT_TRUE(fotos);
  EXPECT_EQ(orb::BitsOf(*fotos).Count(), 1);

  // A book table is no table of the reference base.
  Files wrong = ReferenceSource();
  wrong["dbStreet"] = "{\"_nRec\":1}\n";
  WriteSource(wrong);
  const TBuildReport report = Build(TSchemaKind::kReference);
  ASSERT_EQ(report.Errors.Count(), 1u);
  EXPECT_EQ(report.Errors.Messages()[0],
            Src() + "/dbStreet.jsonl:0: -: unknown table \"dbStreet\"");
}

TEST_F(BuildTest, SameSourceSameBytesWhateverTheLineOrder) {
  Files files = BookSource();
  // Records 1 and 2 come from the basic source, so the numbering goes on at 3.
  for (int i = 3; i <= 400; ++i) {
    files["dbName"] +=
        "{\"_nRec\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) + "\"}\n";
    // The IDs run from 1 to 50 and repeat: records 4 and 54 both get ID 5, which record 1 has too.
    // Firms with equal IDs are accepted, and their place in the files must not depend on the order
    // in which the lines were read.
    files["dbCompany"] += "{\"_nRec\":" + std::to_string(i) +
                          ",\"ID\":" + std::to_string(i % 50 + 1) +
                          ",\"nameRec\":" + std::to_string(i) + ",\"RubricRec\":1}\n";
  }
  WriteSource(files);
  ASSERT_TRUE(Build().Errors.Empty());
  const auto first = BookBytes(Out());
  // With .db1 moved away, the second build has to write that file again, and the comparison cannot
  // pass on bytes left by the first. It also starts with an incomplete set of book files in place.
  fs::rename(Out() + ".db1", Path("first.db1"));
  ASSERT_TRUE(Build().Errors.Empty());
  EXPECT_EQ(BookBytes(Out()), first);

  for (const char* table : {"dbName", "dbCompany"}) {
    std::vector<std::string> lines;
    std::istringstream in(files[table]);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The generator has a fixed seed, so a failure can be repeated.
    std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
    files[table].clear();
    // getline removed the line end, so it is put back; without it the records would run together
    // on one line.
    for (const std::string& line : lines) files[table] += line + "\n";
  }
  WriteSource(files);
  ASSERT_TRUE(Build().Errors.Empty());
  EXPECT_EQ(BookBytes(Out()), first);
}

// Takes one finished book through a chain of builds that stop or fail, comparing bytes and folder
// listing as it goes. The steps build on each other: the book stays the first one until the build
// over the left-over file succeeds, and the last step works on that newer book.
TEST_F(BuildTest, PreviousBookSurvivesFailedAndInterruptedBuilds) {
  WriteSource(BookSource());
  ASSERT_TRUE(Build().Errors.Empty());
  const auto previous = BookBytes(Out());
  const std::vector<std::string> names = OutFiles();

  Files changed = BookSource();
  // The new rubric name makes the next book differ from the previous one, so a replacement that
  // slipped through would be noticed.
  changed["dbRubric"] = R"({"_nRec":1,"name":"Кафе"})"
                        "\n";
  WriteSource(changed);
  // The hook throws at the named stage. "closed" is the latest point tried, and even there the
  // book in place must still be untouched.
  for (const char* stage : {"validated", "stored", "indexed", "closed"}) {
    SCOPED_TRACE(stage);
    EXPECT_THROW(Build(TSchemaKind::kBook,
                       [&](std::string_view at) {
                         if (at == stage) throw std::runtime_error("stop");
                       }),
                 std::runtime_error);
    EXPECT_EQ(BookBytes(Out()), previous);
    EXPECT_EQ(OutFiles(), names);
  }
  // Cancelled from the progress callback, in every stage.
  const std::vector<std::pair<int32_t, std::string>> stops = {
      {5, "reading source"}, {20, "storing records"}, {50, "building indexes"}, {98, "closing"}};
  for (const auto& [at, stage] : stops) {
    SCOPED_TRACE(at);
    std::string stoppedIn;
    EXPECT_THROW(Build(TSchemaKind::kBook, {},
                       [&](std::string_view name, int32_t percent) {
                         // The build goes on until the first report at or above the wanted
                         // percentage. The stage name is copied at that moment, and comparing it
                         // shows that each threshold falls in the stage it is meant to test: 20,
                         // for instance, in "storing records".
                         if (percent < at) return false;
                         stoppedIn = name;
                         return true;
                       }),
                 TBuildCancelled);
    EXPECT_EQ(stoppedIn, stage);
    EXPECT_EQ(BookBytes(Out()), previous);
    EXPECT_EQ(OutFiles(), names);
  }
  // A broken source changes nothing either.
  changed["dbRubric"] = "{\"_nRec\":1,\"name\":1}\n";
  WriteSource(changed);
  // Nothing is thrown here: a wrong value in the source is returned in the report, unlike the
  // stops above.
  EXPECT_FALSE(Build().Errors.Empty());
  EXPECT_EQ(BookBytes(Out()), previous);

  // Left-over temporary files of a killed build under this process's name
  // are replaced.
  changed["dbRubric"] = R"({"_nRec":1,"name":"Кафе"})"
                        "\n";
  WriteSource(changed);
  // TemporaryBase gives this process the same name that the next build will use, so the build
  // meets the junk file under its own temporary name.
  std::ofstream(TemporaryBase(Out()) + ".db2") << "junk";
  ASSERT_TRUE(Build().Errors.Empty());
  // The first build of the chain that goes through with the new rubric, so now the bytes have to
  // differ.
  EXPECT_NE(BookBytes(Out()), previous);
  EXPECT_EQ(OutFiles(), names);

  // A file of the book that cannot be replaced (here a folder) fails the
  // build before any file is renamed, so the others stay as they were.
  const auto db1 = ReadAll(Out() + ".db1");
  fs::remove(Out() + ".db2");
  // The folder takes the name of the removed file, so the listing at the end still matches the
  // earlier names if the build leaves nothing else behind.
  fs::create_directory(Out() + ".db2");
  WriteSource(BookSource());
  EXPECT_THROW(Build(), std::runtime_error);
  EXPECT_EQ(ReadAll(Out() + ".db1"), db1);
  EXPECT_EQ(OutFiles(), names);
}

// The sections of the format document on the tables of one schema: table
// name -> its text and its example lines.
struct TDocumentPart {
  // Both maps are keyed by table name. The examples have the same form as a source, so they can go
  // straight to WriteSource.
  Files Text;
  Files Examples;
};

// Reads the format document line by line. A "## " heading chooses the schema, a "### " heading the
// table, and the lines that follow are added to that table's text. Example records are picked out
// both when they stand on a line of their own and when they are quoted within a sentence.
std::pair<TDocumentPart, TDocumentPart> DocumentTables() {
  std::ifstream in(ZOR_SOURCE_FORMAT_DOC);
  EXPECT_TRUE(in.is_open()) << ZOR_SOURCE_FORMAT_DOC;
  TDocumentPart book, reference;
  TDocumentPart* part = nullptr;
  std::string table;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      // Any other section sets the pointer to null, and its lines are skipped until one of the two
      // headings comes.
      part = line == "## Book tables"             ? &book
             : line == "## Reference-base tables" ? &reference
                                                  : nullptr;
      continue;
    }
    if (line.rfind("### ", 0) == 0) {
      // The table name ends at the first space after "### ", so a heading may go on with a
      // description. Without a space the search gives npos, and the count is still large enough to
      // take the rest of the line.
      table = line.substr(4, line.find(' ', 4) - 4);
      continue;
    }
    if (part == nullptr) continue;
    part->Text[table] += line + "\n";
    if (line.rfind("{\"_nRec\"", 0) == 0) part->Examples[table] += line + "\n";
    // Inline examples: `{"_nRec": ...}`.
    for (size_t at = line.find("`{\"_nRec\""); at != std::string::npos;
         at = line.find("`{\"_nRec\"", at + 1)) {
      const size_t end = line.find("}`", at);
      if (end == std::string::npos) break;
      // The piece starts after the opening backquote and ends with the brace: for a quoted
      // {"_nRec":1} at position 0, the closing pair is found at 11, and 11 characters from
      // position 1 are the whole object.
      part->Examples[table] += line.substr(at + 1, end - at) + "\n";
    }
  }
  return {book, reference};
}

// Keeps the format document and the schema in step. A field added to a table fails this test until
// the document names it, and the examples of a schema must form one valid source together, so a
// reference in one example needs its target in another.
TEST_F(BuildTest, TheFormatDocumentNamesEveryFieldAndItsExamplesBuild) {
  const auto [book, reference] = DocumentTables();
  const auto types =
      std::pair{SchemaTypes(TSchemaKind::kBook), SchemaTypes(TSchemaKind::kReference)};
  for (const TSchemaKind kind : {TSchemaKind::kBook, TSchemaKind::kReference}) {
    const bool isBook = kind == TSchemaKind::kBook;
    SCOPED_TRACE(isBook ? "book" : "reference base");
    const TDocumentPart& part = isBook ? book : reference;
    const auto& compiled = isBook ? types.first : types.second;
    // Every table with its fields (a sub-field by its full or its short
    // name) and at least one example.
    std::vector<std::string> tables;
    const auto defs = SchemaTables(kind);
    for (size_t t = 0; t < defs.size(); ++t) {
      const std::string name(defs[t].Name);
      tables.push_back(name);
      // A table that the document lacks gives an empty text, so each of its fields is reported by
      // name instead of at() throwing. The two branches differ in type, so the reference holds a
      // temporary string, which lives as long as the reference.
      const std::string& text = part.Text.count(name) ? part.Text.at(name) : "";
      for (const TFieldInfo& field : TableFields(defs[t], *compiled[t])) {
        // The backquotes are part of the search, so a field does not count as named just because a
        // longer name contains it.
        EXPECT_NE(text.find("`" + field.Name + "`"), std::string::npos)
            << name << "." << field.Name;
        for (const TFieldInfo& sub : field.Subs) {
          EXPECT_TRUE(text.find("`" + sub.Name + "`") != std::string::npos ||
                      text.find("`" + sub.Key + "`") != std::string::npos)
              << name << "." << sub.Name;
        }
      }
    }
    std::vector<std::string> exemplified;
    for (const auto& entry : part.Examples) exemplified.push_back(entry.first);
    std::sort(tables.begin(), tables.end());
    // The map gives its keys in ascending order, so sorting the schema's tables is enough to
    // compare the two. The check works both ways: a table without an example fails, and so does an
    // example under a name the schema does not have.
    EXPECT_EQ(exemplified, tables);

    WriteSource(part.Examples);
    const TBuildReport report = Build(kind);
    EXPECT_TRUE(report.Errors.Empty()) << testing::PrintToString(report.Errors.Messages());
    fs::remove_all(Path("out"));
  }
}

// ---------------------------------------------------------------------------
// The executable.

struct TRun {
  // Stays -1 when the program did not end by exiting, for example when a signal killed it.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the built executable as a separate process and checks what a user sees: exit status, output
// texts and the files left behind.
class ToolTest : public orb::test_util::TempDirTest {
 protected:
  // The command goes through the shell without quoting, so arguments and paths must hold no spaces
  // or shell characters. Both output files are overwritten by each run, and are read after the
  // program has ended.
  TRun Run(const std::string& args) {
    const std::string out = Path("stdout.txt"), err = Path("stderr.txt");
    const std::string command = std::string(ZOR_BUILD_EXE) + " " + args + " >" + out + " 2>" + err;
    TRun run;
    const int status = std::system(command.c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out), e(err);
    run.Out.assign(std::istreambuf_iterator<char>(o), {});
    run.Err.assign(std::istreambuf_iterator<char>(e), {});
    return run;
  }
  // Unlike WriteSource above, this does not clear the folder: files of an earlier call stay unless
  // they are written again.
  void Write(const Files& files) {
    fs::create_directories(Path("src"));
    for (const auto& [name, text] : files)
      std::ofstream(Path("src") + "/" + name + ".jsonl") << text;
  }
};

// Status 1 stands for a run that failed, here over a problem in the source. The message has the
// same form as in the report, followed by a closing count line.
TEST_F(ToolTest, ProblemsOnStandardErrorWithStatusOne) {
  Files files = BookSource();
  files["dbRubric"] = R"({"_nRec":1,"nmae":"Аптеки"})"
                      "\n";
  Write(files);
  const TRun run = Run("book " + Path("src") + " " + Path("book"));
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find(Path("src") + "/dbRubric.jsonl:1: nmae: unknown field\n"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("zor-build: 1 problem in " + Path("src") + "; nothing written\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Path("book.db1")));
  EXPECT_FALSE(fs::exists(Path("book.db2")));
}

TEST_F(ToolTest, BuildsWithPlainProgressLines) {
  Write(BookSource());
  const TRun run = Run("book " + Path("src") + " " + Path("book"));
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_TRUE(fs::exists(Path("book.db1")) && fs::exists(Path("book.db2")) &&
              fs::exists(Path("book.db3")));
  // Not a terminal: whole lines, no carriage returns.
  EXPECT_NE(run.Err.find("zor-build:   0% reading source\n"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("zor-build: 100% done\n"), std::string::npos);
  EXPECT_EQ(run.Err.find('\r'), std::string::npos);
  EXPECT_NE(run.Err.find("14 records written to " + Path("book") + ".db1, .db2, .db3"),
            std::string::npos);

  // The command "info" builds the reference base, whose schema does not know the book tables, so
  // the run fails while -q keeps the percentage lines away.
  const TRun quiet = Run("-q info " + Path("src") + " " + Path("ref"));
  EXPECT_EQ(quiet.Status, 1);  // book tables are unknown to the reference base
  EXPECT_EQ(quiet.Err.find('%'), std::string::npos);
}

TEST_F(ToolTest, InterruptedByASignalWritesNothing) {
  Files files = BookSource();
  // The many names make the build long enough for the signal to reach it while it is still at
  // work.
  for (int i = 3; i <= 30000; ++i)
    files["dbName"] += "{\"_nRec\":" + std::to_string(i) + ",\"name\":\"n\"}\n";
  Write(files);
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // The pipe takes the child's standard error, which serves both as the sign that the build has
    // begun and as the text checked afterwards.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(pipeEnds[1], 2);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
      const std::string src = Path("src"), out = Path("book");
      ::execl(ZOR_BUILD_EXE, ZOR_BUILD_EXE, "book", src.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // The signal goes once the build has begun (its first progress line).
    std::FILE* err = ::fdopen(pipeEnds[0], "r");
    ASSERT_NE(err, nullptr);
    std::string text;
    char piece[256];
    bool signalled = false;
    // The loop ends when the child's side of the pipe is closed. The parent has already closed its
    // own copy of the write end; with that open, the end of the file would never come and the test
    // would hang.
    while (std::fgets(piece, sizeof piece, err) != nullptr) {
      text += piece;
      // One signal is enough; the loop keeps reading so that the final message is caught and the
      // child cannot block on a full pipe.
      if (!signalled) {
        ::kill(child, signal);
        signalled = true;
      }
    }
    std::fclose(err);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The program has to handle the signal and exit by itself. Being killed by it would make
    // WIFEXITED false.
    ASSERT_TRUE(WIFEXITED(status)) << text;
    // The status is the same for both signals.
    EXPECT_EQ(WEXITSTATUS(status), 130) << text;
    EXPECT_NE(text.find("zor-build: interrupted; nothing written\n"), std::string::npos) << text;
    for (const auto& entry : fs::directory_iterator(Path("")))
      EXPECT_EQ(entry.path().filename().string().find("book"), std::string::npos) << entry.path();
  }
}

TEST_F(ToolTest, UsageAndFailures) {
  TRun run = Run("");
  // Status 2 stands for a wrong command line. The usage then goes to standard error, while --help
  // prints it to standard output and succeeds.
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err.rfind("Usage: zor-build book SRC OUTBASE\n", 0), 0u);
  run = Run("--help");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out.rfind("Usage: zor-build book SRC OUTBASE\n", 0), 0u);
  // An unknown command and an unknown option are both refused as usage errors, before the folders
  // "a" and "b" matter.
  EXPECT_EQ(Run("books a b").Status, 2);
  EXPECT_EQ(Run("--fast book a b").Status, 2);
  run = Run("book " + Path("missing") + " " + Path("book"));
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("zor-build: error: " + Path("missing") + ": not a folder"),
            std::string::npos)
      << run.Err;
  // A valid source is needed here, so that the missing output folder is what stops the run. The
  // tool reports that folder instead of creating it.
  Write(BookSource());
  run = Run("book " + Path("src") + " " + Path("no/such/book"));
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("output folder does not exist"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace zor::source
