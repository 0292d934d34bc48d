/*
 * Exercises a record table end to end: storing, reading, numbering and deleting records, feeding
 * indexes and memos, rebuilding, erasing, reopening from a file and refusing damaged data. Test
 * records are built as plain structs, packed into the byte layout of one shared field declaration,
 * and unpacked again after a read. A recording index stands in for real ones: the table calls it
 * for every change, it turns the calls into a text log, and the tests compare that log with an
 * exact string. The fixture registers the storage classes before a table is made, because loading
 * finds classes by id. The file tests commit, let the containers go and open the same path again.
 */
#include "engine/tables/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/locking_index.h"
#include "engine/tables/memo.h"
#include "engine/tables/temp_bits.h"

namespace orb {
namespace {

using test_util::ErrorOf;
using test_util::TempDirTest;

// ID (IndexID 1), Name (IndexID 2, FieldID 7), Codes (3 words, IndexID 3),
// Rank (byte, IndexID 5): 4 + 21 + 1 + 6 + 1 = 33 bytes.
const TFieldDecl kDecl[] = {
    FieldDecl(ftLong, "ID", 1),
    FieldDecl(ftShortStr, "Name", 2, 0, 21, 0, 7),
    FieldDecl(ftWord, "Codes", 3, 3),
    FieldDecl(ftByte, "Rank", 5),
    FieldDecl(ftEnd, ""),
};
// Must equal the total of kDecl: the fixed offsets in Pack and Read depend on it. A change to a
// field there moves the bytes that follow it.
constexpr int32_t kRecordSize = 33;

// Plain form of a kDecl record. The name may have at most 20 characters and the codes at most 3
// entries, since Pack copies them without checking.
struct Rec {
  int32_t id = 0;
  std::string name;
  std::vector<uint16_t> codes;
  uint8_t rank = 0;
};

// Lays a record out at fixed offsets: id at 0, name length at 4 with its text from 5, code count
// at 25 with the words from 26, rank at 32. With codes {5, 6}, byte 25 is 2, the words go to 26
// and 28, and the third word at 30 stays zero.
std::vector<uint8_t> Pack(const Rec& r) {
  std::vector<uint8_t> b(kRecordSize, 0);
  std::memcpy(&b[0], &r.id, 4);
  // A short string starts with its length byte, so the text begins one byte later and has no
  // terminator.
  b[4] = static_cast<uint8_t>(r.name.size());
  std::memcpy(&b[5], r.name.data(), r.name.size());
  b[25] = static_cast<uint8_t>(r.codes.size());
  for (size_t i = 0; i < r.codes.size(); ++i) std::memcpy(&b[26 + 2 * i], &r.codes[i], 2);
  b[32] = r.rank;
  return b;
}

// Works on a whole record as well as on a single long value, because ID is the first field. The
// copy avoids reading an int32_t through a pointer that may be unaligned.
int32_t IdOf(const uint8_t* record) {
  int32_t id;
  std::memcpy(&id, record, 4);
  return id;
}

// Turns one indexed value into log text according to its field type. Types that kDecl does not use
// give "?", so an unexpected type shows up as a failed comparison.
std::string ValueText(uint8_t type, const uint8_t* value) {
  switch (type) {
    case ftLong:
      return std::to_string(IdOf(value));
    case ftWord: {
      uint16_t w;
      std::memcpy(&w, value, 2);
      return std::to_string(w);
    }
    case ftByte:
      return std::to_string(value[0]);
    case ftShortStr:
      return std::string(reinterpret_cast<const char*>(value + 1), value[0]);
    default:
      return "?";
  }
}

// An empty list gives "[]", which in the logs means that the record had no such value on that side
// of the change: an added ID 11 reads "[11] []".
std::string ListText(uint8_t type, const TValueList& values) {
  std::string s = "[";
  for (int i = 0; i < values.Count; ++i) {
    if (i) s += ",";
    s += ValueText(type, values.Items[i]);
  }
  return s + "]";
}

// An index that logs the changes it receives. Its header is {updates
// taken, LockWord}. In the deferred state it replays by asking its table
// for the touched records.
class TRecorder : public TAbstractBaseIndex {
  ORB_CLASS_DECL(TRecorder);

 public:
  TRecorder(uint8_t id, int32_t address, TAbstractPacketContainer* container)
      : TAbstractBaseIndex(id, address, container) {}

  // Deferred changes live in the lock objects and not in the header, so both have to be asked;
  // otherwise a commit could pass over an index whose touched set alone has changed.
  bool IsModified() override { return FModified || LockObjectsModified(); }
  // Restores the update count, then hands the second header word to the base class, which rebuilds
  // the lock state from it. SaveTo writes the two words in the same order.
  void LoadFrom(int32_t address) override {
    int32_t header[2];
    ReadHeader(address, 8, header);
    updates = header[0];
    LoadLockWord(header[1]);
  }
  void SaveTo(int32_t& address) override {
    int32_t header[2] = {updates, SaveLockWord()};
    // The address is passed by reference because a first save starts from 0 and has to give the
    // new packet's address back to the caller.
    FContainer->ReplacePacket(address, 8, header);
  }
  void EraseData(int32_t) override {
    Log("erase");
    updates = 0;
    EraseLockState();
  }
  void FreeData() override { FreeLockObjects(); }
  // Called on the way into the deferred state and again on the way out. Entering is allowed when
  // the test has set allowDeferred. Leaving asks the table to feed the touched records back, and
  // they arrive through UpdateValues with empty old lists.
  bool LockHook(bool entering, TProgressFn, void*) override {
    if (entering) return allowDeferred;
    Log("replay");
    Owner()->IndexRecords(*this, *TouchedRecords());
    return true;
  }
  // The three bulk methods log first and then let the base class do the work, so the log shows
  // where feeding starts and how it ends, while InBulk still reports the base class's state.
  void BeginBulk() override {
    Log("begin");
    TAbstractBaseIndex::BeginBulk();
  }
  void AbandonBulk() override {
    Log("abandon");
    TAbstractBaseIndex::AbandonBulk();
  }
  bool FinishBulk(TProgressFn progress, void* argument) override {
    Log("finish");
    return TAbstractBaseIndex::FinishBulk(progress, argument);
  }
  // Receives the values of one field for one record, new list first. It marks the index modified,
  // which is why a field index gets a packet of its own at the next commit.
  void UpdateValues(int32_t nRec, uint8_t type, const TValueList& newValues,
                    const TValueList& oldValues) override {
    // Raises before anything is counted or logged, so a failing record leaves no trace in the
    // recorder.
    if (nRec == failAt) OrbError("boom");
    ++updates;
    SetModified();
    Log("V" + std::to_string(nRec) + " " + ListText(type, newValues) + " " +
        ListText(type, oldValues));
  }
  // Receives whole records, as the indexes of chain 0 do. A null old record means an addition and
  // a null new one a deletion, both logged as "-". Neither the update count nor the modified mark
  // changes here, so a recorder fed this way alone is not saved; the reopening test relies on
  // that.
  void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) override {
    Log("R" + std::to_string(nRec) + " " + (oldRecord ? std::to_string(IdOf(oldRecord)) : "-") +
        " " + (newRecord ? std::to_string(IdOf(newRecord)) : "-"));
  }

