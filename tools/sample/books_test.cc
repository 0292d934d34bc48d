// The sample books: the rubric catalogue, three sources of one small city
// that build, share and lack IDs as a directory's editions do, and a built
// book that answers the search window's queries with the firms it should.
#include "tools/sample/books.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "directory/book_layout.h"
#include "directory/query.h"
#include "directory/record_view.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/sample/firms_dict.h"
#include "tools/sample/rubrics.h"
#include "tools/source/book_build.h"
#include "ui/list/params.h"

namespace zor::sample {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Size of book 0 in the test city. The expected sizes in BooksBuildAndShareAndLackIds follow this
// number, but fixed bounds elsewhere, such as more than 100 firms with a fax, do not and may have
// to change with it.
constexpr int64_t kFirms = 2000;
constexpr uint64_t kSeed = 7;

// Parses one JSON value per line and keeps the order of the file, which the telephone check needs
// to turn a record number into an index. A file that does not open gives an empty list, while
// malformed text makes json::parse throw.
std::vector<json> ReadLines(const fs::path& path) {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) records.push_back(json::parse(line));
  return records;
}

// Binary mode keeps the bytes as they are on disk, so two runs with one seed are compared byte for
// byte, line ends included.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rows without the field are passed over and repeated values collapse in the set, so the size of
// the result counts distinct IDs.
std::set<int64_t> Ids(const fs::path& table, const char* field) {
  std::set<int64_t> ids;
  for (const json& row : ReadLines(table))
    if (row.contains(field)) ids.insert(row.at(field).get<int64_t>());
  return ids;
}

// A set's count() is 0 or 1, so the sum is the size of the intersection. With a = {1, 2, 3} and b
// = {2, 3, 5} it is 2; a result below a.size() means that b lacks something a has.
size_t Common(const std::set<int64_t>& a, const std::set<int64_t>& b) {
  size_t common = 0;
  for (int64_t id : a) common += b.count(id);
  return common;
}

// A null reference counts as an empty set here, as it does in Members.
int64_t Count(const orb::TBitIDRef& set) {
  return set ? orb::BitsOf(*set).Count() : 0;
}

// Checks the links a change to the catalogue can break: a rubric must be among the members of the
// group it names, and a child must be a plain rubric of type 0. The totals are lower bounds, so
// adding rubrics does no harm.
TEST(RubricCatalogueTest, TreeOfGroupsRubricsAndReferences) {
  const TRubricCatalogue& catalogue = RubricCatalogue();
  EXPECT_GE(catalogue.Groups.size(), 25u);
  int rubrics = 0, references = 0, linked = 0;
  std::set<uint8_t> onlyIn;
  for (const TRubricDef& rubric : catalogue.Rubrics) {
    const std::vector<uint16_t>& members = catalogue.Group(rubric.Group).Members;
    EXPECT_NE(std::find(members.begin(), members.end(), rubric.Id), members.end()) << rubric.Name;
    for (uint16_t child : rubric.Childs) EXPECT_EQ(catalogue.Rubric(child).Type, 0) << rubric.Name;
    if (rubric.Type == 0) {
      ++rubrics;
      linked += rubric.Childs.empty() ? 0 : 1;
      EXPECT_GT(rubric.Weight, 0) << rubric.Name;
      // Books is a bit mask, and x & (x - 1) clears its lowest set bit, so zero is left when one
      // bit was set: 4 & 3 is 0, while 6 & 5 is 4. Zero itself would pass too and is excluded
      // first.
      if (rubric.Books != 0 && (rubric.Books & (rubric.Books - 1)) == 0)
        onlyIn.insert(rubric.Books);
    } else {
      ++references;
      EXPECT_FALSE(rubric.Childs.empty()) << rubric.Name;
    }
  }
  EXPECT_GE(rubrics, 400);
  EXPECT_GE(references, 20);
  EXPECT_GE(linked, 40);
  EXPECT_EQ(onlyIn, (std::set<uint8_t>{1, 2, 4}));  // rubrics that only one book has
  // IDs in alphabetical order, as the selection lists show records.
  for (size_t i = 1; i < catalogue.Rubrics.size(); ++i)
    EXPECT_LT(CollationKey(catalogue.Rubrics[i - 1].Name), CollationKey(catalogue.Rubrics[i].Name));
}

