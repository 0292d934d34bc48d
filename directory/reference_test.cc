/*
 * Runs TphContext against real base files: it compares the opened schema with hand-written tables,
 * provokes refusals on opening, runs the searches and lookups, and damages bytes on disk. A test
 * first writes a base, through fixture::WriteReference or Open(6), and lets go of it before
 * opening the files again, mostly read-only with Open(0). Search results arrive as bit sets and
 * pass through Members, which makes them ordered sets of record numbers that can be compared.
 * Several tests share the records of FillFixtureReference, so a change there moves the expected
 * sets and texts in all of them.
 */
#include "directory/reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "directory/book_context.h"
#include "directory/record_builder.h"
#include "directory/testing/fixture.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"
#include "engine/tables/record_type.h"
#include "engine/tables/sorted_index.h"
#include "engine/tables/temp_bits.h"
#include "engine/tables/word_index.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

using Set = std::set<int32_t>;

// Copies the record numbers of a found set into a std::set. A null reference and a set without
// bits both give an empty result, so a test that must tell them apart asserts the reference
// itself.
Set Members(const TBitIDRef& ref) {
  Set out;
  if (!ref) return out;
  orb::TAbstractBitArray& bits = orb::BitsOf(*ref);
  // The extra element keeps the buffer non-empty when no bit is set. ListBits reports how many
  // numbers it wrote and only those are copied; taking the whole vector would add the spare 0 as a
  // record.
  std::vector<int32_t> list(static_cast<size_t>(bits.Count()) + 1);
  const int32_t n = bits.ListBits(list.data(), static_cast<int32_t>(list.size()));
  out.insert(list.begin(), list.begin() + n);
  return out;
}

// The _cp literal has already produced the bytes; this only copies the view into a std::string,
// which the tests can join with + and keep in their case tables.
std::string Cp(std::string_view cp1251) {
  return std::string(cp1251);
}

class ReferenceTest : public fixture::DirectoryTest {
 protected:
  // The path has no extension: the context's three files are this path with .db1, .db2 and .db3
  // appended.
  std::string Base() const { return Path("info"); }
  orb::OrbPtr<TphContext> Open(int32_t mode = 0) { return orb::OrbNew<TphContext>(Base(), mode); }
  // The fixture base, reopened read-only.
  orb::OrbPtr<TphContext> OpenFixture() {
    // The records have to be on disk first, since mode 0 opens existing files read-only.
    fixture::WriteReference(Base(), &fixture::FillFixtureReference);
    return Open(0);
  }
};

// ---------------------------------------------------------------------------
// Schema

struct TTableCase {
  const char* Name;
  // A pointer to member rather than a table pointer, so one constant row can be applied to each
  // context a test opens.
  TvntTable* TphContext::*Member;
  int32_t Number;
  int32_t RecordSize;
  // When false, IdIndex must be null; an unexpected index fails as well as a missing one.
  bool HasId;
};

// Numbers and sizes are written out instead of taken from the ref constants, so changing a
// constant does not move the expectation with it. A size is the sum of the packed fields: dbTown
// has 1 + 2 + 256 + 256 + 71 + 1 = 587 bytes.
const TTableCase kTables[] = {
    {"dbCompany", &TphContext::dbCompany, 10, 118, true},
    {"dbState", &TphContext::dbState, 11, 104, true},
    {"dbTarifZone", &TphContext::dbTarifZone, 19, 31, false},
    {"dbTown", &TphContext::dbTown, 12, 587, false},
    {"dbPostCode", &TphContext::dbPostCode, 13, 78, true},
    {"dbPostTown", &TphContext::dbPostTown, 14, 268, true},
    {"dbPostType", &TphContext::dbPostType, 15, 62, true},
    {"dbPost2Street", &TphContext::dbPost2Street, 16, 135, false},
    {"dbPostStreet", &TphContext::dbPostStreet, 17, 258, true},
    {"dbFoto", &TphContext::dbFoto, 18, 135, true},
};

// One expected index. Its number is unique only together with its class: relPostCodeTown and
// cachePostCodeTown both have number 2 on dbPostCode.
struct TIndexCase {
  const char* Name;
  // The index members have different pointer types, which one pointer-to-member field could not
  // hold, so a function returns each of them as the common base.
  std::function<orb::TAbstractBaseIndex*(TphContext&)> Index;
  TvntTable* TphContext::*Owner;
  int32_t Number;
  int32_t ClassId;                 // -1: the engine's integer cache
  TvntTable* TphContext::*Master;  // relations only
  // The default -1 means the row is not a word index, and ExpectSchema then skips the cast to
  // TvntStringIndex.
  int32_t WordTable = -1;          // word indexes: 1 on, 0 off
};

// Fills the first two fields of a row: ZOR_INDEX(strTownName) becomes the text "strTownName" and a
// function returning b.strTownName. The name in the trace therefore cannot drift from the member
// that is checked.
#define ZOR_INDEX(member) \
#member, [](TphContext & b) -> orb::TAbstractBaseIndex* { return b.member; }