  void Log(const std::string& s) { log += (log.empty() ? "" : "|") + s; }
  // Returns the log and empties it, so the next comparison sees just the calls made since this
  // one.
  std::string Take() { return std::exchange(log, std::string()); }

  // Test controls. They are not part of the saved header, so a reloaded recorder starts with these
  // defaults again.
  bool allowDeferred = false;
  int32_t failAt = -1;
  int32_t updates = 0;
  std::string log;
};
// The id 200 is what a table's object list stores for this class; the reopening test checks those
// bytes.
ORB_CLASS_DEFINE(TRecorder, TAbstractBaseIndex, 200)

// A second index class, as a bit index and a sorted index on one field are.
class TOtherRecorder : public TRecorder {
  ORB_CLASS_DECL(TOtherRecorder);

 public:
  using TRecorder::TRecorder;
};
// Adds no behaviour. The separate class and id exist because GetIndex looks for an exact class, so
// a derived recorder must not be taken for its base.
ORB_CLASS_DEFINE(TOtherRecorder, TRecorder, 203)

std::vector<int32_t> Members(TAbstractBitArray& bits) {
  // Sizes the list by Count first, then trims it to the number that ListBits reports.
  std::vector<int32_t> out(static_cast<size_t>(bits.Count()));
  out.resize(static_cast<size_t>(bits.ListBits(out.data(), static_cast<int32_t>(out.size()))));
  return out;
}

std::string FileText(TAbstractVFile& file) {
  std::string s(static_cast<size_t>(file.Size()), '\0');
  file.Read(0, s.data(), file.Size());
  return s;
}

// Gives each test a fresh container list with a memory container in it, so most tests need no
// file. Those that do take their paths from the temporary directory of the base fixture.
class TableTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The class registry and the temporary container outlast a single test, so the steps below
    // check first what an earlier test has already set up.
    RegisterStorageClasses();
    for (const TOrbClass* cls :
         {&TBitArrayV01::Class(), &TAbstractBaseV01::Class(), &TMemoHndlV01::Class(),
          &TRecorder::Class(), &TOtherRecorder::Class()})
      if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
    // Temporary bit arrays and virtual files need this container; ExistingRecords and
    // NewTempBitArray depend on it.
    if (!TempContainer()) OpenTempContainer("");
    // The list has to exist before the container, whose constructor takes it.
    list_ = std::make_unique<TContainerList>("table test");
    memory_ = new TPacketContainerV01(1, std::make_unique<TMemoryPageDevice>(), list_.get());
  }

  // Address 0 makes an empty table, another address loads a saved one. The expected size 0 passed
  // to SetupTable turns its size check off, so any declaration can be used.
  OrbPtr<TAbstractBaseV01> NewTable(TAbstractPacketContainer* container, int32_t address = 0,
                                    const TFieldDecl* decl = kDecl) {
    OrbPtr<TAbstractBaseV01> table = OrbNew<TAbstractBaseV01>(uint8_t{4}, address, container);
    SetupTable(table.get(), "Firms", decl, 0);
    return table;
  }
  // Creates the index on the first call and finds it afterwards. The cast holds for recorder
  // classes alone, and the result is null when a read-only container has no such index.
  TRecorder* Index(TAbstractBase& table, uint8_t id, const TOrbClass& cls = TRecorder::Class()) {
    return static_cast<TRecorder*>(table.GetIndex(id, 1, false, cls));
  }
  // Opens `path` as container `id` of a new list (mode 2 read-write, 0 read-only).
  TAbstractPacketContainer* OpenFile(TContainerList& list, uint8_t id, const std::string& path,
                                     int32_t mode) {
    return new TPacketContainerV01(id, std::make_unique<TMapFilePageDevice>(kPageSize, mode, path),
                                   &list);
  }
  // Unpacks the layout that Pack writes. A missing record fails the expectation but does not stop
  // the test; the result then has id 0 and an empty name.
  static Rec Read(TAbstractBase& table, int32_t nRec) {
    std::vector<uint8_t> b(kRecordSize);
    EXPECT_TRUE(table.ReadRecord(nRec, b.data(), nullptr, nullptr)) << nRec;
    Rec r;
    r.id = IdOf(b.data());
    r.name.assign(reinterpret_cast<const char*>(&b[5]), b[4]);
    for (int i = 0; i < b[25]; ++i) {
      uint16_t w;
      std::memcpy(&w, &b[26 + 2 * i], 2);
      r.codes.push_back(w);
    }
    r.rank = b[32];
    return r;
  }
  // Packs into a local buffer because the table rewrites the buffer it is given; the caller's Rec
  // stays as it was.
  static int32_t Add(TAbstractBase& table, const Rec& r) {
    std::vector<uint8_t> b = Pack(r);
    return table.AddRecord(b.data());
  }
  static void Store(TAbstractBase& table, int32_t nRec, const Rec& r) {
    std::vector<uint8_t> b = Pack(r);
    table.StoreRecord(nRec, b.data());
  }
  // Derives a whole record from its id: R(11) has the name "n11" and rank 4 (11 % 7), so a record
  // that comes back under the wrong number is easy to notice.
  static Rec R(int32_t id, std::vector<uint16_t> codes = {}) {
    std::string name = "n";
    name += std::to_string(id);
    return Rec{id, name, std::move(codes), static_cast<uint8_t>(id % 7)};
  }

  std::unique_ptr<TContainerList> list_;
  TPacketContainerV01* memory_ = nullptr;  // container 1 of list_
};

TEST_F(TableTest, SetupGivesNameAndRecordType) {
  OrbPtr<TAbstractBaseV01> table = OrbNew<TAbstractBaseV01>(uint8_t{4}, 0, memory_);
  // The record type comes from SetupTable and not from the constructor.
  EXPECT_EQ(table->RecordType(), nullptr);
  SetupTable(table.get(), "Firms", kDecl, kRecordSize);
  EXPECT_EQ(table->Name(), "Firms");
  ASSERT_NE(table->RecordType(), nullptr);
  EXPECT_EQ(table->RecordSize(), kRecordSize);
  SetupTable(table.get(), "", kDecl, 0);  // no name given: the name stays
  EXPECT_EQ(table->Name(), "Firms");
  // A nonzero expected size is compared with the size worked out from the declaration, which
  // catches a struct and a declaration that have drifted apart.
  EXPECT_ORB_ERROR(SetupTable(table.get(), "Firms", kDecl, 40),
                   "TYPE SIZE INVALID: 33, but not 40");
  OrbPtr<TVirtualFileV02> file = memory_->OpenVirtualFile(0);
  EXPECT_ORB_ERROR(SetupTable(file.get(), "x", kDecl, 0),
                   "Class TVirtualFileV02 is not a table class");
}

