/*
 * Tests a persistent set of 30-bit numbers by running it next to plain standard containers and
 * comparing members, counts, stored bytes and errors. Fixture helpers build a set in a
 * memory-backed container, commit it to a 32-bit word and reopen it from that word, so the same
 * checks run on cached and on stored data. The word is 0 for an empty set, negative for a single
 * member and otherwise the address of a packet tree. Hand-built packets and streams exercise the
 * format checks, and a seeded random run compares three sets with sorted vectors. Sets must be
 * released before the fixture is torn down, because the block cache and the live-instance counter
 * are shared by the whole process.
 */
#include "engine/tables/bit_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/temp_bits.h"

namespace orb {
namespace {

using namespace ::orb::test_util;  // NOLINT(google-build-using-namespace)

using Model = std::set<int32_t>;

constexpr int32_t kTop = 1 << 23;  // first number of top entry 1
constexpr int32_t kMid = 1 << 15;  // first number of middle entry 1

void RegisterBits() {
  // Tests in one process share the class registry, so registration is skipped when number 61
  // already leads to this class.
  if (RegisteredClass(61) != &TBitArrayV01::Class()) RegisterOrbClass(TBitArrayV01::Class());
}

std::unique_ptr<TPacketContainerV01> MemoryContainer() {
  return std::make_unique<TPacketContainerV01>(0, std::make_unique<TMemoryPageDevice>(), nullptr);
}

Bytes PacketBytes(TAbstractPacketContainer& c, int32_t address) {
  TPacketLock lock(&c, address, false);
  return Bytes(lock.Data(), lock.Data() + lock.Length());
}

// No packet is left behind: every data page of the container is free.
::testing::AssertionResult AllDataPagesFree(TPacketContainerV01& c) {
  // Pages 0 and 1 and the multiples of kGroupPages are skipped, since they are not data pages and
  // may stay in use in an empty container.
  for (int32_t p = 2; p < c.PageCount(); ++p)
    if (p % kGroupPages != 0 && c.PageTag(p) != kTagFree)
      return ::testing::AssertionFailure() << "page " << p << " has tag " << c.PageTag(p);
  return ::testing::AssertionSuccess();
}

Model Members(TBitArrayV01& set) {
  // The spare slot keeps the buffer non-empty for an empty set, and lets a ListBits result one
  // larger than Count() show up as a difference instead of being cut off.
  std::vector<int32_t> out(static_cast<size_t>(set.Count()) + 1);
  int32_t k = set.ListBits(out.data(), static_cast<int32_t>(out.size()));
  return Model(out.begin(), out.begin() + k);
}

// Low byte first, and bits above 16 are dropped: 4097 (0x1001) becomes 01 10.
void Le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
uint32_t At32(const Bytes& b, size_t offset) {
  uint32_t v;
  // Copied with memcpy because fields start at offsets such as 6 and 10, which are not multiples
  // of four. The value is taken in the host's byte order.
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
uint16_t At16(const Bytes& b, size_t offset) {
  return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

// Stream callbacks over a byte vector: `user` points at the vector, `state`
// is the read position.
bool WriteBytes(void* buffer, int32_t count, intptr_t&, intptr_t user) {
  auto* out = reinterpret_cast<Bytes*>(user);
  auto* p = static_cast<uint8_t*>(buffer);
  out->insert(out->end(), p, p + count);
  return true;
}
bool ReadBytes(void* buffer, int32_t count, intptr_t& state, intptr_t user) {
  auto* in = reinterpret_cast<Bytes*>(user);
  // A request that reaches past the end fails as a whole and leaves the read position alone, which
  // is how the import tests simulate a stream that was cut short.
  if (static_cast<size_t>(state) + static_cast<size_t>(count) > in->size()) return false;
  std::memcpy(buffer, in->data() + state, static_cast<size_t>(count));
  state += count;
  return true;
}

Bytes Stream(TBitArrayV01& set) {
  Bytes out;
  intptr_t state = 0;
  // Exporting commits the set as a side effect, so afterwards its packets are in the container and
  // IsModified() is false.
  EXPECT_TRUE(set.ExportData(reinterpret_cast<intptr_t>(&out), state, &WriteBytes));
  return out;
}
bool Import(TBitArrayV01& set, Bytes& in) {
  intptr_t state = 0;
  return set.ImportData(reinterpret_cast<intptr_t>(&in), state, &ReadBytes);
}

// Gives each test its own memory container and the Open, Make and Reopen helpers. Sets are meant
// to be locals of the test body, so they are gone before TearDown counts instances and before the
// container is destroyed.
class BitArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBits();
    c_ = MemoryContainer();
  }
  // Runs after the locals of the test body are destroyed, so any instance still counted here is a
  // leaked reference.
  void TearDown() override { EXPECT_EQ(LiveInstances(61), 0); }

  // Word 0 gives a new empty set. A negative word carries its one member itself, and a positive
  // one is the address of the top packet, which is read and checked while opening.
  OrbPtr<TBitArrayV01> Open(int32_t word) { return OrbNew<TBitArrayV01>(0, word, c_.get()); }
  // Adds the members one at a time in ascending order, because Model is sorted. Nothing is
  // committed, so the result exists as a modified object only.
  OrbPtr<TBitArrayV01> Make(const Model& m) {
    auto set = Open(0);
    for (int32_t n : m) set->Put(n, true);
    return set;
  }
  // Saves the set and opens a fresh object on the word.
  OrbPtr<TBitArrayV01> Reopen(OrbPtr<TBitArrayV01> set) {
    // The commit has to come first, and the old object has to go before the new one opens, so that
    // what the caller sees next was read from the stored form and not from blocks cached for the
    // old object.
    int32_t word = set->Commit();
    set.reset();
    return Open(word);
  }

  std::unique_ptr<TPacketContainerV01> c_;
};

// ---------------------------------------------------------------------------
// Members, numbers and address words

TEST_F(BitArrayTest, ExtremeNumbersAreMembersAndOutOfRangeIsRejected) {
  auto set = Open(0);
  set->Put(0, true);
  set->Put(kMaxBitNumber, true);
  EXPECT_TRUE(set->Get(0));
  EXPECT_TRUE(set->Get(kMaxBitNumber));
  EXPECT_FALSE(set->Get(1));
  // The three values are the first number above the range, the negative number nearest to zero and
  // the most negative one. The reopen below then shows that the rejected calls left no member
  // behind.
  for (int32_t bad : {kMaxBitNumber + 1, -1, INT32_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_ORB_ERROR(set->Put(bad, true), "");
    EXPECT_ORB_ERROR(set->Get(bad), "");
    EXPECT_ORB_ERROR(set->PutRange(bad, bad, true), "");
  }
  set = Reopen(std::move(set));
  EXPECT_EQ(Members(*set), (Model{0, kMaxBitNumber}));
  EXPECT_EQ(set->First(), 0);
  int32_t n = -1;
  ASSERT_TRUE(set->PopFirst(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(set->First(), kMaxBitNumber);
}

TEST_F(BitArrayTest, OneMemberSetIsAWordWithoutPackets) {
  const int32_t pages = c_->PageCount();
  // 12345 is 0x3039. With the top bit set as the one-member mark, the word becomes 0x80003039,
  // which is negative as int32_t and so cannot be mistaken for a packet address.
  EXPECT_EQ(static_cast<uint32_t>(Make({12345})->Commit()), 0x80003039u);
  EXPECT_EQ(c_->PageCount(), pages);  // nothing was ever written

  auto set = Open(0);
  // Two members no longer fit in a word, so this commit writes packets and returns a positive
  // address. Taking one out again must turn the set back into a marked word and free those
  // packets.
  set->Put(12345, true);
  set->Put(777777, true);
  EXPECT_GT(set->Commit(), 0);
  set->Put(777777, false);
  int32_t word = 0;
  set->SaveTo(word);
  EXPECT_EQ(static_cast<uint32_t>(word), 0x80003039u);
  EXPECT_TRUE(AllDataPagesFree(*c_));
  // The object stays usable after saving.
  EXPECT_EQ(Members(*set), Model{12345});
  set.reset();

  auto again = Open(word);
  EXPECT_EQ(again->Count(), 1);
  EXPECT_TRUE(again->Get(12345));
  EXPECT_EQ(again->Commit(), word);  // unchanged: same word, nothing written
  EXPECT_TRUE(AllDataPagesFree(*c_));

  // A one-member word can be combined directly: {5, 12345} AND {12345} leaves {12345}.
  auto two = Make({5, 12345});
  two->CombineStored(c_.get(), word, boAnd);
  EXPECT_EQ(Members(*two), Model{12345});
  // Growing a set opened from a one-member word stores it in packets.
  again->Put(kMaxBitNumber, true);
  word = again->Commit();
  EXPECT_GT(word, 0);
  again.reset();
  EXPECT_EQ(Members(*Open(word)), (Model{12345, kMaxBitNumber}));
}

TEST_F(BitArrayTest, EmptySetsSaveAsZero) {
  EXPECT_EQ(Open(0)->Commit(), 0);
  int32_t word = 0;
  Open(0)->SaveTo(word);
  EXPECT_EQ(word, 0);

  auto set = Make({1, 2, 3, kMid + 7, kTop * 3 + 9, kMaxBitNumber});
  // Covers three whole blocks of top entry 1 plus the first six numbers of a fourth, so the set
  // mixes full, partly filled and nearly empty blocks in several top entries.
  set->PutRange(kTop, kTop + 3 * kMid + 5, true);
  word = set->Commit();
  ASSERT_GT(word, 0);
  set = Reopen(std::move(set));
  // Members() returns a separate container that lives until the loop ends, so taking numbers out
  // of the set does not disturb the iteration.
  for (int32_t n : Members(*set)) set->Put(n, false);
  EXPECT_EQ(set->Count(), 0);
  EXPECT_EQ(set->Commit(), 0);
  EXPECT_TRUE(AllDataPagesFree(*c_));

  // Clearing frees every packet as well.
  set = Make({4, 5, 6, kTop * 100});
  ASSERT_GT(set->Commit(), 0);
  set->Clear();
  // The packets are already free before the next commit, but the owner's word still has to change,
  // so the set must report itself as modified.
  EXPECT_TRUE(set->IsModified());
  EXPECT_EQ(set->Count(), 0);
  EXPECT_TRUE(AllDataPagesFree(*c_));
  EXPECT_EQ(set->Commit(), 0);
}

TEST_F(BitArrayTest, PopFirstListBitsAndFirst) {
  auto set = Make({7, 3, 100000});
  // The filler value -5 shows where ListBits stopped writing: with three members the fourth slot
  // must still hold it.
  std::vector<int32_t> out(10, -5);
  EXPECT_EQ(set->ListBits(out.data(), 10), 3);
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 4),
            (std::vector<int32_t>{3, 7, 100000, -5}));
  // The limit caps the result, so two of three members are returned and the set itself stays
  // unchanged.
  EXPECT_EQ(set->ListBits(out.data(), 2), 2);
  EXPECT_EQ(set->ListBits(out.data(), 0), 0);
  EXPECT_EQ(set->Count(), 3);
  std::vector<int32_t> popped;
  int32_t n;
  while (set->PopFirst(n)) popped.push_back(n);
  EXPECT_EQ(popped, (std::vector<int32_t>{3, 7, 100000}));
  EXPECT_EQ(set->First(), -1);
  EXPECT_FALSE(set->PopFirst(n));
}

// Taking members out remembers where the first one was; every way of adding
// members below that point must be seen by the next First and PopFirst, on
// cached blocks and on blocks read back from their packets.
TEST_F(BitArrayTest, TakingOutSeesMembersAddedBelowTheFirst) {
  // Popping twice removes 5 from block 0 and 40000 from block 1 (32768 to 65535). The first member
  // is then 40001, so a remembered position lies past block 0 and anything added below 40001 has
  // to move it back.
  const Model start = {5, 40000, 40001, 3 * kTop + 7};
  struct Case {
    const char* name;
    std::function<void(TBitArrayV01&)> add;
    Model added;  // members expected after the two taken out
  };
  auto word = [this](const Model& m) { return Make(m)->Commit(); };
  Model twoBlocks;
  // Holds 0 to 65535, including 40001, so merging the surviving members into the expectation later
  // adds only 3 * kTop + 7.
  for (int32_t n = 0; n < 2 * kMid; ++n) twoBlocks.insert(n);
  const std::vector<Case> cases = {
      {"Put", [](TBitArrayV01& s) { s.Put(3, true); }, {3}},
      {"PutSorted",
       [](TBitArrayV01& s) {
         // The repeated 2 must count once. 39999 lies in the same block as the surviving 40001, so
         // the position has to move back inside a block as well as to an earlier one.
         const int32_t v[] = {1, 2, 2, 4, 39999};
         s.PutSorted(v, 5);
       },
       {1, 2, 4, 39999}},
      {"PutRange", [](TBitArrayV01& s) { s.PutRange(10, 12, true); }, {10, 11, 12}},
      {"PutRange of whole blocks", [](TBitArrayV01& s) { s.PutRange(0, 2 * kMid - 1, true); },
       twoBlocks},
      {"Combine OR",
       [this](TBitArrayV01& s) {
         // 7 is in a block that has become empty, while kMid is the first number of the block that
         // still holds 40001.
         s.Combine(Make({7, kMid}).get(), boOr);
       },
       {7, kMid}},
      {"Combine XOR", [this](TBitArrayV01& s) { s.Combine(Make({7}).get(), boXor); }, {7}},
      {"CombineStored OR of one member",
       [&](TBitArrayV01& s) { s.CombineStored(c_.get(), word({7}), boOr); },
       {7}},
      {"CombineStored OR of a stored set",
       [&](TBitArrayV01& s) {
         s.CombineStored(c_.get(), word({7, 8, 9}), boOr);
       },
       {7, 8, 9}},
      {"ImportData",
       [this](TBitArrayV01& s) {
         // Importing replaces the contents instead of adding to them. The stream therefore repeats
         // the two surviving members, so that the shared expectation below fits this case too; the
         // LoadFrom case does the same.
         auto other = Make({6, 40001, 3 * kTop + 7});
         Bytes stream = Stream(*other);
         ASSERT_TRUE(Import(s, stream));
       },
       {6}},
      {"LoadFrom",
       [&](TBitArrayV01& s) {
         s.LoadFrom(word({6, 40001, 3 * kTop + 7}));
       },
       {6}},
  };
  for (bool reopened : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reopened ? ", read back" : ", cached"));
      auto set = Make(start);
      if (reopened) set = Reopen(std::move(set));
      int32_t n;
      ASSERT_TRUE(set->PopFirst(n));
      EXPECT_EQ(n, 5);
      ASSERT_TRUE(set->PopFirst(n));
      EXPECT_EQ(n, 40000);
      EXPECT_EQ(set->First(), 40001);
      EXPECT_EQ(set->Count(), 2);
      c.add(*set);
      Model want = c.added;
      want.insert({40001, 3 * kTop + 7});
      EXPECT_EQ(set->First(), *want.begin());
      EXPECT_EQ(set->Count(), static_cast<int32_t>(want.size()));
      // Half taken out, the rest read back from the stored form.
      std::vector<int32_t> popped;
      // For {3, 40001, 3 * kTop + 7} the half is one pop, and the other two members come from the
      // reopened set. The size test stands first so that no extra member is popped and lost when
      // the loop ends.
      for (size_t q = 0; q < want.size() / 2 && set->PopFirst(n); ++q) popped.push_back(n);
      set = Reopen(std::move(set));
      while (set->PopFirst(n)) popped.push_back(n);
      EXPECT_EQ(popped, std::vector<int32_t>(want.begin(), want.end()));
      EXPECT_EQ(set->Count(), 0);
      EXPECT_EQ(set->First(), -1);
      // A set that was popped empty must accept members again and find them, though its remembered
      // position has run past the end.
      set->Put(kMid + 1, true);
      EXPECT_EQ(set->First(), kMid + 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Combining

TEST_F(BitArrayTest, CombineOperations) {
  struct Case {
    TBitOperation op;
    Model expected;
  };
  // Self is {1, 2} and other is {2, 3}. boAndNot keeps what only self has, boNotAnd keeps what
  // only other has, and boCopy takes other as it is.
  const Case cases[] = {{boOr, {1, 2, 3}}, {boAnd, {2}},    {boXor, {1, 3}},
                        {boAndNot, {1}},   {boNotAnd, {3}}, {boCopy, {2, 3}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.op);
    auto self = Make({1, 2});
    auto other = Make({2, 3});
    self->Combine(other.get(), k.op);
    EXPECT_EQ(Members(*self), k.expected);
    EXPECT_EQ(self->Count(), static_cast<int32_t>(k.expected.size()));
    EXPECT_EQ(Members(*other), (Model{2, 3}));

    // With itself, and with the empty (null) set.
    auto same = Make({1, 2});
    // Both operands are the same object here, so the code must not clear or change a block it
    // still has to read as the other operand. XOR and the two difference operations leave nothing.
    same->Combine(same.get(), k.op);
    bool keeps = k.op == boOr || k.op == boAnd || k.op == boCopy;
    EXPECT_EQ(Members(*same), keeps ? (Model{1, 2}) : Model());
    auto none = Make({1, 2});
    none->Combine(nullptr, k.op);
    // A null set counts as empty: OR, XOR and boAndNot leave self alone, while AND, boNotAnd and
    // boCopy empty it.
    bool kept = k.op == boOr || k.op == boXor || k.op == boAndNot;
    EXPECT_EQ(Members(*none), kept ? (Model{1, 2}) : Model());
  }
  // An operation value outside the enumeration must be refused even if the other set is null,
  // before the empty operand is handled as a shortcut.
  EXPECT_ORB_ERROR(Make({1})->Combine(nullptr, static_cast<TBitOperation>(6)), "");
}

TEST_F(BitArrayTest, PutSortedAddsLikeSinglePuts) {
  // Runs shorter and longer than a block batch, duplicates, short-coded and
  // stored blocks, and blocks beyond the current tree.
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Model before;
    for (int i = 0; i < 300; ++i) before.insert(static_cast<int32_t>(rng() % 200000));
    before.insert(32768 * 3 + 7);  // a one-member block
    auto set = Reopen(Make(before));
    std::vector<int32_t> values;
    // The first three rounds stay below 200000, in the blocks the set already spans. Later rounds
    // go up to 9000000, past kTop (8388608), so PutSorted also has to extend the tree with a
    // second top entry.
    for (int i = 0; i < 400; ++i)
      values.push_back(static_cast<int32_t>(rng() % (round < 3 ? 200000 : 9000000)));
    // 98311 is already a member and 98312 follows it twice, so duplicates against the set and
    // within the run are both certain to occur.
    values.push_back(32768 * 3 + 7);
    values.push_back(32768 * 3 + 8);
    values.push_back(values.back());
    // PutSorted needs ascending input; equal neighbours are allowed.
    std::sort(values.begin(), values.end());
    set->PutSorted(values.data(), static_cast<int32_t>(values.size()));
    Model expected = before;
    expected.insert(values.begin(), values.end());
    EXPECT_EQ(set->Count(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Members(*set), expected);
    set = Reopen(std::move(set));
    EXPECT_EQ(set->Count(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Members(*set), expected);
  }
  auto set = Open(0);
  // The number out of range comes last, after four valid ones, so checking only the first value of
  // the run would miss it.
  const int32_t bad[] = {1, 2, 3, 4, kMaxBitNumber + 1};
  EXPECT_ORB_ERROR(set->PutSorted(bad, 5), "");
}

TEST_F(BitArrayTest, CombineStoredWords) {
  struct Case {
    TBitOperation op;
    Model withEmpty, withPresent, withAbsent;  // words 0, {2}, {9}
  };
  // Self is {1, 2} in each row. For boXor, word 0 changes nothing, {2} cancels the 2 and leaves
  // {1}, and {9} gives {1, 2, 9}.
  const Case cases[] = {
      {boOr, {1, 2}, {1, 2}, {1, 2, 9}}, {boAnd, {}, {2}, {}},    {boXor, {1, 2}, {1}, {1, 2, 9}},
      {boAndNot, {1, 2}, {1}, {1, 2}},   {boNotAnd, {}, {}, {9}}, {boCopy, {}, {2}, {9}},
  };
  // Builds a one-member word by hand, so no packet is involved on the stored side.
  const auto one = [](int32_t x) { return static_cast<int32_t>(kOneMemberMark | x); };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.op);
    auto a = Make({1, 2});
    a->CombineStored(c_.get(), 0, k.op);
    EXPECT_EQ(Members(*a), k.withEmpty);
    auto b = Make({1, 2});
    b->CombineStored(c_.get(), one(2), k.op);
    EXPECT_EQ(Members(*b), k.withPresent);
    auto d = Make({1, 2});
    d->CombineStored(c_.get(), one(9), k.op);
    EXPECT_EQ(Members(*d), k.withAbsent);
  }
  // A positive word opens the stored set; the stored set stays as it was.
  auto stored = Make({2, 3, kTop + 1});
  int32_t word = stored->Commit();
  stored.reset();
  // kTop + 1 is in both sets, so XOR empties top entry 1 of self completely, while 1 and 3 remain
  // in entry 0.
  auto self = Make({1, 2, kTop + 1});
  self->CombineStored(c_.get(), word, boXor);
  EXPECT_EQ(Members(*self), (Model{1, 3}));
  EXPECT_EQ(Members(*Open(word)), (Model{2, 3, kTop + 1}));
}

TEST_F(BitArrayTest, SameAsComparesMembers) {
  auto a = Make({1, kMid + 2, kTop * 5});
  auto b = Make({kTop * 5, kMid + 2, 1});
  EXPECT_TRUE(a->SameAs(*b));
  EXPECT_TRUE(a->SameAs(*a));
  b->Put(kMid + 2, false);
  EXPECT_FALSE(a->SameAs(*b));
  b->Put(kMid + 2, true);
  // Block 0 now holds 102 members. Once the range is removed it holds just the 1 again, and the
  // sets must compare equal however each of them keeps the block in memory.
  b->PutRange(100, 200, true);  // a decoded block against a short code
  EXPECT_FALSE(a->SameAs(*b));
  b->PutRange(100, 200, false);
  EXPECT_TRUE(a->SameAs(*b));
  EXPECT_TRUE(b->SameAs(*a));
  EXPECT_TRUE(Open(0)->SameAs(*Make({})));
}

// ---------------------------------------------------------------------------
// Stored formats

TEST_F(BitArrayTest, StoredPacketsOfASmallSet) {
  // Block 0: ten bits (packed); block 1: one bit; block 3: full;
  // top entry 1, block 0: two bits.
  Model m;
  // Ten numbers, 0 to 36 in steps of four. That is too many for a short code, which holds at most
  // two numbers, so block 0 must get a packet of its own.
  for (int32_t n = 0; n < 40; n += 4) m.insert(n);
  m.insert(kMid + 7232);
  m.insert(kTop + 3);
  m.insert(kTop + 700);
  auto set = Make(m);
  set->PutRange(3 * kMid, 4 * kMid - 1, true);
  int32_t word = set->Commit();
  set.reset();

  // Top packet layout: a 4-byte member total, a 2-byte entry count, then 8 bytes per entry with
  // the middle packet's address and its member count. Entry 0 starts at offset 6 and entry 1 at
  // 14. The total here is 13 + 32768.
  Bytes top = PacketBytes(*c_, word);
  ASSERT_EQ(top.size(), 6u + 8u * 2);
  EXPECT_EQ(At32(top, 0), m.size() + 32768);
  EXPECT_EQ(At16(top, 4), 2);
  EXPECT_EQ(At32(top, 10), 11u + 32768);
  EXPECT_EQ(At32(top, 18), 2u);

  // Middle packet layout: a 4-byte total, a 2-byte entry count, then 6 bytes per block with a
  // 4-byte code and a 2-byte count. Block j starts at 6 + 6 * j, so blocks 0 to 3 are at 6, 12, 18
  // and 24.
  Bytes mid0 = PacketBytes(*c_, static_cast<int32_t>(At32(top, 6)));
  ASSERT_EQ(mid0.size(), 6u + 6u * 4);
  EXPECT_EQ(At32(mid0, 0), 11u + 32768);
  EXPECT_EQ(At16(mid0, 4), 4);
  int32_t packed = static_cast<int32_t>(At32(mid0, 6));
  EXPECT_GT(packed, 0);
  EXPECT_EQ(At16(mid0, 10), 10);
  // A short code has the top bit set, the smaller number in the low half and the larger one from
  // bit 16 up. A single member is written twice, so 7232 appears in both halves.
  EXPECT_EQ(At32(mid0, 12), 0x80000000u | (7232u << 16) | 7232u);
  EXPECT_EQ(At16(mid0, 16), 1);
  EXPECT_EQ(At32(mid0, 18), 0u);  // empty block inside the list
  EXPECT_EQ(At16(mid0, 22), 0);
  EXPECT_EQ(At32(mid0, 24), 0x7FFFFFFFu);
  EXPECT_EQ(At16(mid0, 28), 32768);

  TBitBlock expected{};
  for (int32_t n = 0; n < 40; n += 4) SetBit(expected, n);
  uint8_t tokens[kBlockBytes];
  int length = 0;
  PackBlock(expected, tokens, length);
  // The block packet is the PackBlock output and nothing else; its length is the packet's length.
  EXPECT_EQ(PacketBytes(*c_, packed), Bytes(tokens, tokens + length));

  Bytes mid1 = PacketBytes(*c_, static_cast<int32_t>(At32(top, 14)));
  ASSERT_EQ(mid1.size(), 12u);
  EXPECT_EQ(At32(mid1, 0), 2u);
  EXPECT_EQ(At16(mid1, 4), 1);
  EXPECT_EQ(At32(mid1, 6), 0x80000000u | (700u << 16) | 3u);
  EXPECT_EQ(At16(mid1, 10), 2);

  // Empty tails are cut: removing the last members shortens both lists.
  set = Open(word);
  // Top entry 1 loses both members and is dropped: 6 + 8 = 14 bytes. With block 3 gone, the
  // already empty block 2 is a tail too, so the middle list ends at block 1.
  set->Put(kTop + 3, false);
  set->Put(kTop + 700, false);
  set->PutRange(3 * kMid, 4 * kMid - 1, false);
  word = set->Commit();
  top = PacketBytes(*c_, word);
  ASSERT_EQ(top.size(), 14u);
  EXPECT_EQ(PacketBytes(*c_, static_cast<int32_t>(At32(top, 6))).size(), 6u + 6u * 2);
}

TEST_F(BitArrayTest, ShortCodesFollowPuts) {
  struct Step {
    int32_t n;
    bool value;
    uint32_t code;  // stored code of block 0 afterwards; 1 = a packet
  };
  auto full = [](TBitArrayV01& s) { s.PutRange(0, kMid - 1, true); };
  auto none = [](TBitArrayV01&) {};
  struct Case {
    const char* what;
    void (*start)(TBitArrayV01&);
    std::vector<Step> steps;
  };
  // Full blocks are coded by what they lack: bit 15 is set and the halves name the missing
  // numbers, so 0x80098007 is a block without 7 and 9. A third member, or a third gap, needs a
  // packet; going back to two must return to the short code.
  const Case cases[] = {
      {"from empty",
       none,
       {{5, true, 0x80050005u},
        {9, true, 0x80090005u},
        {9, true, 0x80090005u},
        {1, true, 1},
        {5, false, 0x80090001u},
        {1, false, 0x80090009u},
        {9, false, 0}}},
      {"from full",
       full,
       {{7, false, 0x80078007u},
        {9, false, 0x80098007u},
        {3, false, 1},
        {3, true, 0x80098007u},
        {7, true, 0x80098009u},
        {9, true, 0x7FFFFFFFu}}},
  };
  const int32_t keepTop = kTop + 77;  // keeps the set from being a one-member word
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto set = Open(0);
    set->Put(keepTop, true);
    k.start(*set);
    Model model = Members(*set);
    for (const Step& s : k.steps) {
      SCOPED_TRACE(s.n);
      set->Put(s.n, s.value);
      if (s.value)
        model.insert(s.n);
      else
        model.erase(s.n);
      int32_t word = set->Commit();
      // Only the last step from empty reaches a negative word: block 0 has lost its last member
      // and keepTop is alone in the set. There is no top packet to read then, so the code stays 0.
      uint32_t code = 0;  // a one-member word: block 0 is empty
      if (word > 0) {
        Bytes top = PacketBytes(*c_, word);
        ASSERT_EQ(top.size(), 22u);
        Bytes mid = PacketBytes(*c_, static_cast<int32_t>(At32(top, 6)));
        if (!mid.empty()) code = At32(mid, 6);
      }
      // The address differs between runs, so only its sign is checked: a positive code that is not
      // the full-block value is a packet address.
      if (s.code == 1)
        EXPECT_GT(static_cast<int32_t>(code), 0);
      else
        EXPECT_EQ(code, s.code);
      // The new object replaces the old one, whose cached blocks go with it. The cache count below
      // therefore measures only what these Get calls decoded: one block if block 0 has a packet,
      // otherwise none.
      set = Open(word);
      for (int32_t n : {0, 1, 3, 5, 7, 9, 100}) EXPECT_EQ(set->Get(n), model.count(n) == 1) << n;
      // Short-coded blocks answer without being decoded.
      EXPECT_EQ(BlockCacheUsed(), s.code == 1 ? 1 : 0);
      EXPECT_EQ(set->Count(), static_cast<int32_t>(model.size()));
    }
  }
}

TEST_F(BitArrayTest, StreamForm) {
  Model m{3, 5};
  for (int32_t n = 0; n < 10; ++n) m.insert(kTop + 2 * n);
  auto set = Make(m);
  Bytes s = Stream(*set);
  EXPECT_FALSE(set->IsModified());  // exporting saved the set

  TBitBlock block{};
  for (int32_t n = 0; n < 10; ++n) SetBit(block, 2 * n);
  uint8_t tokens[kBlockBytes];
  int length = 0;
  PackBlock(block, tokens, length);
  // Stream layout, in 16-bit fields unless noted: number of top entries, then per entry its number
  // of blocks, then per block a length, the data and a member count. Length 0 means that a 32-bit
  // short code follows in place of packed bytes, as for {3, 5}.
  Bytes expected;
  Le16(expected, 2);
  Le16(expected, 1);
  Le16(expected, 0);
  Le32(expected, 0x80050003u);
  Le16(expected, 2);
  Le16(expected, 1);
  Le16(expected, static_cast<uint32_t>(length));
  expected.insert(expected.end(), tokens, tokens + length);
  Le16(expected, 10);
  EXPECT_EQ(s, expected);

  // Neither 77 nor kMaxBitNumber is in the stream, so both must be gone after the import.
  auto copy = Make({77, kMaxBitNumber});
  ASSERT_TRUE(Import(*copy, s));
  EXPECT_EQ(Members(*copy), m);
  EXPECT_TRUE(copy->SameAs(*set));
  copy = Reopen(std::move(copy));
  EXPECT_EQ(Members(*copy), m);
}

TEST_F(BitArrayTest, ImportStopsOrFailsWithoutTouchingTheSet) {
  auto source = Make({1, 2, kMid + 5, kTop + 9});
  source->PutRange(100, 5000, true);
  Bytes good = Stream(*source);
  source->Clear();
  source.reset();
  ASSERT_TRUE(AllDataPagesFree(*c_));

  auto set = Make({42});
  // A one-member set owns no packets. Any page found in use after a failed import must therefore
  // come from the partly built set.
  int32_t word = set->Commit();
  ASSERT_LT(word, 0);
  // The cuts fall before the first field, in the middle of it, past the first three 16-bit fields,
  // and one byte before the end, when nearly the whole new set has been built and has to be
  // discarded.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{9}, good.size() - 1}) {
    SCOPED_TRACE(cut);
    Bytes part(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(Import(*set, part));
    EXPECT_EQ(Members(*set), Model{42});
    EXPECT_TRUE(AllDataPagesFree(*c_));  // the partial set's packets are gone
  }
  struct Damage {
    const char* what;
    Bytes stream;
  };
  // The first three streams end right after the oversized field. An import that did not check the
  // value would run out of data and return false, so expecting an exception shows that the limit
  // itself was tested.
  Bytes bigN, bigM, bigL, positiveCode, badTokens;
  Le16(bigN, 129);
  Le16(bigM, 1);
  Le16(bigM, 257);
  Le16(bigL, 1);
  Le16(bigL, 1);
  Le16(bigL, 4097);
  Le16(positiveCode, 1);
  Le16(positiveCode, 1);
  Le16(positiveCode, 0);
  // 12345 without the mark bit would read as a packet address, which has no meaning in a stream.
  Le32(positiveCode, 12345);
  Le16(positiveCode, 0);
  Le16(badTokens, 1);
  Le16(badTokens, 2);
  Le16(badTokens, 0);
  // The first block is a valid full one, so the error in the second arrives when part of the new
  // set already exists.
  Le32(badTokens, 0x7FFFFFFF);
  Le16(badTokens, 0);
  Le16(badTokens, 2);
  badTokens.push_back(0x08);  // a run of two zero bytes: far short of a block
  badTokens.push_back(0x08);
  Le16(badTokens, 0);
  for (Damage& d : std::vector<Damage>{{"n > 128", bigN},
                                       {"m > 256", bigM},
                                       {"L > 4096", bigL},
                                       {"positive short code", positiveCode},
                                       {"tokens short of a block", badTokens}}) {
    SCOPED_TRACE(d.what);
    EXPECT_THROW(Import(*set, d.stream), EOrbError);
    EXPECT_EQ(Members(*set), Model{42});
    EXPECT_TRUE(AllDataPagesFree(*c_));
  }
  ASSERT_TRUE(Import(*set, good));
  // 1, 2, kMid + 5 and kTop + 9 make four, and 100 to 5000 inclusive adds 4901. The earlier
  // failures must not keep a good stream from loading.
  EXPECT_EQ(set->Count(), 4 + 4901);
}

// ---------------------------------------------------------------------------
// Damaged stored data

TEST_F(BitArrayTest, DamagedPacketsFailToLoad) {
  auto word = [&](const Bytes& b) {
    return c_->NewPacket(static_cast<int32_t>(b.size()), b.data());
  };
  Bytes mid;  // a good middle packet: one block with bit 9
  Le32(mid, 1);
  Le16(mid, 1);
  Le32(mid, 0x80090009u);
  Le16(mid, 1);
  const int32_t midAddress = word(mid);
  // n is the entry count written in the header and entries is how many really follow. Passing
  // different values gives a packet whose length contradicts its header.
  auto topWith = [&](uint32_t n, size_t entries, int32_t address) {
    Bytes t;
    Le32(t, 1);
    Le16(t, n);
    for (size_t i = 0; i < entries; ++i) {
      Le32(t, static_cast<uint32_t>(address));
      Le32(t, 1);
    }
    return t;
  };
  struct TopCase {
    const char* what;
    Bytes packet;
  };
  Bytes five(5, 0);
  for (const TopCase& k :
       std::vector<TopCase>{{"too short", five},
                            {"no entries", topWith(0, 0, 0)},
                            {"count larger than length", topWith(2, 1, midAddress)},
                            {"count smaller than length", topWith(1, 2, midAddress)},
                            {"more than 128 entries", topWith(129, 129, 0)},
                            {"negative address", topWith(1, 1, -5)}}) {
    SCOPED_TRACE(k.what);
    EXPECT_ORB_ERROR(Open(word(k.packet)), "ERROR LOADING FBIT: BIP0");
  }
  // A missing top packet.
  int32_t gone = word(topWith(1, 1, midAddress));
  c_->FreePacket(gone);
  EXPECT_ORB_ERROR(Open(gone), "ERROR LOADING FBIT: BIP0");
  // The same bytes in a live packet open normally, which shows that the errors above come from the
  // damage and not from the way the packets are built.
  EXPECT_EQ(Members(*Open(word(topWith(1, 1, midAddress)))), Model{9});

  // Wraps a middle packet with a chosen header count in a well-formed top packet, so opening
  // succeeds and the error can only come from reading the middle level.
  auto midWith = [&](uint32_t m, size_t entries, uint32_t code, uint32_t count) {
    Bytes b;
    Le32(b, count);
    Le16(b, m);
    for (size_t j = 0; j < entries; ++j) {
      Le32(b, code);
      Le16(b, count);
    }
    return word(topWith(1, 1, word(b)));
  };
  struct MidCase {
    const char* what;
    int32_t top;
  };
  for (const MidCase& k : std::vector<MidCase>{{"no entries", midWith(0, 0, 0, 0)},
                                               {"count larger", midWith(2, 1, 0, 0)},
                                               {"count smaller", midWith(1, 2, 0, 0)},
                                               {"more than 256", midWith(257, 257, 0, 0)}}) {
    SCOPED_TRACE(k.what);
    auto set = Open(k.top);  // middle packets are read when first needed
    // Three different reads in a row must each fail. The first failure may not leave a half-loaded
    // entry that later calls would take for an empty one.
    EXPECT_ORB_ERROR(Members(*set), "ERROR LOADING FBIT: BIP1");
    EXPECT_ORB_ERROR(set->Get(5), "ERROR LOADING FBIT: BIP1");
    EXPECT_ORB_ERROR(set->First(), "ERROR LOADING FBIT: BIP1");
  }

  // Block codes pointing at damaged packets: engine errors, nothing read
  // out of bounds; other blocks stay readable.
  Bytes shortTokens = {0x08};       // two zero bytes only
  Bytes cutLiteral = {0x0F, 1, 2};  // literal of three bytes with two present
  // One byte more than the 4096 bytes a block occupies unpacked.
  Bytes tooLong(4097, 0);
  for (const Bytes& damaged : {shortTokens, cutLiteral, tooLong}) {
    int32_t packet = word(damaged);
    Bytes b;
    // Block 0 points at the damaged packet and claims five members; block 1 is a short code for
    // {7}. The total of 6 agrees with both, so the counts give no hint of the damage and only
    // decoding block 0 can find it.
    Le32(b, 6);
    Le16(b, 2);
    Le32(b, static_cast<uint32_t>(packet));
    Le16(b, 5);
    Le32(b, 0x80070007u);
    Le16(b, 1);
    auto set = Open(word(topWith(1, 1, word(b))));
    EXPECT_THROW(set->Get(3), EOrbError);
    EXPECT_THROW(Members(*set), EOrbError);
    EXPECT_TRUE(set->Get(kMid + 7));
    {
      // Reading the damaged operand fails in the middle of the operation, and the target must keep
      // its members. The inner scope releases it before the cache is counted, so the zero below
      // shows that failed decodes leave no block behind.
      auto other = Make({3, kMid + 7});
      EXPECT_THROW(other->Combine(set.get(), boAnd), EOrbError);
      EXPECT_EQ(Members(*other), (Model{3, kMid + 7}));
    }
    EXPECT_EQ(BlockCacheUsed(), 0);
  }
  // A packet address pointing nowhere.
  {
    Bytes b;
    Le32(b, 5);
    Le16(b, 1);
    Le32(b, 12345);
    Le16(b, 5);
    EXPECT_THROW(Open(word(topWith(1, 1, word(b))))->Get(1), EOrbError);
  }
  // Counts out of range are recounted from the blocks.
  {
    Bytes b;
    // Each count here is wrong: the totals are far too large, 40000 exceeds the 32768 numbers of a
    // block, and 3 is possible in general but not for a full block. The codes alone decide the
    // result, 2 + 32768.
    Le32(b, 0x7FFFFFF0u);
    Le16(b, 2);
    Le32(b, 0x80090003u);  // {3, 9}
    Le16(b, 40000);
    Le32(b, 0x7FFFFFFFu);  // full
    Le16(b, 3);
    Bytes t;
    Le32(t, 0xFFFFFFFFu);
    Le16(t, 1);
    Le32(t, static_cast<uint32_t>(word(b)));
    Le32(t, 0x40000000u);
    auto set = Open(word(t));
    EXPECT_EQ(set->Count(), 2 + 32768);
  }
}

TEST_F(BitArrayTest, DamagedMiddlePacketFailsBeforeTheSetChanges) {
  Bytes five(5, 0);
  // Five bytes cannot hold the 6-byte header of a middle packet.
  const int32_t badMid = c_->NewPacket(5, five.data());
  auto stored = Make({9, kMid + 4});
  const int32_t goodWord = stored->Commit();
  stored.reset();
  Bytes good = PacketBytes(*c_, goodWord);
  // Top entry 0 is sound ({9, kMid + 4}), top entry 1 names a damaged packet.
  Bytes top;
  // Entry 0 reuses the middle packet of the stored set, so two top packets now share it. If
  // clearing the damaged set freed its sound entry first, opening goodWord at the end would fail.
  Le32(top, 3);
  Le16(top, 2);
  Le32(top, At32(good, 6));
  Le32(top, 2);
  Le32(top, static_cast<uint32_t>(badMid));
  Le32(top, 1);
  const int32_t damaged = c_->NewPacket(static_cast<int32_t>(top.size()), top.data());
  // Self has members in top entries 0, 1 and 3. Entry 0 could be combined before the damage in
  // entry 1 is met, so the middle packets of the other set must be read before self changes.
  const Model own{1, 9, kTop + 5, 3 * kTop + 1};
  for (int op = boOr; op <= boCopy; ++op) {
    SCOPED_TRACE(op);
    auto self = Reopen(Make(own));
    auto other = Open(damaged);
    EXPECT_ORB_ERROR(self->Combine(other.get(), static_cast<TBitOperation>(op)),
                     "ERROR LOADING FBIT: BIP1");
    EXPECT_ORB_ERROR(self->CombineStored(c_.get(), damaged, static_cast<TBitOperation>(op)),
                     "ERROR LOADING FBIT: BIP1");
    EXPECT_EQ(Members(*self), own);
    EXPECT_EQ(self->Count(), 4);
    // Erasing also deletes self's packets from the container, which a plain release of the pointer
    // would not do.
    EraseAndFree(self.release());
  }
  // Erasing a damaged set frees nothing: its sound part stays readable.
  auto set = Open(damaged);
  EXPECT_ORB_ERROR(set->Clear(), "ERROR LOADING FBIT: BIP1");
  EXPECT_TRUE(set->Get(kMid + 4));
  EXPECT_EQ(Members(*Open(goodWord)), (Model{9, kMid + 4}));
}

// ---------------------------------------------------------------------------
// Files

bool CountCalls(void* argument, int32_t percent) {
  auto* calls = static_cast<std::vector<int32_t>*>(argument);
  calls->push_back(percent);
  return false;
}
// Returning true asks the operation to stop. The counter belongs to the caller and must start at 0
// for the second call to be the one that cancels.
bool CancelAtSecond(void* argument, int32_t) {
  return ++*static_cast<int*>(argument) == 2;
}

TEST_F(BitArrayTest, ExportToFileInQuarterBlocks) {
  auto set = Open(0);
  set->PutRange(kMid, 2 * kMid - 1, true);  // one full block: four batches
  set->Put(5, true);
  set->Put(kTop + 1, true);
  auto file = c_->OpenVirtualFile(0);
  int32_t before = 3;
  // Twelve bytes are three 32-bit integers. Exporting without overwriting must keep them and
  // return the file's new length in integers, 3 + 32770.
  file->Append("abcdefghijkl", 12);
  std::vector<int32_t> calls;
  EXPECT_EQ(set->ExportToFile(*file, false, &CountCalls, &calls), before + 32770);
  // There is one call for member 5, four for the full block at 8192 members each, and one for kTop
  // + 1.
  EXPECT_EQ(calls, std::vector<int32_t>(6, 0));
  std::vector<int32_t> got(static_cast<size_t>(IntCount(*file)));
  file->Read(0, got.data(), file->Size());
  EXPECT_EQ(got[3], 5);
  EXPECT_EQ(got[4], kMid);
  EXPECT_EQ(got[4 + 32767], 2 * kMid - 1);
  EXPECT_EQ(got.back(), kTop + 1);

  EXPECT_EQ(set->ExportToFile(*file, true, nullptr, nullptr), 32770);
  int cancel = 0;
  EXPECT_EQ(set->ExportToFile(*file, true, &CancelAtSecond, &cancel), -1);
  // The first batch wrote one member and the second 8192. Each batch is written before its
  // callback runs, so cancelling at the second call leaves 8193 integers in the file.
  EXPECT_EQ(IntCount(*file), 8193);
  file->Truncate(0);
}

TEST_F(BitArrayTest, MapThroughFileTranslatesMembers) {
  auto file = c_->OpenVirtualFile(0);
  std::vector<int32_t> table(70000);
  // Member n is replaced by the integer at index n of the file, here 7 * n + 1: 3 becomes 22 and
  // 40000 becomes 280001.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int32_t>(i * 7 + 1);
  file->Write(0, table.data(), static_cast<int32_t>(table.size() * 4));
  auto set = Make({0, 3, 40000, 69999, 80000});  // 80000 lies past the end: reads 0
  auto target = Make({2});
  // The result counts the target after the call: its own 2 stays, and the five translated numbers
  // are added.
  EXPECT_EQ(set->MapThroughFile(*target, *file, nullptr, nullptr), 6);
  EXPECT_EQ(Members(*target), (Model{0, 1, 2, 22, 280001, 489994}));
  int cancel = 0;
  auto other = Open(0);
  EXPECT_EQ(set->MapThroughFile(*other, *file, &CancelAtSecond, &cancel), -1);
  // Into itself.
  EXPECT_EQ(set->MapThroughFile(*set, *file, nullptr, nullptr), 5);
  EXPECT_EQ(Members(*set), (Model{0, 1, 22, 280001, 489994}));
  // Members far apart in one block are read in separate runs; a run that
  // reaches past the end reads 0 there.
  auto sparse = Make({5, 600, 20000, 65540, 69999, 70001});
  auto mapped = Open(0);
  EXPECT_EQ(sparse->MapThroughFile(*mapped, *file, nullptr, nullptr), 6);
  EXPECT_EQ(Members(*mapped), (Model{0, 36, 4201, 140001, 458781, 489994}));
  file->Truncate(0);
}

// ---------------------------------------------------------------------------
// Ranges

TEST_F(BitArrayTest, PutRangeCases) {
  struct Case {
    int32_t from, to;
  };
  // In order: an empty range, one number, a range inside a block, one crossing the block border at
  // 32768, two exact blocks, one crossing into the next top entry, and one ending at the largest
  // number.
  const Case cases[] = {{5, 4},
                        {7, 7},
                        {10, 12},
                        {30, 32800},
                        {kMid, 3 * kMid - 1},
                        {kTop - 10, kTop + 2 * kMid + 10},
                        {kMaxBitNumber - 100, kMaxBitNumber}};
  for (bool base : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.from << ".." << k.to << " on " << base);
      auto set = Open(0);
      Model model;
      if (base) {
        for (int32_t n : {0, 11, 40000, kTop, kMaxBitNumber - 50}) {
          set->Put(n, true);
          model.insert(n);
        }
      }
      set->PutRange(k.from, k.to, true);
      for (int32_t n = k.from; n <= k.to; ++n) model.insert(n);
      EXPECT_EQ(set->Count(), static_cast<int32_t>(model.size()));
      EXPECT_EQ(Members(*set), model);
      // Takes out all but the two ends. For {5, 4} and {7, 7} this turns into a range whose start
      // is above its end, which must do nothing.
      set->PutRange(k.from + 1, k.to - 1, false);
      for (int32_t n = k.from + 1; n < k.to; ++n) model.erase(n);
      set = Reopen(std::move(set));
      EXPECT_EQ(set->Count(), static_cast<int32_t>(model.size()));
      EXPECT_EQ(Members(*set), model);
      // The packets are erased as well, because the check at the end of the test expects no data
      // page in use.
      EraseAndFree(set.release());
    }
  }
  // The whole range costs whole-block codes, not a bit loop.
  auto all = Open(0);
  all->PutRange(100, kMaxBitNumber, true);
  EXPECT_EQ(all->Count(), kMaxBitNumber - 99);
  // Everything but the largest number is removed, so a set that spanned the whole tree must shrink
  // back to a one-member word.
  all->PutRange(0, kMaxBitNumber - 1, false);
  EXPECT_EQ(all->Count(), 1);
  EXPECT_EQ(static_cast<uint32_t>(all->Commit()), kOneMemberMark | kMaxBitNumber);
  EXPECT_TRUE(AllDataPagesFree(*c_));
}

