/*
 * Checks the lock-state rules of the index base classes with a probe index whose virtual methods
 * append to a text log, so that a test can compare the exact sequence of calls with a literal such
 * as "begin|hook0|finish". The fixture supplies a new in-memory container per test and can hand
 * out an index already committed in a given state, so that later changes show in Modified and in
 * the stored packets. A second, nearly empty index shows the inherited behaviour. The cases cover
 * state changes, raised errors, stored lock words, the update gates and bulk builds.
 */
#include "engine/tables/locking_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/record_type.h"

namespace orb {
namespace {

// Reads each value as a 4-byte integer, whatever field type was named to the gate. The values 7
// and 8 give "[7,8]" and an empty list gives "[]".
std::string ListText(const TValueList& values) {
  std::string s = "[";
  for (int i = 0; i < values.Count; ++i) {
    int32_t v;
    std::memcpy(&v, values.Items[i], 4);
    if (i) s += ",";
    s += std::to_string(v);
  }
  return s + "]";
}

// A null record gives "-", which keeps an absent side apart from a record that holds 0.
std::string RecordText(const uint8_t* record) {
  if (!record) return "-";
  int32_t v;
  std::memcpy(&v, record, 4);
  return std::to_string(v);
}

// An index that logs what reaches it. Its header is {content, LockWord};
// content counts the value updates taken since the last erase.
class TProbeIndex : public TAbstractBaseIndex {
  ORB_CLASS_DECL(TProbeIndex);

 public:
  TProbeIndex(uint8_t id, int32_t address, TAbstractPacketContainer* container)
      : TAbstractBaseIndex(id, address, container) {}

  // The log objects can change on their own, as when a test appends to ChangeLog directly, without
  // FModified being set; the second check catches that.
  bool IsModified() override { return FModified || LockObjectsModified(); }
  void LoadFrom(int32_t address) override {
    int32_t header[2];
    ReadHeader(address, 8, header);
    content = header[0];
    LoadLockWord(header[1]);
  }
  void SaveTo(int32_t& address) override {
    // SaveLockWord saves the log objects before it returns, so the word put into the header
    // already leads to their current addresses.
    int32_t header[2] = {content, SaveLockWord()};
    FContainer->ReplacePacket(address, 8, header);
  }
  // The own contents go first and EraseLockState last, as the base class asks. EraseLockState sets
  // state 2, so a caller that wants another final state must set it after the erase.
  void EraseData(int32_t) override {
    Log("erase");
    content = 0;
    EraseLockState();
  }
  void FreeData() override { FreeLockObjects(); }

  // The call is logged before the error is raised or the answer given, so a failing hook still
  // appears in the expected sequence.
  bool LockHook(bool entering, TProgressFn, void*) override {
    Log(entering ? "hook1" : "hook0");
    if (raiseIn == "hook") OrbError("hook failed");
    return hookResult;
  }
  void BeginBulk() override {
    Log("begin");
    TAbstractBaseIndex::BeginBulk();
  }
  void AbandonBulk() override {
    Log("abandon");
    TAbstractBaseIndex::AbandonBulk();
  }
  // The base result is dropped and finishResult returned, so the test decides whether the build
  // succeeded. With raiseIn set to "finish" the base method is not reached.
  bool FinishBulk(TProgressFn progress, void* argument) override {
    Log("finish");
    if (raiseIn == "finish") OrbError("finish failed");
    TAbstractBaseIndex::FinishBulk(progress, argument);
    return finishResult;
  }
  void UpdateValues(int32_t nRec, uint8_t, const TValueList& newValues,
                    const TValueList& oldValues) override {
    ++content;
    Log("V" + std::to_string(nRec) + " " + ListText(newValues) + " " + ListText(oldValues));
  }
  void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) override {
    Log("R" + std::to_string(nRec) + " " + RecordText(oldRecord) + " " + RecordText(newRecord));
  }

  void Log(const std::string& s) { log += (log.empty() ? "" : "|") + s; }
  // Reading and clearing in one step makes each comparison see just the calls made since the
  // previous Take.
  std::string Take() { return std::exchange(log, std::string()); }