// Covers each way a number can hold nothing. With slots 0 to 2 in the directory, 0 is the reserved
// slot, 2 was deleted, 3 is the first past the end, 0x7FFFFF is far beyond it, and 0x01000000
// masks to 0.
TEST_F(TableTest, MissingRecordsReadAsZeros) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  Add(*table, R(11));
  Add(*table, R(12));
  table->DeleteRecord(2);
  ASSERT_EQ(table->SlotCount(), 3);
  for (int32_t n : {0, 2, 3, 0x7FFFFF, 0x01000000}) {
    SCOPED_TRACE(n);
    // Filled with a value other than zero, so that a buffer cleared by the read can be told from
    // one left alone.
    std::vector<uint8_t> b(kRecordSize, 0xAB);
    EXPECT_FALSE(table->ReadRecord(n, b.data(), nullptr, nullptr));
    EXPECT_EQ(b, std::vector<uint8_t>(kRecordSize, 0));
    // With a visitor the buffer is left alone and nothing is visited.
    std::vector<uint8_t> c(kRecordSize, 0xAB);
    int visits = 0;
    TFieldVisitor count = [](const TFieldDecl&, int32_t, const uint8_t*, void* a) {
      ++*static_cast<int*>(a);
    };
    EXPECT_FALSE(table->ReadRecord(n, c.data(), &visits, count));
    EXPECT_EQ(c, std::vector<uint8_t>(kRecordSize, 0xAB));
    EXPECT_EQ(visits, 0);
  }
  EXPECT_EQ(Read(*table, 1).id, 11);
}

// The outer read is still unpacking its packet when the visitor starts the inner one. If both
// shared a packet buffer, the remaining fields of record 1 would come from the bytes of record 2.
TEST_F(TableTest, AReadInsideAReadLeavesBothRecordsWhole) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  Add(*table, R(11));
  Add(*table, R(12));
  // A visitor of record 1 reads record 2 of the same table at every field.
  struct TNested {
    TAbstractBaseV01* table;
    std::vector<int32_t> ids;
  } nested{table.get(), {}};
  TFieldVisitor readOther = [](const TFieldDecl&, int32_t, const uint8_t*, void* a) {
    auto* n = static_cast<TNested*>(a);
    std::vector<uint8_t> other(kRecordSize);
    if (n->table->ReadRecord(2, other.data(), nullptr, nullptr))
      n->ids.push_back(IdOf(other.data()));
  };
  std::vector<uint8_t> b(kRecordSize);
  ASSERT_TRUE(table->ReadRecord(1, b.data(), &nested, readOther));
  std::vector<uint8_t> plain(kRecordSize);
  ASSERT_TRUE(table->ReadRecord(1, plain.data(), nullptr, nullptr));
  EXPECT_EQ(b, plain);
  EXPECT_EQ(IdOf(b.data()), 11);
  ASSERT_FALSE(nested.ids.empty());
  // The number of visits is left open; what counts is that every nested read returned record 2,
  // whose id is 12.
  EXPECT_EQ(nested.ids, std::vector<int32_t>(nested.ids.size(), 12));
  EXPECT_EQ(Read(*table, 1).id, 11);
  EXPECT_EQ(Read(*table, 2).id, 12);
}

// Follows the directory, the free set and the used set through a series of changes. A number
// between 1 and the last slot is in exactly one of the two sets, and AddRecord takes the lowest
// free number before it extends the directory.
TEST_F(TableTest, RecordNumbersAndFreeNumbers) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  EXPECT_EQ(Add(*table, R(1)), 1);
  EXPECT_EQ(table->SlotCount(), 2);
  // Slot 0 is created along with the first record and stays 0, because record numbers start at 1.
  // That is why one record makes two slots.
  EXPECT_EQ(table->RecordDirectory().GetInt(0), 0);
  EXPECT_NE(table->RecordDirectory().GetInt(1), 0);
  EXPECT_EQ(Members(table->UsedRecords()), std::vector<int32_t>({1}));
  EXPECT_EQ(table->FreeRecords().Count(), 0);

  EXPECT_EQ(Add(*table, R(2)), 2);
  EXPECT_EQ(Add(*table, R(3)), 3);
  ASSERT_EQ(table->SlotCount(), 4);
  // Storing past the end fills the gap: the directory grows from 4 slots to 11, and the skipped
  // numbers 4 to 9 become free.
  Store(*table, 10, R(10));
  EXPECT_EQ(table->SlotCount(), 11);
  EXPECT_EQ(Members(table->FreeRecords()), std::vector<int32_t>({4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Add(*table, R(4)), 4);
  EXPECT_EQ(Add(*table, R(5)), 5);

  // Deleting the highest record keeps the directory; its number is free.
  table->DeleteRecord(10);
  EXPECT_EQ(table->SlotCount(), 11);
  EXPECT_EQ(Members(table->FreeRecords()), std::vector<int32_t>({6, 7, 8, 9, 10}));
  EXPECT_EQ(Members(table->UsedRecords()), std::vector<int32_t>({1, 2, 3, 4, 5}));
  OrbPtr<TBitArrayV01> existing = table->ExistingRecords();
  EXPECT_EQ(Members(*existing), std::vector<int32_t>({1, 2, 3, 4, 5}));
  // ExistingRecords hands out a temporary object, which is released explicitly once it has been
  // compared.
  FreeTempObject(existing);
  // Deleting numbers that hold nothing changes nothing, beyond the end too.
  table->DeleteRecord(8);
  table->DeleteRecord(50);
  EXPECT_EQ(table->SlotCount(), 11);
  EXPECT_EQ(Members(table->FreeRecords()), std::vector<int32_t>({6, 7, 8, 9, 10}));
  EXPECT_EQ(Add(*table, R(6)), 6);
  EXPECT_EQ(Read(*table, 6).id, 6);
  EXPECT_EQ(Read(*table, 3).id, 3);
}

// The top byte of a record number is dropped before use: 0x05000002 and 0x7F000002 both mean
// record 2. The zero check comes after the masking, so 0x03000000 is refused just as 0 is, and the
// message shows the masked number.
TEST_F(TableTest, RecordNumbersAreMaskedAndZeroIsRefused) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  std::vector<uint8_t> b = Pack(R(1));
  EXPECT_ORB_ERROR(table->StoreRecord(0, b.data()), "RecStore: invalid parametres, nRec = 0");
  EXPECT_ORB_ERROR(table->StoreRecord(0x03000000, b.data()),
                   "RecStore: invalid parametres, nRec = 0");
  EXPECT_EQ(table->SlotCount(), 0);
  Store(*table, 0x05000002, Rec{77, "top byte", {1, 2, 3}, 9});
  Rec r = Read(*table, 0x7F000002);
  EXPECT_EQ(r.id, 77);
  EXPECT_EQ(r.name, "top byte");
  EXPECT_EQ(r.codes, std::vector<uint16_t>({1, 2, 3}));
  EXPECT_EQ(r.rank, 9);
  EXPECT_EQ(Members(table->UsedRecords()), std::vector<int32_t>({2}));
  // Storing record 2 first skips number 1, which therefore becomes free.
  EXPECT_EQ(Members(table->FreeRecords()), std::vector<int32_t>({1}));
  table->DeleteRecord(0x01000002);
  EXPECT_EQ(table->UsedRecords().Count(), 0);
}