// ---------------------------------------------------------------------------
// Model-based runs

// Members as a sorted vector: cheap to combine for large models.
using Sorted = std::vector<int32_t>;

// The listing is not sorted here, so comparing it with a model also checks that ListBits returns
// ascending numbers.
Sorted SortedMembers(TBitArrayV01& set) {
  Sorted out(static_cast<size_t>(set.Count()) + 1);
  out.resize(static_cast<size_t>(set.ListBits(out.data(), static_cast<int32_t>(out.size()))));
  return out;
}

bool Has(const Sorted& m, int32_t n) {
  return std::binary_search(m.begin(), m.end(), n);
}

// Both inputs must be sorted and free of duplicates, as the standard set algorithms expect. The
// result has the same form and can be the next model.
Sorted Combined(const Sorted& a, const Sorted& b, TBitOperation op) {
  Sorted r;
  auto out = std::back_inserter(r);
  switch (op) {
    case boOr:
      std::set_union(a.begin(), a.end(), b.begin(), b.end(), out);
      break;
    case boAnd:
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), out);
      break;
    case boXor:
      std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), out);
      break;
    case boAndNot:
      std::set_difference(a.begin(), a.end(), b.begin(), b.end(), out);
      break;
    case boNotAnd:
      std::set_difference(b.begin(), b.end(), a.begin(), a.end(), out);
      break;
    case boCopy:
      r = b;
      break;
  }
  return r;
}

