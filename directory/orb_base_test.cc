// The directory table and its typed indexes on a small two-table book:
// streets, and firms that refer to them.
#include "directory/orb_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "directory/debug_log.h"
#include "directory/testing/fixture.h"
#include "engine/storage/context.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/test_util.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

using orb::FieldDecl;

constexpr uint8_t kStreetTable = 3;
constexpr uint8_t kFirmTable = 5;
constexpr uint8_t kBothStreets = 140;  // relation by callback: Street and Upstreet
constexpr uint8_t kStreetText = 141;   // string index by callback: the street's name
// Callback indexes belong to no field, so their numbers are kept apart from the IndexIDs 1 to 7 in
// the declarations.
constexpr uint8_t kFirmFlags = 142;

// The third argument is the IndexID. ID is a 16-bit word, so lookups with a wider value can be
// tested. Note serves SchemaErrors: the field exists, but its type cannot be used in an ordered
// index.
const orb::TFieldDecl kStreetDecl[] = {
    FieldDecl(orb::ftWord, "ID", 1),   FieldDecl(orb::ftShortStr, "Name", 2, 0, 31),
    FieldDecl(orb::ftByte, "Kind", 3), FieldDecl(orb::ftZString, "Note", 4, 0, 16),
    FieldDecl(orb::ftEnd, ""),
};

// ID is a signed long here, which lets a firm have the ID -7. Upstreet and Flags get no index of
// their own; they are read through StreetKeys and FirmFlags.
const orb::TFieldDecl kFirmDecl[] = {
    FieldDecl(orb::ftLong, "ID", 1),       FieldDecl(orb::ftLong, "Street", 2),
    FieldDecl(orb::ftLong, "Upstreet", 6), FieldDecl(orb::ftShortStr, "Name", 3, 0, 31),
    FieldDecl(orb::ftWord, "Code", 4),     FieldDecl(orb::ftByte, "Group", 5),
    FieldDecl(orb::ftByte, "Flags", 7),    FieldDecl(orb::ftEnd, ""),
};

int32_t Offset(const TvntTable& table, const char* field) {
  return table.RecordType()->FindField(field)->Offset;
}

// v starts at 0 and receives just the field's bytes, so on a little-endian machine a byte field
// holding 3 reads as 3 and a four-byte -7 stays -7. The field must exist and be at most 4 bytes
// wide.
int32_t GetInt(const TvntTable& table, const uint8_t* record, const char* field) {
  const orb::TFieldDecl* f = table.RecordType()->FindField(field);
  int32_t v = 0;
  std::memcpy(&v, record + f->Offset, f->Size);
  return v;
}

class TTestBook;

// k = 1 the street, k = 2 the upper street.
bool StreetKeys(void* data, const uint8_t* record, int32_t k, int32_t& key);
// Flag 300 + b for every set bit b (1 .. 3) of Flags, 0 for the others.
bool FirmFlags(void* data, const uint8_t* record, int32_t k, int32_t& flag);
// The name of the firm's street.
bool StreetText(void* data, const uint8_t* record, int32_t k, std::string& text);

// A book with one main file and a second file for the indexes. It is opened in mode 6 to be filled
// and in mode 0 to be read. The same DefineSchema runs both times, first creating the indexes and
// then finding the stored ones.
class TTestBook : public orb::TOneFileContextV01 {
  ORB_CLASS_DECL(TTestBook);