// The first three are class ids. kCache is only a marker, for which ExpectSchema compares the
// class object instead of an id.
constexpr int32_t kRel = 121, kStr = 122, kInt = 123, kCache = -1;
using C = TphContext;

// Built on the first call and kept. For an index on a stored field the number is the field's place
// in the record, counted from 1: in dbTown the fields run CountryRec, StateRec, Name, PhCode, so
// strTownPhCode has 4. The numbers 129 and 130 belong to the computed keys inPostCodeNo and
// inPostCodeOld.
const std::vector<TIndexCase>& IndexCases() {
  static const std::vector<TIndexCase> cases = {
      {ZOR_INDEX(relStateCountry), &C::dbState, 2, kRel, &C::dbCompany},
      {ZOR_INDEX(relTownCountry), &C::dbTown, 1, kRel, &C::dbCompany},
      {ZOR_INDEX(relTownState), &C::dbTown, 2, kRel, &C::dbCompany},
      {ZOR_INDEX(relPostCodeTown), &C::dbPostCode, 2, kRel, &C::dbPostTown},
      {ZOR_INDEX(relPostTownState), &C::dbPostTown, 2, kRel, &C::dbState},
      {ZOR_INDEX(relPost2StreetStreet), &C::dbPost2Street, 2, kRel, &C::dbPostStreet},
      {ZOR_INDEX(strCountryName), &C::dbCompany, 2, kStr, nullptr, 1},
      {ZOR_INDEX(strCountryPhCode), &C::dbCompany, 3, kStr, nullptr, 1},
      {ZOR_INDEX(strStateName), &C::dbState, 3, kStr, nullptr, 1},
      {ZOR_INDEX(strTownName), &C::dbTown, 3, kStr, nullptr, 1},
      {ZOR_INDEX(strTownPhCode), &C::dbTown, 4, kStr, nullptr, 1},
      {ZOR_INDEX(strPostTownName), &C::dbPostTown, 3, kStr, nullptr, 1},
      {ZOR_INDEX(strPostStreetName), &C::dbPostStreet, 2, kStr, nullptr, 1},
      {ZOR_INDEX(strPostCodeNo), &C::dbPostCode, 129, kStr, nullptr, 0},
      {ZOR_INDEX(strPostCodeOld), &C::dbPostCode, 130, kStr, nullptr, 0},
      {ZOR_INDEX(intPostCodeParent), &C::dbPostCode, 5, kInt, nullptr},
      {ZOR_INDEX(strPost2StreetCode), &C::dbPost2Street, 129, kStr, nullptr, 0},
      {ZOR_INDEX(cachePostCodeTown), &C::dbPostCode, 2, kCache, nullptr},
      {ZOR_INDEX(cachePost2StreetStreet), &C::dbPost2Street, 2, kCache, nullptr},
      {ZOR_INDEX(strFotoName), &C::dbFoto, 2, kStr, nullptr, 1},
      {ZOR_INDEX(intFotoMap), &C::dbFoto, 3, kInt, nullptr},
      {ZOR_INDEX(cacheFotoCoords), &C::dbFoto, 4, kCache, nullptr},
  };
  return cases;
}

#undef ZOR_INDEX

// Checks an open context against kTables and IndexCases, then its version, container 7 and
// signature. It must return void because it uses ASSERT macros. A failed ASSERT leaves only this
// function, and the calling test runs on.
void ExpectSchema(TphContext& ref) {
  for (const TTableCase& t : kTables) {
    SCOPED_TRACE(t.Name);
    TvntTable* table = ref.*t.Member;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Name(), t.Name);
    EXPECT_EQ(table->TableNumber(), t.Number);
    EXPECT_EQ(table->orbClassID(), 120);
    EXPECT_EQ(table->Container()->ContainerId(), 1);
    EXPECT_EQ(table->RecordSize(), t.RecordSize);
    // Looking the table up by number must give the very object the named member points to, not
    // merely an equal one.
    EXPECT_EQ(ref.Member(static_cast<uint8_t>(t.Number)), table);
    if (t.HasId) {
      ASSERT_NE(table->IdIndex, nullptr);
      EXPECT_EQ(table->IdIndex->Id(), 1);
      EXPECT_EQ(table->IdIndex->orbClassID(), 125);
      EXPECT_EQ(table->IdIndex->Owner(), table);
      EXPECT_EQ(table->IdIndex->Container()->ContainerId(), kIndexContainer);
    } else {
      EXPECT_EQ(table->IdIndex, nullptr);
    }
  }
  // Catches a row dropped from or added to the list, which the loop below could not notice by
  // itself.
  ASSERT_EQ(IndexCases().size(), 22u);
  for (const TIndexCase& c : IndexCases()) {
    SCOPED_TRACE(c.Name);
    orb::TAbstractBaseIndex* index = c.Index(ref);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Id(), c.Number);
    // Compares addresses: the index must be exactly a TIntCasheV01, as a derived class would have
    // a class object of its own.
    if (c.ClassId == kCache)
      EXPECT_EQ(&index->GetClass(), &orb::TIntCasheV01::Class());
    else
      EXPECT_EQ(index->orbClassID(), c.ClassId);
    EXPECT_EQ(index->Owner(), ref.*c.Owner);
    EXPECT_EQ(index->Container()->ContainerId(), kIndexContainer);
    if (c.WordTable >= 0) {
      auto* words = dynamic_cast<TvntStringIndex*>(index);
      ASSERT_NE(words, nullptr);
      EXPECT_EQ(words->WordTable(), c.WordTable == 1);
    }
    if (c.Master != nullptr) {
      auto* relation = dynamic_cast<TvntRelationIndex*>(index);
      ASSERT_NE(relation, nullptr);
      EXPECT_EQ(relation->MasterTable, ref.*c.Master);
      EXPECT_EQ(relation->OwnerTable, ref.*c.Owner);
    }
  }
  // The literal 8 has to be changed by hand together with kReferenceVersion.
  EXPECT_EQ(ref.MainContainer()->GetParam(kVersionParam), 8);
  EXPECT_NE(ref.Containers().Get(7), nullptr);
  EXPECT_EQ(ref.GetContSignature(), u8"База дополнений для ЗОР"_cp);
}