// An index in chain n gets the values of the fields whose IndexID is n, while chain 0 gets whole
// records. Ids from 128 up are countable: they have a slot of their own and are fed through chain
// 0 as well.
TEST_F(TableTest, ChangesReachTheIndexesOfTheirChains) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  TRecorder* byId = Index(*table, 1);
  TRecorder* byName = Index(*table, 2);
  TRecorder* byCodes = Index(*table, 3);
  TRecorder* whole = Index(*table, 0);
  TRecorder* counted = Index(*table, 200);
  TRecorder* unused = Index(*table, 9);  // no field has IndexID 9
  EXPECT_EQ(counted, table->CountableIndex(200));
  EXPECT_EQ(table->IndexChain(0), counted);  // countable indexes join chain 0 at its head
  EXPECT_EQ(counted->NextIndex(), whole);
  EXPECT_EQ(byId->Owner(), table.get());

  struct Step {
    const char* what;
    int32_t nRec;
    Rec rec;
    const char* id;
    const char* name;
    const char* codes;
    const char* record;
  };
  // The expected logs put new values before old ones. An unchanged value is still reported ("[Ann]
  // [Ann]"), but an index whose two lists are both empty is not called: the stored Cy has no codes
  // and no earlier record, so byCodes stays silent. The stored number 0x01000003 reaches the
  // indexes as 3.
  const Step steps[] = {
      {"add", 1, Rec{11, "Ann", {5, 6}, 1}, "V1 [11] []", "V1 [Ann] []", "V1 [5,6] []", "R1 - 11"},
      {"update", 1, Rec{12, "Ann", {6}, 1}, "V1 [12] [11]", "V1 [Ann] [Ann]", "V1 [6] [5,6]",
       "R1 11 12"},
      {"empty array", 1, Rec{12, "Bob", {}, 1}, "V1 [12] [12]", "V1 [Bob] [Ann]", "V1 [] [6]",
       "R1 12 12"},
      {"store", 0x01000003, Rec{13, "Cy", {}, 1}, "V3 [13] []", "V3 [Cy] []", "", "R3 - 13"},
      {"delete", 1, Rec{}, "V1 [] [12]", "V1 [] [Bob]", "", "R1 12 -"},
  };
  // Every recorder is emptied in each round, so each step is compared on its own.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (std::string(s.what) == "add")
      EXPECT_EQ(Add(*table, s.rec), s.nRec);
    else if (std::string(s.what) == "delete")
      table->DeleteRecord(s.nRec);
    else
      Store(*table, s.nRec, s.rec);
    EXPECT_EQ(byId->Take(), s.id);
    EXPECT_EQ(byName->Take(), s.name);
    EXPECT_EQ(byCodes->Take(), s.codes);
    EXPECT_EQ(whole->Take(), s.record);
    EXPECT_EQ(counted->Take(), s.record);
    EXPECT_EQ(unused->Take(), "");
  }
}

TEST_F(TableTest, LinkingRules) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  TRecorder* counted = Index(*table, 200);
  OrbPtr<TRecorder> second = OrbNew<TRecorder>(uint8_t{200}, 0, memory_);
  EXPECT_ORB_ERROR(table->LinkIndex(second.get()), "More then one countable index with id = 200");
  // A refused link leaves the slot with its first owner.
  EXPECT_EQ(table->CountableIndex(200), counted);
  // Its slot holds the other one: it is not in the chain, and the slot stays.
  EXPECT_ORB_ERROR(table->UnlinkIndex(second.get()), "UnLinkIndex error");
  EXPECT_EQ(table->CountableIndex(200), counted);
  EXPECT_EQ(table->IndexChain(0), counted);
  // A countable id has room for one index, so asking for another class is an error. A field id
  // such as 5 below takes one index per class.
  EXPECT_ORB_ERROR(table->GetIndex(200, 1, false, TOtherRecorder::Class()),
                   "Countable index with id 200 have type TRecorder but not TOtherRecorder");

  // Two index classes on one field: each is found by its exact class and
  // both take the field's values.
  TRecorder* bits = Index(*table, 5);
  TRecorder* sorted = Index(*table, 5, TOtherRecorder::Class());
  EXPECT_NE(bits, sorted);
  EXPECT_EQ(Index(*table, 5), bits);
  EXPECT_EQ(Index(*table, 5, TOtherRecorder::Class()), sorted);
  // These are the countable index and the two on field 5; looking them up again added none.
  EXPECT_EQ(table->Indexes().size(), 3u);
  Add(*table, Rec{1, "a", {}, 4});
  EXPECT_EQ(bits->Take(), "V1 [4] []");
  EXPECT_EQ(sorted->Take(), "V1 [4] []");

  // With noCreate set, a missing index gives null and nothing is made.
  EXPECT_EQ(table->GetIndex(7, 1, true, TRecorder::Class()), nullptr);
  EXPECT_ORB_ERROR(table->GetIndex(7, 1, false, TVirtualFileV02::Class()),
                   "Class TVirtualFileV02 is not an index class");

  // Unlinking gives the index back; unlinking what is not linked fails.
  table->UnlinkIndex(sorted);
  // The pointer takes over the index that the table has just given up. It also keeps the old
  // object alive, so the one that GetIndex creates next cannot have the same address and the
  // comparison below means something.
  OrbPtr<TRecorder> unlinked(sorted);
  EXPECT_EQ(unlinked->Owner(), nullptr);
  EXPECT_EQ(Index(*table, 5, TOtherRecorder::Class()) == sorted, false);
  EXPECT_ORB_ERROR(table->UnlinkIndex(unlinked.get()), "UnLinkIndex error");
  OrbPtr<TRecorder> loose = OrbNew<TRecorder>(uint8_t{201}, 0, memory_);
  // The message differs from the one above because slot 201 is empty, whereas slot 200 held
  // another index when that unlink failed.
  EXPECT_ORB_ERROR(table->UnlinkIndex(loose.get()), "Unlink error: index with id = 201");

  OrbPtr<TMemoHndlV01> zero = OrbNew<TMemoHndlV01>(uint8_t{0}, 0, memory_);
  // Id 0 is not available to a memo, since slot 0 heads the chain of all memos.
  EXPECT_ORB_ERROR(table->LinkMemo(zero.get()), "Memo TMemoHndlV01 ID = 0");
  OrbPtr<TMemoHndlV01> memo = OrbNew<TMemoHndlV01>(uint8_t{3}, 0, memory_);
  table->LinkMemo(memo.get());
  // Released after the link has succeeded. Had LinkMemo raised, the smart pointer would still own
  // the memo, as it does for the refused one below.
  TMemoHndlV01* linked = memo.release();
  OrbPtr<TMemoHndlV01> same = OrbNew<TMemoHndlV01>(uint8_t{3}, 0, memory_);
  EXPECT_ORB_ERROR(table->LinkMemo(same.get()), "Memo ID 3 allready used by TMemoHndlV01");
  EXPECT_ORB_ERROR(table->UnlinkMemo(same.get()), "UnLinkMemo error");
  EXPECT_EQ(table->Memo(3), linked);
}