 public:
  TTestBook(const std::string& base, int32_t mode, bool withFlags = true)
      : orb::TOneFileContextV01(1, base + ".db1", mode),
        FBase(base),
        FMode(mode),
        FWithFlags(withFlags) {
    // Makes RegisterTable create TvntTable objects, which the casts in DefineSchema depend on.
    FTableClass = &TvntTable::Class();
  }
  std::string GetContSignature() override { return "test book"; }
  void DefineSchema() override {
    // Streets come first because the relation indexes of firms take the streets table as their
    // master.
    streets = static_cast<TvntTable*>(RegisterTable("streets", kStreetTable, kStreetDecl, 0, 1));
    firms = static_cast<TvntTable*>(RegisterTable("firms", kFirmTable, kFirmDecl, 0, 1));
    streets->IdIndex = streets->CreateUsualIndex("ID");
    streetName = streets->CreateStringIndex("Name", true);
    streetKind = streets->CreateIntegerIndex("Kind");
    // The field is declared as "ID"; this name and "NAME" below also show that field lookup
    // ignores letter case.
    firms->IdIndex = firms->CreateUsualIndex("id");
    firmStreet = firms->CreateRelationIndex(streets, "Street");
    firmBoth = firms->CreateRelationIndexByCallback(kBothStreets, streets, &StreetKeys, this);
    firmName = firms->CreateStringIndex("NAME", true);
    firmStreetText = firms->CreateStringIndexByCallback(kStreetText, false, &StreetText, this);
    firmCode = firms->CreateUsualIndex("Code");
    firmGroup = firms->CreateIntegerIndex("Group");
    if (FWithFlags) firmFlags = firms->CreateFlagIndex(kFirmFlags, 301, 303, &FirmFlags, this);
    codeCache = firms->CreateIntCache("Code");
  }

  TvntTable* streets = nullptr;
  TvntTable* firms = nullptr;
  TvntStringIndex* streetName = nullptr;
  TvntIntegerIndex* streetKind = nullptr;
  TvntRelationIndex* firmStreet = nullptr;
  TvntRelationIndex* firmBoth = nullptr;
  TvntStringIndex* firmName = nullptr;
  TvntStringIndex* firmStreetText = nullptr;
  TvntUsualIndex* firmCode = nullptr;
  TvntIntegerIndex* firmGroup = nullptr;
  TvntFlagIndex* firmFlags = nullptr;
  orb::TIntCasheV01* codeCache = nullptr;

 protected:
  void OpenFurther() override { OpenContainer(kIndexContainer, FBase + ".db2", FMode); }

 private:
  std::string FBase;
  int32_t FMode;
  bool FWithFlags;
};
ORB_CLASS_DEFINE_ABSTRACT(TTestBook, orb::TOneFileContextV01, 20)

bool StreetKeys(void* data, const uint8_t* record, int32_t k, int32_t& key) {
  const TvntTable& firms = *static_cast<TTestBook*>(data)->firms;
  // Firm 1 gives 1 for k = 1, then 0 for k = 2 because it has no upper street, and false at k = 3.
  // The 0 is handed on as a key like other values.
  if (k == 1) key = GetInt(firms, record, "Street");
  if (k == 2) key = GetInt(firms, record, "Upstreet");
  return k <= 2;
}

bool FirmFlags(void* data, const uint8_t* record, int32_t k, int32_t& flag) {
  if (k > 3) return false;
  const int32_t bits = GetInt(*static_cast<TTestBook*>(data)->firms, record, "Flags");
  // For 0b011 the calls with k = 1, 2, 3 give 301, 302 and 0, and k = 4 ends the list. The shift
  // and the mask are evaluated before the conditional.
  flag = (bits >> (k - 1)) & 1 ? 300 + k : 0;
  return true;
}

bool StreetText(void* data, const uint8_t* record, int32_t k, std::string& text) {
  if (k != 1) return false;
  TTestBook& book = *static_cast<TTestBook*>(data);
  // Indexing a firm reads the streets table, so the street must be stored already; a missing one
  // leaves the firm without text. The read replaces what the streets buffer held.
  if (!book.streets->Read(GetInt(*book.firms, record, "Street"))) return false;
  const uint8_t* s = book.streets->Buffer() + Offset(*book.streets, "Name");
  text.assign(reinterpret_cast<const char*>(s) + 1, s[0]);
  return true;
}

// nRec is the record number and id the value of the ID field. Relations use nRec and FindByID
// searches for id; the two differ in each row, so mixing them up shows.
struct Street {
  int32_t nRec;
  int32_t id;
  std::string name;
  int32_t kind;
};
// street and upstreet are record numbers from kStreets, not IDs; 0 means none.
struct Firm {
  int32_t nRec;
  int32_t id;
  int32_t street;
  int32_t upstreet;
  std::string name;
  int32_t code;
  int32_t group;
  int32_t flags;
};