// Checks the same schema twice, once as created and once as found on disk. The inner block ends
// before the files are opened again, so the first context is released by then.
TEST_F(ReferenceTest, NewBaseAndItsReopeningHoldEveryMember) {
  {
    orb::OrbPtr<TphContext> ref = Open(6);
    ExpectSchema(*ref);
    EXPECT_FALSE(ref->ReadOnly());
    // One stored record lets the second half show that data, and not just the schema, outlives the
    // closing.
    TRecordBuilder(*ref->dbCompany).Set("Id", 1).Text("Name", "Home").Store(1);
    ref->CloseContext();
  }
  for (const std::string ext : {".db1", ".db2", ".db3"})
    EXPECT_TRUE(std::filesystem::exists(Base() + ext)) << ext;
  for (int32_t mode : {0, -1}) {
    SCOPED_TRACE(mode);
    orb::OrbPtr<TphContext> ref = Open(mode);
    EXPECT_TRUE(ref->ReadOnly());
    ExpectSchema(*ref);
    ASSERT_TRUE(ref->dbCompany->Read(1));
    // 101 is the declared length of Name, the distance from kName = 1 to kPhCode = 102.
    EXPECT_EQ(GetStr(ref->dbCompany->Buffer(), ref::country::kName, 101), "Home");
  }
}

// The offsets of reference.h are the ones the declarations compile to.
TEST_F(ReferenceTest, LayoutConstantsMatchTheDeclarations) {
  struct TFieldCase {
    TvntTable* TphContext::*Table;
    const char* Field;
    int32_t Offset;
  };
  using namespace ref;
  // The list is kept by hand: a field added to a declaration is covered only after it gets a row
  // here. kSize is not looked at, since ExpectSchema compares the record sizes.
  const TFieldCase fields[] = {
      {&C::dbCompany, "Id", country::kId},
      {&C::dbCompany, "Name", country::kName},
      {&C::dbCompany, "PhCode", country::kPhCode},
      {&C::dbState, "Id", state::kId},
      {&C::dbState, "CountryRec", state::kCountryRec},
      {&C::dbState, "Name", state::kName},
      {&C::dbTarifZone, "Name", tarifzone::kName},
      {&C::dbTown, "CountryRec", town::kCountryRec},
      {&C::dbTown, "StateRec", town::kStateRec},
      {&C::dbTown, "Name", town::kName},
      {&C::dbTown, "PhCode", town::kPhCode},
      {&C::dbTown, "InfoPhone", town::kInfoPhone},
      {&C::dbTown, "TarifZone", town::kTarifZone},
      {&C::dbPostCode, "Id", postcode::kId},
      {&C::dbPostCode, "PostTownRec", postcode::kPostTownRec},
      {&C::dbPostCode, "PostTypeRec", postcode::kPostTypeRec},
      {&C::dbPostCode, "PostCodeNo", postcode::kPostCodeNo},
      {&C::dbPostCode, "PostCodeParent", postcode::kPostCodeParent},
      {&C::dbPostCode, "PostCodeOld", postcode::kPostCodeOld},
      {&C::dbPostCode, "Name", postcode::kName},
      {&C::dbPostTown, "Id", posttown::kId},
      {&C::dbPostTown, "StateRec", posttown::kStateRec},
      {&C::dbPostTown, "Name", posttown::kName},
      {&C::dbPostTown, "PostCodeMin", posttown::kPostCodeMin},
      {&C::dbPostTown, "PostCodeMax", posttown::kPostCodeMax},
      {&C::dbPostType, "Id", posttype::kId},
      {&C::dbPostType, "Name", posttype::kName},
      {&C::dbPost2Street, "PostCodeNo", post2street::kPostCodeNo},
      {&C::dbPost2Street, "PostStreetRec", post2street::kPostStreetRec},
      {&C::dbPost2Street, "Houses", post2street::kHouses},
      {&C::dbPostStreet, "Id", poststreet::kId},
      {&C::dbPostStreet, "Name", poststreet::kName},
      {&C::dbFoto, "Id", foto::kId},
      {&C::dbFoto, "Name", foto::kName},
      {&C::dbFoto, "MapID", foto::kMapID},
      {&C::dbFoto, "Coords", foto::kCoords},
  };
  orb::OrbPtr<TphContext> ref = Open(6);
  for (const TFieldCase& f : fields) {
    SCOPED_TRACE(f.Field);
    const orb::TFieldDecl* decl = ((*ref).*f.Table)->RecordType()->FindField(f.Field);
    ASSERT_NE(decl, nullptr);
    // EXPECT_EQ takes its arguments by reference, which cannot be bound to a member of a packed
    // structure, so the values are copied into locals first.
    const int32_t offset = decl->Offset;  // the declaration is packed
    const int32_t count = decl->ArrayCount;
    EXPECT_EQ(offset, f.Offset);
    EXPECT_EQ(count, 1);
  }
}