// Two sub-fields of a group feed the same IndexID. In the first declaration their types differ; in
// the second the types agree, but both give a value for the same element. Each case has its own
// error, raised before the table changes.
TEST_F(TableTest, ValueCollectorChecks) {
  // Sub-fields may share an IndexID; the collector then sees clashing values.
  const TFieldDecl typeClash[] = {
      FieldDecl(ftGroup, "G", 0, 2, 0, 2),
      FieldDecl(ftLong, "G.a", 9),
      FieldDecl(ftWord, "G.b", 9),
      FieldDecl(ftEnd, ""),
  };
  const TFieldDecl elementClash[] = {
      FieldDecl(ftGroup, "G", 0, 2, 0, 2),
      FieldDecl(ftLong, "G.a", 9),
      FieldDecl(ftLong, "G.b", 9),
      FieldDecl(ftEnd, ""),
  };
  // "НЕ МОЖЕТ ТАКОГО БЫТЬ" in code page 1251.
  const std::string cannotBe =
      "\xCD\xC5 \xCC\xCE\xC6\xC5\xD2 \xD2\xC0\xCA\xCE\xC3\xCE \xC1\xDB\xD2\xDC";
  struct Case {
    const TFieldDecl* decl;
    std::string message;
  };
  for (const Case& c :
       {Case{typeClash, "Field type changed: old - 3, new - 2"}, Case{elementClash, cannotBe}}) {
    OrbPtr<TAbstractBaseV01> table = NewTable(memory_, 0, c.decl);
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()), 0);
    // With a count of zero the sub-fields would yield no values, and there would be nothing to
    // clash.
    record[0] = 1;  // one group element
    EXPECT_ORB_ERROR(table->StoreRecord(3, record.data()), c.message);
    EXPECT_ORB_ERROR(table->AddRecord(record.data()), c.message);
    // Nothing was changed by the refused records.
    EXPECT_EQ(table->UsedRecords().Count(), 0);
    EXPECT_EQ(table->FreeRecords().Count(), 0);
    // AddRecord may already have made the reserved slot 0, so one slot is accepted. A second slot
    // would mean that a record number had been used up.
    EXPECT_LE(table->SlotCount(), 1);
  }
}

// The limit applies to the packed form, not to the declared 9000 bytes. Text of 8190 characters
// packs to 8192 bytes and fits; one character more is refused.
TEST_F(TableTest, RecordsMustFitOnePacket) {
  const TFieldDecl decl[] = {FieldDecl(ftZString, "Text", 0, 0, 9000), FieldDecl(ftEnd, "")};
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_, 0, decl);
  ASSERT_EQ(table->RecordSize(), 9000);
  std::vector<uint8_t> record(9000, 0);
  std::memset(record.data(), 'x', 8190);  // 8192 packed bytes: the largest packet
  EXPECT_EQ(table->AddRecord(record.data()), 1);
  std::vector<uint8_t> back(9000, 0xFF);
  ASSERT_TRUE(table->ReadRecord(1, back.data(), nullptr, nullptr));
  // Compares the 8190 characters and their terminating zero, and leaves out the bytes after it,
  // which are not part of the text.
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 8191),
            std::vector<uint8_t>(record.begin(), record.begin() + 8191));
  std::memset(record.data(), 'y', 8191);
  // Just the fact of an error is checked, not its wording.
  EXPECT_NE(ErrorOf([&] { table->StoreRecord(2, record.data()); }), "");
  EXPECT_EQ(table->SlotCount(), 2);
  EXPECT_EQ(Members(table->UsedRecords()), std::vector<int32_t>({1}));
  // A refused new record leaves no empty slot behind that would count as a record.
  EXPECT_NE(ErrorOf([&] { table->AddRecord(record.data()); }), "");
  EXPECT_EQ(table->SlotCount(), 2);
  OrbPtr<TBitArrayV01> existing = table->ExistingRecords();
  EXPECT_EQ(Members(*existing), std::vector<int32_t>({1}));
  FreeTempObject(existing);
  std::memset(record.data(), 'z', 10);
  record[10] = 0;
  // The refused attempts did not use up number 2, so the next record that fits gets it.
  EXPECT_EQ(table->AddRecord(record.data()), 2);
}

// Elements count from 1. Codes start at 26, after the count byte at 25, so element 2 is at 26 + 2
// = 28. Element 3 has an address although the record stores two codes, because the limit is the
// declared 3; element 4 gives null. A short string's address is that of its length byte.
TEST_F(TableTest, FieldAccess) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  Add(*table, Rec{21, "Vera", {7, 8}, 3});
  std::vector<uint8_t> b(kRecordSize);
  struct AddressCase {
    int32_t indexId, element;
    int32_t offset;  // -1: none
  };
  for (const AddressCase& c :
       {AddressCase{1, 1, 0}, AddressCase{2, 1, 4}, AddressCase{3, 1, 26}, AddressCase{3, 2, 28},
        AddressCase{3, 3, 30}, AddressCase{3, 4, -1}, AddressCase{2, 2, -1}, AddressCase{5, 1, 32},
        AddressCase{4, 1, -1}, AddressCase{0, 1, -1}, AddressCase{1, 0, -1}}) {
    SCOPED_TRACE(testing::Message() << c.indexId << "/" << c.element);
    // Cleared each time so that the id check below proves a fresh read, even in the cases that
    // return null.
    std::fill(b.begin(), b.end(), 0);
    const uint8_t* a = table->FieldAddress(c.indexId, c.element, b.data(), 1);
    if (c.offset < 0) {
      EXPECT_EQ(a, nullptr);
    } else {
      EXPECT_EQ(a, b.data() + c.offset);
    }
    EXPECT_EQ(IdOf(b.data()), 21);  // the record was read
  }
  uint16_t second;
  std::memcpy(&second, table->FieldAddress(3, 2, b.data(), 1), 2);
  EXPECT_EQ(second, 8);

  // FieldID is a different number from IndexID: Name has FieldID 7 and IndexID 2. An unknown
  // FieldID and a missing record both give an empty string.
  EXPECT_EQ(table->ReadString(1, 7), "Vera");
  EXPECT_EQ(table->ReadString(1, -1), "Vera");
  EXPECT_EQ(table->ReadString(1, 3), "");
  EXPECT_EQ(table->ReadString(2, 7), "");

  // Packs its arguments into one number so that a single comparison checks them all. For id 21,
  // element 2, record 1 and mode 1 that is 42 + 2000 + 100000 + 10 = 102052. It returns true when
  // no index is passed, which is how the table calls it here.
  TCountValFunc twice = [](void* data, TAbstractBaseIndex* index, int32_t mode, void* output,
                           const uint8_t* record, int32_t element, int32_t nRec) {
    ++*static_cast<int*>(data);
    int32_t v = IdOf(record) * 2 + element * 1000 + nRec * 100000 + mode * 10;
    std::memcpy(output, &v, 4);
    return index == nullptr;
  };
  int calls = 0;
  int32_t out = 0;
  EXPECT_TRUE(table->CountValue(2, 0x01000001, twice, &calls, &out));
  EXPECT_EQ(out, 42 + 2000 + 100000 + 10);
  // Record 5 does not exist, so the result is false and the callback is not run; the call count
  // stays at 1.
  EXPECT_FALSE(table->CountValue(1, 5, twice, &calls, &out));
  EXPECT_EQ(calls, 1);
}