const Street kStreets[] = {
    {1, 10, "Tverskaya ul.", 1},
    {2, 20, std::string(u8"Арбат"_cp), 2},
    {3, 30, std::string(u8"Ёлочная"_cp), 1},
    {4, 65535, "Last", 0},
};
// Record 4 is left out, so a number inside the range can be missing. The last firm has Code 0 and
// Group 0: a value wrongly cut to 0 would find it.
const Firm kFirms[] = {
    {1, 100, 1, 0, "Alpha", 7, 1, 0b001},
    {2, 200, 2, 1, std::string(u8"Ёлка"_cp), 65535, 2, 0b011},
    {3, 300, 1, 2, "Gamma delta", 7, 1, 0b100},
    {5, -7, 3, 0, "Omega", 0, 0, 0b000},
};

void SetInt(const TvntTable& table, std::vector<uint8_t>& r, const char* field, int64_t v) {
  const orb::TFieldDecl* f = table.RecordType()->FindField(field);
  // Copies the low bytes of the 64-bit value, which come first on a little-endian machine: -7
  // fills a four-byte field with its 32-bit form.
  std::memcpy(&r[static_cast<size_t>(f->Offset)], &v, f->Size);
}
void SetStr(const TvntTable& table, std::vector<uint8_t>& r, const char* field,
            const std::string& s) {
  const auto offset = static_cast<size_t>(Offset(table, field));
  r[offset] = static_cast<uint8_t>(s.size());
  std::memcpy(&r[offset + 1], s.data(), s.size());
}

// Streets are stored before firms because StreetText reads a firm's street when the engine asks
// for the firm's text. Fields not set here keep the zeros of the fresh buffer.
void FillBook(TTestBook& book) {
  for (const Street& s : kStreets) {
    std::vector<uint8_t> r(static_cast<size_t>(book.streets->RecordSize()), 0);
    SetInt(*book.streets, r, "ID", s.id);
    SetStr(*book.streets, r, "Name", s.name);
    SetInt(*book.streets, r, "Kind", s.kind);
    book.streets->StoreRecord(s.nRec, r.data());
  }
  for (const Firm& f : kFirms) {
    std::vector<uint8_t> r(static_cast<size_t>(book.firms->RecordSize()), 0);
    SetInt(*book.firms, r, "ID", f.id);
    SetInt(*book.firms, r, "Street", f.street);
    SetInt(*book.firms, r, "Upstreet", f.upstreet);
    SetStr(*book.firms, r, "Name", f.name);
    SetInt(*book.firms, r, "Code", f.code);
    SetInt(*book.firms, r, "Group", f.group);
    SetInt(*book.firms, r, "Flags", f.flags);
    book.firms->StoreRecord(f.nRec, r.data());
  }
}

std::set<int32_t> Members(const TBitIDRef& id) {
  orb::TAbstractBitArray& bits = orb::BitsOf(*id);
  // The spare element keeps the buffer non-empty for an empty set; ListBits returns how many
  // entries it filled.
  std::vector<int32_t> out(static_cast<size_t>(bits.Count()) + 1);
  const int32_t n = bits.ListBits(out.data(), static_cast<int32_t>(out.size()));
  return {out.begin(), out.begin() + n};
}

std::vector<std::string> gMessages;
void Collect(const std::string& message) {
  gMessages.push_back(message);
}

// Each test gets a new book, written in mode 6, closed and reopened in mode 0, so the lookups work
// on indexes read back from the files.
class OrbBaseTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    base_ = Path("book");
    orb::OrbPtr<TTestBook> book = orb::OrbNew<TTestBook>(base_, 6);
    FillBook(*book);
    // Closed and released before the same files are opened again, so that what was written is
    // there to read.
    book->CloseContext();
    book.reset();
    book_ = orb::OrbNew<TTestBook>(base_, 0);
    gMessages.clear();
    // Installed after the book is open, so gMessages holds just what the test itself causes.
    previousSink_ = SetDebugSink(&Collect);
  }
  void TearDown() override {
    // Restored before the book is released, so a message from closing it would not reach Collect.
    SetDebugSink(previousSink_);
    book_.reset();
    DirectoryTest::TearDown();
  }

  std::string base_;
  orb::OrbPtr<TTestBook> book_;
  TDebugSink previousSink_ = nullptr;
};