// Both ends are included, so to may be no lower than from - 1, which gives an empty vector.
Sorted Range(int32_t from, int32_t to) {
  Sorted r(static_cast<size_t>(to - from + 1));
  for (size_t i = 0; i < r.size(); ++i) r[i] = from + static_cast<int32_t>(i);
  return r;
}

// After each step of the random run, the set and the model must hold the same numbers.
struct Tracked {
  OrbPtr<TBitArrayV01> set;
  Sorted model;
};

class BitArrayModelTest : public BitArrayTest {
 protected:
  // Numbers in 4 top entries x 60 middle entries of blocks, so that the sets
  // together hold far more decoded blocks than the cache.
  int32_t Number() {
    // Includes the first and the last top entry. Under 127 the middle number is shifted by three,
    // so its blocks are 3, 7 and so on up to 239.
    static const int32_t tops[] = {0, 1, 64, 127};
    int32_t top = tops[rng_() % 4];
    int32_t mid = static_cast<int32_t>((rng_() % 60) * 4 + (top == 127 ? 3 : 0));
    return (top << 23) | (mid << 15) | static_cast<int32_t>(rng_() % 32768);
  }
  // A cheap check after each step: count, first member and 20 random lookups. A failed ASSERT
  // leaves only this function, so the caller has to test HasFatalFailure() itself.
  void Check(Tracked& t) {
    ASSERT_EQ(t.set->Count(), static_cast<int32_t>(t.model.size()));
    EXPECT_EQ(t.set->First(), t.model.empty() ? -1 : t.model.front());
    for (int q = 0; q < 20; ++q) {
      int32_t n = Number();
      ASSERT_EQ(t.set->Get(n), Has(t.model, n)) << n;
    }
    ASSERT_LE(BlockCacheUsed(), BlockCacheSlots());
    // Stays true once set; it records that the cache was full at some step, not that it is full
    // now.
    cacheFull_ = cacheFull_ || BlockCacheUsed() == BlockCacheSlots();
  }
  void CheckAll(Tracked& t) {
    Check(t);
    ASSERT_EQ(SortedMembers(*t.set), t.model);
  }

  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng_{20240611};
  bool cacheFull_ = false;
};