// Feeding an index gives it the chosen records as new ones, with empty old values, and leaves the
// other indexes alone. Numbers without a record are passed over.
TEST_F(TableTest, IndexRecordsAndDeleteRecords) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  TRecorder* byId = Index(*table, 1);
  TRecorder* whole = Index(*table, 0);
  for (int i = 1; i <= 4; ++i) Add(*table, R(10 + i));
  // Drops the entries left by the four additions, so that the logs below hold just the fed
  // records.
  byId->Take();
  whole->Take();
  OrbPtr<TBitArrayV01> set = NewTempBitArray();
  for (int n : {1, 3, 9}) set->Put(n, true);  // 9 holds no record
  table->IndexRecords(*byId, *set);
  table->IndexRecords(*whole, *set);
  EXPECT_EQ(byId->Take(), "V1 [11] []|V3 [13] []");
  EXPECT_EQ(whole->Take(), "R1 - 11|R3 - 13");
  EXPECT_EQ(set->Count(), 3);  // the set is only read

  table->DeleteRecords(*set);
  // Number 9 is removed from the set too, though there was no record to delete.
  EXPECT_EQ(set->Count(), 0);
  EXPECT_EQ(byId->Take(), "V1 [] [11]|V3 [] [13]");
  EXPECT_EQ(Members(table->UsedRecords()), std::vector<int32_t>({2, 4}));
  FreeTempObject(set);
}

// Follows memo files through attaching, reading, taking, copying, saving and clearing. SetMemo
// takes ownership of the file it is given, and record numbers are masked here as well: 0x01000005
// is record 5.
TEST_F(TableTest, MemoRoundTrips) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  OrbPtr<TMemoHndlV01> owned = OrbNew<TMemoHndlV01>(uint8_t{3}, 0, memory_);
  TMemoHndlV01* memo = owned.get();
  table->LinkMemo(owned.release());
  for (int i = 1; i <= 6; ++i) Add(*table, R(i));

  EXPECT_FALSE(memo->HasMemo(5));
  // A record without a memo opens as an empty file, not as null, so the caller can read it without
  // a test.
  EXPECT_EQ(memo->OpenMemo(5)->Size(), 0);
  OrbPtr<TVirtualFileV02> file = memo->NewMemo();
  file->Append("hello", 5);
  memo->SetMemo(0x01000005, std::move(file));
  EXPECT_TRUE(memo->HasMemo(5));
  OrbPtr<TVirtualFileV02> opened = memo->OpenMemo(5);
  EXPECT_EQ(FileText(*opened), "hello");
  // An opened memo is read-only. To change one, take it, edit it and set it again, as is done
  // below.
  EXPECT_ORB_ERROR(opened->Append("!", 1), "Try to modify ReadOnly TVirtualFileV02");
  opened.reset();
  OrbPtr<TBitArrayV01> with = memo->MemoRecords();
  EXPECT_EQ(Members(*with), std::vector<int32_t>({5}));
  FreeTempObject(with);

  // Taking detaches; giving it back attaches it again.
  OrbPtr<TVirtualFileV02> taken = memo->TakeMemo(5);
  EXPECT_EQ(FileText(*taken), "hello");
  EXPECT_FALSE(memo->HasMemo(5));
  EXPECT_EQ(memo->OpenMemo(5)->Size(), 0);
  taken->Append(" again", 6);
  memo->SetMemo(5, std::move(taken));
  EXPECT_EQ(FileText(*memo->OpenMemo(5)), "hello again");

  // A file of another container is copied in.
  OrbPtr<TVirtualFileV02> scratch = NewTempVirtualFile();
  scratch->Append("tmp", 3);
  memo->SetMemo(6, std::move(scratch));
  EXPECT_EQ(FileText(*memo->OpenMemo(6)), "tmp");
  // The file came from the temporary container but now belongs to the memo's own, so it can be
  // saved with it.
  EXPECT_EQ(memo->OpenMemo(6)->Container(), memory_);

  // Saved and loaded again.
  int32_t address = memo->Commit();
  std::vector<uint8_t> header(8);
  ASSERT_EQ(memory_->ReadPacket(address, 8, header.data()), 8);
  // A second object on the committed address shows that the contents come from storage and not
  // from the first object's state.
  OrbPtr<TMemoHndlV01> reloaded = OrbNew<TMemoHndlV01>(uint8_t{3}, address, memory_);
  EXPECT_EQ(FileText(*reloaded->OpenMemo(5)), "hello again");
  EXPECT_EQ(FileText(*reloaded->OpenMemo(6)), "tmp");
  reloaded.reset();

  memo->SetMemo(5, nullptr);
  EXPECT_FALSE(memo->HasMemo(5));
  table->DeleteRecord(6);  // deleting a record clears its memos
  EXPECT_FALSE(memo->HasMemo(6));
  EXPECT_EQ(memo->OpenMemo(6)->Size(), 0);

  // The saved memo header is 8 bytes long, so a 4-byte packet is refused while the object is being
  // built.
  int32_t shortHeader[1] = {0};
  EXPECT_ORB_ERROR(OrbNew<TMemoHndlV01>(uint8_t{4}, memory_->NewPacket(4, shortHeader), memory_),
                   "Incorrect start packet...");
}

// A table counts as modified when one of its indexes or memos is, even if its own data has not
// changed. Its Commit saves the members as well, so a caller needs to commit just the table.
TEST_F(TableTest, ModifiedIncludesMembers) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  TRecorder* index = Index(*table, 1);
  OrbPtr<TMemoHndlV01> owned = OrbNew<TMemoHndlV01>(uint8_t{2}, 0, memory_);
  TMemoHndlV01* memo = owned.get();
  table->LinkMemo(owned.release());
  Add(*table, R(1));
  EXPECT_TRUE(table->IsModified());
  table->Commit();
  EXPECT_FALSE(table->IsModified());
  index->SetModified();
  EXPECT_TRUE(table->IsModified());
  table->Commit();
  EXPECT_FALSE(index->Modified());
  memo->SetMemo(1, memo->NewMemo());
  EXPECT_TRUE(table->IsModified());
  table->Commit();
  EXPECT_FALSE(table->IsModified());
}

// Progress calls of a rebuild, answering true at one chosen percent.
struct ProgressLog {
  std::vector<int32_t> calls;
  // The default matches no reported percent, so the rebuild runs to its end.
  int32_t cancelAt = -1;
  static bool Report(void* argument, int32_t percent) {
    auto* self = static_cast<ProgressLog*>(argument);
    self->calls.push_back(percent);
    return percent == self->cancelAt;
  }
};

