/*
 * Tests the book schema, the opening of its files and the functions that compute index keys.
 * BookTest works on real files under a temporary base path: a book is written, closed and opened
 * again, or its files are altered in between to provoke a refusal. ExpectSchema compares an open
 * book with two tables of expected values, kTables and IndexCases, which are written out as
 * literals so that a changed number or size in the schema shows up. The BookKeys tests need no
 * files and call the key functions on zero-filled record buffers.
 */
#include "directory/book_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "directory/record_builder.h"
#include "directory/testing/fixture.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"
#include "engine/tables/sorted_index.h"
#include "engine/tables/temp_bits.h"
#include "engine/tables/word_index.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

using orb::test_util::Bytes;
using orb::test_util::ReadAll;
using orb::test_util::WriteAll;

// Gives the set bits as record numbers, so that results can be compared with a plain set.
std::set<int32_t> Members(const TBitIDRef& ref) {
  std::set<int32_t> out;
  // A null reference counts as an empty set here; a test that must tell the two apart has to check
  // the reference itself.
  if (!ref) return out;
  orb::TAbstractBitArray& bits = orb::BitsOf(*ref);
  // The extra element gives data() real storage even when no bit is set.
  std::vector<int32_t> list(static_cast<size_t>(bits.Count()) + 1);
  const int32_t n = bits.ListBits(list.data(), static_cast<int32_t>(list.size()));
  // ListBits returns how many entries it wrote, and the rest of the list is left out, since its
  // zeros would otherwise appear as record 0.
  out.insert(list.begin(), list.begin() + n);
  return out;
}

class BookTest : public fixture::DirectoryTest {
 protected:
  // The path has no extension because the context adds .db1, .db2 and .db3 itself.
  std::string Base() const { return Path("zor0"); }
  // Each call makes a new context on the same files, so a writing book should be closed before the
  // next one is opened.
  orb::OrbPtr<TvntContext> Open(int32_t mode = 0) { return orb::OrbNew<TvntContext>(Base(), mode); }
};

// ---------------------------------------------------------------------------
// Schema members

struct TTableCase {
  const char* Name;
  // A pointer to member, as in DefineSchema, lets the same row be checked against any open book.
  TvntTable* TvntContext::*Member;
  // Expected from Id() and TableNumber() alike, and also the key under which book.Member() finds
  // the table.
  int32_t Number;
  // The bytes of the packed record, counting one byte for the length of every array.
  int32_t RecordSize;
  bool HasId;
};

// The sizes follow from the declarations. For dbStreet the sum is 2 + 256 + 4 + 1 for ID to
// streetType, 1 + 255 * 2 for Childs, and 1 + 1 + 2 + 2 + 2 for the rest, together 782. A changed
// declaration therefore needs a new figure here, and books already written no longer fit it.
const TTableCase kTables[] = {
    {"dbCompany", &TvntContext::dbCompany, 10, 7706, true},
    {"dbMap", &TvntContext::dbMap, 20, 171, true},
    {"dbMapDescript", &TvntContext::dbMapDescript, 21, 76, false},
    {"dbPhCode", &TvntContext::dbPhCode, 22, 50, true},
    {"dbPostcode", &TvntContext::dbPostcode, 23, 42, true},
    {"dbRegion", &TvntContext::dbRegion, 24, 76, true},
    {"dbStreet", &TvntContext::dbStreet, 25, 782, true},
    {"dbAddressPos", &TvntContext::dbAddressPos, 26, 73, true},
    {"dbAddress", &TvntContext::dbAddress, 27, 199, true},
    {"dbDescript", &TvntContext::dbDescript, 29, 73, true},
    {"dbRubric", &TvntContext::dbRubric, 30, 774, true},
    {"dbName", &TvntContext::dbName, 31, 264, true},
    {"dbDicType", &TvntContext::dbDicType, 32, 263, true},
    {"dbDic", &TvntContext::dbDic, 33, 263, true},
    {"dbTimeDic", &TvntContext::dbTimeDic, 34, 73, true},
    {"dbAddressMore", &TvntContext::dbAddressMore, 35, 73, true},
    {"dbPostBox", &TvntContext::dbPostBox, 36, 75, true},
    {"dbDicRemarkType", &TvntContext::dbDicRemarkType, 40, 257, true},
};

// One expected index. Relations, string indexes and the others have different types, so the row
// reaches its index through a function that returns the common base pointer.
struct TIndexCase {
  const char* Name;
  std::function<orb::TAbstractBaseIndex*(TvntContext&)> Index;
  TvntTable* TvntContext::*Owner;
  // For an index on a declared field this is the number in the field's declaration; the computed
  // indexes use the constants from 129 upwards.
  int32_t Number;
  int32_t ClassId;                  // -1: the engine's integer cache
  // The table referred to; null in the rows of the other classes, which makes ExpectSchema skip
  // the relation checks.
  TvntTable* TvntContext::*Master;  // relations only
};

// Expands to two initialisers, the member's name as text and a function that fetches it, so the
// name in a failure message cannot drift from the member tested.
#define ZOR_INDEX(member) \
#member, [](TvntContext & b) -> orb::TAbstractBaseIndex* { return b.member; }

// Class numbers as orbClassID reports them. kCache is only a marker: no class number is compared
// for it, and ExpectSchema checks the class object instead.
constexpr int32_t kRel = 121, kStr = 122, kInt = 123, kFlag = 124, kOrd = 125, kCache = -1;
using C = TvntContext;

