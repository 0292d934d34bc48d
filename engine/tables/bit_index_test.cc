/*
 * Exercises bit indexes, which map an integer key to the set of record numbers having that key,
 * with and without a table around them. The tests on a bare index run in a memory container and
 * feed keys, value lists, bulk items or raw packets directly, then read the key sets back through
 * KeyMembers and StoredKeys. The tests on a table apply random record changes both to a
 * file-backed table and to an in-memory model, and compare each index with the key sets recomputed
 * from that model. Both groups also drive the lock states (normal, deferred, invalid, rebuild) and
 * check what survives a commit, a cancellation or a damaged change log.
 */
#include "engine/tables/bit_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/bit_storage.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {
namespace {

using namespace ::orb::test_util;  // NOLINT(google-build-using-namespace)
using Keys = std::vector<int32_t>;

// Runs more than once per process, since one fixture calls it per suite and the other before each
// test. The lookup by class id and the check for an open temp container keep its own steps from
// being repeated.
void RegisterClasses() {
  RegisterStorageClasses();
  for (const TOrbClass* cls :
       {&TAbstractBaseV01::Class(), &TBitIndexV01::Class(), &TBitIndCtV01::Class(),
        &TBitArrayV01::Class(), &TBitStorageLinear::Class(), &TBitStorageHashe::Class()}) {
    if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
  }
  if (!TempContainer()) OpenTempContainer("");
}

// Packs a change the way bulk items and change logs hold it: the key above two low bits for the
// kind. With kind 1 for a removal and 2 for an addition, removing key 5 gives 21 and adding key 7
// gives 30.
int32_t Item(int32_t key, int32_t kind) {
  return key * 4 + kind;
}

// Sizes the buffer from Count, then trims it to the number ListBits reports. An empty set skips
// the call, because data() of an empty vector need not point at anything.
Keys Members(TAbstractBitArray& bits) {
  Keys out(static_cast<size_t>(bits.Count()));
  if (!out.empty())
    out.resize(static_cast<size_t>(bits.ListBits(out.data(), static_cast<int32_t>(out.size()))));
  return out;
}

// The reference from KeySet is held in a local so that the set stays alive while its members are
// listed. A key without records gives an empty list.
Keys KeyMembers(TAbstractBitIndexV01& index, int32_t key) {
  TBitIDRef id = KeySet(index, key);
  return Members(BitsOf(*id));
}

// Lists the keys the storage itself reports, so changes still waiting in a bulk build or a change
// log do not show. A null reference after the call counts as no keys.
Keys StoredKeys(TAbstractBitIndexV01& index) {
  TBitIDRef keys;
  index.Storage().Keys(keys);
  return keys ? Members(BitsOf(*keys)) : Keys{};
}

// Integer values as 4 little-endian bytes each, listed as a value list.
class Values {
 public:
  // Hands over each integer as it lies in memory. On a little-endian machine 0x1FF is FF 01 00 00,
  // so a byte field reads 0xFF from it and a long field reads all four bytes.
  Values(std::initializer_list<int32_t> values) : data_(values) {
    for (const int32_t& v : data_) list_.Add(reinterpret_cast<const uint8_t*>(&v));
  }
  explicit Values(const Keys& values) : data_(values) {
    for (const int32_t& v : data_) list_.Add(reinterpret_cast<const uint8_t*>(&v));
  }
  // A copy would have its own data_ but a list built from the addresses of the source's integers,
  // so copying is ruled out.
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  const TValueList& List() const { return list_; }

 private:
  // Declared ahead of list_, so the integers are destroyed after the list that was given their
  // addresses.
  Keys data_;
  TValueList list_;
};

// Copies the packet while the lock is held; the lock is released after the returned vector has
// been built.
Bytes PacketBytes(TAbstractPacketContainer& c, int32_t address) {
  TPacketLock lock(&c, address, false);
  return Bytes(lock.Data(), lock.Data() + lock.Length());
}

Bytes FileBytes(TAbstractVFile& f) {
  Bytes b(static_cast<size_t>(f.Size()));
  if (!b.empty()) f.Read(0, b.data(), f.Size());
  return b;
}

// Builds raw packet or log content from 32-bit words in the machine's own byte order, the same
// order the tests use when they copy words back out.
Bytes Words(std::initializer_list<int32_t> words) {
  Bytes b(words.size() * 4);
  std::memcpy(b.data(), words.begin(), b.size());
  return b;
}

// Reaches the protected bulk feed of the bit index base.
struct BulkFeed : TBitIndexV01 {
  // C++ lets a derived class name a protected base member only through itself, hence
  // &BulkFeed::AddBulkItem. The resulting pointer has the type of the declaring base class, so it
  // can be applied to an index that is not a BulkFeed.
  static void Add(TAbstractBitIndexV01& index, int32_t item, int32_t nRec) {
    (index.*(&BulkFeed::AddBulkItem))(item, nRec);
  }
};

// A bit index in a memory container, without a table.
class MemoryIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterClasses(); }
  void SetUp() override {
    container_ =
        std::make_unique<TPacketContainerV01>(0, std::make_unique<TMemoryPageDevice>(), nullptr);
  }
  // The index was created with a raw pointer to the container, so it has to go first.
  void TearDown() override {
    index_.reset();
    container_.reset();
  }
  // Creates the index on first use, with address 0 for one not yet stored. Tests that loop over
  // cases reset index_ and call this again to get an empty index in the same container.
  TBitIndexV01& Index() {
    if (!index_) index_ = OrbNew<TBitIndexV01>(1, 0, container_.get());
    return *index_;
  }

  std::unique_ptr<TPacketContainerV01> container_;
  OrbPtr<TBitIndexV01> index_;
};

// ---------------------------------------------------------------------------
// Keys and value changes