TEST_F(BitArrayModelTest, RandomOperationsAgainstASet) {
  std::vector<Tracked> sets(3);
  for (Tracked& t : sets) t.set = Open(0);
  for (int step = 0; step < 4000; ++step) {
    // Both picks can name the same set, so combining a set with itself or with its own stored form
    // is part of the run.
    Tracked& t = sets[rng_() % sets.size()];
    Tracked& u = sets[rng_() % sets.size()];
    int kind = static_cast<int>(rng_() % 100);
    if (kind < 45) {
      int32_t n = Number();
      bool v = rng_() % 4 != 0;
      t.set->Put(n, v);
      t.model = Combined(t.model, {n}, v ? boOr : boAndNot);
    } else if (kind < 60) {
      int32_t from = Number();
      // One range in eight may be up to 69999 longer than its start, enough to cover whole blocks;
      // the others add fewer than 300. The end is cut at the largest valid number.
      int32_t len = rng_() % 8 == 0 ? static_cast<int32_t>(rng_() % 70000)
                                    : static_cast<int32_t>(rng_() % 300);
      int32_t to = std::min(kMaxBitNumber, from + len);
      bool v = rng_() % 3 != 0;
      t.set->PutRange(from, to, v);
      t.model = Combined(t.model, Range(from, to), v ? boOr : boAndNot);
    } else if (kind < 78) {
      // Growing operations more often, so that the sets stay large.
      static const TBitOperation ops[] = {boOr,  boOr,     boOr,     boXor, boXor,
                                          boAnd, boAndNot, boNotAnd, boCopy};
      TBitOperation op = ops[rng_() % 9];
      // Computed before the set changes, and kept apart from t.model because t and u may be the
      // same entry.
      Sorted r = Combined(t.model, u.model, op);
      if (kind < 72) {
        t.set->Combine(u.set.get(), op);
      } else {
        int32_t word = u.set->Commit();
        t.set->CombineStored(c_.get(), word, op);
      }
      t.model = std::move(r);
    } else if (kind < 80) {
      t.set = Reopen(std::move(t.set));
    } else if (kind < 82) {
      Bytes s = Stream(*u.set);
      // A set is not imported into itself. Its contents have not changed in that case, so
      // assigning the model below is still right.
      if (&t != &u) {
        ASSERT_TRUE(Import(*t.set, s));
      }
      t.model = u.model;
    } else if (kind < 85) {
      ASSERT_EQ(t.set->SameAs(*u.set), t.model == u.model);
    } else if (kind < 98) {
      // A number inside one of the model's members' blocks, to fill blocks.
      int32_t n = t.model.empty() ? Number() : t.model[rng_() % t.model.size()] ^ (rng_() % 4096);
      t.set->Put(n, true);
      t.model = Combined(t.model, {n}, boOr);
    } else {
      CheckAll(t);
    }
    Check(t);
    if (HasFatalFailure()) return;
  }
  // Without this, a larger cache or a smaller number range could make the run pass without needing
  // a slot to be reused.
  EXPECT_TRUE(cacheFull_);  // eviction was exercised
  for (Tracked& t : sets) {
    CheckAll(t);
    t.set = Reopen(std::move(t.set));
    CheckAll(t);
  }
  // Erasing drops the sets' cached blocks.
  for (Tracked& t : sets) {
    // Each set was read back just before, so these lookups make sure blocks are cached again;
    // otherwise the later check for an empty cache would prove nothing.
    for (size_t i = 0; i < t.model.size(); i += 97) ASSERT_TRUE(t.set->Get(t.model[i]));
  }
  EXPECT_GT(BlockCacheUsed(), 0);
  for (Tracked& t : sets) EraseAndFree(t.set.release());
  EXPECT_EQ(BlockCacheUsed(), 0);
  EXPECT_TRUE(AllDataPagesFree(*c_));
}

