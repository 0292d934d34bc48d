/*
 * Checks both storage forms against a plain map of sets, against their stored bytes and against
 * damaged input. RunModel() drives long random runs of the shared operations with commits and
 * reopens in between, and the fixture gives each run helpers for opening storages directly or
 * deferred. Other tests build headers, key lists and sets by hand, to pin down the stored layout
 * and to see what remains after a read, a change or an erase fails half-way. Leaks are found by
 * erasing everything and then looking for data pages still in use. The last fixture works on a
 * real file, to show that refused changes leave its bytes alone.
 */
#include "engine/tables/bit_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/temp_bits.h"

namespace orb {
namespace {

using Model = std::set<int32_t>;
using Storage = std::map<int32_t, Model>;

// One slot more than Count() keeps the buffer from being empty, and ListBits() gets room to return
// more than Count() promised, which the comparison would then show.
Model MembersOf(TAbstractBitArray& set) {
  std::vector<int32_t> out(static_cast<size_t>(set.Count()) + 1);
  int32_t k = set.ListBits(out.data(), static_cast<int32_t>(out.size()));
  return Model(out.begin(), out.begin() + k);
}

// No packet is left behind: every data page of the container is free.
::testing::AssertionResult AllDataPagesFree(TPacketContainerV01& c) {
  // Pages 0 and 1 and the multiples of kGroupPages are left out; any other page must carry the
  // free tag.
  for (int32_t p = 2; p < c.PageCount(); ++p)
    if (p % kGroupPages != 0 && c.PageTag(p) != kTagFree)
      return ::testing::AssertionFailure() << "page " << p << " has tag " << c.PageTag(p);
  return ::testing::AssertionSuccess();
}

// Gives every test its own container in memory, so a page that is still in use can only come from
// that test.
class BitStorageTest : public ::testing::Test {
 public:
  void SetUp() override {
    // SetUp() runs before each test while the registered classes and the temporary container
    // outlive it, so both are set up only if they are not there yet.
    for (const TOrbClass* cls :
         {&TBitArrayV01::Class(), &TBitStorageLinear::Class(), &TBitStorageHashe::Class()})
      if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
    if (!TempContainer()) OpenTempContainer("");
    c_ = std::make_unique<TPacketContainerV01>(0, std::make_unique<TMemoryPageDevice>(), nullptr);
  }

  template <class T>
  OrbPtr<T> Open(int32_t address) {
    return OrbNew<T>(0, address, c_.get());
  }
  // A storage that reads its stored form on first use.
  template <class T>
  OrbPtr<T> OpenDeferred(int32_t address) {
    return OrbNew<T>(0, address, c_.get(), kDeferredLoad);
  }
  // A virtual file holding a sorted storage's key list.
  int32_t SortedFile(const std::vector<int32_t>& keys, const std::vector<int32_t>& words) {
    // Both lists must have the same length, since the buffer is sized from `keys` alone. The keys
    // are written in the order given, which lets a test store an unsorted list. The result is the
    // file's own address, which a storage opens without a 4-byte header packet.
    auto n = static_cast<uint16_t>(keys.size());
    test_util::Bytes b(2 + 8 * keys.size());
    std::memcpy(b.data(), &n, 2);
    std::memcpy(b.data() + 2, keys.data(), 4 * keys.size());
    std::memcpy(b.data() + 2 + 4 * keys.size(), words.data(), 4 * words.size());
    auto f = c_->OpenVirtualFile(0);
    f->Write(0, b.data(), static_cast<int32_t>(b.size()));
    return f->Commit();
  }
  // The caller has to release the result with FreeTempObject().
  OrbPtr<TBitArrayV01> Set(const Model& m) {
    auto set = NewTempBitArray();
    for (int32_t n : m) set->Put(n, true);
    return set;
  }
  // Keys of the model whose sets have members.
  static Model KeysOf(const Storage& s, bool onlyMembers) {
    // With onlyMembers, keys that could not be bit numbers are left out, as the sorted form's
    // Keys() does.
    Model keys;
    for (const auto& [k, m] : s)
      if (!m.empty() && (!onlyMembers || (k >= 0 && k <= kMaxBitNumber))) keys.insert(k);
    return keys;
  }