// A function with a static local builds the list, with its std::function objects, at first use and
// keeps it for later calls.
const std::vector<TIndexCase>& IndexCases() {
  static const std::vector<TIndexCase> cases = {
      {ZOR_INDEX(relCompanyName), &C::dbCompany, 133, kRel, &C::dbName},
      {ZOR_INDEX(relCompanyPostcode), &C::dbCompany, 5, kRel, &C::dbPostcode},
      {ZOR_INDEX(relCompanyRegion), &C::dbCompany, 6, kRel, &C::dbRegion},
      {ZOR_INDEX(relCompanyStreet), &C::dbCompany, 7, kRel, &C::dbStreet},
      {ZOR_INDEX(relCompanyMetro), &C::dbCompany, 27, kRel, &C::dbStreet},
      {ZOR_INDEX(relCompanyAddress), &C::dbCompany, 8, kRel, &C::dbAddress},
      {ZOR_INDEX(relCompanyPostbox), &C::dbCompany, 10, kRel, &C::dbPostBox},
      {ZOR_INDEX(relCompanyRubric), &C::dbCompany, 11, kRel, &C::dbRubric},
      {ZOR_INDEX(relDicTypeParent), &C::dbDicType, 2, kRel, &C::dbDicType},
      {ZOR_INDEX(relDicType), &C::dbDic, 4, kRel, &C::dbDicType},
      {ZOR_INDEX(relCompanyDic), &C::dbCompany, 25, kRel, &C::dbDic},
      {ZOR_INDEX(relCompanyPhCode), &C::dbCompany, 15, kRel, &C::dbPhCode},
      {ZOR_INDEX(relStreetRegion), &C::dbStreet, 6, kRel, &C::dbRegion},
      {ZOR_INDEX(relMapDescriptMap), &C::dbMapDescript, 2, kRel, &C::dbMap},
      {ZOR_INDEX(relStreetMap), &C::dbStreet, 7, kRel, &C::dbMap},
      {ZOR_INDEX(relStreetMetroDic), &C::dbStreet, 10, kRel, &C::dbMap},
      {ZOR_INDEX(relAddrMap), &C::dbAddress, 11, kRel, &C::dbMap},
      {ZOR_INDEX(relAddrStreet), &C::dbAddress, 2, kRel, &C::dbStreet},
      {ZOR_INDEX(relAddrUpstreet), &C::dbAddress, 10, kRel, &C::dbStreet},
      {ZOR_INDEX(relAddrMetro), &C::dbAddress, 16, kRel, &C::dbStreet},
      {ZOR_INDEX(relRubricChilds), &C::dbRubric, 5, kRel, &C::dbRubric},
      {ZOR_INDEX(relPostboxPostcode), &C::dbPostBox, 2, kRel, &C::dbPostcode},
      {ZOR_INDEX(strPhCodeCountry), &C::dbPhCode, 2, kStr, nullptr},
      {ZOR_INDEX(strPhCodeTown), &C::dbPhCode, 3, kStr, nullptr},
      {ZOR_INDEX(strPostcodeNo), &C::dbPostcode, 2, kStr, nullptr},
      {ZOR_INDEX(strAddressHouse), &C::dbAddress, 4, kStr, nullptr},
      {ZOR_INDEX(strStreetName), &C::dbStreet, 129, kStr, nullptr},
      {ZOR_INDEX(strMapDescriptName), &C::dbMapDescript, 3, kStr, nullptr},
      {ZOR_INDEX(strRubricName), &C::dbRubric, 129, kStr, nullptr},
      {ZOR_INDEX(strName), &C::dbName, 129, kStr, nullptr},
      {ZOR_INDEX(strCompanyPhone), &C::dbCompany, 131, kStr, nullptr},
      {ZOR_INDEX(intDicTypeWhereOut), &C::dbDicType, 5, kInt, nullptr},
      {ZOR_INDEX(intStreetType), &C::dbStreet, 4, kInt, nullptr},
      {ZOR_INDEX(intRubricType), &C::dbRubric, 4, kInt, nullptr},
      {ZOR_INDEX(flagCompany), &C::dbCompany, 130, kFlag, nullptr},
      {ZOR_INDEX(ordCompanyParent), &C::dbCompany, 2, kOrd, nullptr},
      {ZOR_INDEX(ordCompanyRubric), &C::dbCompany, 11, kOrd, nullptr},
      {ZOR_INDEX(ordCompanyAddress), &C::dbCompany, 31, kOrd, nullptr},
      {ZOR_INDEX(cacheAddressCoords), &C::dbAddress, 12, kCache, nullptr},
      {ZOR_INDEX(cacheCompanyAddress), &C::dbCompany, 8, kCache, nullptr},
  };
  return cases;
}

#undef ZOR_INDEX

// Every table and index is there with its number, class, container and owner.
void ExpectSchema(TvntContext& book) {
  // A failed ASSERT leaves only this function, not the test that called it, so the caller carries
  // on after a broken schema.
  for (const TTableCase& t : kTables) {
    SCOPED_TRACE(t.Name);
    TvntTable* table = book.*t.Member;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Name(), t.Name);
    EXPECT_EQ(table->Id(), t.Number);
    EXPECT_EQ(table->TableNumber(), t.Number);
    EXPECT_EQ(table->orbClassID(), 120);
    EXPECT_EQ(table->Container()->ContainerId(), 1);
    EXPECT_EQ(table->RecordSize(), t.RecordSize);
    // The lookup by number must lead to the very same object the member points to, not to a second
    // one for the same table.
    EXPECT_EQ(book.Member(static_cast<uint8_t>(t.Number)), table);
    // The IdIndex is dereferenced below, so its presence is asserted first.
    if (t.HasId) {
      ASSERT_NE(table->IdIndex, nullptr);
      EXPECT_EQ(table->IdIndex->Id(), 1);
      EXPECT_EQ(table->IdIndex->orbClassID(), 125);
      EXPECT_EQ(table->IdIndex->Owner(), table);
      // Tables live in container 1 and their indexes in the index container; the ID index is no
      // exception.
      EXPECT_EQ(table->IdIndex->Container()->ContainerId(), kIndexContainer);
    } else {
      EXPECT_EQ(table->IdIndex, nullptr);
    }
  }
  // Catches a row lost or added by accident. An index added to the schema needs a row above and a
  // new count here.
  ASSERT_EQ(IndexCases().size(), 40u);
  for (const TIndexCase& c : IndexCases()) {
    SCOPED_TRACE(c.Name);
    orb::TAbstractBaseIndex* index = c.Index(book);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Id(), c.Number);
    // The integer cache belongs to the engine, so the class object is compared and not a number of
    // the 121 to 125 series.
    if (c.ClassId == kCache)
      EXPECT_EQ(&index->GetClass(), &orb::TIntCasheV01::Class());
    else
      EXPECT_EQ(index->orbClassID(), c.ClassId);
    EXPECT_EQ(index->Owner(), book.*c.Owner);
    EXPECT_EQ(index->Container()->ContainerId(), kIndexContainer);
    // The base pointer does not show the tables of a relation. The cast also proves the dynamic
    // type, and both ends are checked, since swapping them would leave number and class unchanged.
    if (c.Master != nullptr) {
      auto* relation = dynamic_cast<TvntRelationIndex*>(index);
      ASSERT_NE(relation, nullptr);
      EXPECT_EQ(relation->MasterTable, book.*c.Master);
      EXPECT_EQ(relation->OwnerTable, book.*c.Owner);
    }
  }
  // These are the string indexes with the expected last argument of their creation: false for the
  // codes and postcodes, true for house numbers, names and telephones.
  const std::pair<TvntStringIndex * TvntContext::*, bool> wordTables[] = {
      {&C::strPhCodeCountry, false}, {&C::strPhCodeTown, false}, {&C::strPostcodeNo, false},
      {&C::strAddressHouse, true},   {&C::strStreetName, true},  {&C::strMapDescriptName, true},
      {&C::strRubricName, true},     {&C::strName, true},        {&C::strCompanyPhone, true},
  };
  for (const auto& [member, on] : wordTables) EXPECT_EQ((book.*member)->WordTable(), on);
  // Written as a literal, so raising kBookVersion fails here until the test is changed too.
  EXPECT_EQ(book.MainContainer()->GetParam(kVersionParam), 6);
  // None of the tables and indexes checked above lies in container 7, so its opening needs a check
  // of its own.
  EXPECT_NE(book.Containers().Get(7), nullptr);
  EXPECT_EQ(book.GetContSignature(), u8"База ЗОР"_cp);
}