TEST_F(OrbBaseTest, ClassIdsAreRegistered) {
  RegisterDirectoryClasses();  // a second call changes nothing
  const struct {
    const orb::TOrbClass& cls;
    uint8_t id;
    const orb::TOrbClass& parent;
  } kCases[] = {
      {TvntTable::Class(), 120, orb::TAbstractBaseV01::Class()},
      {TvntRelationIndex::Class(), 121, orb::TBitIndCtV01::Class()},
      {TvntStringIndex::Class(), 122, orb::TOrbIndexV01::Class()},
      {TvntIntegerIndex::Class(), 123, orb::TBitIndexV01::Class()},
      {TvntFlagIndex::Class(), 124, orb::TBitIndCtV01::Class()},
      {TvntUsualIndex::Class(), 125, orb::TUsualIndV01::Class()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cls.name);
    EXPECT_TRUE(c.cls.hasId);
    EXPECT_EQ(c.cls.id, c.id);
    EXPECT_EQ(c.cls.parent, &c.parent);
    EXPECT_EQ(orb::RegisteredClass(c.id), &c.cls);
  }
  // The reopened book made its tables and indexes from the stored class ids.
  EXPECT_EQ(&book_->firms->GetClass(), &TvntTable::Class());
  EXPECT_EQ(book_->firms->CountableIndex(kFirmFlags), book_->firmFlags);
}