// ---------------------------------------------------------------------------
// Opening failures

void SetMainParam(const std::string& path, int32_t param, int32_t value) {
  // Opens container 1 of an existing base directly, without a TphContext, so the version can be
  // changed without the context's own checks. The list gets the same signature that TphContext
  // reports.
  orb::TContainerList list(std::string(u8"База дополнений для ЗОР"_cp));
  auto* main = new orb::TPacketContainerV01(
      1, std::make_unique<orb::TMapFilePageDevice>(orb::kPageSize, 2, path), &list);
  main->SetParam(param, value);
  // Writes the changed parameter out before the caller opens the file again.
  main->Flush();
}

// Stores version 7 in an otherwise valid base. Modes 0 and 2 must both refuse it, while mode 6
// starts from empty and so does not stumble over the old number.
TEST_F(ReferenceTest, AnotherSchemaVersionIsRefused) {
  fixture::WriteReference(Base(), [](TphContext&) {});
  SetMainParam(Base() + ".db1", kVersionParam, 7);
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    EXPECT_ORB_ERROR(Open(mode), "Invalid DB version: 7, but not 8");
  }
  // A base started empty stores the version afresh.
  Open(6)->CloseContext();
  EXPECT_EQ(Open(0)->MainContainer()->GetParam(kVersionParam), 8);
}

// Writes a book under the same base path. Its .db1 exists and is a proper container file, so the
// refusal comes from the signature alone.
TEST_F(ReferenceTest, BookFilesAreNotAReferenceBase) {
  fixture::WriteBook(Base(), [](TvntContext&) {});
  EXPECT_ORB_ERROR(Open(0), "Cannot open file \"" + Base() + ".db1\" - Invalid DB file signature");
}

// A context that writes the reference signature and version but only the
// country table, with or without its Id index.
class TCountriesOnly : public orb::TOneFileContextV01 {
  ORB_CLASS_DECL(TCountriesOnly);

 public:
  TCountriesOnly(const std::string& base, bool withIdIndex)
      : orb::TOneFileContextV01(1, base + ".db1", 6), FBase(base), FWithIdIndex(withIdIndex) {
    // DefineSchema casts the registered table to TvntTable, so the table class is chosen here, in
    // the constructor.
    FTableClass = &TvntTable::Class();
  }
  // The signature equals the one of TphContext; with another one, opening would end at the
  // signature error and not reach the schema.
  std::string GetContSignature() override { return std::string(u8"База дополнений для ЗОР"_cp); }
  void DefineSchema() override {
    // Repeats the layout of the country table: 1 + 101 + 16 bytes make the 118 of country::kSize.
    // The ftEnd entry closes the list.
    static const orb::TFieldDecl decl[] = {
        orb::FieldDecl(orb::ftByte, "Id", 1, 1, 1),
        orb::FieldDecl(orb::ftShortStr, "Name", 2, 1, 101),
        orb::FieldDecl(orb::ftShortStr, "PhCode", 3, 1, 16),
        orb::FieldDecl(orb::ftEnd, ""),
    };
    auto* table = static_cast<TvntTable*>(
        RegisterTable("dbCompany", ref::tnCountry, decl, ref::country::kSize, 1));
    if (FWithIdIndex) table->CreateUsualIndex("Id");
  }

 protected:
  // Stores the current version, so that the version gives Open(0) no reason to refuse, and creates
  // the two further files beside .db1. What is left to complain about is the incomplete schema.
  void OpenFurther() override {
    MainContainer()->SetParam(kVersionParam, kReferenceVersion);
    OpenContainer(kIndexContainer, FBase + ".db2", FMode);
    OpenContainer(7, FBase + ".db3", FMode);
  }

 private:
  std::string FBase;
  bool FWithIdIndex;
};
ORB_CLASS_DEFINE_ABSTRACT(TCountriesOnly, orb::TOneFileContextV01, 20)