  bool hookResult = true;
  bool finishResult = true;
  std::string raiseIn;
  std::string log;
  int32_t content = 0;
};
ORB_CLASS_DEFINE(TProbeIndex, TAbstractBaseIndex, 201)

// An index with nothing but the abstract operations: the defaults show.
class TPlainIndex : public TAbstractBaseIndex {
  ORB_CLASS_DECL(TPlainIndex);

 public:
  using TAbstractBaseIndex::TAbstractBaseIndex;
  // Nothing is stored, so this index only suits checks that do not save and reload.
  void LoadFrom(int32_t) override {}
  void SaveTo(int32_t&) override {}
  void EraseData(int32_t) override { EraseLockState(); }
  void FreeData() override { FreeLockObjects(); }
  void UpdateValues(int32_t, uint8_t, const TValueList&, const TValueList&) override {}
};
ORB_CLASS_DEFINE(TPlainIndex, TAbstractBaseIndex, 202)

class LockingIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStorageClasses();
    // SetUp runs before each test while the class registry outlives the fixture, so a class
    // already registered under its id is passed over.
    for (const TOrbClass* cls :
         {&TBitArrayV01::Class(), &TProbeIndex::Class(), &TPlainIndex::Class()})
      if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
    container_ =
        std::make_unique<TPacketContainerV01>(0, std::make_unique<TMemoryPageDevice>(), nullptr);
  }

  // Address 0 makes a new index; another address loads a stored one, so errors in its lock word
  // are raised from this call.
  OrbPtr<TProbeIndex> NewIndex(int32_t address = 0) {
    return OrbNew<TProbeIndex>(uint8_t{1}, address, container_.get());
  }
  // A committed index brought into `state` the ordinary way, its log cleared.
  OrbPtr<TProbeIndex> InState(uint8_t state) {
    OrbPtr<TProbeIndex> index = NewIndex();
    // This step logs calls of its own, "hook1" for state 1 and "erase" for 2 and 3. Take drops
    // them, and Commit resets Modified so that it reports only what the test does next.
    index->SetState(state, nullptr, nullptr);
    EXPECT_EQ(index->LockState(), state);
    index->Commit();
    index->Take();
    return index;
  }
  // A freed packet reads as length 0, which is how a test sees that it was released.
  int32_t PacketLength(int32_t address) {
    TPacketLock lock(container_.get(), address, false);
    return lock.Length();
  }
  std::vector<uint8_t> PacketBytes(int32_t address) {
    TPacketLock lock(container_.get(), address, false);
    return std::vector<uint8_t>(lock.Data(), lock.Data() + lock.Length());
  }
  // k is 0 for content and 1 for the lock word. The words are read from the container, so an
  // uncommitted change does not show.
  int32_t HeaderWord(TOrbObject& index, int k) {
    int32_t header[2];
    EXPECT_EQ(container_->ReadPacket(index.Address(), 8, header), 8);
    return header[k];
  }

  std::unique_ptr<TPacketContainerV01> container_;
};

// One requested change with the answers the probe gives on the way. The state reached can differ
// from target, and calls must match the log exactly.
struct StateCase {
  uint8_t from;
  uint8_t target;
  bool hook;    // LockHook's answer during the change
  bool finish;  // FinishBulk's answer
  uint8_t expected;
  const char* calls;
};