// ---------------------------------------------------------------------------
// Read-only containers, lifetime, temporary sets

class BitArrayFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterBits();
    path_ = Path("bits.db1");
  }
  // The tests write with mode 2 and use mode 0 for read-only access.
  std::unique_ptr<TPacketContainerV01> Open(int32_t mode) {
    return std::make_unique<TPacketContainerV01>(
        0, std::make_unique<TMapFilePageDevice>(kPageSize, mode, path_), nullptr);
  }
  std::string path_;
};

TEST_F(BitArrayFileTest, ReadOnlySetsAreReadAndNeverWritten) {
  Model m;
  int32_t word;
  {
    auto c = Open(2);
    auto set = OrbNew<TBitArrayV01>(0, 0, c.get());
    // Steps of 997 put 32 or 33 members in each block, too many for a short code, so each of the
    // 300 blocks has to be decoded from a packet.
    for (int32_t n = 0; n < 300 * kMid; n += 997) m.insert(n);
    for (int32_t n : m) set->Put(n, true);
    word = set->Commit();
    c->Flush();
  }
  // Taken after the writing container has closed, so the bytes on disk are final. The same
  // comparison at the end shows that neither the reads nor the refused calls wrote to the file.
  const Bytes before = ReadAll(path_);
  {
    auto c = Open(0);
    auto set = OrbNew<TBitArrayV01>(0, word, c.get());
    EXPECT_EQ(Members(*set), m);  // 300 blocks: more than the cache holds
    EXPECT_EQ(set->Count(), static_cast<int32_t>(m.size()));
    EXPECT_ORB_ERROR(set->Put(5, true), "Try to modify ReadOnly TBitArrayV01");
    EXPECT_ORB_ERROR(set->Combine(nullptr, boAnd), "Try to modify ReadOnly TBitArrayV01");
    EXPECT_ORB_ERROR(set->Clear(), "Try to modify ReadOnly TBitArrayV01");
    // Committing an unmodified set returns its word without writing, so it is allowed on a
    // read-only container.
    EXPECT_EQ(set->Commit(), word);
    auto copy = TempCopyOfBits(set.get());
    EXPECT_TRUE(copy->SameAs(*set));
    FreeTempObject(copy);
  }
  EXPECT_EQ(ReadAll(path_), before);
}