// Rebuilds two indexes one after the other. A cancel or an error leaves the current index and
// those still waiting in the rebuild state, while an index already finished stays normal. In the
// third case the cancel comes at the first 100, after the first index is complete and before the
// second is.
TEST_F(TableTest, RebuildIndexesReportsProgressAndCanBeCancelled) {
  struct Case {
    const char* name;
    int32_t cancelAt;
    int32_t failAt;  // record on which the first index raises
    std::vector<int32_t> progress;
    uint8_t first, second;  // states afterwards
    const char* firstCalls;
  };
  // Each entry begins with the separator, so the text fits directly between "begin" and "|finish".
  // Record n has the id n, which gives "|V1 [1] []|V2 [2] []" and so on up to 20.
  const std::string fed = [] {
    std::string s;
    for (int n = 1; n <= 20; ++n) s += "|V" + std::to_string(n) + " [" + std::to_string(n) + "] []";
    return s;
  }();
  const Case cases[] = {
      {"complete", -1, -1, {36, 70, 0, 100, 100}, 0, 0, "finish"},
      {"cancel", 36, -1, {36}, 3, 3, "abandon"},
      {"cancel after the first", 100, -1, {36, 70, 0, 100}, 0, 3, "finish"},
      {"error", -1, 3, {0}, 3, 3, "abandon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
    TRecorder* first = Index(*table, 1);
    TRecorder* second = Index(*table, 5);
    TRecorder* normal = Index(*table, 2);  // stays in state 0 and is not fed
    for (int i = 1; i <= 20; ++i) Add(*table, R(i));
    first->SetState(lsRebuild, nullptr, nullptr);
    second->SetState(lsRebuild, nullptr, nullptr);
    first->Take();
    second->Take();
    normal->Take();
    // Set after the records have been added; otherwise the third addition would raise instead of
    // the rebuild.
    first->failAt = c.failAt;
    ProgressLog progress;
    progress.cancelAt = c.cancelAt;
    if (c.failAt > 0) {
      EXPECT_ORB_ERROR(table->SetIndexStates(lsNormal, &ProgressLog::Report, &progress), "boom");
    } else {
      table->SetIndexStates(lsNormal, &ProgressLog::Report, &progress);
    }
    EXPECT_EQ(progress.calls, c.progress);
    EXPECT_EQ(first->LockState(), c.first);
    EXPECT_EQ(second->LockState(), c.second);
    // The bulk has to be closed on every way out, including the one through the exception.
    EXPECT_FALSE(first->InBulk());
    EXPECT_FALSE(second->InBulk());
    std::string log = first->Take();
    EXPECT_EQ(log.substr(0, 5), "begin");
    EXPECT_EQ(log.substr(log.size() - std::string(c.firstCalls).size()), c.firstCalls);
    if (c.first == lsNormal) {
      // The full log is compared for a finished index alone. After an abandoned one, how many
      // records had been fed is left open.
      EXPECT_EQ(log, "begin" + fed + "|finish");
    }
    EXPECT_EQ(normal->Take(), "");
  }
}

// While an index is deferred, the first change to an existing record removes its old values at
// once and notes the number as touched. Further changes to that record send nothing. Leaving the
// state feeds the touched records as they are then.
TEST_F(TableTest, DeferredIndexesLogRemovalsAndReplayTouchedRecords) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  TRecorder* index = Index(*table, 1);
  // Without this the recorder's LockHook would decline the deferred state.
  index->allowDeferred = true;
  for (int i = 1; i <= 3; ++i) Add(*table, R(10 + i));
  table->SetIndexStates(lsDeferred, nullptr, nullptr);
  ASSERT_EQ(index->LockState(), lsDeferred);
  index->Take();
  Store(*table, 1, R(21));
  Store(*table, 1, R(31));  // touched already
  Add(*table, R(14));       // new: nothing to remove
  table->DeleteRecord(2);
  EXPECT_EQ(index->Take(), "V1 [] [11]|V2 [] [12]");
  EXPECT_EQ(Members(*index->TouchedRecords()), std::vector<int32_t>({1, 2, 4}));

  table->SetIndexStates(lsNormal, nullptr, nullptr);
  // Record 1 is fed once with its last id, 31; the 21 in between is not seen. Record 2 was touched
  // but no longer exists, and its old value had already been removed, so nothing is fed for it.
  EXPECT_EQ(index->Take(), "begin|replay|V1 [31] []|V4 [14] []|finish");
  EXPECT_EQ(index->LockState(), lsNormal);
  EXPECT_EQ(index->TouchedRecords(), nullptr);
  // Back in the normal state, a change again carries both the new and the old values.
  Store(*table, 3, R(33));
  EXPECT_EQ(index->Take(), "V3 [33] [13]");
}

// Erasing clears the records, the memo and the index data and resets the table's address. The
// index is left in the invalid state, yet the table can be used again straight away.
TEST_F(TableTest, EraseEmptiesTheTable) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  TRecorder* index = Index(*table, 1);
  OrbPtr<TMemoHndlV01> owned = OrbNew<TMemoHndlV01>(uint8_t{2}, 0, memory_);
  TMemoHndlV01* memo = owned.get();
  table->LinkMemo(owned.release());
  for (int i = 1; i <= 5; ++i) Add(*table, R(i));
  memo->SetMemo(2, memo->NewMemo());
  table->DeleteRecord(4);
  // Committed first, so that the address and the stored packets exist and the erase has something
  // to remove.
  table->Commit();
  index->Take();

  table->Erase();
  EXPECT_EQ(index->LockState(), lsInvalid);
  EXPECT_EQ(index->Take(), "erase|erase");  // set to state 2, then erased
  EXPECT_EQ(table->Address(), 0);
  EXPECT_EQ(table->SlotCount(), 0);
  EXPECT_EQ(table->UsedRecords().Count(), 0);
  EXPECT_FALSE(memo->HasMemo(2));
  std::vector<uint8_t> b(kRecordSize);
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(table->ReadRecord(n, b.data(), nullptr, nullptr));
  // Stale free numbers do no harm.
  int32_t n = Add(*table, R(9));
  EXPECT_EQ(Read(*table, n).id, 9);
  EXPECT_EQ(Members(table->UsedRecords()), std::vector<int32_t>({n}));
}