TEST_F(ReferenceTest, ReadOnlyBaseLackingATableOrIndexRaises) {
  // Both bases lack dbState, yet the first case names the index of dbCompany: a table's Id index
  // is looked for before the next table.
  struct TCase {
    bool WithIdIndex;
    const char* Message;
  };
  const TCase cases[] = {
      {false, "Index 1 (TvntUsualIndex) not found in table dbCompany"},
      {true, "Table dbState not found in the database"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // Each case starts without files, so nothing of the previous base remains.
    for (const char* ext : {".db1", ".db2", ".db3"}) std::filesystem::remove(Base() + ext);
    orb::OrbNew<TCountriesOnly>(Base(), c.WithIdIndex)->CloseContext();
    EXPECT_ORB_ERROR(Open(0), c.Message);
  }
}

// ---------------------------------------------------------------------------
// Number texts and the indexes keyed by them

TEST(NumberTextTest, Forms) {
  struct TCase {
    int64_t Value;
    const char* Text;
  };
  // Only a magnitude of exactly seven digits gets the dash, after the third digit: 1000000 and
  // 9999999 are the ends of that range, and 123456 and 12345678 lie just outside it. INT64_MIN is
  // listed because its magnitude does not fit in int64_t, so a plain negation would overflow.
  const TCase cases[] = {
      {0, ""},
      {7, "7"},
      {123456, "123456"},
      {1234567, "123-4567"},
      {1000000, "100-0000"},
      {9999999, "999-9999"},
      {12345678, "12345678"},
      // Negative: a minus sign before the digits of the magnitude, which
      // alone decide the dash.
      {-5, "-5"},
      {-1234567, "-123-4567"},
      {-123456, "-123456"},
      {INT64_MIN, "-9223372036854775808"},
      {INT32_MAX, "2147483647"},
  };
  for (const TCase& c : cases) EXPECT_EQ(NumberText(c.Value), c.Text) << c.Value;
}

TEST_F(ReferenceTest, FixtureIndexesAnswer) {
  orb::OrbPtr<TphContext> ref = OpenFixture();
  TphContext& r = *ref;
  struct TWordCase {
    TvntStringIndex* Index;
    std::string Word;
    int32_t Mode;
    Set Expected;
  };
  using orb::smExact;
  using orb::smPrefix;
  // The Russian words are in lower case although the country record reads with a capital letter in
  // PostTownTexts, so the match must not depend on case.
  const TWordCase words[] = {
      // 1234567 is the two words 123 and 4567, never the whole number. The
      // index has no word table: its document is the record, so 4567, the
      // second word, is not at position 1 and only the ends-with and contains
      // modes reach it.
      {r.strPostCodeNo, "123", smExact, {3}},
      {r.strPostCodeNo, "4567", orb::smEndsWith, {3}},
      {r.strPostCodeNo, "4567", orb::smContains, {3}},
      {r.strPostCodeNo, "4567", smExact, {}},
      {r.strPostCodeNo, "1234567", smPrefix, {}},
      {r.strPostCodeNo, "141400", smExact, {1}},
      {r.strPostCodeNo, "1414", smPrefix, {1, 2}},
      // The record whose number is 0 has no word: no digit starts it.
      {r.strPostCodeNo, "0", smPrefix, {}},
      {r.strPostCodeOld, "7400", smExact, {3}},
      {r.strPostCodeOld, "12345678", smExact, {5}},
      {r.strPost2StreetCode, "123", smExact, {2}},
      {r.strPost2StreetCode, "4567", orb::smEndsWith, {2}},
      {r.strPost2StreetCode, "101000", smExact, {3}},
      {r.strCountryName, Cp(u8"россия"_cp), smExact, {1}},
      {r.strCountryPhCode, "380", smExact, {2}},
      {r.strTownPhCode, "4822", smExact, {3}},
      {r.strPostStreetName, Cp(u8"тверская"_cp), smExact, {2}},
      {r.strFotoName, Cp(u8"места"_cp), smExact, {4}},
  };
  for (const TWordCase& c : words) {
    SCOPED_TRACE(c.Word);
    TBitIDRef found = c.Index->SearchWord(c.Word, c.Mode, nullptr, nullptr);
    EXPECT_EQ(Members(found), c.Expected);
    // The tag carries the number of the table whose records the bits stand for.
    EXPECT_EQ(found->GetTag(), c.Index->OwnerTable->TableNumber());
  }
  // Every record with a digit anywhere in its key: record 4 (number 0) has none.
  {
    // Joins the contains searches for the ten digits. A key with at least one digit is found by
    // one of them, so a record left out of the union has no digit in its key.
    Set keyed;
    for (char digit = '0'; digit <= '9'; ++digit) {
      const Set found = Members(
          r.strPostCodeNo->SearchWord(std::string(1, digit), orb::smContains, nullptr, nullptr));
      keyed.insert(found.begin(), found.end());
    }
    EXPECT_EQ(keyed, (Set{1, 2, 3, 5, 6}));
  }

  EXPECT_EQ(Members(r.intPostCodeParent->RecordsWithValue(141400)), (Set{2}));
  EXPECT_EQ(Members(r.intFotoMap->RecordsWithValue(2)), (Set{5}));
  // Record 4 has no number word, but the relation to its post town still finds it.
  EXPECT_EQ(Members(r.relPostCodeTown->RecordsReferring(3)), (Set{4, 5}));
  EXPECT_EQ(Members(r.relPostTownState->RecordsReferring(1)), (Set{1}));
  EXPECT_EQ(Members(r.relStateCountry->RecordsReferring(1)), (Set{1, 3}));
  EXPECT_EQ(Members(r.relTownCountry->RecordsReferring(2)), (Set{2}));
  EXPECT_EQ(Members(r.relTownState->RecordsReferring(3)), (Set{3}));
  EXPECT_EQ(Members(r.relPost2StreetStreet->RecordsReferring(2)), (Set{2, 3}));
  EXPECT_EQ(r.cachePostCodeTown->CachedValue(3), 2);
  EXPECT_EQ(r.cachePost2StreetStreet->CachedValue(1), 1);
  // The cache returns a signed value, so it is cast before being compared with the packed point.
  // Photo 2 lies at (103, 104), which FotosInRadius relies on too.
  EXPECT_EQ(static_cast<uint32_t>(r.cacheFotoCoords->CachedValue(2)), PackPoint(103, 104));
  int32_t rec = 0;
  ASSERT_TRUE(r.dbPostCode->FindByID(6, rec));
  EXPECT_EQ(rec, 6);
}

// ---------------------------------------------------------------------------
// Home country and post-town texts

TEST_F(ReferenceTest, HomeCountryIsTheRecordOfId1) {
  // Id 1 is stored as record 2 on purpose of the check: a lookup that confused Id with record
  // number would give 1.
  fixture::WriteReference(Base(), [](TphContext& ref) {
    TRecordBuilder country(*ref.dbCompany);
    country.Set("Id", 5).Text("Name", "Other").Store(1);
    country.Set("Id", 1).Text("Name", "Home").Store(2);
  });
  orb::OrbPtr<TphContext> ref = Open(0);
  // Opening does not look for the home country; HomeCountry stays 0 until FindHomeCountry is
  // called.
  EXPECT_EQ(ref->HomeCountry, 0);
  EXPECT_TRUE(ref->FindHomeCountry());
  EXPECT_EQ(ref->HomeCountry, 2);
  // Releases the context before the next WriteReference replaces the files under the same path.
  ref.reset();

  fixture::WriteReference(Base(), [](TphContext& ref) {
    TRecordBuilder(*ref.dbCompany).Set("Id", 5).Text("Name", "Other").Store(1);
  });
  ref = Open(0);
  // A leftover value shows that a failed search resets HomeCountry to 0 and does not keep the
  // previous record.
  ref->HomeCountry = 7;
  EXPECT_FALSE(ref->FindHomeCountry());
  EXPECT_EQ(ref->HomeCountry, 0);
}

TEST_F(ReferenceTest, PostTownTexts) {
  orb::OrbPtr<TphContext> ref = OpenFixture();
  struct TCase {
    int32_t Rec;
    bool Home;  // FindHomeCountry called first
    std::string Country, State, Full, Town;
  };
  const std::string moscowObl = Cp(u8"Московская обл."_cp);
  const std::string kievObl = Cp(u8"Киевская обл."_cp);
  const std::string khimki = Cp(u8"Химки"_cp);
  const std::string brovary = Cp(u8"Бровары"_cp);
  const std::string ukraine = Cp(u8"Украина"_cp);
  // The order of the rows matters, because -1 reuses what the row before it read: after record 2
  // it repeats the Ukrainian town, after the failed 99 it gives empty texts. The full text is
  // "[country] state, town"; the bracket drops out for the home country, and the state with its
  // comma for a town without one, as in row 3.
  const TCase cases[] = {
      {1, true, "", moscowObl, moscowObl + ", " + khimki, khimki},
      {2, true, ukraine, kievObl, "[" + ukraine + "] " + kievObl + ", " + brovary, brovary},
      // The last record read is used again.
      {-1, true, ukraine, kievObl, "[" + ukraine + "] " + kievObl + ", " + brovary, brovary},
      {3, true, "", "", Cp(u8"Москва"_cp), Cp(u8"Москва"_cp)},
      {4, true, "", Cp(u8"Тверская обл."_cp), Cp(u8"Тверская обл., Тверь"_cp), Cp(u8"Тверь"_cp)},
      // Failed reads leave everything empty, also when reused.
      {99, true, "", "", "", ""},
      {-1, true, "", "", "", ""},
      {0, true, "", "", "", ""},
      // Until the home country is known, every country is foreign.
      {1, false, Cp(u8"Россия"_cp), moscowObl,
       "[" + Cp(u8"Россия"_cp) + "] " + moscowObl + ", " + khimki, khimki},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rec);
    // The field is set again for each row, since all rows share one context. With 0 no country
    // record equals the home country, so even record 1 gets its bracket.
    if (c.Home)
      ASSERT_TRUE(ref->FindHomeCountry());
    else
      ref->HomeCountry = 0;
    // The outputs start as "x", so a text that PostTownText left untouched would show up as a
    // mismatch.
    std::string country = "x", state = "x", full = "x", town = "x";
    ref->PostTownText(c.Rec, country, state, full, town);
    EXPECT_EQ(country, c.Country);
    EXPECT_EQ(state, c.State);
    EXPECT_EQ(full, c.Full);
    EXPECT_EQ(town, c.Town);
  }
}