TEST_F(MemoryIndexTest, ValueChangesTouchOnlyTheKeysThatDiffer) {
  struct Case {
    const char* name;
    uint8_t type;
    Keys before;  // keys record 3 is in beforehand
    Keys oldValues;
    Keys newValues;
    Keys after;  // keys record 3 is in afterwards
  };
  // The before keys deliberately disagree with oldValues in some rows. In the first row the record
  // is missing from key 5 although both lists name it, so a needless add of 5 would appear in
  // StoredKeys. In the last row 5 + 2^24 = 16777221 has the same low 24 bits as 5, so old and new
  // count as the same key.
  const Case cases[] = {
      // Record 3 is in key 7 only, so any add or remove would show.
      {"swapped values change nothing", ftByte, {7}, {5, 7}, {7, 5}, {7}},
      {"an appended value adds only its key", ftByte, {}, {5}, {5, 9}, {9}},
      {"a byte field keeps the low 8 bits", ftByte, {}, {}, {0x1FF}, {0xFF}},
      {"a word field keeps the low 16 bits", ftWord, {}, {}, {0x12345}, {0x2345}},
      {"a long field keeps all bits", ftLong, {}, {}, {70000}, {70000}},
      {"a replaced value moves the record", ftLong, {4}, {4}, {8}, {8}},
      {"a shifted tail keeps the surviving key", ftByte, {5, 9}, {5, 9}, {9}, {9}},
      {"duplicate removals remove once", ftWord, {5}, {5, 5}, {}, {}},
      {"a key still held by another element stays", ftWord, {5}, {5, 5}, {5}, {5}},
      {"a moved duplicate stays", ftWord, {5, 7}, {7, 5, 5}, {5, 5}, {5}},
      {"values equal in the stored 24 bits stay", ftLong, {5}, {5 + (1 << 24)}, {5}, {5}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    index_.reset();
    TBitIndexV01& ix = Index();
    // Collects the keys of both sides, so that a key the record leaves is checked as well as one
    // it enters.
    std::set<int32_t> keys(tc.before.begin(), tc.before.end());
    keys.insert(tc.after.begin(), tc.after.end());
    for (int32_t k : tc.before) ix.PutInKey(k, 3, true);
    // Record 4 sits in every key involved and must stay there.
    for (int32_t k : keys) ix.PutInKey(k, 4, true);
    Values oldValues(tc.oldValues);
    Values newValues(tc.newValues);
    ix.UpdateValues(3, tc.type, newValues.List(), oldValues.List());
    for (int32_t k : keys) {
      const bool in = std::find(tc.after.begin(), tc.after.end(), k) != tc.after.end();
      EXPECT_EQ(KeyMembers(ix, k), in ? Keys({3, 4}) : Keys({4})) << "key " << k;
    }
    // Record 4 keeps each of these keys non-empty, so the stored list must equal the set exactly;
    // an extra entry means that a key outside the expected ones was touched.
    EXPECT_EQ(StoredKeys(ix), Keys(keys.begin(), keys.end()));
  }
}

// A bit index takes its key from a byte, word or long value. Other types are refused with the
// numeric type in the message, both by UpdateValues and by a direct IntegerKey call.
TEST_F(MemoryIndexTest, NonIntegerFieldTypesFail) {
  Values one{1};
  for (uint8_t type : {ftShortStr, ftZString, ftQuad, ftGroup}) {
    EXPECT_ORB_ERROR(Index().UpdateValues(1, type, one.List(), TValueList{}),
                     "Incorrect field type for TBitIndexV01 : " + std::to_string(type));
  }
  // The high bit is set to show that a byte is read unsigned: the key is 129, not -127.
  const uint8_t byte = 0x81;
  EXPECT_EQ(IntegerKey(Index(), ftByte, &byte), 0x81);
  EXPECT_ORB_ERROR(IntegerKey(Index(), 9, &byte), "Incorrect field type for TBitIndexV01 : 9");
}

// ---------------------------------------------------------------------------
// Bulk building

TEST_F(MemoryIndexTest, FinishBulkReplacesPerKeyAndReportsProgress) {
  struct Case {
    const char* name;
    bool cancel;
    std::vector<Keys> keys;  // members of keys 1, 2, 3 afterwards
    std::vector<int32_t> progress;
  };
  // Key 1 starts with records 1 and 2; the items add 3 and remove 1, which leaves {2, 3}. Keys 2
  // and 3 start empty and gain records 1 and 5.
  const Case cases[] = {
      {"complete", false, {{2, 3}, {1}, {5}}, {75, 100}},
      // The first key is replaced before the first progress call stops it.
      {"cancelled", true, {{2, 3}, {}, {}}, {75}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    index_.reset();
    TBitIndexV01& ix = Index();
    ix.PutInKey(1, 1, true);
    ix.PutInKey(1, 2, true);
    ix.BeginBulk();
    EXPECT_TRUE(ix.InBulk());
    // The items are fed out of key order (3, 1, 2, 1). The cancelled case, where key 1 alone is
    // finished, shows that they are applied in ascending key order with both changes of a key
    // together.
    BulkFeed::Add(ix, Item(3, kAddItem), 5);
    BulkFeed::Add(ix, Item(1, kAddItem), 3);
    BulkFeed::Add(ix, Item(2, kAddItem), 1);
    BulkFeed::Add(ix, Item(1, kRemoveItem), 1);
    struct Probe {
      bool cancel;
      std::vector<int32_t> seen;
    } probe{tc.cancel, {}};
    auto progress = [](void* arg, int32_t percent) {
      auto* p = static_cast<Probe*>(arg);
      p->seen.push_back(percent);
      return p->cancel;
    };
    // FinishBulk returns false when the callback stops it, and bulk mode ends in either case. A
    // key already replaced by then keeps its new members.
    EXPECT_EQ(ix.FinishBulk(progress, &probe), !tc.cancel);
    EXPECT_FALSE(ix.InBulk());
    EXPECT_EQ(probe.seen, tc.progress);
    for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(KeyMembers(ix, k), tc.keys[k - 1]) << "key " << k;
  }
}

// Covers both ways out of bulk mode: AbandonBulk drops the collected items and leaves the storage
// as it was, while FinishBulk merges them into the keys already there.
TEST_F(MemoryIndexTest, BulkModeCollectsNewValuesUntilFinished) {
  TBitIndexV01& ix = Index();
  ix.PutInKey(8, 2, true);
  ix.BeginBulk();
  Values oldValues{8};
  Values newValues{6, 7};
  // Old values are not removed in bulk mode: a rebuild starts from nothing.
  ix.UpdateValues(2, ftByte, newValues.List(), oldValues.List());
  // The addition to key 6 has been collected but not yet applied, so the key still reads as empty.
  EXPECT_EQ(KeyMembers(ix, 6), Keys{});
  ix.AbandonBulk();
  EXPECT_FALSE(ix.InBulk());
  EXPECT_EQ(StoredKeys(ix), Keys{8});

  ix.BeginBulk();
  ix.UpdateValues(2, ftByte, newValues.List(), oldValues.List());
  EXPECT_TRUE(ix.FinishBulk(nullptr, nullptr));
  EXPECT_EQ(StoredKeys(ix), Keys({6, 7, 8}));
  EXPECT_EQ(KeyMembers(ix, 6), Keys{2});
  // Record 2 stays in key 8 although the old values named it, because bulk mode takes just the new
  // values.
  EXPECT_EQ(KeyMembers(ix, 8), Keys{2});
}

TEST_F(MemoryIndexTest, ManyBulkItemsComeBackInKeyOrder) {
  TBitIndexV01& ix = Index();
  std::map<int32_t, std::set<int32_t>> expected;
  ix.BeginBulk();
  // A fixed seed makes a failure repeatable. 12000 records with two values each give 24000 bulk
  // items over at most 300 keys.
  std::mt19937 rng(7);
  for (int32_t nRec = 1; nRec <= 12000; ++nRec) {
    Values v{static_cast<int32_t>(rng() % 300), static_cast<int32_t>(rng() % 300)};
    for (int32_t i = 0; i < 2; ++i) {
      int32_t key;
      // The key is read back from the list, so the expectation rests on the same bytes the index
      // gets. If both values of a record are equal, the set keeps the record once, as the index
      // must.
      std::memcpy(&key, v.List().Items[i], 4);
      expected[key].insert(nRec);
    }
    ix.UpdateValues(nRec, ftWord, v.List(), TValueList{});
  }
  EXPECT_TRUE(ix.FinishBulk(nullptr, nullptr));
  for (const auto& [key, members] : expected)
    ASSERT_EQ(KeyMembers(ix, key), Keys(members.begin(), members.end())) << "key " << key;
  // The loop above checks the expected keys one by one; equal counts then rule out additional
  // stored keys.
  EXPECT_EQ(StoredKeys(ix).size(), expected.size());
}

// ---------------------------------------------------------------------------
// Stored form

TEST_F(MemoryIndexTest, HeaderHoldsStorageAndLockWord) {
  TBitIndexV01& ix = Index();
  ix.PutInKey(3, 7, true);
  const int32_t address = ix.Commit();
  Bytes header = PacketBytes(*container_, address);
  // The header is two 32-bit words: the address of the storage, then the lock word. The first is
  // non-zero once a key has been stored, and a lock word of 0 stands for the normal state.
  ASSERT_EQ(header.size(), 8u);
  int32_t words[2];
  std::memcpy(words, header.data(), 8);
  EXPECT_NE(words[0], 0);
  EXPECT_EQ(words[1], 0);
  {
    // A second object opened at the committed address has to see the same state and members. The
    // scope closes it before the first index changes state and commits again.
    auto reopened = OrbNew<TBitIndexV01>(1, address, container_.get());
    EXPECT_EQ(reopened->LockState(), lsNormal);
    EXPECT_EQ(KeyMembers(*reopened, 3), Keys{7});
  }
  // Entering the rebuild state empties the index. The next commit rewrites the header in place, so
  // whoever holds the address can go on using it.
  ix.SetState(lsRebuild, nullptr, nullptr);
  EXPECT_EQ(ix.Commit(), address);
  header = PacketBytes(*container_, address);
  ASSERT_EQ(header.size(), 8u);
  std::memcpy(words, header.data(), 8);
  EXPECT_EQ(words[1], kLockWordRebuild);
  auto reopened = OrbNew<TBitIndexV01>(1, address, container_.get());
  EXPECT_EQ(reopened->LockState(), lsRebuild);
  EXPECT_EQ(StoredKeys(*reopened), Keys{});
}

// Writes headers by hand to check how a lock word is decoded on opening. None of these three
// states carries a change log or a set of touched records.
TEST_F(MemoryIndexTest, LockWordsLoadAsTheirStates) {
  struct Case {
    int32_t word;
    uint8_t state;
  } const cases[] = {{0, lsNormal}, {kLockWordInvalid, lsInvalid}, {kLockWordRebuild, lsRebuild}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.word);
    const Bytes header = Words({0, tc.word});
    const int32_t address = container_->NewPacket(8, header.data());
    auto ix = OrbNew<TBitIndexV01>(1, address, container_.get());
    EXPECT_EQ(ix->LockState(), tc.state);
    EXPECT_EQ(ix->ChangeLog(), nullptr);
    EXPECT_EQ(ix->TouchedRecords(), nullptr);
  }
  // A header of one word is too short, and unlike a damaged storage this is noticed while the
  // index is being constructed.
  const Bytes shortHeader = Words({0});
  const int32_t address = container_->NewPacket(4, shortHeader.data());
  EXPECT_ORB_ERROR(OrbNew<TBitIndexV01>(1, address, container_.get()), "Incorrect start packet...");
}

// The storage is read when the index is first used: an index whose storage
// header is damaged opens, raises the engine error at every use and stays as
// stored.
TEST_F(MemoryIndexTest, DamagedStorageRaisesAtTheFirstUseOfTheIndex) {
  // Six bytes do not form a valid storage header. The index header pointing to this packet is
  // itself well formed, so opening the index succeeds.
  const Bytes six(6, 0);
  const int32_t badStorage = container_->NewPacket(6, six.data());
  const Bytes header = Words({badStorage, 0});
  const int32_t address = container_->NewPacket(8, header.data());
  auto ix = OrbNew<TBitIndexV01>(1, address, container_.get());
  // The second round shows that a failed load is not remembered as an empty storage: each use
  // tries again and fails again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_ORB_ERROR(ix->HasKey(1), "Incorrect start packet...");
    EXPECT_ORB_ERROR(KeySet(*ix, 1), "Incorrect start packet...");
    EXPECT_ORB_ERROR(ix->PutInKey(1, 5, true), "Incorrect start packet...");
    EXPECT_ORB_ERROR(StoredKeys(*ix), "Incorrect start packet...");
  }
  // The failed PutInKey must not mark the index as changed. Otherwise the commit could replace the
  // stored header and lose the reference to the storage.
  EXPECT_FALSE(ix->IsModified());
  EXPECT_EQ(ix->Commit(), address);
  EXPECT_EQ(PacketBytes(*container_, address), header);
}