// Every remark a firm can carry expands through its template, conditional
// sections included.
TEST(RubricCatalogueTest, RemarkTemplatesExpandEveryRemark) {
  const TDictionaries d = MakeDictionaries("095");
  int remarks = 0;
  for (const TInfoValue& value : d.Values) {
    for (const std::string& remark : value.Remarks) {
      // RemarkType counts from 1, hence the - 1 in the lookup; the two assertions end the test
      // before a bad type could index outside the list.
      ASSERT_GE(value.RemarkType, 1);
      ASSERT_LE(value.RemarkType, d.RemarkTemplates.size());
      const std::string templ = Utf8ToCp1251(d.RemarkTemplates[value.RemarkType - 1]);
      EXPECT_NO_THROW(ExpandParamsChecked(templ, Utf8ToCp1251(remark), "+")) << remark;
      ++remarks;
    }
  }
  EXPECT_GT(remarks, 30);
  // Expands one template by its number, counted from 1. Template and values go in as CP1251, and
  // the result comes back as UTF-8 to be compared with the literals.
  const auto expand = [&](int type, const char* values) {
    return Cp1251ToUtf8(
        ExpandParams(Utf8ToCp1251(d.RemarkTemplates[type - 1]), Utf8ToCp1251(values), "+"));
  };
  // Values are parted by +, and an empty one drops its conditional section: 300+1500 fills both
  // bounds, while +3000 loses the lower one.
  EXPECT_EQ(expand(3, "300+1500"), " (от 300 до 1500 руб.)");
  EXPECT_EQ(expand(3, "+3000"), " (до 3000 руб.)");
  EXPECT_EQ(expand(5, "по городу"), " по городу, бесплатно");
  EXPECT_EQ(expand(9, ""), " (по заказу)");
  EXPECT_EQ(expand(10, "по телефону+бесплатно"), " (по телефону, бесплатно)");
}

class SampleBooksTest : public fixture::DirectoryTest {
 protected:
  // The sources and books of one small city, made once for the suite.
  struct TSample {
    fs::path Root;
    TCity City;
    TBooksResult Result;
  };
  // The function-local static makes the first caller write the sources and build the books; later
  // tests get the same object. Tests therefore have to leave these files and the result unchanged.
  static const TSample& Sample() {
    static const TSample sample = [] {
      TSample s;
      // The process ID keeps test processes that run side by side apart; the directory is emptied
      // first in case an earlier process with that ID left files.
      s.Root = fs::temp_directory_path() / ("zor-books-test-" + std::to_string(::getpid()));
      fs::remove_all(s.Root);
      s.City = MakeCity({kSeed, AddressesFor(kFirms)});
      s.Result = WriteBooks(s.City, {kSeed, kFirms}, s.Root / "source");
      for (int book = 0; book < 3; ++book) {
        source::TBuildRequest request;
        request.Source = s.Root / "source" / ("zor" + std::to_string(book));
        request.OutBase = (s.Root / ("zor" + std::to_string(book))).string();
        const source::TBuildReport report = source::BuildFromSource(request);
        // A build error marks the running test as failed but lets the loop go on, so the messages
        // of later books still appear.
        for (const std::string& message : report.Errors.Messages()) ADD_FAILURE() << message;
      }
      return s;
    }();
    return sample;
  }
  // Forms the path anew instead of calling Sample(), which would build a city just to delete it if
  // no test had asked for one. The overload with an error code keeps a failed removal from
  // throwing.
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("zor-books-test-" + std::to_string(::getpid())),
                   ignored);
  }
  static fs::path Source(int book) {
    return Sample().Root / "source" / ("zor" + std::to_string(book));
  }
  // Opens a book by the base path that was given to the build as OutBase; the tests close the
  // context themselves.
  orb::OrbPtr<TvntContext> Open(int book) {
    return orb::OrbNew<TvntContext>((Sample().Root / ("zor" + std::to_string(book))).string(), 0);
  }
};