TEST_F(BookTest, NewBookAndItsReopeningHoldEveryMember) {
  {
    // The block makes the writing book go away before the files are opened again below.
    orb::OrbPtr<TvntContext> book = Open(6);
    ExpectSchema(*book);
    EXPECT_FALSE(book->ReadOnly());
    TRecordBuilder(*book->dbName).Set("ID", 1).Text("name", "Alpha").Store(1);
    // ID 500 is stored as record 1 on purpose, so that mixing up IDs and record numbers cannot
    // pass unnoticed.
    TRecordBuilder(*book->dbCompany).Set("ID", 500).Set("nameRec", 1).Store(1);
    book->CloseContext();
  }
  for (const std::string ext : {".db1", ".db2", ".db3"})
    EXPECT_TRUE(std::filesystem::exists(Base() + ext)) << ext;

  // Mode -1 is read-only like 0.
  for (int32_t mode : {0, -1}) {
    SCOPED_TRACE(mode);
    orb::OrbPtr<TvntContext> book = Open(mode);
    EXPECT_TRUE(book->ReadOnly());
    // The same expectations apply to a reopened book, which shows that its numbers, classes and
    // containers survive the files.
    ExpectSchema(*book);
    int32_t nRec = 0;
    // The ID index leads from 500 to record 1.
    ASSERT_TRUE(book->dbCompany->FindByID(500, nRec));
    EXPECT_EQ(nRec, 1);
    ASSERT_TRUE(book->dbName->Read(1));
    EXPECT_EQ(GetStr(book->dbName->Buffer(), book::name::kName, book::kSlot256), "Alpha");
    // The argument is a record number of dbName and the result holds record numbers of dbCompany;
    // both happen to be 1 here.
    EXPECT_EQ(Members(book->relCompanyName->RecordsReferring(1)), std::set<int32_t>{1});
  }
}