TEST_F(ReferenceTest, PostTownWithAnUnreadableStateShowsTheTownOnly) {
  fixture::WriteReference(Base(), [](TphContext& ref) {
    // The references lead nowhere: country 9 does not exist here, nor does state 5, which town 1
    // below refers to.
    TRecordBuilder(*ref.dbState).Set("Id", 1).Set("CountryRec", 9).Text("Name", "S").Store(1);
    TRecordBuilder town(*ref.dbPostTown);
    town.Set("Id", 1).Set("StateRec", 5).Text("Name", "T").Store(1);
    town.Set("Id", 2).Set("StateRec", 1).Text("Name", "U").Store(2);
  });
  orb::OrbPtr<TphContext> ref = Open(0);
  std::string country, state, full, town;
  ref->PostTownText(1, country, state, full, town);
  EXPECT_EQ(std::vector<std::string>({country, state, full, town}),
            std::vector<std::string>({"", "", "T", "T"}));
  // A state whose country cannot be read gets no country part.
  ref->PostTownText(2, country, state, full, town);
  EXPECT_EQ(std::vector<std::string>({country, state, full, town}),
            std::vector<std::string>({"", "S", "S, U", "U"}));
}

// ---------------------------------------------------------------------------
// Post-code search

TEST_F(ReferenceTest, FindPostCodes) {
  orb::OrbPtr<TphContext> ref = OpenFixture();
  struct TCase {
    std::string Code, State, Town;
    Set Expected;
  };
  // Empty texts do not filter, and the filters that are given must all hold. A comma separates
  // alternatives and a space joins required words; a plain word matches as a prefix and a leading
  // * lifts the tie to position 1. So "141400, 170000" allows records 1 and 6, and the town Тверь
  // leaves 6. Records 4 and 5 are missing under "обл" because their town has no state.
  const TCase cases[] = {
      {"", "", "", {1, 2, 3, 4, 5, 6}},
      {"", "", Cp(u8"Химки"_cp), {1, 2}},
      {"", "", Cp(u8"Москва"_cp), {4, 5}},
      {"", "", Cp(u8"Химки, Тверь"_cp), {1, 2, 6}},
      {"", Cp(u8"Московская"_cp), "", {1, 2}},
      {"", Cp(u8"Тверская"_cp), "", {6}},
      {"", Cp(u8"обл"_cp), "", {1, 2, 3, 6}},
      // A state that matches nothing, or whose towns are not the chosen ones.
      {"", Cp(u8"Нигдейская"_cp), "", {}},
      {"", Cp(u8"Нигдейская"_cp), Cp(u8"Химки"_cp), {}},
      {"", Cp(u8"Киевская"_cp), Cp(u8"Химки"_cp), {}},
      {"", Cp(u8"Киевская"_cp), Cp(u8"Бровары"_cp), {3}},
      {"", "", Cp(u8"Нигде"_cp), {}},
      {"141400", "", "", {1}},
      {"1414", "", "", {1, 2}},
      {"123", "", "", {3}},
      {"*4567", "", "", {3}},
      {"4567", "", "", {}},  // a plain word is looked for at position 1
      // The dash makes two required words, and the second is not at position 1.
      {"123-4567", "", "", {}},
      {"1234567", "", "", {}},
      {"*4567 123", "", "", {3}},
      {"1414", "", Cp(u8"Бровары"_cp), {}},
      {"141400, 170000", "", Cp(u8"Тверь"_cp), {6}},
      {"999", "", Cp(u8"Химки"_cp), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code + "|" + c.State + "|" + c.Town);
    TBitIDRef found = ref->FindPostCodes(c.Code, c.State, c.Town);
    // Members would turn a null reference into an empty set, so a search without matches must be
    // shown to return a real set.
    ASSERT_TRUE(found);
    EXPECT_EQ(Members(found), c.Expected);
    EXPECT_EQ(found->GetTag(), ref::tnPostCode);
  }
}