TEST_F(SampleBooksTest, BooksBuildAndShareAndLackIds) {
  const TSample& sample = Sample();
  EXPECT_EQ(sample.Result.Firms[0], kFirms);
  // With 2000 firms in book 0 the expected sizes are 800 and 300, and kFirms / 50 allows 40 either
  // way.
  EXPECT_NEAR(sample.Result.Firms[1], kFirms * 2 / 5, kFirms / 50);
  EXPECT_NEAR(sample.Result.Firms[2], kFirms * 3 / 20, kFirms / 50);
  std::set<int64_t> firms[3], rubrics[3], streets[3];
  for (int book = 0; book < 3; ++book) {
    orb::OrbPtr<TvntContext> built = Open(book);
    EXPECT_EQ(Count(built->dbCompany->AllRecords()), sample.Result.Firms[book]);
    built->CloseContext();
    firms[book] = Ids(Source(book) / "dbCompany.jsonl", "ID");
    rubrics[book] = Ids(Source(book) / "dbRubric.jsonl", "ID");
    for (const json& row : ReadLines(Source(book) / "dbStreet.jsonl"))
      if (!row.contains("streetType")) streets[book].insert(row.at("ID").get<int64_t>());
  }
  // Books 1 and 2 are mostly firms of book 0; every book lacks IDs the
  // others have.
  for (int book = 1; book < 3; ++book) {
    SCOPED_TRACE(book);
    EXPECT_GT(Common(firms[book], firms[0]), firms[book].size() * 3 / 4);
    EXPECT_GT(Common(rubrics[book], rubrics[0]), rubrics[book].size() * 3 / 4);
    EXPECT_GT(Common(streets[book], streets[0]), streets[book].size() * 3 / 4);
  }
  for (int book = 0; book < 3; ++book) {
    SCOPED_TRACE(book);
    // The arrays decay to pointers to their first set, so ids[0] to ids[2] are the three books of
    // one table.
    for (const auto* ids : {firms, rubrics, streets}) {
      // True when the other book has at least one ID that the current book does not.
      const auto lacks = [&](int other) {
        return Common(ids[other], ids[book]) < ids[other].size();
      };
      EXPECT_TRUE(lacks((book + 1) % 3) && lacks((book + 2) % 3));
    }
  }

  // The same seed writes the same sources.
  WriteBooks(sample.City, {kSeed, kFirms}, fs::path(Path("again")));
  for (const char* table : {"dbCompany.jsonl", "dbName.jsonl", "dbRubric.jsonl"})
    EXPECT_EQ(ReadAll(Source(2) / table), ReadAll(fs::path(Path("again")) / "zor2" / table))
        << table;
}

TEST_F(SampleBooksTest, AdvertFirmsCarryTheirBitAndPicture) {
  const TSample& sample = Sample();
  // Keyed by book and ID together, because the books share firm IDs.
  std::map<std::pair<int, uint32_t>, uint32_t> pictures;
  for (const TAdvertFirm& advert : sample.Result.Adverts) {
    EXPECT_FALSE(advert.Name.empty() || advert.Rubric.empty() || advert.Phone.empty());
    pictures[{advert.Book, advert.Id}] = advert.ImageNo;
  }
  for (int book = 0; book < 3; ++book) {
    SCOPED_TRACE(book);
    orb::OrbPtr<TvntContext> built = Open(book);
    const int64_t flagged = Count(built->flagCompany->RecordsWithFlag(302));
    int64_t adverts = 0;
    for (int32_t rec = 1; rec <= sample.Result.Firms[book]; ++rec) {
      ASSERT_TRUE(built->dbCompany->Read(rec));
      const uint8_t* r = built->dbCompany->Buffer();
      const auto found =
          pictures.find({book, static_cast<uint32_t>(GetI32(r, book::company::kID))});
      const uint8_t info = GetU8(r, book::company::kInfoByte);
      // Works in both directions: a firm among the adverts has bit 1 set, and a firm not among
      // them has it clear.
      EXPECT_EQ((info & 2) != 0, found != pictures.end()) << rec;
      if (found == pictures.end()) continue;
      ++adverts;
      EXPECT_EQ(GetU8(r, book::company::kImageNo), found->second);
      // The bits the compiler derives are still there: bit 0 is the fax.
      bool fax = false;
      for (int32_t i = 0; i < book::company::kPhFax.Count(r); ++i)
        fax |= GetU8(r, book::company::kPhFax.Element(i)) == 2;
      EXPECT_EQ((info & 1) != 0, fax) << rec;
    }
    EXPECT_GT(adverts, 0);
    EXPECT_EQ(flagged, adverts);
    built->CloseContext();
  }
}