// Every offset the record views use is the compiled offset of that field.
TEST_F(BookTest, LayoutConstantsMatchTheDeclarations) {
  struct TFieldCase {
    TvntTable* TvntContext::*Table;
    const char* Field;
    int32_t Offset;
  };
  using namespace book;
  // For a sub-field of a group the offset counts from the start of the element, not of the record.
  // That is why Url and Mail can share the kLink constants, and why the Metro rows of dbAddress
  // are compared with the company constants: the elements have the same layout in both tables.
  const TFieldCase fields[] = {
      {&C::dbCompany, "ID", company::kID},
      {&C::dbCompany, "parentID", company::kParentID},
      {&C::dbCompany, "UpnameRec", company::kUpnameRec},
      {&C::dbCompany, "nameRec", company::kNameRec},
      {&C::dbCompany, "postcodeRec", company::kPostcodeRec},
      {&C::dbCompany, "regionRec", company::kRegionRec},
      {&C::dbCompany, "streetRec", company::kStreetRec},
      {&C::dbCompany, "addressRec", company::kAddressRec},
      {&C::dbCompany, "addressmoreRec", company::kAddressmoreRec},
      {&C::dbCompany, "postboxRec", company::kPostboxRec},
      {&C::dbCompany, "RubricRec", company::kRubricRec},
      {&C::dbCompany, "PhFax.numberType", company::kPhNumberType},
      {&C::dbCompany, "PhFax.phCodeRec", company::kPhCodeRec},
      {&C::dbCompany, "PhFax.number", company::kPhNumber},
      {&C::dbCompany, "PhFax.numberadd", company::kPhNumberadd},
      {&C::dbCompany, "PhFax.descriptRec", company::kPhDescriptRec},
      {&C::dbCompany, "Url.addr", company::kLinkAddr},
      {&C::dbCompany, "Url.descriptRec", company::kLinkDescriptRec},
      {&C::dbCompany, "Mail.addr", company::kLinkAddr},
      {&C::dbCompany, "Mail.descriptRec", company::kLinkDescriptRec},
      {&C::dbCompany, "DicRemark.dicIndex", company::kRemarkDicIndex},
      {&C::dbCompany, "DicRemark.typeRec", company::kRemarkTypeRec},
      {&C::dbCompany, "DicRemark.remark", company::kRemarkText},
      {&C::dbCompany, "Metro.MetroRec", company::kMetroRec},
      {&C::dbCompany, "Metro.Radius", company::kMetroRadius},
      {&C::dbCompany, "Metro.MetroGroup", company::kMetroGroup},
      {&C::dbCompany, "Metro.Direct", company::kMetroDirect},
      {&C::dbCompany, "orderByAddr", company::kOrderByAddr},
      {&C::dbCompany, "infoByte", company::kInfoByte},
      {&C::dbCompany, "imageNo", company::kImageNo},
      {&C::dbCompany, "lastUpdate", company::kLastUpdate},
      {&C::dbCompany, "keyWords", company::kKeyWords},
      {&C::dbCompany, "remark", company::kRemark},
      {&C::dbMap, "ID", map::kID},
      {&C::dbMap, "scaleX", map::kScaleX},
      {&C::dbMap, "scaleY", map::kScaleY},
      {&C::dbMap, "offsetX", map::kOffsetX},
      {&C::dbMap, "offsetY", map::kOffsetY},
      {&C::dbMap, "OrbKoeffX", map::kOrbKoeffX},
      {&C::dbMap, "OrbKoeffY", map::kOrbKoeffY},
      {&C::dbMap, "mapPath", map::kMapPath},
      {&C::dbMap, "descript", map::kDescript},
      {&C::dbMapDescript, "mapRec", mapdescript::kMapRec},
      {&C::dbMapDescript, "name", mapdescript::kName},
      {&C::dbMapDescript, "coordX", mapdescript::kCoordX},
      {&C::dbMapDescript, "coordY", mapdescript::kCoordY},
      {&C::dbPhCode, "ID", phcode::kID},
      {&C::dbPhCode, "codeCountry", phcode::kCodeCountry},
      {&C::dbPhCode, "codeTown", phcode::kCodeTown},
      {&C::dbPhCode, "codeLocal", phcode::kCodeLocal},
      {&C::dbPostcode, "ID", postcode::kID},
      {&C::dbPostcode, "PostcodeNo", postcode::kPostcodeNo},
      {&C::dbPostcode, "PostcodeMore", postcode::kPostcodeMore},
      {&C::dbRegion, "ID", region::kID},
      {&C::dbRegion, "name", region::kName},
      {&C::dbRegion, "howChilds", region::kHowChilds},
      {&C::dbStreet, "ID", street::kID},
      {&C::dbStreet, "name", street::kName},
      {&C::dbStreet, "howChilds", street::kHowChilds},
      {&C::dbStreet, "streetType", street::kStreetType},
      {&C::dbStreet, "regionRec", street::kRegionRec},
      {&C::dbStreet, "mapRec", street::kMapRec},
      {&C::dbStreet, "coordX", street::kCoordX},
      {&C::dbStreet, "coordY", street::kCoordY},
      {&C::dbStreet, "metroDicRec", street::kMetroDicRec},
      {&C::dbAddressPos, "ID", addresspos::kID},
      {&C::dbAddressPos, "name", addresspos::kName},
      {&C::dbAddress, "ID", address::kID},
      {&C::dbAddress, "streetRec", address::kStreetRec},
      {&C::dbAddress, "streetMore", address::kStreetMore},
      {&C::dbAddress, "house", address::kHouse},
      {&C::dbAddress, "fraction", address::kFraction},
      {&C::dbAddress, "building", address::kBuilding},
      {&C::dbAddress, "stroen", address::kStroen},
      {&C::dbAddress, "possession", address::kPossession},
      {&C::dbAddress, "addressposRec", address::kAddressposRec},
      {&C::dbAddress, "upstreetRec", address::kUpstreetRec},
      {&C::dbAddress, "mapRec", address::kMapRec},
      {&C::dbAddress, "Coords", address::kCoords},
      {&C::dbAddress, "coordType", address::kCoordType},
      {&C::dbAddress, "Metro.MetroRec", company::kMetroRec},
      {&C::dbAddress, "Metro.Radius", company::kMetroRadius},
      {&C::dbAddress, "Metro.MetroGroup", company::kMetroGroup},
      {&C::dbAddress, "Metro.Direct", company::kMetroDirect},
      {&C::dbDescript, "ID", descript::kID},
      {&C::dbDescript, "name", descript::kName},
      {&C::dbRubric, "ID", rubric::kID},
      {&C::dbRubric, "name", rubric::kName},
      {&C::dbRubric, "howChilds", rubric::kHowChilds},
      {&C::dbRubric, "rubricType", rubric::kRubricType},
      {&C::dbName, "ID", name::kID},
      {&C::dbName, "name", name::kName},
      {&C::dbName, "howChilds", name::kHowChilds},
      {&C::dbDicType, "ID", dictype::kID},
      {&C::dbDicType, "dicTypeRec", dictype::kDicTypeRec},
      {&C::dbDicType, "name", dictype::kName},
      {&C::dbDicType, "howChilds", dictype::kHowChilds},
      {&C::dbDicType, "whereOut", dictype::kWhereOut},
      {&C::dbDic, "ID", dic::kID},
      {&C::dbDic, "name", dic::kName},
      {&C::dbDic, "howChilds", dic::kHowChilds},
      {&C::dbDic, "dicTypeRec", dic::kDicTypeRec},
      {&C::dbTimeDic, "ID", timedic::kID},
      {&C::dbTimeDic, "timeDescript", timedic::kTimeDescript},
      {&C::dbAddressMore, "ID", addressmore::kID},
      {&C::dbAddressMore, "Name", addressmore::kName},
      {&C::dbPostBox, "ID", postbox::kID},
      {&C::dbPostBox, "postcodeRec", postbox::kPostcodeRec},
      {&C::dbPostBox, "PostBoxNo", postbox::kPostBoxNo},
      {&C::dbDicRemarkType, "ID", dicremarktype::kID},
      {&C::dbDicRemarkType, "Descript", dicremarktype::kDescript},
  };
  // An array is described by three figures that must agree together, since a wrong element size
  // shifts every element after the first.
  struct TArrayCase {
    TvntTable* TvntContext::*Table;
    const char* Field;
    TArrayField Layout;
  };
  const TArrayCase arrays[] = {
      {&C::dbCompany, "PhFax", company::kPhFax},
      {&C::dbCompany, "Url", company::kUrl},
      {&C::dbCompany, "Mail", company::kMail},
      {&C::dbCompany, "Dic", company::kDic},
      {&C::dbCompany, "DicRemark", company::kDicRemark},
      {&C::dbCompany, "TimeDic", company::kTimeDic},
      {&C::dbCompany, "Metro", company::kMetro},
      {&C::dbStreet, "Childs", street::kChilds},
      {&C::dbAddress, "Metro", address::kMetro},
      {&C::dbRubric, "Childs", rubric::kChilds},
  };
  // Declared sizes of the text slots the views read.
  struct TSlotCase {
    TvntTable* TvntContext::*Table;
    const char* Field;
    int32_t Slot;
  };
  // A slot includes the length byte, so a slot of 71 holds 70 characters. The views pass these
  // sizes to GetStr, and a figure that differs from the declaration would read or limit the text
  // wrongly.
  const TSlotCase slots[] = {
      {&C::dbCompany, "PhFax.numberadd", company::kPhNumberaddSlot},
      {&C::dbCompany, "Url.addr", company::kLinkAddrSlot},
      {&C::dbCompany, "DicRemark.remark", company::kRemarkTextSlot},
      {&C::dbCompany, "remark", kSlot256},
      {&C::dbPhCode, "codeTown", phcode::kCodeSlot},
      {&C::dbPostcode, "PostcodeNo", kSlot9},
      {&C::dbPostcode, "PostcodeMore", kSlot31},
      {&C::dbAddress, "house", address::kPartSlot},
      {&C::dbAddress, "streetMore", kSlot31},
      {&C::dbStreet, "name", kSlot256},
      {&C::dbRegion, "name", kSlot71},
      {&C::dbAddressPos, "name", kSlot71},
  };

  // Mode 6 makes a fresh book, which is enough here because only the declarations are looked at
  // and no records.
  orb::OrbPtr<TvntContext> bookPtr = Open(6);
  TvntContext& b = *bookPtr;
  for (const TFieldCase& f : fields) {
    SCOPED_TRACE(std::string((b.*f.Table)->Name()) + "." + f.Field);
    const orb::TFieldDecl* decl = (b.*f.Table)->RecordType()->FindField(f.Field);
    // The pointer is dereferenced in the next lines, and the trace names table and field if it is
    // null.
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(orb::FieldName(*decl), f.Field);  // the exact spelling
    // The braces widen the stored offset to int32_t and would not compile if the conversion could
    // lose bits.
    EXPECT_EQ(int32_t{decl->Offset}, f.Offset);
  }
  for (const TArrayCase& a : arrays) {
    SCOPED_TRACE(std::string((b.*a.Table)->Name()) + "." + a.Field);
    const orb::TFieldDecl* decl = (b.*a.Table)->RecordType()->FindField(a.Field);
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(int32_t{decl->Offset}, a.Layout.Offset);
    // For PhFax the fields of an element add up to 1 + 2 + 4 + 21 + 2 = 30 bytes, and 32 elements
    // are declared.
    EXPECT_EQ(int32_t{decl->Size}, a.Layout.ElementSize);
    EXPECT_EQ(int32_t{decl->ArrayCount}, a.Layout.MaxCount);
  }
  for (const TSlotCase& s : slots) {
    SCOPED_TRACE(std::string((b.*s.Table)->Name()) + "." + s.Field);
    const orb::TFieldDecl* decl = (b.*s.Table)->RecordType()->FindField(s.Field);
    ASSERT_NE(decl, nullptr);
    // The size is comparable with a slot only for a short string, so the type is checked first.
    EXPECT_EQ(int32_t{decl->FieldType}, orb::ftShortStr);
    EXPECT_EQ(int32_t{decl->Size}, s.Slot);
  }
}