TEST_F(ReferenceTest, FindPostCodesTakesAnyText) {
  orb::OrbPtr<TphContext> ref = OpenFixture();
  // Texts made of operators, separators, odd bytes or great length. The explicit length 3 keeps
  // the leading zero byte, at which a plain C string would end.
  const std::string texts[] = {
      "*",
      "!",
      "**",
      ",,,",
      std::string("\0\xff\x98", 3),
      std::string(4000, 'a'),
      std::string(300, '*'),
      "-!",
      "- - -",
      std::string(1000, ','),
  };
  for (const std::string& t : texts) {
    // Puts the text into one of the three arguments at a time and leaves the other two empty, so
    // that it alone does the filtering.
    for (int32_t which = 0; which < 3; ++which) {
      SCOPED_TRACE(which);
      TBitIDRef found;
      EXPECT_NO_THROW(found = ref->FindPostCodes(which == 0 ? t : "", which == 1 ? t : "",
                                                 which == 2 ? t : ""));
      ASSERT_TRUE(found);
      EXPECT_EQ(found->GetTag(), ref::tnPostCode);
      // The fixture has six post codes, so a larger count would mean bits for records that do not
      // exist.
      EXPECT_LE(orb::BitsOf(*found).Count(), 6);
    }
  }
}

// ---------------------------------------------------------------------------
// Photographs around a point