// Record numbers of the source records for which `keep` holds.
std::set<int32_t> RecordsWhere(const std::vector<json>& companies,
                               const std::function<bool(const json&)>& keep) {
  std::set<int32_t> records;
  for (const json& row : companies)
    if (keep(row)) records.insert(row.at("_nRec").get<int32_t>());
  return records;
}

std::set<int32_t> Members(const orb::TBitIDRef& set) {
  std::set<int32_t> members;
  if (!set) return members;
  orb::TAbstractBitArray& bits = orb::BitsOf(*set);
  // The list is sized by the count and then cut to the number ListBits reports, so no unfilled
  // entry reaches the set.
  std::vector<int32_t> list(static_cast<size_t>(bits.Count()));
  list.resize(static_cast<size_t>(bits.ListBits(list.data(), static_cast<int32_t>(list.size()))));
  members.insert(list.begin(), list.end());
  return members;
}

TEST_F(SampleBooksTest, QueriesFindTheFirmsTheyShould) {
  const fs::path dir = Source(0);
  orb::OrbPtr<TvntContext> book = Open(0);
  // Runs one query against book 0 and returns its record numbers. NameInRubrics is set before
  // fill, so a caller states the fields under test and could still override it.
  const auto run = [&](const std::function<void(TQueryRec&)>& fill) {
    TQueryRec query;
    query.NameInRubrics = 1;
    fill(query);
    TQueryResult result;
    RunQuery(*book, result, query);
    return Members(result.Records);
  };
  const std::vector<json> companies = ReadLines(dir / "dbCompany.jsonl");
  const std::vector<json> codes = ReadLines(dir / "dbPhCode.jsonl");
  std::map<int64_t, json> rubrics;
  for (const json& row : ReadLines(dir / "dbRubric.jsonl"))
    rubrics[row.at("ID").get<int64_t>()] = row;
  const auto childs = [&](int64_t id) {
    const json& row = rubrics.at(id);
    return row.contains("Childs") ? row.at("Childs").get<std::vector<int64_t>>()
                                  : std::vector<int64_t>();
  };
  const auto typeOf = [&](int64_t id) { return rubrics.at(id).value("rubricType", 0); };
  const auto idNamed = [&](const std::string& name) {
    for (const auto& [id, row] : rubrics)
      if (row.at("name") == name) return id;
    ADD_FAILURE() << name;
    return int64_t{0};
  };

  // A category: the firms of its subgroups' rubrics and of their links.
  {
    const int64_t group = idNamed("Медицина и здоровье");
    std::set<int64_t> subtree;
    // Goes down from nodes of type 2 and above; the children of a lower type are added but not
    // entered. That takes in a rubric's direct links without following the links of those links.
    std::function<void(int64_t)> add = [&](int64_t id) {
      subtree.insert(id);
      for (int64_t child : childs(id))
        if (typeOf(id) >= 2)
          add(child);
        else
          subtree.insert(child);
    };
    add(group);
    const std::set<int32_t> expected = RecordsWhere(companies, [&](const json& r) {
      return subtree.count(r.at("RubricRec").get<int64_t>()) > 0;
    });
    EXPECT_GT(expected.size(), 50u);
    EXPECT_EQ(run([&](TQueryRec& q) { q.RubricID = static_cast<uint16_t>(group); }), expected);
  }
  // A reference rubric stands for the rubrics it points to.
  {
    const int64_t reference = idNamed("Лекарства");
    std::set<int64_t> targets = {reference};
    for (int64_t child : childs(reference)) targets.insert(child);
    const std::set<int32_t> expected = RecordsWhere(companies, [&](const json& r) {
      return targets.count(r.at("RubricRec").get<int64_t>()) > 0;
    });
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(run([&](TQueryRec& q) { q.Rubric.IDs = std::to_string(reference); }), expected);
  }
  // Telephones: a number, a number given as text with an extension, a code.
  int checked = 0;
  // The loop has two stages told apart by checked: the first two hits are text numbers with an
  // extension, cut at the caret for the query; after them one number with a town code is tried,
  // which adds 2. The final 4 shows that both kinds occurred.
  for (const json& row : companies) {
    for (const json& phone : row.value("PhFax", json::array())) {
      const int32_t rec = row.at("_nRec").get<int32_t>();
      const std::string text = phone.value("numberadd", "");
      if (phone.value("number", 0) == 0 && text.find('^') != std::string::npos && checked < 2) {
        EXPECT_TRUE(run([&](TQueryRec& q) { q.Phone = text.substr(0, text.find('^')); }).count(rec))
            << text;
        ++checked;
      } else if (phone.value("phCodeRec", 1) != 1 && checked >= 2 && checked < 4) {
        // phCodeRec is a record number counted from 1, so the row is found one place earlier in
        // the list of lines.
        const json code =
            ReadLines(dir / "dbPhCode.jsonl").at(phone.at("phCodeRec").get<size_t>() - 1);
        EXPECT_TRUE(run([&](TQueryRec& q) {
                      q.PhoneCode = code.at("codeTown").get<std::string>();
                    }).count(rec));
        EXPECT_TRUE(run([&](TQueryRec& q) {
                      q.Phone = std::to_string(phone.at("number").get<int64_t>());
                    }).count(rec));
        checked += 2;
      }
    }
  }
  EXPECT_EQ(checked, 4);
  // The fax, web and mail filters.
  const auto has = [&](const char* field, const std::function<bool(const json&)>& element) {
    return RecordsWhere(companies, [&](const json& r) {
      for (const json& e : r.value(field, json::array()))
        if (element(e)) return true;
      return false;
    });
  };
  const auto any = [](const json&) { return true; };
  const std::set<int32_t> faxes =
      has("PhFax", [](const json& e) { return e.value("numberType", 0) == 2; });
  EXPECT_GT(faxes.size(), 100u);
  EXPECT_EQ(run([](TQueryRec& q) { q.NeedFax = 1; }), faxes);
  EXPECT_EQ(run([](TQueryRec& q) { q.NeedWeb = 1; }), has("Url", any));
  EXPECT_EQ(run([](TQueryRec& q) { q.NeedMail = 1; }), has("Mail", any));
  EXPECT_FALSE(has("Url", any).empty() || has("Mail", any).empty());
  // A kind without values of its own stands for its sub-kinds' values.
  std::set<int64_t> payment;
  // Kinds 2 and 3 are the sub-kinds of kind 1, so these values are what the query for kind 1 has
  // to find.
  for (const json& value : ReadLines(dir / "dbDic.jsonl"))
    if (value.at("dicTypeRec") == 2 || value.at("dicTypeRec") == 3)
      payment.insert(value.at("ID").get<int64_t>());
  const std::set<int32_t> paying =
      has("Dic", [&](const json& e) { return payment.count(e.get<int64_t>()) > 0; });
  EXPECT_FALSE(paying.empty());
  EXPECT_EQ(run([](TQueryRec& q) { q.DicTypeIDs = "1"; }), paying);
  book->CloseContext();
}