// Fixes the byte layout of the change log: a count of entries, then for each entry the record
// number, the number of items and the items themselves.
TEST_F(MemoryIndexTest, DeferredChangesAreLoggedInOrder) {
  TBitIndexV01& ix = Index();
  ix.PutInKey(5, 3, true);
  ix.PutInKey(7, 3, true);
  ix.SetState(lsDeferred, nullptr, nullptr);
  ASSERT_EQ(ix.LockState(), lsDeferred);
  ASSERT_NE(ix.ChangeLog(), nullptr);
  Values old3{5, 7};
  Values new3{7, 9};
  Values old4{300};
  ix.UpdateValues(3, ftByte, new3.List(), old3.List());
  ix.UpdateValues(4, ftLong, TValueList{}, old4.List());
  // Old and new values are compared position by position: 5 becomes 7 and 7 becomes 9, so record 3
  // logs remove 5, add 7, remove 7, add 9. Key 7 therefore appears with both kinds although the
  // record has it before and after. Record 4 has one old value and no new one, which gives the
  // single item 1201.
  EXPECT_EQ(FileBytes(*ix.ChangeLog()),
            Words({2, 3, 4, Item(5, 1), Item(7, 2), Item(7, 1), Item(9, 2), 4, 1, Item(300, 1)}));
  // Nothing reaches the storage while deferred.
  EXPECT_EQ(StoredKeys(ix), Keys({5, 7}));
  // Waiting changes count as a modification even though the storage is untouched, since the log
  // has to be kept by the next commit.
  EXPECT_TRUE(ix.IsModified());
}

