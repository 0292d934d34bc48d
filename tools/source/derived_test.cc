// Derived fields of a built book, checked against what the searches find.
#include "tools/source/derived.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "directory/book_layout.h"
#include "directory/query.h"
#include "directory/record_view.h"
#include "directory/testing/fixture.h"
#include "tools/source/book_build.h"

namespace zor::source {
namespace {

using Files = std::map<std::string, std::string>;

class DerivedTest : public fixture::DirectoryTest {
 protected:
  // Writes the source, builds it and opens the book read-only.
  void Build(const Files& files) {
    const std::string src = Path("src");
    std::filesystem::create_directory(src);
    for (const auto& [name, text] : files) std::ofstream(src + "/" + name + ".jsonl") << text;
    TBuildRequest request;
    request.Source = src;
    request.OutBase = Path("book");
    const TBuildReport report = BuildFromSource(request);
    ASSERT_TRUE(report.Errors.Empty()) << report.Errors.Messages().front();
    book_ = orb::OrbNew<TvntContext>(Path("book"), 0);
  }

  int32_t I32(TvntTable* table, int32_t nRec, int32_t offset) {
    EXPECT_TRUE(table->Read(nRec));
    return GetI32(table->Buffer(), offset);
  }
  int32_t Info(int32_t nRec) {
    EXPECT_TRUE(book_->dbCompany->Read(nRec));
    return GetU8(book_->dbCompany->Buffer(), book::company::kInfoByte);
  }
  int32_t Count(TQueryRec query) {
    TQueryResult result;
    RunQuery(*book_, result, query);
    return result.Count;
  }