// Leaving state 1 for 0 opens a bulk build before the hook is asked. A refusing hook abandons the
// build, erases and ends in 3; a failed finish erases and ends in 2. From 2 a request for 0 gives
// 3, since an index without contents has to wait for a rebuild, and a request for 1 changes
// nothing in 2 or 3.
TEST_F(LockingIndexTest, SetStateFollowsTheStateTable) {
  const StateCase cases[] = {
      {0, 0, true, true, 0, ""},
      {0, 1, true, true, 1, "hook1"},
      {0, 1, false, true, 0, "hook1"},
      {0, 2, true, true, 2, "erase"},
      {0, 3, true, true, 3, "erase"},
      {1, 0, true, true, 0, "begin|hook0|finish"},
      {1, 0, false, true, 3, "begin|hook0|abandon|erase"},  // lost log: contents dropped
      {1, 0, true, false, 2, "begin|hook0|finish|erase"},
      {1, 1, true, true, 1, ""},
      {1, 2, true, true, 2, "erase"},
      {1, 3, true, true, 3, "erase"},
      {2, 0, true, true, 3, ""},
      {2, 1, true, true, 2, ""},
      {2, 2, true, true, 2, ""},
      {2, 3, true, true, 3, ""},
      {3, 0, true, true, 3, ""},
      {3, 1, true, true, 3, ""},
      {3, 2, true, true, 2, ""},
      {3, 3, true, true, 3, ""},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.target) << " hook " << c.hook
                                    << " finish " << c.finish);
    OrbPtr<TProbeIndex> index = InState(c.from);
    // The answers are set after InState, so reaching the starting state does not depend on them.
    index->hookResult = c.hook;
    index->finishResult = c.finish;
    index->SetState(c.target, nullptr, nullptr);
    EXPECT_EQ(index->LockState(), c.expected);
    EXPECT_EQ(index->Take(), c.calls);
    // Each path has to close the bulk build it opened, whether that was finished, abandoned or
    // failed.
    EXPECT_FALSE(index->InBulk());
    // The change log and the touched set exist exactly while the state is 1.
    bool deferred = c.expected == lsDeferred;
    EXPECT_EQ(index->ChangeLog() != nullptr, deferred);
    EXPECT_EQ(index->TouchedRecords() != nullptr, deferred);
    // A request that leaves state and contents alone must not mark the index for saving: 2 -> 1
    // stays 2 without calls and expects false, while 0 -> 2 erases and expects true.
    bool changed = c.expected != c.from || std::string(c.calls).find("erase") != std::string::npos;
    EXPECT_EQ(index->Modified(), changed);
    // The state survives saving and loading.
    int32_t address = index->Commit();
    // The index is dropped first, so the state read back can come only from the stored packets.
    index.reset();
    EXPECT_EQ(NewIndex(address)->LockState(), c.expected);
  }
}

// A raised error must end like the matching refusal and then still reach the caller: a raising
// hook on the way out of state 1 leaves 3, a raising finish leaves 2. When entering state 1 fails,
// the index stays at 0 without log objects.
TEST_F(LockingIndexTest, RaisingHooksLeaveAConsistentStateAndPassTheError) {
  struct RaiseCase {
    uint8_t from;
    uint8_t target;
    const char* raiseIn;
    const char* message;
    uint8_t expected;
    const char* calls;
  };
  const RaiseCase cases[] = {
      {0, 1, "hook", "hook failed", 0, "hook1"},
      {1, 0, "hook", "hook failed", 3, "begin|hook0|abandon|erase"},
      {1, 0, "finish", "finish failed", 2, "begin|hook0|finish|erase"},
  };
  for (const RaiseCase& c : cases) {
    SCOPED_TRACE(c.calls);
    OrbPtr<TProbeIndex> index = InState(c.from);
    index->raiseIn = c.raiseIn;
    EXPECT_ORB_ERROR(index->SetState(c.target, nullptr, nullptr), c.message);
    EXPECT_EQ(index->LockState(), c.expected);
    EXPECT_EQ(index->Take(), c.calls);
    EXPECT_EQ(index->ChangeLog(), nullptr);
    EXPECT_EQ(index->TouchedRecords(), nullptr);
    EXPECT_FALSE(index->InBulk());
  }
}