TEST_F(MemoryIndexTest, DamagedChangeLogsFailTheReturnToNormal) {
  struct Case {
    const char* name;
    Bytes log;
  };
  // Each row breaks one rule of the log. An entry holds at most 255 items, so 256 is refused; a
  // record number lies between 1 and 0xFFFFFF; the kind in the low two bits is 1 or 2, so 0 and 3
  // are refused; and the entries must end exactly where the log ends.
  const Case cases[] = {
      {"shorter than its count", Bytes{1, 0}},
      {"negative count", Words({-1})},
      {"fewer entries than counted", Words({2, 3, 1, Item(5, 1)})},
      {"more items than an entry holds", Words({1, 3, 256})},
      {"items past the end", Words({1, 3, 5, Item(5, 1), Item(6, 1)})},
      {"record number 0", Words({1, 0, 1, Item(5, 1)})},
      {"record number beyond 24 bits", Words({1, 0x1000000, 1, Item(5, 1)})},
      {"item without a change", Words({1, 3, 1, Item(5, 0)})},
      {"item with both changes", Words({1, 3, 1, Item(5, 3)})},
      {"bytes after the last entry", Words({1, 3, 1, Item(5, 1), 0})},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    index_.reset();
    TBitIndexV01& ix = Index();
    ix.PutInKey(5, 3, true);
    ix.SetState(lsDeferred, nullptr, nullptr);
    ASSERT_NE(ix.ChangeLog(), nullptr);
    // Replaces the log content while the index is deferred; the content is checked when the state
    // goes back to normal.
    ix.ChangeLog()->Write(0, tc.log.data(), static_cast<int32_t>(tc.log.size()));
    EXPECT_ORB_ERROR(ix.SetState(lsNormal, nullptr, nullptr), "Damaged change log of TBitIndexV01");
    // The index waits for a rebuild with nothing left that could go stale.
    EXPECT_EQ(ix.LockState(), lsRebuild);
    EXPECT_FALSE(ix.InBulk());
    EXPECT_EQ(ix.ChangeLog(), nullptr);
    // Key 5 held record 3 before the failure. It is cleared too, because a partly replayed log
    // would leave key sets that match no state of the records.
    EXPECT_EQ(StoredKeys(ix), Keys{});
  }
}

// ---------------------------------------------------------------------------
// Countable indexes

struct CountProbe {
  // One entry per callback call, giving the mode it was called with.
  std::vector<int32_t> modes;
};

// A record of two bytes {count, base} has the values base * 100 + element
// for elements 1 .. count (count 0: without end).
bool ElementValues(void* data, TAbstractBaseIndex*, int32_t mode, void* output,
                   const uint8_t* record, int32_t element, int32_t) {
  // Logged before the end test, so the call that is answered with false is counted as well.
  static_cast<CountProbe*>(data)->modes.push_back(mode);
  if (record[0] != 0 && element > record[0]) return false;
  const int32_t value = record[1] * 100 + element;
  std::memcpy(output, &value, 4);
  return true;
}

TEST_F(MemoryIndexTest, CountableIndexComputesOldAndNewValues) {
  auto ct = OrbNew<TBitIndCtV01>(200, 0, container_.get());
  const uint8_t oldRecord[2] = {2, 0};
  const uint8_t newRecord[2] = {3, 1};
  // Without a callback the index cannot compute values, so the update is refused.
  EXPECT_ORB_ERROR(ct->UpdateRecord(1, oldRecord, newRecord),
                   "CountVal not assigned for index TBitIndCtV01");
  CountProbe probe;
  ct->SetCountVal(&ElementValues, &probe);
  // Puts record 1 where oldRecord says it is: count 2 and base 0 give the values 1 and 2.
  ct->PutInKey(1, 1, true);
  ct->PutInKey(2, 1, true);
  ct->UpdateRecord(1, oldRecord, newRecord);
  // newRecord has count 3 and base 1, giving 101 to 103. Keys 1 and 2 lost their single record and
  // are no longer listed.
  EXPECT_EQ(StoredKeys(*ct), Keys({101, 102, 103}));
  // Old record in mode 0, new record in mode 1, each until the callback says no.
  EXPECT_EQ(probe.modes, std::vector<int32_t>({0, 0, 0, 1, 1, 1, 1}));

  // Values stop at 255 per side.
  const uint8_t endless[2] = {0, 1};
  // Base 1 gives 101, 102 and so on; 255 values end at 100 + 255 = 355, so key 356 stays empty. A
  // null old record means there is nothing to remove.
  ct->UpdateRecord(2, nullptr, endless);
  EXPECT_EQ(KeyMembers(*ct, 355), Keys{2});
  EXPECT_EQ(KeyMembers(*ct, 356), Keys{});
  // Still 255 and not 258, because 101 to 103 were already there and now hold both records.
  EXPECT_EQ(StoredKeys(*ct).size(), 255u);
  // With a null new record the same 255 values are removed. Record 1 keeps its keys, which shows
  // that a removal affects just the given record.
  ct->UpdateRecord(2, endless, nullptr);
  EXPECT_EQ(StoredKeys(*ct), Keys({101, 102, 103}));
  EXPECT_EQ(KeyMembers(*ct, 101), Keys{1});
}