  orb::OrbPtr<TvntContext> book_;
};

// A street tree: okrug 1 > district 2 > streets 3, 4; street 3 lists 5;
// a chain of districts 10 > 11 > ... > 21 ending in street 22.
std::string StreetTree() {
  std::string s =
      R"({"_nRec":1,"name":"O","streetType":2,"Childs":[2]}
{"_nRec":2,"name":"D","streetType":1,"Childs":[3,4]}
{"_nRec":3,"name":"S3","Childs":[5]}
{"_nRec":4,"name":"S4"}
{"_nRec":5,"name":"S5"}
)";
  for (int r = 10; r <= 21; ++r) {
    s += R"({"_nRec":)" + std::to_string(r) + R"(,"name":"C","streetType":1,"Childs":[)" +
         std::to_string(r + 1) + "]}\n";
  }
  s += R"({"_nRec":22,"name":"S22"})"
       "\n";
  return s;
}

TEST_F(DerivedTest, HowChildsCountsWhatTheSearchesFind) {
  std::string firms;
  int n = 0;
  auto firm = [&](const std::string& fields) {
    ++n;
    firms += R"({"_nRec":)" + std::to_string(n) + R"(,"ID":)" + std::to_string(100 + n) + "," +
             fields + "}\n";
  };
  firm(R"("streetRec":3,"RubricRec":1,"nameRec":1,"regionRec":1,"Dic":[1,2,1])");
  firm(R"("streetRec":3,"RubricRec":1,"nameRec":2,"UpnameRec":1,"regionRec":1,"Dic":[2])");
  firm(R"("streetRec":4,"RubricRec":2,"nameRec":2,"UpnameRec":2,"regionRec":2)");
  firm(R"("streetRec":5,"RubricRec":3,"nameRec":3)");
  firm(R"("streetRec":2,"RubricRec":2)");
  firm(R"("streetRec":22,"RubricRec":4)");
  firm(R"("streetRec":21,"RubricRec":4)");
  Build({
      {"dbStreet", StreetTree()},
      // 10 (root) > 11 (group) > rubrics 1, 2; 11 also lists group 12 > 3;
      // rubric 4 is a reference to rubrics 1 and 2.
      {"dbRubric", R"({"_nRec":1,"name":"R1"}
{"_nRec":2,"name":"R2"}
{"_nRec":3,"name":"R3"}
{"_nRec":4,"name":"R4","rubricType":1,"Childs":[1,2]}
{"_nRec":10,"name":"Root","rubricType":3,"Childs":[11]}
{"_nRec":11,"name":"G","rubricType":2,"Childs":[1,2,12]}
{"_nRec":12,"name":"G2","rubricType":2,"Childs":[3]}
)"},
      {"dbName", R"({"_nRec":1,"name":"N1"}
{"_nRec":2,"name":"N2"}
{"_nRec":3,"name":"N3"}
{"_nRec":4,"name":"N4"}
)"},
      {"dbRegion", R"({"_nRec":1,"name":"A"}
{"_nRec":2,"name":"B"}
)"},
      {"dbDicType", R"({"_nRec":1,"name":"K"}
{"_nRec":2,"name":"Sub","dicTypeRec":1}
)"},
      {"dbDic", R"({"_nRec":1,"name":"V1","dicTypeRec":2}
{"_nRec":2,"name":"V2","dicTypeRec":2}
{"_nRec":3,"name":"V3","dicTypeRec":2}
)"},
      {"dbCompany", firms},
  });

  using namespace book;
  for (int32_t s : {1, 2, 3, 4, 5, 10, 15, 21, 22}) {
    TQueryRec q;
    q.Street.IDs = std::to_string(s);
    EXPECT_EQ(I32(book_->dbStreet, s, street::kHowChilds), Count(q)) << "street " << s;
  }
  EXPECT_EQ(I32(book_->dbStreet, 3, street::kHowChilds), 3);  // 3 and its listed 5
  EXPECT_EQ(I32(book_->dbStreet, 1, street::kHowChilds), 5);  // the whole okrug
  // The chain is expanded ten levels deep: 10 reaches 21 but not 22.
  EXPECT_EQ(I32(book_->dbStreet, 10, street::kHowChilds), 1);
  EXPECT_EQ(I32(book_->dbStreet, 11, street::kHowChilds), 2);

  for (int32_t r : {1, 2, 3, 4}) {
    TQueryRec q;
    q.Rubric.IDs = std::to_string(r);
    EXPECT_EQ(I32(book_->dbRubric, r, rubric::kHowChilds), Count(q)) << "rubric " << r;
  }
  EXPECT_EQ(I32(book_->dbRubric, 4, rubric::kHowChilds), 6);  // its own two and 1, 2
  // Groups: whether their children are groups (listed as categories).
  EXPECT_EQ(I32(book_->dbRubric, 10, rubric::kHowChilds), 1);
  EXPECT_EQ(I32(book_->dbRubric, 11, rubric::kHowChilds), 1);
  EXPECT_EQ(I32(book_->dbRubric, 12, rubric::kHowChilds), 0);

  for (int32_t r : {1, 2, 3, 4}) {
    TQueryRec q;
    q.Name.IDs = std::to_string(r);
    EXPECT_EQ(I32(book_->dbName, r, name::kHowChilds), Count(q)) << "name " << r;
  }
  EXPECT_EQ(I32(book_->dbName, 2, name::kHowChilds), 2);  // own name and head's name once each
  for (int32_t r : {1, 2}) {
    TQueryRec q;
    q.RegionID = static_cast<uint8_t>(r);
    EXPECT_EQ(I32(book_->dbRegion, r, region::kHowChilds), Count(q)) << "region " << r;
  }
  // Values count their firm records (a value listed twice counts once).
  EXPECT_EQ(I32(book_->dbDic, 1, dic::kHowChilds), 1);
  EXPECT_EQ(I32(book_->dbDic, 2, dic::kHowChilds), 2);
  EXPECT_EQ(I32(book_->dbDic, 3, dic::kHowChilds), 0);
  // Kinds count their own values: the parent kind has none of its own, so
  // the search takes the values of its sub-kinds.
  EXPECT_EQ(I32(book_->dbDicType, 1, dictype::kHowChilds), 0);
  EXPECT_EQ(I32(book_->dbDicType, 2, dictype::kHowChilds), 3);
  TQueryRec kind;
  kind.DicTypeIDs = "1";
  EXPECT_EQ(Count(kind), 2);
}

TEST_F(DerivedTest, OrderByAddressAndInfoBits) {
  Build({
      {"dbStreet", R"({"_nRec":1,"name":"Ёлочная ул."}
{"_nRec":2,"name":"аллея^Б"}
{"_nRec":3,"name":"Вишнёвая ул."}
)"},
      {"dbAddress", R"({"_nRec":1,"streetRec":1,"house":"10"}
{"_nRec":2,"streetRec":1,"house":"9"}
{"_nRec":3,"streetRec":2,"house":"2","building":"1"}
{"_nRec":4,"streetRec":3,"house":"2"}
)"},
      {"dbName", R"({"_nRec":1,"name":"Б"}
{"_nRec":2,"name":"А"}
)"},
      {"dbRubric", R"({"_nRec":1,"name":"R1"}
{"_nRec":2,"name":"R2"}
)"},
      // Firm 10 has branches 11 (rubric 1) and 12 (rubric 2, in two records);
      // 13's head is not in the book.
      {"dbCompany",
       R"({"_nRec":1,"ID":10,"streetRec":1,"addressRec":1,"RubricRec":1,"PhFax":[{"numberType":1},{"numberType":2}]}
{"_nRec":2,"ID":10,"streetRec":1,"addressRec":2,"RubricRec":2,"nameRec":1}
{"_nRec":3,"ID":11,"parentID":10,"addressRec":2,"RubricRec":1,"nameRec":2}
{"_nRec":4,"ID":12,"parentID":10,"streetRec":2,"addressRec":3,"RubricRec":2}
{"_nRec":5,"ID":12,"parentID":10,"streetRec":2,"addressRec":3,"RubricRec":2}
{"_nRec":6,"ID":13,"parentID":999,"RubricRec":1,"infoByte":{"advert":true,"branches":true}}
{"_nRec":7,"ID":14,"streetRec":3,"addressRec":4,"infoByte":0,"PhFax":[{"numberType":2}]}
{"_nRec":8,"ID":15,"streetRec":3,"addressRec":4,"orderByAddr":-5}
)"},
  });
  using namespace book;
  // Streets by name (ё as е, case folded, the part before "^"), then house
  // numbers by value; the firm of record 3 takes its address's street;
  // records without a street last.
  std::map<int32_t, int32_t> rank;
  for (int32_t r = 1; r <= 8; ++r) rank[r] = I32(book_->dbCompany, r, company::kOrderByAddr);
  EXPECT_EQ(rank[4], 1);  // аллея, 2 (record order between equal keys)
  EXPECT_EQ(rank[5], 2);
  EXPECT_EQ(rank[7], 3);   // Вишнёвая 2 (record 8 would be 4 but gives its own)
  EXPECT_EQ(rank[3], 5);   // Ёлочная 9, name А
  EXPECT_EQ(rank[2], 6);   // Ёлочная 9, name Б
  EXPECT_EQ(rank[1], 7);   // Ёлочная 10
  EXPECT_EQ(rank[6], 8);   // no street
  EXPECT_EQ(rank[8], -5);  // given

  EXPECT_EQ(Info(1), 0x01 | 0x40 | 0x80);  // fax, second record, branch 11 in rubric 1
  EXPECT_EQ(Info(2), 0x40 | 0x80);         // branches 12 in rubric 2
  EXPECT_EQ(Info(3), 0);
  EXPECT_EQ(Info(4), 0x40);
  EXPECT_EQ(Info(6), 0x02 | 0x10 | 0x80);  // named bits kept, head outside the book
  EXPECT_EQ(Info(7), 0);                   // a number is taken as it is
  EXPECT_EQ(Info(8), 0);

  TQueryRec fax;
  fax.NeedFax = 1;
  EXPECT_EQ(Count(fax), 1);
  TQueryRec branches;
  branches.FirmID = -10;
  branches.RubricFilter = 2;
  EXPECT_EQ(Count(branches), 2);
}

}  // namespace
}  // namespace zor::source