TEST_F(LockingIndexTest, StoredLockWordsGiveTheirStates) {
  struct WordCase {
    int32_t word;
    uint8_t state;
  };
  for (const WordCase& c :
       {WordCase{0, 0}, WordCase{kLockWordInvalid, 2}, WordCase{kLockWordRebuild, 3}}) {
    // The header is built by hand, so loading is checked without relying on SaveLockWord.
    int32_t header[2] = {0, c.word};
    OrbPtr<TProbeIndex> index = NewIndex(container_->NewPacket(8, header));
    EXPECT_EQ(index->LockState(), c.state);
    EXPECT_EQ(index->ChangeLog(), nullptr);
    EXPECT_EQ(index->TouchedRecords(), nullptr);
  }
  // A lock packet holding a state other than 1 is taken as it is, without
  // opening the log objects (whose addresses here are junk).
  uint8_t packet[9] = {3, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  int32_t header[2] = {0, container_->NewPacket(9, packet)};
  OrbPtr<TProbeIndex> index = NewIndex(container_->NewPacket(8, header));
  EXPECT_EQ(index->LockState(), 3);
  EXPECT_EQ(index->ChangeLog(), nullptr);

  packet[0] = 7;
  header[1] = container_->NewPacket(9, packet);
  EXPECT_ORB_ERROR(NewIndex(container_->NewPacket(8, header)), "Invalid lock state: 7");
  // The packet still starts with 7, yet the error is about the packet itself: 8 bytes are too few
  // for a lock packet, and that is found before the state is looked at.
  header[1] = container_->NewPacket(8, packet);
  EXPECT_ORB_ERROR(NewIndex(container_->NewPacket(8, header)), "Incorrect start packet...");
}

TEST_F(LockingIndexTest, DeferredStateRoundTripsThroughItsLockPacket) {
  OrbPtr<TProbeIndex> index = InState(lsDeferred);
  // With no old record there is nothing to remove, so this only puts 5 into the touched set.
  index->GateRecord(5, nullptr, nullptr);
  index->ChangeLog()->Append("abc", 3);
  int32_t address = index->Commit();
  int32_t word = HeaderWord(*index, 1);
  std::vector<uint8_t> packet = PacketBytes(word);
  ASSERT_EQ(packet.size(), 9u);
  EXPECT_EQ(packet[0], 1);
  int32_t logAddress, touchedWord;
  // The two words start at offsets 1 and 5, right after the state byte, so they are copied out and
  // not read through an int32_t pointer.
  std::memcpy(&logAddress, &packet[1], 4);
  std::memcpy(&touchedWord, &packet[5], 4);
  EXPECT_EQ(logAddress, index->ChangeLog()->Address());
  EXPECT_NE(logAddress, 0);
  EXPECT_EQ(static_cast<uint32_t>(touchedWord), 0x80000005u);  // the one-member set {5}

  index.reset();
  index = NewIndex(address);
  EXPECT_EQ(index->LockState(), lsDeferred);
  ASSERT_NE(index->ChangeLog(), nullptr);
  char text[4] = {};
  ASSERT_EQ(index->ChangeLog()->Size(), 3);
  index->ChangeLog()->Read(0, text, 3);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(index->TouchedRecords()->Count(), 1);
  EXPECT_TRUE(index->TouchedRecords()->Get(5));
  // Opening the log objects on load must not count as a change.
  EXPECT_EQ(index->Modified(), false);

  // Saving again frees the old lock packet and the log objects go with the state.
  index->SetState(lsRebuild, nullptr, nullptr);
  index->Commit();
  // The new word is a constant, so nothing refers to the 9-byte packet or the change log any more;
  // both must be freed or they would stay behind in the container.
  EXPECT_EQ(HeaderWord(*index, 1), kLockWordRebuild);
  EXPECT_EQ(PacketLength(word), 0);
  EXPECT_EQ(PacketLength(logAddress), 0);
}

// In state 1 only the first change of a record passes, and only as a removal: [4] to [7] on record
// 5 arrives as "V5 [] [4]", and the second change of 5 is dropped because 5 is already touched. A
// running bulk build overrides the state: value lists then pass without their old side, but
// records pass with both.
TEST_F(LockingIndexTest, GatesPassWhatEachStateAllows) {
  struct GateCase {
    uint8_t state;
    bool bulk;
    const char* calls;
  };
  const GateCase cases[] = {
      {0, false, "V5 [7] [4]|V5 [8] [7]|V6 [9] []|R8 1 2|R8 1 2|R9 - 3"},
      {1, false, "V5 [] [4]|R8 1 -"},
      {2, false, ""},
      {3, false, ""},
      {3, true, "V5 [7] []|V5 [8] []|V6 [9] []|R8 1 2|R8 1 2|R9 - 3"},
      {1, true, "V5 [7] []|V5 [8] []|V6 [9] []|R8 1 2|R8 1 2|R9 - 3"},
  };
  // Lists name positions in this array: list({1}) is [7] and list({0}) is [4]. Positions 4 to 6
  // serve as the records 1, 2 and 3.
  int32_t numbers[] = {4, 7, 8, 9, 1, 2, 3};
  auto list = [&](std::initializer_list<int> positions) {
    TValueList l;
    for (int p : positions) l.Add(reinterpret_cast<const uint8_t*>(&numbers[p]));
    return l;
  };
  const auto* rec1 = reinterpret_cast<const uint8_t*>(&numbers[4]);
  const auto* rec2 = reinterpret_cast<const uint8_t*>(&numbers[5]);
  const auto* rec3 = reinterpret_cast<const uint8_t*>(&numbers[6]);
  for (const GateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int(c.state) << " bulk " << c.bulk);
    OrbPtr<TProbeIndex> index = InState(c.state);
    if (c.bulk) index->StartBulk();
    // Drops the "begin" logged by StartBulk, so that only gate calls are compared.
    index->Take();
    index->GateValues(5, ftLong, list({1}), list({0}));
    index->GateValues(5, ftLong, list({2}), list({1}));
    index->GateValues(6, ftLong, list({3}), list({}));
    index->GateRecord(8, rec1, rec2);
    index->GateRecord(8, rec1, rec2);
    index->GateRecord(9, nullptr, rec3);
    EXPECT_EQ(index->Take(), c.calls);
    if (c.state == lsDeferred && !c.bulk) {
      // There is room for 8 so that an unexpected extra member would show in the count. Records 6
      // and 9 are in the set although no call was passed on for them, as they had no old side.
      std::vector<int32_t> touched(8);
      ASSERT_EQ(index->TouchedRecords()->ListBits(touched.data(), 8), 4);
      EXPECT_EQ(touched[0], 5);
      EXPECT_EQ(touched[1], 6);
      EXPECT_EQ(touched[2], 8);
      EXPECT_EQ(touched[3], 9);
    }
  }
}