// ---------------------------------------------------------------------------
// MapThrough and KeySet

TEST_F(MemoryIndexTest, MapThroughUnitesTheKeySets) {
  TBitIndexV01& ix = Index();
  // Each key gets one record of its own plus the shared record 5000, which must appear once in a
  // union.
  for (int32_t key = 0; key < 25; ++key) {
    ix.PutInKey(key, 1000 + key, true);
    ix.PutInKey(key, 5000, true);
  }
  struct Probe {
    int32_t calls = 0;
    int32_t cancelAt = 0;
  };
  auto progress = [](void* arg, int32_t percent) {
    auto* p = static_cast<Probe*>(arg);
    // The reported percentage stays at 50 throughout; the number of calls is what shows the
    // progress.
    EXPECT_EQ(percent, 50);
    return ++p->calls == p->cancelAt;
  };

  OrbPtr<TBitArrayV01> set = NewTempBitArray();
  Probe probe;
  OrbPtr<TBitArrayV01> empty = MapThrough(ix, *set, progress, &probe);
  // An empty input gives an empty set. Null is reserved for a cancelled run, so callers have to
  // tell the two apart.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Count(), 0);
  FreeTempObject(empty);

  // The range includes both ends: 22 keys, and 40 makes 23.
  set->PutRange(3, 24, true);
  set->Put(40, true);  // a key without records
  probe = Probe{};
  OrbPtr<TBitArrayV01> mapped = MapThrough(ix, *set, progress, &probe);
  ASSERT_NE(mapped, nullptr);
  Keys expected;
  for (int32_t key = 3; key < 25; ++key) expected.push_back(1000 + key);
  expected.push_back(5000);
  EXPECT_EQ(Members(*mapped), expected);
  EXPECT_EQ(probe.calls, 3);  // 23 members, ten at a time
  EXPECT_EQ(set->Count(), 23);
  FreeTempObject(mapped);

  // The second report asks to stop. A cancelAt of 0, as in the runs before, does not match, since
  // calls is raised before it is compared.
  probe = Probe{0, 2};
  EXPECT_EQ(MapThrough(ix, *set, progress, &probe), nullptr);
  EXPECT_EQ(probe.calls, 2);
  FreeTempObject(set);
}

// The union of the key sets one key at a time, as the plain path forms it.
Keys PlainUnion(TAbstractBitIndexV01& index, const Keys& keys) {
  std::set<int32_t> members;
  for (int32_t key : keys)
    for (int32_t n : KeyMembers(index, key)) members.insert(n);
  return Keys(members.begin(), members.end());
}