// Saves a table in one scope and opens it read-only in the next, then alters its stored object
// list. Each scope declares its container list before the table, so the table is destroyed first,
// while its container still exists.
TEST_F(TableTest, CloseAndReopenInAFile) {
  const std::string path = Path("table.db1");
  const std::string other = Path("other.db2");
  int32_t address = 0;
  {
    TContainerList list("table test");
    TAbstractPacketContainer* file = OpenFile(list, 1, path, 2);
    OpenFile(list, 2, other, 2);
    OrbPtr<TAbstractBaseV01> table = NewTable(file);
    TRecorder* byId = Index(*table, 1);
    Index(*table, 0);
    Index(*table, 200);
    OrbPtr<TMemoHndlV01> memo = OrbNew<TMemoHndlV01>(uint8_t{3}, 0, file);
    table->LinkMemo(memo.get());
    TMemoHndlV01* m = memo.release();
    for (int i = 1; i <= 5; ++i) Add(*table, R(i, {uint16_t(i), 99}));
    table->DeleteRecord(3);
    Store(*table, 8, R(8));
    OrbPtr<TVirtualFileV02> note = m->NewMemo();
    note->Append("note", 4);
    m->SetMemo(2, std::move(note));
    // The index already exists in container 1. Asking for it in container 2 raises, and the
    // existing one is not handed out.
    EXPECT_ORB_ERROR(table->GetIndex(1, 2, false, TRecorder::Class()),
                     "Invalid container " + other + ", but not " + path);
    // Five additions, one deletion and one store make 7 updates. The number is saved in the index
    // header and checked again after the reopening.
    EXPECT_EQ(byId->updates, 7);
    address = table->Commit();
  }
  {
    TContainerList list("table test");
    TAbstractPacketContainer* file = OpenFile(list, 1, path, 0);
    OrbPtr<TAbstractBaseV01> table = NewTable(file, address);
    // The highest record is 8, so with slot 0 there are 9 slots. The deleted 3 and the skipped 6
    // and 7 come back as free numbers.
    EXPECT_EQ(table->SlotCount(), 9);
    for (int n : {1, 2, 4, 5, 8}) {
      Rec r = Read(*table, n);
      EXPECT_EQ(r.id, n);
      EXPECT_EQ(r.name, "n" + std::to_string(n));
    }
    EXPECT_EQ(Read(*table, 4).codes, std::vector<uint16_t>({4, 99}));
    EXPECT_EQ(Members(table->FreeRecords()), std::vector<int32_t>({3, 6, 7}));
    EXPECT_EQ(Members(table->UsedRecords()), std::vector<int32_t>({1, 2, 4, 5, 8}));

    // The object list: chain 0 (head first), chain 1, then memo 3.
    int32_t header[5];
    ASSERT_EQ(file->ReadPacket(address, 20, header), 20);
    // The third of the five header words is the address of the object list. The list holds a
    // 4-byte count followed by 8-byte references: 4 + 4 * 8 = 36 bytes for four members.
    OrbPtr<TVirtualFileV02> objects = file->OpenVirtualFile(header[2]);
    ASSERT_EQ(objects->Size(), 4 + 4 * 8);
    EXPECT_EQ(objects->GetInt(0), 4);
    const uint8_t expected[4][4] = {
        {200, 200, 1, 0}, {200, 0, 1, 0}, {200, 1, 1, 0}, {15, 3, 1, 0}};
    for (int k = 0; k < 4; ++k) {
      TOrbObjectRef ref;
      objects->Read(4 + 8 * k, &ref, 8);
      EXPECT_EQ(ref.classId, expected[k][0]) << k;
      EXPECT_EQ(ref.objectId, expected[k][1]) << k;
      EXPECT_EQ(ref.containerId, expected[k][2]) << k;
      EXPECT_EQ(ref.reserved, 0) << k;
      // Indexes that never saved anything are stored as empty (address 0).
      EXPECT_EQ(ref.address != 0, k >= 2) << k;
    }

    ASSERT_EQ(table->Indexes().size(), 3u);
    TAbstractBaseIndex* counted = table->CountableIndex(200);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(&counted->GetClass(), &TRecorder::Class());
    EXPECT_EQ(counted->Owner(), table.get());
    auto* byId = static_cast<TRecorder*>(table->IndexChain(1));
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->updates, 7);
    EXPECT_EQ(table->GetIndex(1, 1, false, TRecorder::Class()), byId);
    ASSERT_NE(table->Memo(3), nullptr);
    EXPECT_EQ(FileText(*table->Memo(3)->OpenMemo(2)), "note");

    // Read-only: nothing is created or changed.
    EXPECT_EQ(table->GetIndex(7, 1, false, TRecorder::Class()), nullptr);
    EXPECT_ORB_ERROR(table->Memo(3)->TakeMemo(2), "ReadOnly: TMemoHndlV01");
    EXPECT_ORB_ERROR(table->Memo(3)->SetMemo(2, nullptr), "ReadOnly: TMemoHndlV01");
    EXPECT_ORB_ERROR(Store(*table, 1, R(1)), "Try to modify ReadOnly TAbstractBaseV01");
    OrbPtr<TRecorder> extra = OrbNew<TRecorder>(uint8_t{8}, 0, file);
    table->LinkIndex(extra.release());
    EXPECT_FALSE(table->IsModified());
  }
  {
    // Object list entries of classes that are neither memos nor indexes are
    // passed over; an unregistered class stops the loading.
    TContainerList list("table test");
    TAbstractPacketContainer* file = OpenFile(list, 1, path, 2);
    int32_t header[5];
    ASSERT_EQ(file->ReadPacket(address, 20, header), 20);
    OrbPtr<TVirtualFileV02> objects = file->OpenVirtualFile(header[2]);
    uint8_t unknown = 199, plainFile = 52;
    // Changes one byte, the class id of the second entry: 4 for the count, 8 for the first entry
    // and 4 for the address within the entry. That entry was the index with id 0, so it disappears
    // from chain 0 and two indexes remain.
    objects->Write(4 + 8 + 4, &plainFile, 1);
    header[2] = objects->Commit();
    // Committing the list may give it a new address, so the table header has to be written again
    // with it.
    file->ReplacePacket(address, 20, header);
    {
      OrbPtr<TAbstractBaseV01> table = NewTable(file, address);
      ASSERT_EQ(table->Indexes().size(), 2u);
      EXPECT_NE(table->IndexChain(1), nullptr);
      EXPECT_EQ(table->IndexChain(0), table->CountableIndex(200));
      EXPECT_EQ(table->IndexChain(0)->NextIndex(), nullptr);
      EXPECT_NE(table->Memo(3), nullptr);
    }
    // The same byte of the first entry, the index with id 200, which is why the message names
    // object 200.
    objects->Write(4 + 4, &unknown, 1);
    header[2] = objects->Commit();
    file->ReplacePacket(address, 20, header);
    EXPECT_ORB_ERROR(NewTable(file, address), "Unregistered class id 199 of object 200");
  }
}

// Builds headers that point to faulty parts. Some faults are found while the table loads, others
// when the record concerned is used.
TEST_F(TableTest, DamagedTablesAreRefused) {
  OrbPtr<TAbstractBaseV01> table = NewTable(memory_);
  for (int i = 1; i <= 3; ++i) Add(*table, R(i));
  Index(*table, 1);
  int32_t address = table->Commit();
  int32_t header[5];
  ASSERT_EQ(memory_->ReadPacket(address, 20, header), 20);

  // One byte less than the 20-byte table header.
  uint8_t shortHeader[19] = {};
  EXPECT_ORB_ERROR(NewTable(memory_, memory_->NewPacket(19, shortHeader)),
                   "Incorrect start packet...");

  // An object count larger than the list holds.
  OrbPtr<TVirtualFileV02> objects = memory_->OpenVirtualFile(0);
  // Claims 1000 references in a file of 12 bytes, which has room for one after the count.
  int32_t list[3] = {1000, 0, 0};
  objects->Write(0, list, 12);
  int32_t damaged[5] = {header[0], header[1], objects->Commit(), header[3], header[4]};
  EXPECT_NE(ErrorOf([&] { NewTable(memory_, memory_->NewPacket(20, damaged)); }), "");

  // A directory entry naming a missing packet.
  OrbPtr<TVirtualFileV02> directory = memory_->OpenVirtualFile(0);
  int32_t entries[2] = {0, 12345 * 2048 + 7};
  directory->Write(0, entries, 8);
  int32_t lost[5] = {directory->Commit(), 0, 0, 0, 0};
  // Opening succeeds because loading does not follow directory entries. The fault appears when
  // record 1 is read, and also when it is to be replaced.
  OrbPtr<TAbstractBaseV01> broken = NewTable(memory_, memory_->NewPacket(20, lost));
  std::vector<uint8_t> b(kRecordSize);
  EXPECT_NE(ErrorOf([&] { broken->ReadRecord(1, b.data(), nullptr, nullptr); }), "");
  EXPECT_NE(ErrorOf([&] { Store(*broken, 1, R(1)); }), "");
  // A directory of odd length.
  directory->Append("x", 1);
  int32_t odd[5] = {directory->Commit(), 0, 0, 0, 0};
  EXPECT_NE(ErrorOf([&] { NewTable(memory_, memory_->NewPacket(20, odd)); }), "");
}

}  // namespace
}  // namespace orb
