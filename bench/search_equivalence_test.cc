// The query classes of the search benchmark on a small sample city: our
// RunQuery and the SQLite side must find the same firms for every class, and
// every class must find some. Also the class file that fresh processes read
// and the latency figures of the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/harness_queries.h"
#include "bench/harness_stats.h"
#include "bench/search_classes.h"
#include "bench/sqlite_book.h"
#include "directory/current.h"
#include "directory/testing/fixture.h"
#include "tools/sample/books.h"
#include "tools/sample/city.h"
#include "tools/source/book_build.h"

namespace zor::bench {
namespace {

namespace fs = std::filesystem;

// Sets both the number of firms written and, through AddressesFor, the number of addresses in the
// city.
constexpr int64_t kFirms = 1000;

class SearchEquivalenceTest : public fixture::DirectoryTest {};

// Both databases are built from the same source folder, so a difference in the results comes from
// the builds or the searches and not from the data.
TEST_F(SearchEquivalenceTest, EveryClassFindsTheSameFirmsOnBothSides) {
  const fs::path source = Path("source");
  const sample::TCity city = sample::MakeCity({1, sample::AddressesFor(kFirms)});
  sample::WriteBooks(city, {1, kFirms}, source);
  source::TBuildRequest build;
  build.Source = source / "zor0";
  build.OutBase = Path("zor0");
  // An ASSERT stops the test here, since nothing below can work without a built book.
  ASSERT_TRUE(source::BuildFromSource(build).Errors.Empty());
  BuildSqliteBook((source / "zor0").string(), Path("zor0.sqlite"));

  orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(Path("zor0"), 0);
  SetCurrentContext(book.get());
  TSqliteBook sqlite(Path("zor0.sqlite"));
  const std::vector<TSearchClass> classes = SearchClasses(*book);
  // SearchClasses makes eight name classes and six others, hence fourteen.
  EXPECT_GE(classes.size(), 14u);
  std::vector<std::vector<int32_t>> found;
  for (const TSearchClass& c : classes) {
    SCOPED_TRACE(c.Name);
    const std::vector<int32_t> records = OurFirmRecords(*book, c.Query);
    // The first results are kept as the reference for the repeated passes and for the comparison
    // of classes below.
    found.push_back(records);
    const std::vector<int32_t> ids = OurFirmIds(*book, records);
    // Two empty results would agree with each other, so equality alone would not show that a class
    // finds something.
    EXPECT_FALSE(ids.empty());
    const std::vector<int32_t> sqlRecords = sqlite.FirmRecords(c.Query);
    EXPECT_EQ(records, sqlRecords);
    // Each side maps records to IDs by its own means; both results are sorted and without
    // duplicates, so they compare directly.
    EXPECT_EQ(ids, sqlite.FirmIds(sqlRecords));
  }
  // From the second search on a read-only book keeps word lists, relation
  // members and address points: the searches the benchmark times.
  for (int32_t pass = 2; pass <= 3; ++pass)
    for (size_t i = 0; i < classes.size(); ++i)
      EXPECT_EQ(OurFirmRecords(*book, classes[i].Query), found[i])
          << pass << " " << classes[i].Name;
  // The classes differ from one another.
  for (size_t i = 0; i < classes.size(); ++i)
    for (size_t j = i + 1; j < classes.size(); ++j)
      EXPECT_NE(found[i], found[j]) << classes[i].Name << " / " << classes[j].Name;
  // The book is released at the end of this scope, so the current context must be cleared before
  // that.
  SetCurrentContext(nullptr);
}

class ClassFileTest : public orb::test_util::TempDirTest {};

// A class with a distinctive value in each listed field goes through SaveClasses and LoadClasses,
// then altered copies of its line must each make LoadClasses throw.
TEST_F(ClassFileTest, EveryFieldComesBackAndDamageIsRefused) {
  TSearchClass c;
  // The newline and the byte that is not valid UTF-8 on its own check that a label cannot break
  // the line format or be changed on the way.
  c.Name = "all fields \xC0\n";
  TQueryRec& q = c.Query;
  q.Kind = 7;
  q.FirmID = -12;
  q.RubricFilter = -3;
  q.RubricID = 65535;
  q.Name = {"a b\t\xFF", "1,2"};
  q.Rubric = {"*x*", "3"};
  q.NameInRubrics = 1;
  q.DicTypeIDs = "4";
  q.DicIDs = "5,6";
  q.RegionID = 255;
  q.StreetID = 9;
  // The explicit length keeps the zero byte inside the text; a plain literal would end at "z".
  q.Street = {std::string("z\0y", 3), "8"};
  q.House = "12";
  q.Phone = "2-68";
  q.PhoneCode = "095";
  q.PostCode = "101000";
  q.NeedMail = 1;
  q.NeedWeb = 2;
  q.NeedFax = 3;
  q.MapID = 1;
  q.MapUnit = 4;
  q.CenterX = 65535;
  q.CenterY = -1;
  q.Radius = 1000;
  const std::string path = Path("classes.txt");
  // The default class checks that empty texts and default values survive too, and that a second
  // line is read.
  SaveClasses({c, TSearchClass{}}, path);
  const std::vector<TSearchClass> back = LoadClasses(path);
  ASSERT_EQ(back.size(), 2u);
  const TQueryRec& b = back[0].Query;
  EXPECT_EQ(back[0].Name, c.Name);
  EXPECT_EQ(
      std::tie(b.Kind, b.FirmID, b.RubricFilter, b.RubricID, b.Name.Text, b.Name.IDs, b.Rubric.Text,
               b.Rubric.IDs, b.NameInRubrics, b.DicTypeIDs, b.DicIDs, b.RegionID, b.StreetID,
               b.Street.Text, b.Street.IDs, b.House, b.Phone, b.PhoneCode, b.PostCode, b.NeedMail,
               b.NeedWeb, b.NeedFax, b.MapID, b.MapUnit, b.CenterX, b.CenterY, b.Radius),
      std::tie(q.Kind, q.FirmID, q.RubricFilter, q.RubricID, q.Name.Text, q.Name.IDs, q.Rubric.Text,
               q.Rubric.IDs, q.NameInRubrics, q.DicTypeIDs, q.DicIDs, q.RegionID, q.StreetID,
               q.Street.Text, q.Street.IDs, q.House, q.Phone, q.PhoneCode, q.PostCode, q.NeedMail,
               q.NeedWeb, q.NeedFax, q.MapID, q.MapUnit, q.CenterX, q.CenterY, q.Radius));
  EXPECT_TRUE(back[1].Name.empty());
  EXPECT_EQ(back[1].Query.Kind, qkFirms);

  std::ifstream in(path);
  // The first line holds class c and serves as the valid pattern from which most damaged lines are
  // cut.
  std::string good;
  std::getline(in, good);
  in.close();
  const std::string damaged[] = {
      good.substr(0, good.rfind(' ')),     // a field short
      good + " 1",                         // a field too many
      "zz" + good.substr(good.find(' ')),  // not hexadecimal
      good.substr(0, good.find(' ')) + " 256" +
          good.substr(good.find(' ', good.find(' ') + 1)),  // Kind out of range
      std::string(2 << 20, '0'),                            // too large
  };
  for (const std::string& text : damaged) {
    // Each damaged line replaces the whole file, so the throw can come from that line alone.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text << '\n';
    EXPECT_THROW(LoadClasses(path), std::runtime_error) << text.substr(0, 80);
  }
  EXPECT_THROW(LoadClasses(Path("missing.txt")), std::runtime_error);
}

TEST(LatencyFiguresTest, MedianAndNinetiethPercentile) {
  EXPECT_EQ(Median({}), 0);
  EXPECT_EQ(Median({5}), 5);
  EXPECT_EQ(Median({9, 1, 5}), 5);
  // With an even count the median is the mean of the two middle values: 1, 2, 3, 4 gives (2 + 3) /
  // 2 = 2.5.
  EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  EXPECT_EQ(Percentile(hundred, 0.9), 90);
  // The result is a value from the list, not one between two: for 3 and 7 the rank 0.9 * 2 = 1.8
  // goes up to the second value. The input need not be sorted.
  EXPECT_EQ(Percentile({7, 3}, 0.9), 7);
  EXPECT_EQ(Percentile({7, 3}, 0), 3);
  EXPECT_EQ(Percentile({}, 0.9), 0);
}

}  // namespace
}  // namespace zor::bench