// ---------------------------------------------------------------------------
// Opening failures

void SetMainParam(const std::string& path, int32_t param, int32_t value) {
  // Opens the main file with the engine's own classes, because a TvntContext would check or
  // rewrite the version itself. The list carries the same signature that GetContSignature returns.
  orb::TContainerList list(std::string(u8"База ЗОР"_cp));
  auto* main = new orb::TPacketContainerV01(
      1, std::make_unique<orb::TMapFilePageDevice>(orb::kPageSize, 2, path), &list);
  main->SetParam(param, value);
  // The changed parameter has to be in the file before the next book reads it.
  main->Flush();
}

TEST_F(BookTest, AnotherSchemaVersionIsRefused) {
  // The empty callback leaves the tables without records; the version is all this test needs.
  fixture::WriteBook(Base(), [](TvntContext&) {});
  SetMainParam(Base() + ".db1", kVersionParam, 7);
  // Mode 2 is writable but does not start the files empty, so for an existing .db1 the version is
  // compared just as in mode 0.
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    EXPECT_ORB_ERROR(Open(mode), "Invalid DB version: 7, but not 6");
  }
  // Also when the files carry their names in another letter case.
  const std::string upper = Path("UPPER");
  // Copies the three files under upper-case names and extensions, while the book is opened below
  // by the lower-case path.
  for (const char* ext : {".db1", ".db2", ".db3"}) {
    std::filesystem::copy_file(Base() + ext,
                               upper + std::string(ext == std::string(".db1")   ? ".DB1"
                                                   : ext == std::string(".db2") ? ".DB2"
                                                                                : ".DB3"));
  }
  // The error must be about the version: the file was found and read in spite of its spelling. A
  // message about a missing file would fail the test.
  EXPECT_ORB_ERROR(orb::OrbNew<TvntContext>(Path("upper"), 0), "Invalid DB version: 7, but not 6");
  // A book started empty stores the version afresh.
  Open(6)->CloseContext();
  // Read back by a second, read-only book, so the value comes from the file.
  EXPECT_EQ(Open(0)->MainContainer()->GetParam(kVersionParam), 6);

  // So does a writable book whose .db1 did not exist before opening (it
  // holds no version yet, and its absence is noted before the file is made).
  const std::string fresh = Path("fresh");
  // Here OpenFurther stores the version because FMainExisted is false, not because of the mode.
  orb::OrbNew<TvntContext>(fresh, 2)->CloseContext();
  EXPECT_EQ(orb::OrbNew<TvntContext>(fresh, 0)->MainContainer()->GetParam(kVersionParam), 6);
}