// The category list of the search window: the root's groups, and the
// members of groups that have subgroups, ten levels deep.
TEST_F(SampleBooksTest, CategoryListShowsGroupsAndSubgroups) {
  orb::OrbPtr<TvntContext> book = Open(0);
  const int32_t root = FirstOfType(*book, 6);
  ASSERT_GT(root, 0);
  int listed = 0, nested = 0;
  // The child IDs are copied out before the recursion, because the nested Read replaces the record
  // the buffer holds. Another type, HowChilds other than 1 or a depth of ten ends the descent;
  // children of the root count in listed, deeper ones in nested as well.
  std::function<void(int32_t, int)> walk = [&](int32_t rec, int depth) {
    ASSERT_TRUE(book->dbRubric->Read(rec));
    const uint8_t* r = book->dbRubric->Buffer();
    const uint8_t type = GetU8(r, book::rubric::kRubricType);
    if ((type != 2 && type != 3) || GetI32(r, book::rubric::kHowChilds) != 1 || depth >= 10) return;
    std::vector<int32_t> children;
    for (int32_t i = 0; i < book::rubric::kChilds.Count(r); ++i)
      children.push_back(GetU16(r, book::rubric::kChilds.Element(i)));
    for (int32_t child : children) {
      ++listed;
      nested += depth > 0 ? 1 : 0;
      walk(child, depth + 1);
    }
  };
  walk(root, 0);
  EXPECT_GE(listed, 25);
  EXPECT_GT(nested, 10);
  book->CloseContext();
}

}  // namespace
}  // namespace zor::sample