TEST_F(BitArrayTest, ReleaseFlushesChanges) {
  auto set = Make({1, 2, 3, kTop});
  int32_t word = set->Commit();
  // Released without saving: the changed blocks still reach their packets.
  set->PutRange(10, 20, true);
  set->Put(1, false);
  // Free gives up the object without a commit. The test can still open the old word, because the
  // changes go into the tree which that word already names.
  set.release()->Free();
  Model m{2, 3, kTop};
  for (int32_t n = 10; n <= 20; ++n) m.insert(n);
  EXPECT_EQ(Members(*Open(word)), m);
}

TEST_F(BitArrayTest, FreedSetsLeaveTheCacheWhileOthersKeepTheirBlocks) {
  auto keep = Open(0);
  Model m;
  // Five members per block are too many for a short code, so each of the 100 blocks occupies a
  // cache slot. The exact count below also relies on the cache being empty when the test starts.
  for (int32_t b = 0; b < 100; ++b)
    for (int32_t q = 0; q < 5; ++q) m.insert(b * kMid + q * 31);
  for (int32_t n : m) keep->Put(n, true);
  EXPECT_EQ(BlockCacheUsed(), 100);
  {
    auto scratch = Open(0);
    for (int32_t b = 0; b < 200; ++b) scratch->PutRange(b * kMid + 5, b * kMid + 60, true);
    EXPECT_EQ(BlockCacheUsed(), BlockCacheSlots());  // keep's blocks were evicted and written
    EraseAndFree(scratch.release());
  }
  // Erasing scratch must give back its slots only. The members of keep have to survive, whether
  // they are still cached or must be read from their packets.
  EXPECT_LT(BlockCacheUsed(), BlockCacheSlots());
  EXPECT_EQ(Members(*keep), m);
  keep->Clear();
  EXPECT_EQ(BlockCacheUsed(), 0);
  EXPECT_TRUE(AllDataPagesFree(*c_));
}