TEST_F(BookTest, DamagedFilesFailToOpen) {
  // Fifty names give the table and its indexes some content before the damage is done.
  fixture::WriteBook(Base(), [](TvntContext& book) {
    TRecordBuilder name(*book.dbName);
    for (int32_t i = 1; i <= 50; ++i)
      name.Set("ID", i).Text("name", "Name " + std::to_string(i)).Store(i);
  });
  struct TDamage {
    const char* Ext;
    const char* How;
  };
  // Each row damages one file and leaves the other two intact, so a refusal can be traced to that
  // file.
  const TDamage cases[] = {
      {".db1", "garbage"},   {".db2", "garbage"}, {".db3", "garbage"}, {".db1", "truncated"},
      {".db2", "truncated"}, {".db2", "missing"}, {".db3", "missing"},
  };
  // Undamaged copies from which each case starts.
  const std::string saved = Path("saved");
  for (const std::string ext : {".db1", ".db2", ".db3"})
    std::filesystem::copy_file(Base() + ext, saved + ext);
  // A fixed seed gives the same garbage in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const TDamage& d : cases) {
    SCOPED_TRACE(std::string(d.Ext) + " " + d.How);
    // All three files are restored, as the case before may have overwritten or removed any of
    // them.
    for (const std::string ext : {".db1", ".db2", ".db3"})
      std::filesystem::copy_file(saved + ext, Base() + ext,
                                 std::filesystem::copy_options::overwrite_existing);
    const std::string file = Base() + d.Ext;
    const Bytes bytes = ReadAll(file);
    // Garbage keeps the length of the file, so the refusal has to come from the content.
    // Truncation keeps the first 100 bytes, the reverse situation of good content with a wrong
    // length.
    if (std::string(d.How) == "garbage")
      WriteAll(file, orb::test_util::RandomBytes(rng, static_cast<int32_t>(bytes.size())));
    else if (std::string(d.How) == "truncated")
      WriteAll(file, Bytes(bytes.begin(), bytes.begin() + 100));
    else
      std::filesystem::remove(file);
    // Only the type of the exception is fixed, since the message depends on where the damage is
    // noticed.
    EXPECT_THROW(Open(0), orb::EOrbError);
  }
}

// A book file whose directory holds no members.
class TMemberlessBook : public TvntContext {
  ORB_CLASS_DECL(TMemberlessBook);

 public:
  using TvntContext::TvntContext;
  // Registers no table, while the inherited OpenFurther still stores the version and opens the
  // three files. The result is a book that passes the version check but has nothing in it.
  void DefineSchema() override {}
};
ORB_CLASS_DEFINE_ABSTRACT(TMemberlessBook, TvntContext, 20)

TEST_F(BookTest, ReadOnlyBookWithoutItsTablesIsRefused) {
  orb::OrbNew<TMemberlessBook>(Base(), 6)->CloseContext();
  // The version check passes, so the error comes from the loop in DefineSchema, which names
  // dbCompany because it is the first entry.
  EXPECT_ORB_ERROR(Open(0), "Table dbCompany not found in the database");
}

TEST_F(BookTest, FindByIdWithoutIdIndexNamesTheTable) {
  // dbMapDescript declares no ID field, so its IdIndex is null even in a sound book.
  orb::OrbPtr<TvntContext> book = Open(6);
  int32_t nRec = 0;
  EXPECT_ORB_ERROR(book->dbMapDescript->FindByID(1, nRec),
                   "Index by \"ID\" not found in table dbMapDescript");
}

// ---------------------------------------------------------------------------
// Computed indexes

// Firm 1: 32 telephone entries, entry 7 is "^12" without a number.
void FillPhones(TRecordBuilder& firm) {
  // The element number given to the builder starts at 1, and a plain entry gets 1000 plus that
  // number, so entry 8 holds 1008 and every number can be searched for separately.
  for (int32_t i = 1; i <= 32; ++i) {
    if (i == 5) {
      // The number is 0, so the text is used, and only as far as the caret: 4321 is to be found
      // and 77 is not.
      firm.Set("PhFax.number", 0, i).Text("PhFax.numberadd", "4321^77", i);
    } else if (i == 7) {
      firm.Set("PhFax.number", 0, i).Text("PhFax.numberadd", "^12", i);
    } else if (i == 9) {
      // An entry with neither number nor text, followed by further entries, shows that a gap does
      // not end the list.
      firm.Text("PhFax.numberadd", "", i);  // nothing at all
    } else {
      firm.Set("PhFax.number", 1000 + i, i);
    }
  }
}

TEST(BookKeys, CompanyPhoneText) {
  // A zero-filled buffer is a valid empty record: every count and number is 0 and every text has
  // length 0.
  std::vector<uint8_t> record(book::company::kSize, 0);
  const auto& ph = book::company::kPhFax;
  // Takes i from 1 and subtracts 1 for Element, which counts from 0. The count is only ever
  // raised, so an earlier entry can be overwritten without dropping the later ones.
  auto put = [&](int32_t i, int32_t number, const std::string& add) {
    if (ph.Count(record.data()) < i) ph.SetCount(record.data(), i);
    PutI32(record.data(), ph.Element(i - 1) + book::company::kPhNumber, number);
    PutStr(record.data(), ph.Element(i - 1) + book::company::kPhNumberadd,
           book::company::kPhNumberaddSlot, add);
  };
  std::string text;
  // A company without telephones still answers true for k = 1, with an empty text.
  EXPECT_TRUE(CompanyPhoneText(nullptr, record.data(), 1, text));
  EXPECT_EQ(text, "");
  put(1, 2345, "^9");    // the number wins over the text
  put(2, 0, "^12");      // nothing
  put(3, 0, "11-22^3");  // the text before "^"
  put(4, 0, "");         // nothing
  put(5, 0, "77");       // the whole text
  put(6, -5, "");        // signed decimal
  EXPECT_TRUE(CompanyPhoneText(nullptr, record.data(), 1, text));
  // Of the six entries the second and fourth contribute nothing, not even a space.
  EXPECT_EQ(text, "2345 11-22 77 -5");
  // The second call must end the enumeration, or an index would go on asking for texts.
  EXPECT_FALSE(CompanyPhoneText(nullptr, record.data(), 2, text));

  // 32 nine-digit numbers make 319 characters: cut to 255.
  for (int32_t i = 1; i <= 32; ++i) put(i, 100000000 + i, "");
  EXPECT_TRUE(CompanyPhoneText(nullptr, record.data(), 1, text));
  EXPECT_EQ(text.size(), 255u);
  // The cut is made at the end, so the first numbers remain whole.
  EXPECT_EQ(text.substr(0, 20), "100000001 100000002 ");
  // A count byte beyond the declaration reads only the declared elements.
  ph.SetCount(record.data(), 200);
  EXPECT_TRUE(CompanyPhoneText(nullptr, record.data(), 1, text));
  EXPECT_EQ(text.size(), 255u);
}