// Cut to 16 bits, -1 would become 65535, the ID of street 4. Finding nothing shows that the range
// is tested before the value is converted.
TEST_F(OrbBaseTest, FindByIdUsesTheWidthOfTheIdField) {
  const struct {
    TvntTable* table;
    int32_t id;
    bool found;
    int32_t recNo;
  } kCases[] = {
      {book_->firms, 100, true, 1},           {book_->firms, -7, true, 5},
      {book_->firms, 999, false, 0},          {book_->firms, 0, false, 0},
      {book_->streets, 20, true, 2},          {book_->streets, 65535, true, 4},
      {book_->streets, 20 + 65536, false, 0},  // would be 20 if cut to 16 bits
      {book_->streets, -1, false, 0},         {book_->streets, 0, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.table->Name() << " " << c.id);
    // Starts with a number that no record has, so a found case passes only if FindByID writes the
    // result.
    int32_t recNo = -1;
    EXPECT_EQ(c.table->FindByID(c.id, recNo), c.found);
    if (c.found) {
      EXPECT_EQ(recNo, c.recNo);
    }
    TBitIDRef withId = c.table->RecordsWithID(c.id);
    EXPECT_EQ(withId->GetTag(), 0);
    EXPECT_EQ(Members(withId), c.found ? std::set<int32_t>{c.recNo} : std::set<int32_t>{});
  }
  TBitIDRef all = book_->firms->AllRecords();
  EXPECT_EQ(all->GetTag(), kFirmTable);
  EXPECT_EQ(Members(all), (std::set<int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(book_->streets->AllRecords()->GetTag(), kStreetTable);
}

// The lookups run while the table is built, the checks in the loop. Values too wide for their
// field must give empty sets: group 256 cut to a byte would be 0 and find firm 5, and codes 131071
// and -1 cut to 16 bits would be 65535 and find firm 2. Callback street 1 brings firms 1 and 3
// through Street and firm 2 through Upstreet.
TEST_F(OrbBaseTest, LookupsAreTaggedWithTheOwnerTable) {
  const struct {
    const char* what;
    TBitIDRef set;
    std::set<int32_t> members;
  } kCases[] = {
      {"street 1", book_->firmStreet->RecordsReferring(1), {1, 3}},
      {"street 4", book_->firmStreet->RecordsReferring(4), {}},
      {"callback street 1", book_->firmBoth->RecordsReferring(1), {1, 2, 3}},
      {"callback street 2", book_->firmBoth->RecordsReferring(2), {2, 3}},
      {"group 1", book_->firmGroup->RecordsWithValue(1), {1, 3}},
      {"group 256", book_->firmGroup->RecordsWithValue(256), {}},
      {"code 7", book_->firmCode->RecordsWithValue(7), {1, 3}},
      {"code 65535", book_->firmCode->RecordsWithValue(65535), {2}},
      {"code 65535 + 65536", book_->firmCode->RecordsWithValue(65535 + 65536), {}},
      {"code -1", book_->firmCode->RecordsWithValue(-1), {}},
      {"flag 301", book_->firmFlags->RecordsWithFlag(301), {1, 2}},
      {"flag 302", book_->firmFlags->RecordsWithFlag(302), {2}},
      {"flag 303", book_->firmFlags->RecordsWithFlag(303), {3}},
      {"name alpha", book_->firmName->SearchWord("alpha", orb::smExact, nullptr, nullptr), {1}},
      {"name delta", book_->firmName->SearchWord("delta", orb::smExact, nullptr, nullptr), {3}},
      {"name елка",
       book_->firmName->SearchWord(std::string(u8"елка"_cp), orb::smExact, nullptr, nullptr),
       {2}},
      {"street text tver",
       book_->firmStreetText->SearchWord("tver", orb::smPrefix, nullptr, nullptr),
       {1, 3}},
      {"street text елоч",
       book_->firmStreetText->SearchWord(std::string(u8"елоч"_cp), orb::smPrefix, nullptr, nullptr),
       {5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.set);
    EXPECT_EQ(c.set->GetTag(), kFirmTable);
    EXPECT_EQ(Members(c.set), c.members);
  }
  EXPECT_EQ(book_->streetKind->RecordsWithValue(1)->GetTag(), kStreetTable);
  EXPECT_EQ(Members(book_->streetKind->RecordsWithValue(1)), (std::set<int32_t>{1, 3}));
  EXPECT_TRUE(gMessages.empty());
}

// 300 and 304 are the direct neighbours of the limits 301 and 303. The lookup still runs for them,
// returns an empty set and leaves one message per call, in call order.
TEST_F(OrbBaseTest, FlagZeroIsNeverIndexedAndOutOfRangeFlagsWarn) {
  // Every firm's flag function yields 0 for its unset bits.
  EXPECT_EQ(Members(book_->firmFlags->RecordsWithFlag(0)), std::set<int32_t>{});
  EXPECT_EQ(Members(book_->firmFlags->RecordsWithFlag(304)), std::set<int32_t>{});
  EXPECT_EQ(Members(book_->firmFlags->RecordsWithFlag(300)), std::set<int32_t>{});
  EXPECT_EQ(gMessages, (std::vector<std::string>{
                           "Invalid flag value: 0, flag value must be in [301..303]",
                           "Invalid flag value: 304, flag value must be in [301..303]",
                           "Invalid flag value: 300, flag value must be in [301..303]",
                       }));
}

TEST_F(OrbBaseTest, MasterRecordsConvertToOwnerRecords) {
  TvntRelationIndex& rel = *book_->firmStreet;
  EXPECT_EQ(rel.nRec2MasterNRec(nullptr), nullptr);

  TBitIDRef streets = orb::NewBitID(kStreetTable);
  orb::BitsOf(*streets).Put(1, true);
  orb::BitsOf(*streets).Put(3, true);
  TBitIDRef firms = rel.nRec2MasterNRec(streets);
  ASSERT_TRUE(firms);
  EXPECT_EQ(firms->GetTag(), kFirmTable);
  EXPECT_EQ(Members(firms), (std::set<int32_t>{1, 3, 5}));
  EXPECT_EQ(Members(streets), (std::set<int32_t>{1, 3}));  // the argument stays as it was

  // Tag 0 is accepted for the master table, so no message is expected; street 2 leads to firm 2.
  TBitIDRef untagged = orb::NewBitID(0);
  orb::BitsOf(*untagged).Put(2, true);
  EXPECT_EQ(Members(rel.nRec2MasterNRec(untagged)), std::set<int32_t>{2});
  EXPECT_TRUE(gMessages.empty());

  // A set of the owner table: warned about, its numbers taken as master numbers.
  TBitIDRef wrong = book_->firms->AllRecords();
  // Street 1 brings firms 1 and 3, street 2 firm 2 and street 3 firm 5; there is no street 5, so
  // that number adds nothing.
  TBitIDRef converted = rel.nRec2MasterNRec(wrong);
  ASSERT_TRUE(converted);
  EXPECT_EQ(Members(converted), (std::set<int32_t>{1, 2, 3, 5}));  // from streets 1, 2, 3, 5
  EXPECT_EQ(gMessages, std::vector<std::string>{"Warning: invalid call to nRec2MasterNRec"});

  // A cancelling progress callback gives no result.
  auto cancel = [](void*, int32_t) { return true; };
  // Returning true asks to stop; the result is then null, not a partial set.
  EXPECT_EQ(rel.nRec2MasterNRec(streets, cancel, nullptr), nullptr);
}

TEST_F(OrbBaseTest, ReadFillsTheTableBuffer) {
  TvntTable& firms = *book_->firms;
  ASSERT_TRUE(firms.Read(2));
  EXPECT_EQ(GetInt(firms, firms.Buffer(), "ID"), 200);
  // 4 is the gap between stored records, 99 lies past the last one, and 0 and -1 are refused
  // before the engine is asked. 0x1000000 has just bit 24 set, a number far beyond the stored
  // records.
  for (int32_t nRec : {0, -1, 4, 99, 0x1000000 + 0}) {
    SCOPED_TRACE(nRec);
    // Fills the buffer with a real record first; otherwise zeros left from the previous round
    // would hide a missing clear.
    ASSERT_TRUE(firms.Read(3));
    EXPECT_FALSE(firms.Read(nRec));
    const std::vector<uint8_t> zero(static_cast<size_t>(firms.RecordSize()), 0);
    EXPECT_EQ(std::memcmp(firms.Buffer(), zero.data(), zero.size()), 0);
  }
  EXPECT_EQ(book_->codeCache->CachedValue(2), 65535);
  EXPECT_EQ(book_->codeCache->CachedValue(3), 7);
}

// Of the functions called here, only CreateUsualIndex answers an unknown field with null; the
// others raise. For Note it raises too, because the field is found but its type has no key
// comparison.
TEST_F(OrbBaseTest, SchemaErrors) {
  TvntTable& streets = *book_->streets;
  EXPECT_ORB_ERROR(streets.CreateRelationIndex(book_->firms, "Nope"), "Field Nope not found");
  EXPECT_ORB_ERROR(streets.CreateIntegerIndex("Nope"), "Field Nope not found");
  EXPECT_ORB_ERROR(streets.CreateStringIndex("Nope", true), "Field Nope not found");
  EXPECT_ORB_ERROR(streets.CreateIntCache("Nope"), "Field Nope not found");
  EXPECT_EQ(streets.CreateUsualIndex("Nope"), nullptr);
  EXPECT_ORB_ERROR(streets.CreateUsualIndex("Note"), "Unsupported type");

  TvntUsualIndex* idIndex = streets.IdIndex;
  // Takes the index away to reach the error path of both ID lookups; it is put back at the end so
  // the table is whole again.
  streets.IdIndex = nullptr;
  int32_t recNo = 0;
  EXPECT_ORB_ERROR(streets.FindByID(10, recNo), "Index by \"ID\" not found in table streets");
  EXPECT_ORB_ERROR(streets.RecordsWithID(10), "Index by \"ID\" not found in table streets");
  streets.IdIndex = idIndex;
}

TEST_F(OrbBaseTest, ReadOnlyBookWithoutAnIndexDoesNotOpen) {
  book_.reset();
  const std::string base = Path("noflags");
  {
    // The last argument leaves out index 142. The inner scope releases the book before its files
    // are opened again.
    orb::OrbPtr<TTestBook> book = orb::OrbNew<TTestBook>(base, 6, false);
    FillBook(*book);
    book->CloseContext();
  }
  // Mode 0 cannot add the missing index, so DefineSchema raises and no book is made.
  EXPECT_ORB_ERROR(orb::OrbNew<TTestBook>(base, 0, true),
                   "Index 142 (TvntFlagIndex) not found in table firms");
  // The same book opens without that index.
  orb::OrbPtr<TTestBook> book = orb::OrbNew<TTestBook>(base, 0, false);
  EXPECT_EQ(Members(book->firmStreet->RecordsReferring(1)), (std::set<int32_t>{1, 3}));
}

TEST_F(OrbBaseTest, TokenizeFoldsAndSeparatesWords) {
  // A plain literal would end at its first zero byte, so such strings carry an explicit length or
  // the _cp suffix. One literal is split before 5 because "\05" would be read as a single octal
  // escape. At the limit, 253 letters, a separator and b make exactly 255 bytes, so c and d are
  // dropped; after 254 letters only the separator would fit, and it is removed.
  const struct {
    std::string text;
    std::string words;
  } kCases[] = {
      {"Tverskaya ul.", std::string("Tverskaya\0ul", 12)},
      {std::string(u8"  --Ёлка, 5-я ёж!"_cp), std::string(u8"Елка\0"
                                                          "5\0я\0еж"_cp)},
      {"a&b@c%d'e", "a&b@c%d'e"},
      {"ABC xyz", std::string("ABC\0xyz", 7)},
      {"", ""},
      {".,;!? -", ""},
      {std::string("x\0\0y", 4), std::string("x\0y", 3)},
      {std::string(u8"№1 «Ъ»"_cp), std::string(u8"1\0Ъ"_cp)},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(254, 'a') + " b", std::string(254, 'a')},  // no trailing separator
      {std::string(253, 'a') + " bcd", std::string(253, 'a') + std::string("\0b", 2)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    std::string words = "junk";
    book_->firmName->Tokenize(c.text, words);
    EXPECT_EQ(words, c.words);
  }
}

TEST(WordCharsTest, Tables) {
  const TWordChars& w = WordChars();
  const auto b = [](std::string_view s) { return static_cast<uint8_t>(s[0]); };
  const struct {
    uint8_t c;
    uint8_t fold;
    uint8_t lower;  // LowerTable of the folded character
    bool letter;
    bool extra;
  } kCases[] = {
      {b(u8"ё"_cp), b(u8"е"_cp), b(u8"е"_cp), true, false},
      {b(u8"Ё"_cp), b(u8"Е"_cp), b(u8"е"_cp), true, false},
      {b(u8"Ж"_cp), b(u8"Ж"_cp), b(u8"ж"_cp), true, false},
      {b(u8"я"_cp), b(u8"я"_cp), b(u8"я"_cp), true, false},
      {'Q', 'Q', 'q', true, false},
      {'z', 'z', 'z', true, false},
      {'0', '0', '0', true, false},
      {'&', '&', 0, false, true},
      {'@', '@', 0, false, true},
      {'%', '%', 0, false, true},
      {'\'', '\'', 0, false, true},
      {' ', 0, 0, false, false},
      {'-', 0, 0, false, false},
      {0, 0, 0, false, false},
      {b(u8"№"_cp), 0, 0, false, false},
      {b(u8"і"_cp), 0, 0, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(w.FoldTable[c.c], c.fold);
    // LowerTable is looked up with the folded character, not the original one: Ё goes to Е and
    // then to е.
    EXPECT_EQ(w.LowerTable[w.FoldTable[c.c]], c.lower);
    EXPECT_EQ(w.LetterSet.Has(c.c), c.letter);
    EXPECT_EQ(w.ExtraSet.Has(c.c), c.extra);
    EXPECT_EQ(w.WordSet.Has(c.c), c.letter || c.extra);
  }
  int letters = 0;
  int words = 0;
  int lowered = 0;
  for (int c = 0; c < 256; ++c) {
    letters += w.LetterSet.Has(static_cast<uint8_t>(c));
    words += w.WordSet.Has(static_cast<uint8_t>(c));
    lowered += w.LowerTable[c] != 0;
  }
  EXPECT_EQ(letters, 128);
  EXPECT_EQ(words, 132);
  EXPECT_EQ(lowered, 126);  // every letter but ё and Ё, which never come out of folding
  EXPECT_EQ(w.LowerTable[b(u8"ё"_cp)], 0);
}

}  // namespace
}  // namespace zor