TEST_F(BitArrayTest, CombiningWithTheLeastRecentlyUsedBlockOfAFullCache) {
  Model tens;
  for (int32_t n = 0; n < 30; n += 3) tens.insert(n);
  for (bool selfHasBlock : {false, true}) {
    SCOPED_TRACE(selfHasBlock);
    // In the first case self has no block 0 and must create it; in the second, four members make
    // it load one from a packet. Either way a slot is needed while the cache is full.
    const Model own = selfHasBlock ? Model{1, 4, 7, 31} : Model{kMid};
    auto self = Reopen(Make(own));
    auto other = Make(tens);  // its block is cached first, so it is evicted first
    auto filler = Open(0);
    // Fills all slots but the one that other's block holds. That block is the oldest, so finding a
    // slot for self must not evict it while it is being read as the operand.
    for (int32_t b = 1; b < BlockCacheSlots(); ++b) filler->PutRange(b * kMid, b * kMid + 9, true);
    ASSERT_EQ(BlockCacheUsed(), BlockCacheSlots());
    self->Combine(other.get(), boOr);
    Model expected = tens;
    expected.insert(own.begin(), own.end());
    EXPECT_EQ(Members(*self), expected);
    EXPECT_EQ(Members(*other), tens);
  }
}

TEST(BitArrayPool, PooledInstancesComeAndGo) {
  RegisterBits();
  // Linking works once per process, and the flag lets the test run again in the same process. The
  // second attempt below is therefore refused on each run.
  static bool linked = false;
  if (!linked) {
    LinkMemoryManager(TBitArrayV01::Class(), 1000);
    linked = true;
  }
  EXPECT_ORB_ERROR(LinkMemoryManager(TBitArrayV01::Class(), 1000),
                   "Memory manager allready linked to TBitArrayV01");
  auto c = MemoryContainer();
  int32_t base = LiveInstances(61);
  std::vector<OrbPtr<TBitArrayV01>> sets;
  // 2500 objects are alive at once, more than the 1000 given to LinkMemoryManager. Each holds a
  // different member, so two objects sharing memory would show up in the lookups.
  for (int32_t i = 0; i < 2500; ++i) {
    sets.push_back(OrbNew<TBitArrayV01>(0, 0, c.get()));
    sets.back()->Put(i * 3, true);
  }
  EXPECT_EQ(LiveInstances(61), base + 2500);
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_TRUE(sets[i]->Get(static_cast<int32_t>(i) * 3));
  }
  for (auto& s : sets) EraseAndFree(s.release());
  EXPECT_EQ(LiveInstances(61), base);
  EXPECT_TRUE(AllDataPagesFree(*c));
}