TEST(BookKeys, CompanyNameKeysAndFlags) {
  std::vector<uint8_t> record(book::company::kSize, 0);
  PutI32(record.data(), book::company::kNameRec, 4);
  PutI32(record.data(), book::company::kUpnameRec, 9);
  int32_t key = -1;
  EXPECT_TRUE(CompanyNameKeys(nullptr, record.data(), 1, key));
  EXPECT_EQ(key, 4);
  // Both names are delivered, first the company's own and then the upper one.
  EXPECT_TRUE(CompanyNameKeys(nullptr, record.data(), 2, key));
  EXPECT_EQ(key, 9);
  EXPECT_FALSE(CompanyNameKeys(nullptr, record.data(), 3, key));

  // Asks for k = 1, 2 and so on until false, as an index would. The break ends the loop if the
  // function should fail to stop, so that the test reports a wrong list instead of hanging.
  auto flags = [&] {
    std::vector<int32_t> out;
    int32_t flag = 0;
    for (int32_t k = 1; CompanyFlags(nullptr, record.data(), k, flag); ++k) {
      out.push_back(flag);
      if (k > 10) break;
    }
    return out;
  };
  // Five zeros, not an empty list: an absent flag keeps its place.
  EXPECT_EQ(flags(), (std::vector<int32_t>{0, 0, 0, 0, 0}));
  book::company::kUrl.SetCount(record.data(), 1);
  book::company::kMail.SetCount(record.data(), 10);
  book::company::kTimeDic.SetCount(record.data(), 1);
  // Sets both low bits, for the fax flag and the advert flag.
  PutU8(record.data(), book::company::kInfoByte, 0x03);
  // The order is that of k and not of the flag values.
  EXPECT_EQ(flags(), (std::vector<int32_t>{310, 311, 312, 301, 302}));
  // 0xFC has every bit set except the two that are flags.
  PutU8(record.data(), book::company::kInfoByte, 0xFC);  // other bits are no flags
  book::company::kTimeDic.SetCount(record.data(), 0);
  // flInfo now comes from Dic alone, whereas TimeDic alone produced it before.
  book::company::kDic.SetCount(record.data(), 2);
  EXPECT_EQ(flags(), (std::vector<int32_t>{310, 311, 312, 0, 0}));
}

TEST(BookKeys, NameTexts) {
  struct TCase {
    bool (*Func)(void*, const uint8_t*, int32_t, std::string&);
    // TypeOffset is -1 for names, whose records have no type field; the loop then writes none.
    int32_t Size, NameOffset, TypeOffset, Type;
    std::string Name, Expected;
  };
  using namespace book;
  // Type 1 makes the difference between the first two functions: a street of that type loses its
  // text, a rubric keeps it. A caret stays in a street name, unlike in a telephone text.
  const TCase cases[] = {
      {&StreetNameText, street::kSize, street::kName, street::kStreetType, 0, "Arbat^old",
       "Arbat^old"},
      {&StreetNameText, street::kSize, street::kName, street::kStreetType, 1, "District", ""},
      {&StreetNameText, street::kSize, street::kName, street::kStreetType, 2, "Okrug", ""},
      {&RubricNameText, rubric::kSize, rubric::kName, rubric::kRubricType, 0, "Banks", "Banks"},
      {&RubricNameText, rubric::kSize, rubric::kName, rubric::kRubricType, 1, "See banks",
       "See banks"},
      {&RubricNameText, rubric::kSize, rubric::kName, rubric::kRubricType, 2, "Finance", ""},
      {&RubricNameText, rubric::kSize, rubric::kName, rubric::kRubricType, 9, "Group", ""},
      {&NameKeyText, name::kSize, name::kName, -1, 0, "A.O. \"Roma.shka\".", "AO \"Romashka\""},
      {&NameKeyText, name::kSize, name::kName, -1, 0, "...", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.Type));
    std::vector<uint8_t> record(static_cast<size_t>(c.Size), 0);
    PutStr(record.data(), c.NameOffset, kSlot256, c.Name);
    if (c.TypeOffset >= 0) PutU8(record.data(), c.TypeOffset, static_cast<uint32_t>(c.Type));
    // The earlier content must not survive, in particular where the expected text is empty.
    std::string text = "stale";
    EXPECT_TRUE(c.Func(nullptr, record.data(), 1, text));
    EXPECT_EQ(text, c.Expected);
    // Each record has one name text, so k = 2 ends the enumeration.
    EXPECT_FALSE(c.Func(nullptr, record.data(), 2, text));
  }
}