TEST_F(MemoryIndexTest, MapThroughAgreesWithKeyByKeyUnions) {
  TBitIndexV01& ix = Index();
  // Keys with one member (stored inside the address word), keys with many,
  // keys without members and keys past the end of the word file, spread so
  // that the members of a large set span several word windows.
  std::mt19937 random(8);
  // Fills keys 1, 4, 7 and so on up to 8998. Most get a single member, while those divisible by 7
  // get up to 41, fewer if a random number repeats.
  for (int32_t key = 1; key < 9000; key += 3) {
    ix.PutInKey(key, static_cast<int32_t>(random() % 200000), true);
    if (key % 7 == 0)
      for (int32_t k = 0; k < 40; ++k)
        ix.PutInKey(key, static_cast<int32_t>(random() % 200000), true);
  }
  ix.PutInKey(20000, 77, true);
  ix.PutInKey(20000, 78, true);
  ix.PutInKey(5, 123456, true);  // key 5 now has two members
  // Many one-member sets whose members lie far apart.
  for (int32_t k = 0; k < 600; ++k) ix.PutInKey(30000 + k, k * 1500000 + 7, true);

  auto range = [](int32_t from, int32_t to, int32_t step) {
    Keys keys;
    for (int32_t k = from; k <= to; k += step) keys.push_back(k);
    return keys;
  };
  struct Case {
    const char* name;
    Keys keys;
    // Keeps a row from passing by accident: the union may be empty just where the row says so.
    bool none = false;  // no key has members
  };
  // 0x1000000 + 4 has the same low 24 bits as 4, so the first two entries name one key and the
  // third names key 20000.
  Keys masked = {4, 0x1000000 + 4, 0x1000000 + 20000};  // keys count modulo 2^24
  // 12001 consecutive keys, many of them without members, so lookups that hit and lookups that
  // miss alternate.
  Keys mixed = range(0, 12000, 1);                      // more than one listing chunk
  mixed.push_back(20000);
  // Modulo 2^24 this is 30000000 - 16777216 = 13222784, still far above 30599, the highest key
  // filled here.
  mixed.push_back(30000000);  // past the end of the word file
  const Case cases[] = {
      {"one key of one member", {4}},
      {"keys without members", {2, 3, 9001, 20001}, true},
      {"aliased keys", masked},
      {"far apart keys", {1, 8998, 20000}},
      {"every third key", range(1, 9000, 3)},
      {"more keys than one chunk", mixed},
      {"many members far apart", range(29990, 30700, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbPtr<TBitArrayV01> set = NewTempBitArray();
    for (int32_t key : c.keys) set->Put(key, true);
    // Listed before the mapping, both as input for the plain union and to prove afterwards that
    // MapThrough left the set alone.
    Keys listed = Members(*set);
    OrbPtr<TBitArrayV01> mapped = MapThrough(ix, *set, nullptr, nullptr);
    ASSERT_NE(mapped, nullptr);
    Keys expected = PlainUnion(ix, listed);
    EXPECT_EQ(expected.empty(), c.none);
    EXPECT_EQ(Members(*mapped), expected);
    EXPECT_EQ(Members(*set), listed);  // the given set is left as it was
    FreeTempObject(mapped);
    FreeTempObject(set);
  }
}

TEST_F(MemoryIndexTest, MapThroughOfALargeSetCanBeCancelledInItsSecondChunk) {
  TBitIndexV01& ix = Index();
  for (int32_t key = 0; key < 5000; ++key) ix.PutInKey(key, key * 2, true);
  OrbPtr<TBitArrayV01> set = NewTempBitArray();
  set->PutRange(0, 4999, true);
  struct Probe {
    int32_t calls = 0;
    int32_t cancelAt = 0;
  } probe{0, 450};  // chunks of 4000 members, reports every ten
  auto progress = [](void* arg, int32_t) {
    auto* p = static_cast<Probe*>(arg);
    return ++p->calls == p->cancelAt;
  };
  // One report per ten members makes 400 in the first chunk of 4000, so call 450 falls into the
  // second. The result must still be null, not the part mapped so far.
  EXPECT_EQ(MapThrough(ix, *set, progress, &probe), nullptr);
  EXPECT_EQ(probe.calls, 450);
  EXPECT_EQ(set->Count(), 5000);
  // Clears the counter and sets cancelAt to 0, so this run goes to the end: 5000 members give 500
  // reports. Each key has a record of its own, so the union has 5000 members too.
  probe = Probe{};
  OrbPtr<TBitArrayV01> mapped = MapThrough(ix, *set, progress, &probe);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->Count(), 5000);
  EXPECT_EQ(probe.calls, 500);
  FreeTempObject(mapped);
  FreeTempObject(set);
}

// Callers may change the set they get from KeySet without changing the index. A key that is not
// stored also gives a usable, empty set.
TEST_F(MemoryIndexTest, KeySetIsACopy) {
  TBitIndexV01& ix = Index();
  ix.PutInKey(4, 10, true);
  TBitIDRef id = KeySet(ix, 4);
  BitsOf(*id).Put(11, true);
  EXPECT_EQ(KeyMembers(ix, 4), Keys{10});
  EXPECT_EQ(Members(BitsOf(*id)), Keys({10, 11}));
  EXPECT_EQ(Members(BitsOf(*KeySet(ix, 5))), Keys{});
}

// ---------------------------------------------------------------------------
// Indexes on a table in a file

const TFieldDecl kDeclaration[] = {
    FieldDecl(ftByte, "B", 1),
    FieldDecl(ftWord, "W", 2),
    FieldDecl(ftLong, "L", 3),
    FieldDecl(ftLong, "A", 4, 4),
    FieldDecl(ftGroup, "G", 0, 3, 0, 2),
    FieldDecl(ftByte, "G.X", 5),
    FieldDecl(ftShortStr, "G.S", 0, 0, 6),
    FieldDecl(ftEnd, ""),
};

// Index id outside those of the declared fields; ExpectedKeys handles it in its default branch.
constexpr uint8_t kCountableId = 200;

// Plain form of one record for the model. The string G.S is left out, since no index here depends
// on it.
struct Rec {
  uint8_t b = 0;
  uint16_t w = 0;
  int32_t l = 0;
  Keys a;
  Keys gx;
};

// Field places in the record buffer.
struct Layout {
  // Takes the places from the table's own record type, so the tests do not depend on how fields
  // are packed. The offsets of G.X and G.S are used relative to the start of a group element.
  explicit Layout(const TObjType& type) {
    auto offset = [&](const char* name) { return type.FindField(name)->Offset; };
    b = offset("B");
    w = offset("W");
    l = offset("L");
    a = offset("A");
    g = offset("G");
    gSize = type.FindField("G")->Size;
    gx = offset("G.X");
    gs = offset("G.S");
    size = type.RecordSize();
  }
  // Starts from zeroed bytes, so unused array elements have a defined content. Callers must keep A
  // and G within their declared lengths, as nothing is checked here.
  std::vector<uint8_t> Encode(const Rec& r) const {
    std::vector<uint8_t> buf(static_cast<size_t>(size), 0);
    buf[b] = r.b;
    std::memcpy(&buf[w], &r.w, 2);
    std::memcpy(&buf[l], &r.l, 4);
    // An array's offset is that of its first element; the byte just before it holds the number of
    // elements.
    buf[a - 1] = static_cast<uint8_t>(r.a.size());
    for (size_t i = 0; i < r.a.size(); ++i) std::memcpy(&buf[a + 4 * i], &r.a[i], 4);
    buf[g - 1] = static_cast<uint8_t>(r.gx.size());
    for (size_t i = 0; i < r.gx.size(); ++i) {
      // Group elements follow each other at a distance of gSize, so X of the second element is at
      // g + gSize + gx.
      buf[g + i * gSize + gx] = static_cast<uint8_t>(r.gx[i]);
      buf[g + i * gSize + gs] = 1;  // G.S: one character
      buf[g + i * gSize + gs + 1] = 'x';
    }
    return buf;
  }
  // Reverses Encode for the fields that Rec holds. The count bytes decide how many elements of A
  // and G are read.
  Rec Decode(const uint8_t* buf) const {
    Rec r;
    r.b = buf[b];
    std::memcpy(&r.w, buf + w, 2);
    std::memcpy(&r.l, buf + l, 4);
    for (int32_t i = 0; i < buf[a - 1]; ++i) {
      int32_t v;
      std::memcpy(&v, buf + a + 4 * i, 4);
      r.a.push_back(v);
    }
    for (int32_t i = 0; i < buf[g - 1]; ++i) r.gx.push_back(buf[g + i * gSize + gx]);
    return r;
  }
  int32_t b, w, l, a, g, gSize, gx, gs, size;
};

// The countable values: B + W, the low byte of L, then every A + 1000.
Keys CountableValues(const Rec& r) {
  Keys v{r.b + r.w, r.l & 0xFF};
  for (int32_t x : r.a) v.push_back(x + 1000);
  return v;
}

bool CountFromRecord(void* data, TAbstractBaseIndex*, int32_t, void* output, const uint8_t* record,
                     int32_t element, int32_t) {
  const Keys values = CountableValues(static_cast<const Layout*>(data)->Decode(record));
  // Elements are numbered from 1, so element 3 is values[2], the first entry of A if there is one.
  // Returning false beyond the last value ends the enumeration.
  if (element > static_cast<int32_t>(values.size())) return false;
  std::memcpy(output, &values[static_cast<size_t>(element - 1)], 4);
  return true;
}

// The keys each index should hold for a record; the linear storage keeps
// 24-bit keys.
Keys ExpectedKeys(uint8_t indexId, const Rec& r) {
  Keys keys;
  switch (indexId) {
    case 1:
      keys = {r.b};
      break;
    case 2:
      keys = {r.w};
      break;
    case 4:
      // The mask matters for values RandomRec raises by 2^24: 3 + 2^24 must be found under key 3.
      // The list may hold a key twice; ExpectConsistent merges such duplicates.
      for (int32_t x : r.a) keys.push_back(x & 0xFFFFFF);
      break;
    case 5:
      keys = r.gx;
      break;
    default:
      for (int32_t x : CountableValues(r)) keys.push_back(x & 0xFFFFFF);
  }
  return keys;
}

// Keeps a table in a file next to model_, which holds what the table should contain. Changes go
// through Store and RandomBatch so that both stay in step.
class TableIndexTest : public TempDirTest {
 protected:
  // Ids of the indexes over B, W, A and G.X, in the numbering ExpectedKeys uses.
  static constexpr uint8_t kFieldIndexIds[] = {1, 2, 4, 5};

  void SetUp() override {
    TempDirTest::SetUp();
    RegisterClasses();
    path_ = Path("table.db1");
    Open();
  }
  // Goes from user to used: the table works on the container, and the container was given the
  // list. The base class comes last, after the file has been closed.
  void TearDown() override {
    table_.reset();
    container_.reset();
    list_.reset();
    TempDirTest::TearDown();
  }

  // Builds the chain of list, container, table and indexes, and also serves Reopen. The pointers
  // in indexes_ belong to the table, so they are fetched anew for each table object.
  void Open() {
    list_ = std::make_unique<TContainerList>("");
    container_ = std::make_unique<TPacketContainerV01>(
        1, std::make_unique<TMapFilePageDevice>(kPageSize, 2, path_), list_.get());
    table_ = OrbNew<TAbstractBaseV01>(1, container_->GetParam(1), container_.get());
    SetupTable(table_.get(), "T", kDeclaration, 0);
    layout_ = std::make_unique<Layout>(*table_->RecordType());
    indexes_.clear();
    for (uint8_t id : kFieldIndexIds) {
      auto* ix = dynamic_cast<TBitIndexV01*>(table_->GetIndex(id, 1, false, TBitIndexV01::Class()));
      ASSERT_NE(ix, nullptr);
      indexes_[id] = ix;
    }
    auto* ct = dynamic_cast<TBitIndCtV01*>(
        table_->GetIndex(kCountableId, 1, false, TBitIndCtV01::Class()));
    ASSERT_NE(ct, nullptr);
    // The index keeps using the Layout passed here as the callback's data, so each new Layout has
    // to be followed by this call.
    ct->SetCountVal(&CountFromRecord, layout_.get());
    indexes_[kCountableId] = ct;
  }
  void Reopen() {
    // Open finds the table through parameter 1, so the committed address has to be stored before
    // the container is closed.
    container_->SetParam(1, table_->Commit());
    table_.reset();
    container_.reset();
    list_.reset();
    Open();
  }

  // Draws from small ranges so that records share keys often. B stays below 20, which leaves 250
  // free for a test that needs a key of its own.
  Rec RandomRec() {
    Rec r;
    r.b = static_cast<uint8_t>(rng_() % 20);
    r.w = static_cast<uint16_t>(rng_() % 8 == 0 ? 60000 + rng_() % 50 : rng_() % 30);
    r.l = static_cast<int32_t>(rng_());
    // Up to 4 elements here and up to 3 for the group, the lengths declared for A and G. About one
    // value in ten is raised by 2^24, so that it falls together with a small value in the 24-bit
    // key.
    for (uint32_t n = rng_() % 5; n > 0; --n)
      r.a.push_back(static_cast<int32_t>(rng_() % 25 + (rng_() % 10 == 0 ? (1 << 24) : 0)));
    for (uint32_t n = rng_() % 4; n > 0; --n) r.gx.push_back(static_cast<int32_t>(rng_() % 10));
    return r;
  }
  void Store(int32_t nRec, const Rec& r) {
    std::vector<uint8_t> buf = layout_->Encode(r);
    table_->StoreRecord(nRec, buf.data());
    model_[nRec] = r;
  }
  // Needs a non-empty model, because the modulus would otherwise be zero; both callers test for
  // that first.
  int32_t RandomExisting() {
    auto it = model_.begin();
    std::advance(it, static_cast<long>(rng_() % model_.size()));
    return it->first;
  }
  // Out of ten draws, three delete, three overwrite, two add and two store at a chosen number.
  // While the model is empty, draws 0 to 5 fall through to the add branch.
  void RandomBatch(int32_t operations) {
    for (int32_t i = 0; i < operations; ++i) {
      const uint32_t choice = rng_() % 10;
      if (choice < 3 && !model_.empty()) {
        const int32_t nRec = RandomExisting();
        table_->DeleteRecord(nRec);
        model_.erase(nRec);
      } else if (choice < 6 && !model_.empty()) {
        Store(RandomExisting(), RandomRec());
      } else if (choice < 8) {
        const Rec r = RandomRec();
        std::vector<uint8_t> buf = layout_->Encode(r);
        // The table chooses the number of an added record, so the model takes it from the return
        // value.
        model_[table_->AddRecord(buf.data())] = r;
      } else {
        // A number from 1 to 300 may be new or already in use, so this mixes insertions at chosen
        // places with overwrites.
        Store(static_cast<int32_t>(1 + rng_() % 300), RandomRec());
      }
    }
  }

  // Every key set of every index equals the one recomputed from the model.
  void ExpectConsistent(const std::string& when) {
    for (const auto& [id, ix] : indexes_) {
      EXPECT_EQ(ix->LockState(), lsNormal) << when << ", index " << int{id};
      std::map<int32_t, std::set<int32_t>> expected;
      for (const auto& [nRec, r] : model_)
        for (int32_t key : ExpectedKeys(id, r)) expected[key].insert(nRec);
      std::set<int32_t> keys;
      for (int32_t key : StoredKeys(*ix)) keys.insert(key);
      // Joining the stored and the expected keys finds both kinds of error: keys that should have
      // gone and keys that are missing.
      for (const auto& entry : expected) keys.insert(entry.first);
      int32_t wrong = 0;
      std::ostringstream first;
      for (int32_t key : keys) {
        // For a stale key operator[] creates an empty set, so any member found there counts as
        // wrong.
        const std::set<int32_t>& want = expected[key];
        const Keys got = KeyMembers(*ix, key);
        // Counts each mismatch but describes just the first, which keeps the failure message
        // short.
        if (got != Keys(want.begin(), want.end()) && wrong++ == 0) {
          first << "key " << key << ": got";
          for (int32_t n : got) first << ' ' << n;
          first << ", want";
          for (int32_t n : want) first << ' ' << n;
        }
      }
      EXPECT_EQ(wrong, 0) << when << ", index " << int{id} << ", first " << first.str();
    }
  }
  void ExpectStates(uint8_t state) {
    for (const auto& [id, ix] : indexes_) EXPECT_EQ(ix->LockState(), state) << "index " << int{id};
  }

  std::string path_;
  std::mt19937 rng_{20240601};
  std::unique_ptr<TContainerList> list_;
  std::unique_ptr<TPacketContainerV01> container_;
  OrbPtr<TAbstractBaseV01> table_;
  std::unique_ptr<Layout> layout_;
  // Borrowed from table_ and invalid once it is reset; Open fills the map again.
  std::map<uint8_t, TAbstractBitIndexV01*> indexes_;
  std::map<int32_t, Rec> model_;
};

// Takes one table through the whole cycle: normal, reopened, deferred, waiting for a rebuild,
// rebuilt. The model keeps running through all of it, so an error left by one state shows in a
// later check.
TEST_F(TableIndexTest, IndexesFollowRandomChangesThroughEveryState) {
  for (int32_t batch = 0; batch < 6; ++batch) {
    RandomBatch(60);
    ExpectConsistent("batch " + std::to_string(batch));
  }
  Reopen();
  ExpectConsistent("after reopening");
  RandomBatch(60);
  ExpectConsistent("after changes on the reopened table");

  // Deferred state, kept across a reopening: nothing stale afterwards.
  table_->SetIndexStates(lsDeferred, nullptr, nullptr);
  ExpectStates(lsDeferred);
  RandomBatch(80);
  // Commits in the middle of the deferred state. The changes logged before and after must both be
  // applied on the return to normal.
  Reopen();
  ExpectStates(lsDeferred);
  RandomBatch(80);
  table_->SetIndexStates(lsNormal, nullptr, nullptr);
  ExpectConsistent("after the deferred state");
  RandomBatch(40);
  ExpectConsistent("after changes following the deferred state");

  // Waiting for a rebuild: changes are ignored until the rebuild.
  table_->SetIndexStates(lsRebuild, nullptr, nullptr);
  ExpectStates(lsRebuild);
  for (const auto& [id, ix] : indexes_) EXPECT_EQ(StoredKeys(*ix), Keys{}) << int{id};
  // The records change while the indexes stay empty, so the rebuild can get the right keys only
  // from the records themselves.
  RandomBatch(60);
  for (const auto& [id, ix] : indexes_) EXPECT_EQ(StoredKeys(*ix), Keys{}) << int{id};
  table_->RebuildIndexes(nullptr, nullptr);
  ExpectConsistent("after the rebuild");
  Reopen();
  ExpectConsistent("after the rebuild and reopening");
}

TEST_F(TableIndexTest, InvalidIndexesIgnoreStoresAndComeBackByRebuild) {
  RandomBatch(40);
  for (uint8_t state : {lsInvalid, lsRebuild}) {
    SCOPED_TRACE(int{state});
    for (const auto& [id, ix] : indexes_) ix->SetState(state, nullptr, nullptr);
    ExpectStates(state);
    Rec r = RandomRec();
    // RandomRec does not produce 250, so record 7 is the one record under this key, in both
    // rounds.
    r.b = 250;
    Store(7, r);
    EXPECT_EQ(StoredKeys(*indexes_[1]), Keys{});
    // An index alone cannot return to normal from these states, since it has missed changes. It
    // moves to the rebuild state and waits for the table.
    for (const auto& [id, ix] : indexes_) ix->SetState(lsNormal, nullptr, nullptr);
    ExpectStates(lsRebuild);
    table_->RebuildIndexes(nullptr, nullptr);
    ExpectConsistent("after the rebuild");
    EXPECT_EQ(KeyMembers(*indexes_[1], 250), Keys{7});
  }
  // Asking the table for state 0 rebuilds by itself.
  indexes_[kCountableId]->SetState(lsInvalid, nullptr, nullptr);
  RandomBatch(20);
  table_->SetIndexStates(lsNormal, nullptr, nullptr);
  ExpectConsistent("after SetIndexStates(0)");
}

TEST_F(TableIndexTest, AFailedReturnFromTheDeferredStateRebuildsWithoutStaleKeys) {
  RandomBatch(60);
  table_->SetIndexStates(lsDeferred, nullptr, nullptr);
  RandomBatch(60);
  TVirtualFileV02* log = indexes_[1]->ChangeLog();
  ASSERT_NE(log, nullptr);
  // More than 4 bytes means that entries follow the count, so the truncation below cuts into an
  // entry.
  ASSERT_GT(log->Size(), 4);
  // Removes half of the last 4-byte item, so the log ends in the middle of a value.
  log->Truncate(log->Size() - 2);
  EXPECT_ORB_ERROR(table_->SetIndexStates(lsNormal, nullptr, nullptr),
                   "Damaged change log of TBitIndexV01");
  EXPECT_EQ(indexes_[1]->LockState(), lsRebuild);
  // The second request has to bring all indexes to normal, including the one now waiting for a
  // rebuild.
  table_->SetIndexStates(lsNormal, nullptr, nullptr);
  ExpectConsistent("after the rebuild");
}

TEST_F(TableIndexTest, CountableRemovalsAreKeptInTheDeferredState) {
  Rec r;
  r.b = 10;
  r.w = 5;
  // B + W = 15, so the record enters key 15 of the countable index.
  Store(3, r);
  EXPECT_EQ(KeyMembers(*indexes_[kCountableId], 15), Keys{3});
  table_->SetIndexStates(lsDeferred, nullptr, nullptr);
  r.b = 20;
  Store(3, r);
  // The second store is equal to the first and brings no change of its own. The removal of key 15
  // logged by the first must not be lost because of it.
  Store(3, r);
  table_->SetIndexStates(lsNormal, nullptr, nullptr);
  EXPECT_EQ(KeyMembers(*indexes_[kCountableId], 15), Keys{});
  EXPECT_EQ(KeyMembers(*indexes_[kCountableId], 25), Keys{3});
  ExpectConsistent("after the deferred state");
}

}  // namespace
}  // namespace orb