TEST_F(ReferenceTest, FotosInRadius) {
  orb::OrbPtr<TphContext> ref = OpenFixture();
  struct TCase {
    int32_t X, Y, R;
    Set Expected;
  };
  // Squares are compared: from (100, 100) photo 2 is 3 and 4 away, 9 + 16 = 25, so radius 5
  // includes it, radius 4 with 16 does not, and -5 squares to 25 as well. 46340 is the largest
  // radius whose square, 2147395600, fits in int32_t; 46341 gives 2147488281. With the extreme
  // centres the distances themselves leave that range, and nothing is found.
  const TCase cases[] = {
      {100, 100, 0, {1, 5}},
      {100, 100, 4, {1, 5}},
      {100, 100, 5, {1, 2, 5}},  // photo 2 lies on the circle
      {100, 100, 6, {1, 2, 3, 5}},
      {103, 104, 0, {2}},
      {0, 0, 0, {}},  // photo 4 has no point, which is not (0, 0)
      {0, 0, 10, {}},
      {0, 0, 46340, {1, 2, 3, 5}},
      {100, 100, -5, {1, 2, 5}},  // the square of the radius
      {100, 100, 46341, {}},      // its square overflows: every test does
      {INT32_MIN, 100, 46340, {}},
      {INT32_MAX, INT32_MAX, 46340, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << " r " << c.R);
    TBitIDRef found = ref->FotosInRadius(c.X, c.Y, c.R);
    ASSERT_TRUE(found);
    EXPECT_EQ(Members(found), c.Expected);
    EXPECT_EQ(found->GetTag(), ref::tnFoto);
  }
}

// With no records the lookups must still answer: sets come back without members, the full text is
// empty and no home country is found.
TEST_F(ReferenceTest, EmptyBaseAnswersWithEmptySets) {
  fixture::WriteReference(Base(), [](TphContext&) {});
  orb::OrbPtr<TphContext> ref = Open(0);
  EXPECT_EQ(Members(ref->FindPostCodes("", "", "")), Set{});
  EXPECT_EQ(Members(ref->FindPostCodes("1", "a", "b")), Set{});
  EXPECT_EQ(Members(ref->FotosInRadius(0, 0, 100)), Set{});
  std::string country, state, full, town;
  ref->PostTownText(1, country, state, full, town);
  EXPECT_EQ(full, "");
  EXPECT_FALSE(ref->FindHomeCountry());
}

// ---------------------------------------------------------------------------
// Damaged files

// Every operation on a base with a damaged byte answers or raises the engine
// error (the sanitizers catch reads out of bounds).
TEST_F(ReferenceTest, DamagedBytesAnswerOrRaiseTheEngineError) {
  // Damages one byte at a time in .db1 and then .db2, and runs the main operations on each
  // variant. Either outcome is accepted, an answer or an EOrbError; the answers themselves are not
  // compared.
  fixture::WriteReference(Base(), &fixture::FillFixtureReference);
  int32_t raised = 0, answered = 0;
  for (const std::string ext : {".db1", ".db2"}) {
    const std::string file = Base() + ext;
    const orb::test_util::Bytes original = orb::test_util::ReadAll(file);
    ASSERT_FALSE(original.empty());
    // Spreads about 120 positions over the file. The lower bound of 1 matters for a file under 120
    // bytes, where the division gives 0 and the loop would not advance.
    const size_t step = std::max<size_t>(original.size() / 120, 1);
    for (size_t at = 7; at < original.size(); at += step) {
      SCOPED_TRACE(ext + " byte " + std::to_string(at));
      // Starts from the intact bytes each time, so damage does not add up. XOR with a nonzero
      // value is certain to change the byte.
      orb::test_util::Bytes damaged = original;
      damaged[at] ^= 0xA5;
      orb::test_util::WriteAll(file, damaged);
      try {
        // Opened inside the try block, so an error on opening counts as raised, and the context is
        // gone before the file is written again.
        orb::OrbPtr<TphContext> ref = Open(0);
        ref->FindHomeCountry();
        std::string country, state, full, town;
        for (int32_t rec = 1; rec <= 4; ++rec) ref->PostTownText(rec, country, state, full, town);
        ref->FindPostCodes("", "", "");
        ref->FindPostCodes("1414", Cp(u8"обл"_cp), Cp(u8"Химки"_cp));
        ref->FotosInRadius(100, 100, 6);
        ++answered;
      } catch (const orb::EOrbError&) {
        ++raised;
      } catch (const std::exception& e) {
        // Records the failure without stopping, so the remaining positions are still tried. This
        // handler stands after the one for EOrbError, which has to get its chance first.
        ADD_FAILURE() << "unexpected exception: " << e.what();
      }
    }
    // Restores the file before the next one is damaged, so a failure can be put down to a single
    // byte in a single file.
    orb::test_util::WriteAll(file, original);
  }
  // A file of at least 120 bytes gives 113 positions or more, so two files pass 200; falling short
  // means that files were too small or that foreign exceptions went uncounted. The second check
  // makes sure that some of the damage was in fact noticed.
  EXPECT_GT(raised + answered, 200);
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace zor