// The computed indexes of a written and reopened book.
TEST_F(BookTest, ComputedIndexesOfAReopenedBook) {
  fixture::WriteBook(Base(), [](TvntContext& book) {
    // Names are stored first and the companies below refer to them by record number, which here
    // equals the ID.
    TRecordBuilder name(*book.dbName);
    name.Set("ID", 1).Text("name", u8"Ромашка"_cp).Store(1);
    name.Set("ID", 2).Text("name", u8"Главное управление"_cp).Store(2);
    name.Set("ID", 3).Text("name", u8"А.О.Вектор"_cp).Store(3);

    TRecordBuilder firm(*book.dbCompany);
    // 1: a branch of 2 with 32 telephones.
    firm.Set("ID", 101).Set("nameRec", 1).Set("UpnameRec", 2);
    // The telephones go into the builder between the other fields of firm 101 and its Store, so
    // they belong to that record alone.
    FillPhones(firm);
    firm.Store(1);
    // 2: the head organisation, a fax and a web address.
    firm.Set("ID", 102).Set("nameRec", 2).Set("infoByte", 1).Text("Url.addr", "www.x.ru").Store(2);
    // A builder starts over after each Store: the web address of 102 is not carried into this
    // record, which is why flUrl is expected for firm 2 only.
    firm.Set("ID", 103).Set("nameRec", 3).Text("Mail.addr", "a@b.ru").Set("infoByte", 2).Store(3);
    // The Dic entry refers to a record that is not written. For the flag this does not matter, as
    // CompanyFlags looks at the count.
    firm.Set("ID", 104).Set("nameRec", 3).Set("Dic", 5).Store(4);
    firm.Set("ID", 105).Set("nameRec", 3).Set("TimeDic", 2).Store(5);
    // Bears no flag at all, so record 6 must be absent from every set in the flag table below.
    firm.Set("ID", 106).Set("nameRec", 3).Set("infoByte", 0xFC).Store(6);

    TRecordBuilder street(*book.dbStreet);
    street.Set("ID", 1).Text("name", u8"Тверская"_cp).Store(1);
    // The three street names begin alike and differ in type, so a prefix search shows which types
    // reach the index.
    street.Set("ID", 2).Text("name", u8"Тверской район"_cp).Set("streetType", 1).Store(2);
    street.Set("ID", 3).Text("name", u8"Тверской округ"_cp).Set("streetType", 2).Store(3);

    TRecordBuilder rubric(*book.dbRubric);
    rubric.Set("ID", 1).Text("name", u8"Банки"_cp).Store(1);
    // Type 1 is still indexed and type 2 in the next record no longer is, which marks both sides
    // of the limit.
    rubric.Set("ID", 2).Text("name", u8"Банкоматы"_cp).Set("rubricType", 1).Store(2);
    rubric.Set("ID", 3).Text("name", u8"Банковское дело"_cp).Set("rubricType", 2).Store(3);
  });

  // The searches below run on a read-only book, so they use what was written to the index file.
  orb::OrbPtr<TvntContext> book = Open(0);
  auto words = [](TvntStringIndex* index, const std::string& word, int32_t mode) {
    // The reference is checked before Members turns it into a set, since a null one would look
    // like a search without hits.
    TBitIDRef found = index->SearchWord(word, mode, nullptr, nullptr);
    EXPECT_TRUE(found);
    return Members(found);
  };
  using Set = std::set<int32_t>;

  // Every numbered entry of the 32, the text entry before its "^", not the
  // extension, not "^12".
  for (int32_t i = 1; i <= 32; ++i) {
    // Entries 5, 7 and 9 have the number 0, so there is no 1005, 1007 or 1009 to find.
    if (i == 5 || i == 7 || i == 9) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(words(book->strCompanyPhone, std::to_string(1000 + i), orb::smExact), Set{1});
  }
  EXPECT_EQ(words(book->strCompanyPhone, "4321", orb::smExact), Set{1});
  EXPECT_EQ(words(book->strCompanyPhone, "1007", orb::smExact), Set{});
  EXPECT_EQ(words(book->strCompanyPhone, "77", orb::smExact), Set{});
  EXPECT_EQ(words(book->strCompanyPhone, "12", orb::smExact), Set{});

  const struct {
    int32_t Flag;
    // The sets hold record numbers: flInfo comes once from Dic in record 4 and once from TimeDic
    // in record 5.
    Set Firms;
  } flags[] = {{flFax, {2}}, {flAdvert, {3}}, {flUrl, {2}}, {flMail, {3}}, {flInfo, {4, 5}}};
  for (const auto& f : flags) {
    SCOPED_TRACE(f.Flag);
    EXPECT_EQ(Members(book->flagCompany->RecordsWithFlag(f.Flag)), f.Firms);
  }

  EXPECT_EQ(Members(book->relCompanyName->RecordsReferring(1)), Set{1});
  // Record 1 refers to name 2 through UpnameRec and record 2 through nameRec, so one lookup gives
  // the head organisation together with its branch.
  EXPECT_EQ(Members(book->relCompanyName->RecordsReferring(2)), (Set{1, 2}));
  EXPECT_EQ(Members(book->relCompanyName->RecordsReferring(3)), (Set{3, 4, 5, 6}));

  // The full stops of the stored name are gone, so its three parts form a single word that is
  // found as a whole. The lower-case query matches although the name was stored with capitals.
  EXPECT_EQ(words(book->strName, std::string(u8"аовектор"_cp), orb::smExact), Set{3});
  // The last part cannot be found on its own, since no word starts there any more.
  EXPECT_EQ(words(book->strName, std::string(u8"вектор"_cp), orb::smExact), Set{});
  EXPECT_EQ(words(book->strName, std::string(u8"управление"_cp), orb::smExact), Set{2});

  // All three names match the prefix, but streets of type 1 and 2 have no text in the index.
  EXPECT_EQ(words(book->strStreetName, std::string(u8"тверск"_cp), orb::smPrefix), Set{1});
  // The third rubric would match as well and is missing because of its type 2.
  EXPECT_EQ(words(book->strRubricName, std::string(u8"банк"_cp), orb::smPrefix), (Set{1, 2}));
}

TEST(BookKeys, PackPoint) {
  struct TCase {
    int64_t X, Y;
    uint32_t Packed;
  };
  // The corners of the range. With y = 65535 the top bit is set, so the packed value must stay
  // unsigned for PointY to give 65535 back and not a negative number.
  const TCase good[] = {{0, 0, 0},
                        {1, 2, 0x00020001},
                        {65535, 0, 0xFFFF},
                        {0, 65535, 0xFFFF0000},
                        {65535, 65535, 0xFFFFFFFF}};
  for (const TCase& c : good) {
    EXPECT_EQ(PackPoint(c.X, c.Y), c.Packed);
    EXPECT_EQ(PointX(c.Packed), c.X);
    EXPECT_EQ(PointY(c.Packed), c.Y);
  }
  // The first value beyond the range, for each coordinate separately.
  EXPECT_ORB_ERROR(PackPoint(65536, 0), "Point out of range: 65536, 0");
  EXPECT_ORB_ERROR(PackPoint(0, 65536), "Point out of range: 0, 65536");
  EXPECT_ORB_ERROR(PackPoint(-1, 5), "Point out of range: -1, 5");
  EXPECT_ORB_ERROR(PackPoint(5, -1), "Point out of range: 5, -1");
  // The low 32 bits of 2 to the power of 40 are all 0, so a check made after narrowing to 32 bits
  // would accept this as the point (0, 0).
  EXPECT_ORB_ERROR(PackPoint(int64_t{1} << 40, 0), "Point out of range: 1099511627776, 0");
}

}  // namespace
}  // namespace zor