TEST(TempBits, TemporarySetsAndHandles) {
  RegisterBits();
  // The temporary container is shared by the process and is opened only if nothing has opened it
  // yet.
  if (!TempContainer()) OpenTempContainer("");
  auto temp = NewTempBitArray();
  EXPECT_EQ(temp->Container(), TempContainer());
  EXPECT_EQ(temp->Address(), 0);
  EXPECT_FALSE(TempCopyOfBits(nullptr));
  temp->PutRange(10, 100000, true);
  auto copy = TempCopyOfBits(temp.get());
  EXPECT_TRUE(copy->SameAs(*temp));
  copy->Put(50, false);
  EXPECT_TRUE(temp->Get(50));
  // 10 to 100000 inclusive is 99991 numbers, less the 50 that was taken out of the copy alone.
  EXPECT_EQ(copy->Count(), 99990);

  int32_t live = LiveInstances(61);
  {
    TBitIDRef id = NewBitID(7);
    EXPECT_EQ(id->GetTag(), 7);
    id->SetTag(-3);
    EXPECT_EQ(id->GetTag(), -3);
    BitsOf(*id).Put(5, true);
    EXPECT_EQ(BitsOf(*id).Count(), 1);
    // The handle takes over the existing set, so no instance is added here. Of the three handles
    // only id and empty bring new sets, hence live + 2.
    TBitIDRef made = MakeBitID(std::move(copy));
    EXPECT_EQ(BitsOf(*made).Count(), 99990);
    TBitIDRef empty = MakeBitID(nullptr, 1);
    EXPECT_EQ(BitsOf(*empty).Count(), 0);
    EXPECT_EQ(LiveInstances(61), live + 2);
  }
  // All three handles are gone and each released its set. One of those was the copy counted in
  // live, which leaves one fewer than before.
  EXPECT_EQ(LiveInstances(61), live - 1);
  FreeTempObject(temp);
  EXPECT_EQ(BlockCacheUsed(), 0);
}

}  // namespace
}  // namespace orb