TEST_F(LockingIndexTest, BaseClassDefaults) {
  OrbPtr<TPlainIndex> index = OrbNew<TPlainIndex>(uint8_t{4}, 0, container_.get());
  index->SetState(lsDeferred, nullptr, nullptr);  // the default hook refuses
  EXPECT_EQ(index->LockState(), lsNormal);
  EXPECT_EQ(index->ChangeLog(), nullptr);

  OrbPtr<TBitArrayV01> set = OpenBitsIn(container_.get(), 0);
  OrbPtr<TVirtualFileV02> file = container_->OpenVirtualFile(0);
  EXPECT_ORB_ERROR(index->OrderRecords(*set, *file, nullptr, nullptr, 0),
                   "Cannot order with: TPlainIndex");
  uint8_t record[4] = {};
  EXPECT_ORB_ERROR(index->GateRecord(1, nullptr, record),
                   "This function is not implimented in TPlainIndex");
  EXPECT_ORB_ERROR(index->SetState(9, nullptr, nullptr), "Invalid lock state: 9");

  // Giving up a bulk build leaves the state as it was, while completing one ends in state 0. The
  // second run also shows that a build given up does not block the next.
  index->SetState(lsRebuild, nullptr, nullptr);
  index->StartBulk();
  EXPECT_TRUE(index->InBulk());
  index->GiveUpBulk();
  EXPECT_FALSE(index->InBulk());
  EXPECT_EQ(index->LockState(), lsRebuild);
  index->StartBulk();
  index->CompleteBulk(nullptr, nullptr);  // the default finish succeeds
  EXPECT_FALSE(index->InBulk());
  EXPECT_EQ(index->LockState(), lsNormal);
}

}  // namespace
}  // namespace orb