  std::unique_ptr<TPacketContainerV01> c_;
};

// A random run of every storage operation against a map of sets, with
// saving and reopening. `keyOf` draws the keys the storage sees and `stored`
// maps them to the model's key (the linear form masks to 24 bits).
template <class T, class KeyFn, class StoredFn>
void RunModel(BitStorageTest& t, OrbPtr<T> (BitStorageTest::*open)(int32_t), KeyFn keyOf,
              StoredFn stored, bool linear) {
  // The fixed seed makes each run repeat the same steps, so a failure can be reproduced.
  std::mt19937 rng(77);
  auto number = [&]() {
    // With an offset of 0 to 2 this yields 15 different numbers, spread from 0 to kMaxBitNumber -
    // 1. Having so few makes sets overlap often, so removals and intersections have something to
    // act on.
    static const int32_t spots[] = {0, 5, 40000, 1 << 23, kMaxBitNumber - 3};
    return spots[rng() % 5] + static_cast<int32_t>(rng() % 3);
  };
  auto randomSet = [&]() {
    Model m;
    for (int q = static_cast<int>(rng() % 4); q > 0; --q) m.insert(number());
    return m;
  };
  Storage model;
  OrbPtr<T> s = (t.*open)(0);
  for (int step = 0; step < 1500; ++step) {
    int32_t key = keyOf(rng);
    // Indexing creates an empty model set for a key that was not used before, which is the answer
    // the storage should give for it. The reference stays valid while other keys are added to the
    // map.
    Model& m = model[stored(key)];
    // Out of ten draws, three put or clear a number, two combine into the key, and one each
    // replaces, combines into a target, and commits and reopens; the last two only query.
    int kind = static_cast<int>(rng() % 10);
    if (kind < 3) {
      int32_t n = number();
      bool v = rng() % 3 != 0;
      s->PutInKey(key, n, v);
      if (v)
        m.insert(n);
      else
        m.erase(n);
    } else if (kind < 5) {
      auto op = static_cast<TBitOperation>(rng() % 6);
      Model o = randomSet(), r;
      // The expected result is worked out number by number: first the key's own members, then
      // those found only in the other set. Numbers in neither set are expected to stay out.
      for (int32_t n : m)
        if (OpResultBit(true, o.count(n) == 1, op)) r.insert(n);
      for (int32_t n : o)
        if (!m.count(n) && OpResultBit(false, true, op)) r.insert(n);
      auto other = t.Set(o);
      s->CombineIntoKey(key, other.get(), op);
      FreeTempObject(other);
      m = r;
    } else if (kind < 6) {
      Model rem = randomSet(), add = randomSet();
      auto a = t.Set(rem);
      auto b = t.Set(add);
      // One time in four the removal set is passed as null, which must act as an empty set.
      bool removes = rng() % 4 != 0;
      s->ReplaceInKey(key, removes ? a.get() : nullptr, b.get());
      if (removes) {
        for (int32_t n : rem) m.erase(n);
      }
      // The additions come after the removals, so a number drawn for both sets has to be present
      // at the end.
      m.insert(add.begin(), add.end());
      FreeTempObject(a);
      FreeTempObject(b);
    } else if (kind < 7) {
      auto op = static_cast<TBitOperation>(rng() % 6);
      // The roles are turned round here: the target is the left operand and the key's set the
      // right one.
      Model start = randomSet(), r;
      for (int32_t n : start)
        if (OpResultBit(true, m.count(n) == 1, op)) r.insert(n);
      for (int32_t n : m)
        if (!start.count(n) && OpResultBit(false, true, op)) r.insert(n);
      auto target = t.Set(start);
      s->CombineKeyInto(key, *target, op);
      ASSERT_EQ(MembersOf(*target), r) << "key " << key << " op " << op;
      FreeTempObject(target);
    } else if (kind < 8) {
      // Continuing on a newly opened storage means that later steps depend on what was really
      // stored, not on what was held in memory.
      int32_t address = s->Commit();
      s = (t.*open)(address);
    } else {
      // About half the time a known member is asked for when there is one, since random numbers
      // alone would mostly test the negative answer.
      int32_t n = m.empty() || rng() % 2 ? number() : *m.begin();
      ASSERT_EQ(s->GetInKey(key, n), m.count(n) == 1);
      ASSERT_EQ(s->HasKey(key), !m.empty());
      TAbstractBitArray* array = s->KeyArray(key);
      if (linear) {
        ASSERT_EQ(array, nullptr);
      } else if (array) {
        ASSERT_EQ(MembersOf(*array), m);
      } else {
        // The sorted form returns null only for a key it has never added, so the model must have
        // nothing there either.
        ASSERT_TRUE(m.empty());
      }
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  int32_t address = s->Commit();
  s = (t.*open)(address);
  TBitIDRef keys;
  s->Keys(keys);
  EXPECT_EQ(MembersOf(BitsOf(*keys)), BitStorageTest::KeysOf(model, true));
  // Reads back every key the run touched, including those whose sets ended up empty.
  for (const auto& [k, m] : model) {
    auto target = NewTempBitArray();
    s->CombineKeyInto(k, *target, boOr);
    EXPECT_EQ(MembersOf(*target), m) << k;
    FreeTempObject(target);
  }
  // Erasing frees every set and the file's chunks.
  s->Erase();
  EXPECT_FALSE(s->HasKey(keyOf(rng)));
  // With no keys left even the header packet goes, so the storage's address is 0 again.
  EXPECT_EQ(s->Commit(), 0);
  EXPECT_TRUE(AllDataPagesFree(*t.c_));
}

TEST_F(BitStorageTest, LinearAgainstAModel) {
  RunModel<TBitStorageLinear>(
      *this, &BitStorageTest::Open<TBitStorageLinear>,
      [](std::mt19937& rng) {
        // The keys reach 39 * 97 = 3783, so the word file can hold 3784 words and Keys() and
        // EraseData() need two batches, 2048 and 1736.
        int32_t k = static_cast<int32_t>(rng() % 40) * 97;
        // One key in five gets bits 24 and 25 set as well. The model masks them off, so both
        // spellings have to reach the same set.
        return rng() % 5 == 0 ? k | 0x3000000 : k;  // high bits are ignored
      },
      [](int32_t key) { return key & 0xFFFFFF; }, true);
}

TEST_F(BitStorageTest, SortedAgainstAModel) {
  RunModel<TBitStorageHashe>(
      *this, &BitStorageTest::Open<TBitStorageHashe>,
      [](std::mt19937& rng) {
        // The extremes and the negative keys check that the list is ordered by signed value and
        // that no key is cut to fewer bits.
        static const int32_t keys[] = {INT32_MIN, -70000, -1, 0, 3, 99, 100000, INT32_MAX};
        return keys[rng() % 8];
      },
      [](int32_t key) { return key; }, false);
}

// Every open and reopen of the model runs reads the stored form only on first use.
TEST_F(BitStorageTest, LoadedOnFirstUseAgainstAModel) {
  {
    SCOPED_TRACE("linear");
    RunModel<TBitStorageLinear>(
        *this, &BitStorageTest::OpenDeferred<TBitStorageLinear>,
        [](std::mt19937& rng) { return static_cast<int32_t>(rng() % 40) * 97; },
        [](int32_t key) { return key; }, true);
  }
  {
    SCOPED_TRACE("sorted");
    RunModel<TBitStorageHashe>(
        *this, &BitStorageTest::OpenDeferred<TBitStorageHashe>,
        [](std::mt19937& rng) {
          static const int32_t keys[] = {-70000, -1, 0, 3, 99, 100000};
          return keys[rng() % 6];
        },
        [](int32_t key) { return key; }, false);
  }
}

TEST_F(BitStorageTest, StoredForms) {
  auto linear = Open<TBitStorageLinear>(0);
  linear->PutInKey(2, 9, true);
  // Key 2 gets one member and key 3 two, so that both a one-member word and an address word are
  // stored.
  linear->PutInKey(3, 1, true);
  linear->PutInKey(3, 2, true);
  int32_t header = linear->Commit();
  test_util::Bytes h(4);
  ASSERT_EQ(c_->ReadPacket(header, 4, h.data()), 4);
  int32_t file;
  std::memcpy(&file, h.data(), 4);
  auto words = c_->OpenVirtualFile(file);
  // Four words for keys 0 to 3; keys 0 and 1 were never used and only fill the gap.
  ASSERT_EQ(words->Size(), 16);
  EXPECT_EQ(words->GetInt(0), 0);
  EXPECT_EQ(static_cast<uint32_t>(words->GetInt(2)), kOneMemberMark | 9);
  EXPECT_GT(words->GetInt(3), 0);
  // Opened on the virtual file's own header the storage reads the same.
  auto direct = Open<TBitStorageLinear>(file);
  EXPECT_TRUE(direct->GetInKey(2, 9));
  EXPECT_TRUE(direct->GetInKey(3, 2));
  EXPECT_FALSE(direct->HasKey(1));
  direct.reset();
  words.reset();

  auto sorted = Open<TBitStorageHashe>(0);
  sorted->PutInKey(9, 1, true);
  sorted->PutInKey(9, 2, true);
  sorted->PutInKey(-5, 3, true);
  sorted->PutInKey(7, 4, true);
  // Setting and then clearing the same number leaves key 7 in the list with an empty set.
  sorted->PutInKey(7, 4, false);
  EXPECT_EQ(sorted->KeyCount(), 3);
  header = sorted->Commit();
  ASSERT_EQ(c_->ReadPacket(header, 4, h.data()), 4);
  std::memcpy(&file, h.data(), 4);
  words = c_->OpenVirtualFile(file);
  ASSERT_EQ(words->Size(), 2 + 8 * 3);
  test_util::Bytes b(26);
  words->Read(0, b.data(), 26);
  // After the two count bytes, v[0..2] are the keys and v[3..5] their words in the same order, so
  // the word of key -5 is v[3].
  int32_t v[6];
  std::memcpy(v, b.data() + 2, 24);
  EXPECT_EQ(b[0] | (b[1] << 8), 3);
  EXPECT_EQ(v[0], -5);
  EXPECT_EQ(v[1], 7);
  EXPECT_EQ(v[2], 9);
  EXPECT_EQ(static_cast<uint32_t>(v[3]), kOneMemberMark | 3);
  EXPECT_EQ(v[4], 0);  // an empty set keeps its key
  EXPECT_GT(v[5], 0);
  TBitIDRef keys;
  sorted->Keys(keys);
  EXPECT_EQ(MembersOf(BitsOf(*keys)), Model{9});  // -5 cannot be a member
  EXPECT_FALSE(sorted->HasKey(7));
  auto reopened = Open<TBitStorageHashe>(file);
  EXPECT_EQ(reopened->KeyCount(), 3);
  EXPECT_EQ(MembersOf(*reopened->KeyArray(9)), (Model{1, 2}));
  EXPECT_EQ(reopened->KeyArray(8), nullptr);
}

TEST_F(BitStorageTest, DamagedHeadersAndFiles) {
  // Six bytes is neither a 4-byte header nor long enough to be a virtual file's own header.
  test_util::Bytes six(6, 0);
  int32_t bad = c_->NewPacket(6, six.data());
  EXPECT_ORB_ERROR(Open<TBitStorageLinear>(bad), "Incorrect start packet...");
  EXPECT_ORB_ERROR(Open<TBitStorageHashe>(bad), "Incorrect start packet...");

  auto fileWith = [&](const test_util::Bytes& content) {
    auto f = c_->OpenVirtualFile(0);
    f->Write(0, content.data(), static_cast<int32_t>(content.size()));
    return f->Commit();
  };
  // The count is given apart from the values, so that the two can disagree.
  auto le = [](std::initializer_list<int32_t> values, uint16_t n) {
    test_util::Bytes b(2);
    std::memcpy(b.data(), &n, 2);
    for (int32_t v : values) {
      uint8_t x[4];
      std::memcpy(x, &v, 4);
      b.insert(b.end(), x, x + 4);
    }
    return b;
  };
  struct Case {
    const char* what;
    test_util::Bytes content;
  };
  // With a count of 2 the file must be 18 bytes. The second case has 10 and the third 22; the last
  // two have the right size and fail only on the order of their keys.
  for (const Case& k : std::vector<Case>{{"one byte", {1}},
                                         {"count beyond the file", le({1, 0}, 2)},
                                         {"count short of the file", le({1, 2, 0, 0, 0}, 2)},
                                         {"keys out of order", le({5, 3, 0, 0}, 2)},
                                         {"repeated key", le({5, 5, 0, 0}, 2)}}) {
    SCOPED_TRACE(k.what);
    EXPECT_ORB_ERROR(Open<TBitStorageHashe>(fileWith(k.content)), "");
  }
  // A well-formed file from the same helper shows that the errors above come from the damage. Key
  // -3 has the single member 7 and key 5 has none.
  auto good =
      Open<TBitStorageHashe>(fileWith(le({-3, 5, static_cast<int32_t>(0x80000007u), 0}, 2)));
  EXPECT_TRUE(good->GetInKey(-3, 7));
  EXPECT_FALSE(good->HasKey(5));
}

// A damaged stored form read on first use raises the engine error at that use
// and at every later one, changes nothing, and leaves the storage to be freed.
TEST_F(BitStorageTest, DeferredLoadOfADamagedStorageRaisesAtEveryUse) {
  test_util::Bytes six(6, 0);
  const int32_t badHeader = c_->NewPacket(6, six.data());
  const int32_t unordered = SortedFile({5, 3}, {0, 0});
  using Use = std::function<void(TAbstractBitStorage&)>;
  // Each entry needs the stored form to do its work, including Erase(), which has to know the sets
  // it is to free.
  const std::vector<std::pair<const char*, Use>> uses = {
      {"HasKey", [](TAbstractBitStorage& s) { s.HasKey(3); }},
      {"GetInKey", [](TAbstractBitStorage& s) { s.GetInKey(3, 1); }},
      {"CombineKeyInto",
       [](TAbstractBitStorage& s) {
         TBitIDRef target = NewBitID();
         s.CombineKeyInto(3, BitsOf(*target), boOr);
       }},
      {"Keys",
       [](TAbstractBitStorage& s) {
         TBitIDRef keys;
         s.Keys(keys);
       }},
      {"PutInKey", [](TAbstractBitStorage& s) { s.PutInKey(3, 1, true); }},
      {"Erase", [](TAbstractBitStorage& s) { s.Erase(); }},
  };
  struct Case {
    const char* what;
    std::function<OrbPtr<TAbstractBitStorage>()> open;
    int32_t address;
    const char* message;
  };
  const Case cases[] = {
      {"linear, short header", [&] { return OpenDeferred<TBitStorageLinear>(badHeader); },
       badHeader, "Incorrect start packet..."},
      {"sorted, short header", [&] { return OpenDeferred<TBitStorageHashe>(badHeader); }, badHeader,
       "Incorrect start packet..."},
      {"sorted, keys out of order", [&] { return OpenDeferred<TBitStorageHashe>(unordered); },
       unordered, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OrbPtr<TAbstractBitStorage> s = k.open();
    EXPECT_TRUE(s->LoadPending());
    // The second round shows that a failed load was not taken for a finished one.
    for (int round = 0; round < 2; ++round)
      for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        EXPECT_ORB_ERROR(use(*s), k.message);
      }
    EXPECT_TRUE(s->LoadPending());
    EXPECT_FALSE(s->IsModified());
    // Nothing was read or changed, so the commit must hand back the address it was opened with.
    EXPECT_EQ(s->Commit(), k.address);
  }
  auto sorted = OpenDeferred<TBitStorageHashe>(unordered);
  EXPECT_ORB_ERROR(sorted->KeyCount(), "");
  // A sound storage loads at its first use.
  auto good = OpenDeferred<TBitStorageHashe>(
      SortedFile({-3, 5}, {static_cast<int32_t>(kOneMemberMark | 7), 0}));
  EXPECT_TRUE(good->LoadPending());
  EXPECT_TRUE(good->GetInKey(-3, 7));
  EXPECT_FALSE(good->LoadPending());
  EXPECT_EQ(good->KeyCount(), 2);
}

// The sorted form opens a key's set when the key is first used: a damaged set
// leaves the other keys answering and raises at every use of its own key.
TEST_F(BitStorageTest, DamagedSetOfASortedStorageRaisesWhenItsKeyIsUsed) {
  auto a = Open<TBitArrayV01>(0);
  a->PutRange(1, 3, true);
  const int32_t goodWord = a->Commit();
  a.reset();
  test_util::Bytes six(6, 0);
  const int32_t badTop = c_->NewPacket(6, six.data());
  // Opening succeeds in spite of the bad set, because loading reads only the key list and the
  // words.
  auto s = Open<TBitStorageHashe>(SortedFile({2, 4}, {goodWord, badTop}));
  EXPECT_EQ(s->KeyCount(), 2);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_ORB_ERROR(s->HasKey(4), "ERROR LOADING FBIT: BIP0");
    EXPECT_ORB_ERROR(s->GetInKey(4, 1), "ERROR LOADING FBIT: BIP0");
    EXPECT_ORB_ERROR(s->KeyArray(4), "ERROR LOADING FBIT: BIP0");
    TBitIDRef keys;
    // Listing the keys counts the members of both sets, so the damaged one raises here although
    // key 2 is sound.
    EXPECT_ORB_ERROR(s->Keys(keys), "ERROR LOADING FBIT: BIP0");
    auto target = NewTempBitArray();
    target->Put(9, true);
    EXPECT_ORB_ERROR(s->CombineKeyInto(4, *target, boCopy), "ERROR LOADING FBIT: BIP0");
    // The set is opened before the target is touched, so even a copy leaves the target's old
    // member in place.
    EXPECT_EQ(MembersOf(*target), Model{9});
    FreeTempObject(target);
    ASSERT_NE(s->KeyArray(2), nullptr);
    EXPECT_EQ(MembersOf(*s->KeyArray(2)), (Model{1, 2, 3}));
    EXPECT_TRUE(s->GetInKey(2, 3));
  }
  EXPECT_FALSE(s->IsModified());
}

// A set whose block 0 names a packet that does not exist; the middle packet
// itself is sound, so the failure comes half-way through a change.
int32_t SetWithMissingBlock(TAbstractPacketContainer& c) {
  test_util::Bytes mid(12, 0);
  const int32_t missing = 999999, one = 1, total = 1;
  std::memcpy(mid.data(), &total, 4);
  mid[4] = 1;
  std::memcpy(mid.data() + 6, &missing, 4);
  mid[10] = 1;
  // The middle packet names the absent packet at its offset 6, and the top packet names the middle
  // one at its own offset 6.
  int32_t midAddress = c.NewPacket(12, mid.data());
  test_util::Bytes top(14, 0);
  std::memcpy(top.data(), &one, 4);
  top[4] = 1;
  std::memcpy(top.data() + 6, &midAddress, 4);
  std::memcpy(top.data() + 10, &one, 4);
  return c.NewPacket(14, top.data());
}
// A set whose second middle packet is damaged.
int32_t SetWithDamagedMiddle(TAbstractPacketContainer& c) {
  // Five bytes are too few for a middle packet, and both entries of the top packet, at offsets 6
  // and 14, name this one.
  test_util::Bytes five(5, 0);
  int32_t bad = c.NewPacket(5, five.data());
  test_util::Bytes top(22, 0);
  top[4] = 2;
  std::memcpy(top.data() + 6, &bad, 4);
  std::memcpy(top.data() + 14, &bad, 4);
  return c.NewPacket(22, top.data());
}
// Frees a hand-made set's packets: the top packet and the packets it names.
void FreeHandMade(TAbstractPacketContainer& c, int32_t top) {
  test_util::Bytes t(22, 0);
  int32_t length = c.ReadPacket(top, 22, t.data());
  // The entries are 8 bytes apart, starting at offset 6: a 14-byte top packet gives one address, a
  // 22-byte one two.
  for (int32_t at = 6; at + 4 <= length; at += 8) {
    int32_t mid;
    std::memcpy(&mid, t.data() + at, 4);
    c.FreePacket(mid);
  }
  c.FreePacket(top);
}

TEST_F(BitStorageTest, FailuresLeaveNoWordNamingFreedPackets) {
  {
    // A copy that fails after the key's old set was freed stores what is left.
    auto linear = Open<TBitStorageLinear>(0);
    for (int32_t n : {1, 2, 1 << 23}) linear->PutInKey(5, n, true);
    int32_t bad = SetWithMissingBlock(*c_);
    {
      // The inner scope closes the damaged set before its packets are freed by hand.
      auto other = Open<TBitArrayV01>(bad);
      EXPECT_THROW(linear->CombineIntoKey(5, other.get(), boCopy), EOrbError);
    }
    FreeHandMade(*c_, bad);
    // The copy had already given up the old members when it failed, so the key must now read as
    // empty and not lead to packets that are gone.
    EXPECT_FALSE(linear->GetInKey(5, 1));
    EXPECT_FALSE(linear->HasKey(5));
    linear->Erase();
    EXPECT_EQ(linear->Commit(), 0);
    EXPECT_TRUE(AllDataPagesFree(*c_));
  }
  {
    // Erasing stops at a damaged set; the sets erased before it lose their words.
    auto a = Open<TBitArrayV01>(0);
    a->PutRange(10, 20, true);
    int32_t wordA = a->Commit();
    a.reset();
    int32_t bad = SetWithDamagedMiddle(*c_);
    // The words of keys 0, 1 and 2, with the sound set ahead of the damaged one because erasing
    // goes by ascending key.
    int32_t words[] = {0, wordA, bad};
    auto file = c_->OpenVirtualFile(0);
    file->Write(0, words, 12);
    int32_t fileAddress = file->Commit();
    file.reset();
    auto linear = Open<TBitStorageLinear>(fileAddress);
    EXPECT_ORB_ERROR(linear->Erase(), "ERROR LOADING FBIT: BIP1");
    EXPECT_FALSE(linear->HasKey(1));
    EXPECT_TRUE(linear->HasKey(2));
    int32_t address = linear->Commit();
    linear.reset();
    FreeHandMade(*c_, bad);
    {
      // The damaged set is gone: its word goes as well.
      ASSERT_EQ(c_->ReadPacket(address, 4, &fileAddress), 4);
      auto f = c_->OpenVirtualFile(fileAddress);
      const int32_t zero = 0;
      // Offset 8 is the word of key 2. With its packets freed by hand, the word has to be cleared
      // before the storage is erased again.
      f->Write(8, &zero, 4);
      // The file must keep its address, because the storage's header packet still names it.
      ASSERT_EQ(f->Commit(), fileAddress);
    }
    auto again = Open<TBitStorageLinear>(address);
    EXPECT_FALSE(again->HasKey(1));
    again->Erase();
    EXPECT_EQ(again->Commit(), 0);
    EXPECT_TRUE(AllDataPagesFree(*c_));
  }
  {
    // The sorted form drops the key of a set that fails to erase.
    auto sorted = Open<TBitStorageHashe>(0);
    sorted->PutInKey(3, 7, true);
    sorted->PutInKey(3, 8, true);
    int32_t address = sorted->Commit();
    sorted.reset();
    int32_t header;
    ASSERT_EQ(c_->ReadPacket(address, 4, &header), 4);
    auto file = c_->OpenVirtualFile(header);
    int32_t bad = SetWithDamagedMiddle(*c_);
    test_util::Bytes content(2 + 16, 0);
    // A file with one key is 10 bytes: the count, the key at offset 2 and its word at offset 6.
    file->Read(0, content.data(), 10);
    int32_t goodWord;
    std::memcpy(&goodWord, content.data() + 6, 4);
    const int32_t keys[] = {3, 9}, setWords[] = {goodWord, bad};
    content[0] = 2;
    std::memcpy(content.data() + 2, keys, 8);
    // With two keys the words start at 2 + 4 * 2 = 10, so the second set of values goes there.
    std::memcpy(content.data() + 10, setWords, 8);
    file->Write(0, content.data(), 18);
    file->Commit();
    file.reset();
    sorted = Open<TBitStorageHashe>(address);
    EXPECT_ORB_ERROR(sorted->Erase(), "ERROR LOADING FBIT: BIP1");
    // The sorted form erases from the last key back. Key 9 leaves the list before its set fails,
    // and key 3 has not been reached yet.
    EXPECT_EQ(sorted->KeyCount(), 1);
    EXPECT_TRUE(sorted->IsModified());
    EXPECT_TRUE(sorted->GetInKey(3, 7));
    sorted->Erase();
    EXPECT_EQ(sorted->Commit(), 0);
    sorted.reset();
    // The failed erase left these packets in place after key 9 was dropped, so they are freed by
    // hand before the pages are checked.
    FreeHandMade(*c_, bad);
    EXPECT_TRUE(AllDataPagesFree(*c_));
  }
}

// Uses a file on disk, so that a container can be closed and opened again without write access.
class BitStorageFileTest : public test_util::TempDirTest {};

TEST_F(BitStorageFileTest, RefusedChangesOfAReadOnlyStorageWriteNothing) {
  for (const TOrbClass* cls : {&TBitArrayV01::Class(), &TBitStorageLinear::Class()})
    if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
  const std::string path = Path("keys.db1");
  // The first block writes with mode 2; with mode 0 the same storage refuses changes.
  auto open = [&](int32_t mode) {
    return std::make_unique<TPacketContainerV01>(
        0, std::make_unique<TMapFilePageDevice>(kPageSize, mode, path), nullptr);
  };
  int32_t address;
  {
    auto c = open(2);
    auto linear = OrbNew<TBitStorageLinear>(0, 0, c.get());
    linear->PutInKey(4, 10, true);
    linear->PutInKey(4, 11, true);
    address = linear->Commit();
    linear.reset();
    // The file is read back below as plain bytes, so pending pages must be on disk first.
    c->Flush();
  }
  const test_util::Bytes before = test_util::ReadAll(path);
  {
    auto c = open(0);
    auto linear = OrbNew<TBitStorageLinear>(0, address, c.get());
    EXPECT_ORB_ERROR(linear->PutInKey(4, 12, true), "Try to modify ReadOnly TBitArrayV01");
    // Copying a null set would empty the key, so this has to be refused just like adding a member.
    EXPECT_ORB_ERROR(linear->CombineIntoKey(4, nullptr, boCopy),
                     "Try to modify ReadOnly TBitArrayV01");
    // ChangeKey() still tries to store after the refusal, but the untouched set keeps its word, so
    // nothing is marked as modified.
    EXPECT_FALSE(linear->IsModified());
    EXPECT_TRUE(linear->GetInKey(4, 11));
    EXPECT_EQ(linear->Commit(), address);
  }
  EXPECT_EQ(test_util::ReadAll(path), before);
}

}  // namespace
}  // namespace orb
