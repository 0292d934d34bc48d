/*
 * Checks the sorted index, its computed-key form and the integer cache against answers worked out
 * separately. A fixture opens one container with a table and five indexes; its Store and Delete
 * change the table, which updates the indexes, and then a plain map of records. The expected
 * entries, ranges and ranks are derived from that map by simple loops and compared with what the
 * index files and searches give. Other tests write to an index or its file directly, to reach
 * failures and damaged data, and so bypass the map. The last part mixes random changes with
 * reopening, rebuilding and read-only use.
 */
#include "engine/tables/sorted_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/context.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {
namespace {

using ::orb::test_util::ErrorOf;
using ::orb::test_util::TempDirTest;

// Up to three numbers (IndexID 1), up to three short tags in a group
// (IndexID 2), a 16-bit value (IndexID 3).
const TFieldDecl kItemDecl[] = {
    FieldDecl(ftLong, "Nums", 1, 3),
    FieldDecl(ftGroup, "Tags", 0, 3, 0, 1),
    FieldDecl(ftShortStr, "Tags.name", 2, 0, 6),
    FieldDecl(ftWord, "Small", 3),
    FieldDecl(ftEnd, ""),
};
constexpr int32_t kNumCountOffset = 0;
constexpr int32_t kNumOffset = 1;
// Positions add up from the declaration: 1 + 3 * 4 = 13 for the tag count, 14 + 3 * 6 = 32 for the
// word, 32 + 2 = 34 for the whole record.
constexpr int32_t kTagCountOffset = 13;
constexpr int32_t kTagOffset = 14;
// A length byte and at most five characters; the longest tag used here has four.
constexpr int32_t kTagSize = 6;
constexpr int32_t kSmallOffset = 32;
constexpr int32_t kRecordSize = 34;

constexpr uint8_t kCountedId = 130;     // sorted by a computed value
constexpr uint8_t kCountCacheId = 131;  // integer cache of a computed value

// At most three numbers and three tags fit; Pack writes whatever it gets without checking.
struct Item {
  std::vector<int32_t> nums;
  std::vector<std::string> tags;
  uint16_t small = 0;
};

// Builds the record image the table stores. Slots beyond the two counts stay zero, and the second
// tag, for example, starts at 14 + 6 = 20.
std::vector<uint8_t> Pack(const Item& item) {
  std::vector<uint8_t> r(kRecordSize, 0);
  r[kNumCountOffset] = static_cast<uint8_t>(item.nums.size());
  if (!item.nums.empty()) std::memcpy(&r[kNumOffset], item.nums.data(), item.nums.size() * 4);
  r[kTagCountOffset] = static_cast<uint8_t>(item.tags.size());
  for (size_t i = 0; i < item.tags.size(); ++i) {
    uint8_t* slot = &r[kTagOffset + i * kTagSize];
    slot[0] = static_cast<uint8_t>(item.tags[i].size());
    std::memcpy(slot + 1, item.tags[i].data(), item.tags[i].size());
  }
  std::memcpy(&r[kSmallOffset], &item.small, 2);
  return r;
}

uint16_t SmallOf(const uint8_t* record) {
  uint16_t v;
  std::memcpy(&v, record + kSmallOffset, 2);
  return v;
}

// The countable key: small % 7 - 3, none when small is a multiple of 5.
std::optional<int32_t> GroupOf(uint16_t small) {
  // small = 8 gives 8 % 7 - 3 = -2, small = 10 gives no key. The keys lie in -3 .. 3, so groups
  // are large and some are negative.
  if (small % 5 == 0) return std::nullopt;
  return small % 7 - 3;
}
// The index gets its keys from here and the model from GroupOf directly, so both follow one rule
// while the entries are still produced independently.
bool SmallGroup(void*, TAbstractBaseIndex*, int32_t, void* output, const uint8_t* record,
                int32_t element, int32_t) {
  const std::optional<int32_t> g = GroupOf(SmallOf(record));
  if (element != 1 || !g) return false;
  std::memcpy(output, &*g, 4);
  return true;
}

// The cached computed value: 1000 * number count + small, none without numbers.
std::optional<int32_t> CountCacheOf(const Item& item) {
  if (item.nums.empty()) return std::nullopt;
  // Two numbers and small = 40000 give 42000; the largest possible value is 3 * 1000 + 65535.
  return static_cast<int32_t>(item.nums.size()) * 1000 + item.small;
}
bool NumsAndSmall(void*, TAbstractBaseIndex*, int32_t, void* output, const uint8_t* record,
                  int32_t element, int32_t) {
  // The number count is taken from the packed record rather than from an Item. A false answer
  // makes the cache store 0.
  if (element != 1 || record[kNumCountOffset] == 0) return false;
  const int32_t v = record[kNumCountOffset] * 1000 + SmallOf(record);
  std::memcpy(output, &v, 4);
  return true;
}

class TItemContext : public TOneFileContextV01 {
  ORB_CLASS_DECL(TItemContext);

 public:
  TItemContext(const std::string& name, int32_t mode) : TOneFileContextV01(1, name, mode) {}
  std::string GetContSignature() override { return "sorted"; }
  void DefineSchema() override {
    items = static_cast<TAbstractBaseV01*>(RegisterTable("items", 1, kItemDecl, kRecordSize, 1));
    // GetIndex receives the opposite of this: false when the container can be written, so that a
    // new file gets its indexes, and true when it is read-only.
    const bool create = !ReadOnly();
    nums = static_cast<TUsualIndV01*>(items->GetIndex(1, 1, !create, TUsualIndV01::Class()));
    tags = static_cast<TUsualIndV01*>(items->GetIndex(2, 1, !create, TUsualIndV01::Class()));
    cache = static_cast<TIntCasheV01*>(items->GetIndex(3, 1, !create, TIntCasheV01::Class()));
    counted =
        static_cast<TUsualCntV01*>(items->GetIndex(kCountedId, 1, !create, TUsualCntV01::Class()));
    // The stored header has no room for a function, so it is handed over at every open, before any
    // record is stored.
    counted->SetCountVal(&SmallGroup, nullptr);
    countCache = static_cast<TIntCasheV01*>(
        items->GetIndex(kCountCacheId, 1, !create, TIntCasheV01::Class()));
    countCache->SetCountVal(&NumsAndSmall, nullptr);
  }

  TAbstractBaseV01* items = nullptr;
  // Plain pointers that belong to this context object. After Close and Open a test must take them
  // from ctx_ again; a reference kept from before points into the old context.
  TUsualIndV01* nums = nullptr;
  TUsualIndV01* tags = nullptr;
  TIntCasheV01* cache = nullptr;
  TUsualCntV01* counted = nullptr;
  TIntCasheV01* countCache = nullptr;
};
ORB_CLASS_DEFINE_ABSTRACT(TItemContext, TOneFileContextV01, 20)

std::set<int32_t> Members(TAbstractBitArray& bits) {
  // One element more than needed, so the buffer is never empty, even for a set without members.
  std::vector<int32_t> out(static_cast<size_t>(bits.Count()) + 1);
  const int32_t n = bits.ListBits(out.data(), static_cast<int32_t>(out.size()));
  return {out.begin(), out.begin() + n};
}

std::vector<int32_t> Ints(TAbstractVFile& file) {
  std::vector<int32_t> v(static_cast<size_t>(IntCount(file)));
  if (!v.empty()) file.Read(0, v.data(), static_cast<int32_t>(v.size() * 4));
  return v;
}

std::vector<uint8_t> ShortStr(const std::string& s) {
  // Fills every byte with the length first and then overwrites all but byte 0: "ab" becomes 2, 2,
  // 2 and then 2, 'a', 'b'.
  std::vector<uint8_t> v(s.size() + 1, static_cast<uint8_t>(s.size()));
  std::copy(s.begin(), s.end(), v.begin() + 1);
  return v;
}

// Element 1 of record 3 is 0x01000003. The model uses codes in this form, without the continuation
// bit.
int32_t Code(int32_t element, int32_t nRec) {
  return element << 24 | nRec;
}
int32_t Continued(int32_t element, int32_t nRec) {
  // Set through unsigned arithmetic, as bit 31 is the sign bit of the result: Continued(1, 3) is
  // 0x81000003, a negative number.
  return static_cast<int32_t>(kContinuationBit | static_cast<uint32_t>(Code(element, nRec)));
}

// (key, entry code) of every value an index should hold.
template <class K>
using Keyed = std::vector<std::pair<K, int32_t>>;

// Groups of equal keys in ascending key order; within a group any order,
// only the first entry without the continuation bit.
template <class K>
void ExpectEntries(TUsualIndV01& index, Keyed<K> expected) {
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::vector<int32_t> raw = Ints(index.File());
  // Must stop the check when the sizes differ, because the loop reads raw[j] for every expected
  // entry.
  ASSERT_EQ(raw.size(), expected.size());
  // Steps from group to group: for keys 3 5 5 8 the groups start at 0, 1 and 3. Codes are compared
  // as multisets, since the order inside a group is free here, while the continuation bit is
  // checked by position.
  for (size_t i = 0; i < expected.size();) {
    size_t j = i;
    std::multiset<int32_t> want, got;
    for (; j < expected.size() && expected[j].first == expected[i].first; ++j) {
      want.insert(expected[j].second);
      got.insert(raw[j] & 0x7FFFFFFF);
      ASSERT_EQ((static_cast<uint32_t>(raw[j]) & kContinuationBit) != 0, j != i) << "entry " << j;
    }
    ASSERT_EQ(got, want) << "group at " << i;
    i = j;
  }
}

// What SearchTwoTerms must give: none, or the records with a key in range.
template <class K>
std::optional<std::set<int32_t>> ExpectedRange(const Keyed<K>& entries, const K* low, const K* high,
                                               int32_t highBound, int32_t lowBound) {
  if (low && high) {
    if (*high < *low) return std::nullopt;
    // Equal bounds can only select something when both ends are included.
    if (*high == *low && !(lowBound == rbGreaterEq && highBound == rbLessEq)) return std::nullopt;
  }
  // Comes before the checks of the bound codes: an empty index answers with an empty set even when
  // a code does not fit its side.
  if (entries.empty()) return std::set<int32_t>();
  // Codes 0 and 1 describe an upper end and 2 and 3 a lower end, so a code on the wrong side
  // selects nothing. A missing key leaves its code unused.
  if (low && lowBound < rbGreater) return std::nullopt;
  if (high && highBound > rbLessEq) return std::nullopt;
  std::set<int32_t> result;
  for (const auto& [key, code] : entries) {
    if (low && (lowBound == rbGreater ? !(*low < key) : key < *low)) continue;
    if (high && (highBound == rbLess ? !(key < *high) : *high < key)) continue;
    // Collecting record numbers in a set counts a record once, even if several of its elements lie
    // in the range.
    result.insert(code & kRecordMask);
  }
  return result;
}

// Rank of a record: 1 + the number of entries below its element-1 key; 0 without one.
template <class K>
std::map<int32_t, int32_t> Ranks(const Keyed<K>& entries) {
  std::map<int32_t, int32_t> ranks;
  for (const auto& [key, code] : entries) {
    // Model codes carry no continuation bit, so the shift gives the element number itself. Only
    // the first element ranks a record, but entries of other elements still count below it.
    if ((code >> 24) != 1) continue;
    int32_t below = 0;
    // Strictly below, so equal keys share a rank: with keys 1 3 4 5 5 8 both fives have three
    // entries below them and get rank 4.
    for (const auto& other : entries) below += other.first < key ? 1 : 0;
    ranks[code & kRecordMask] = below + 1;
  }
  return ranks;
}

int32_t ShiftMap(void* argument, int32_t n) {
  const int32_t shift = *static_cast<int32_t*>(argument);
  // Multiples of 4 map to -1, meaning no record to rank by. With a shift of 1, record 3 is ordered
  // by the key of record 4, and record 4 has none.
  return n % 4 == 0 ? -1 : n + shift;
}

class SortedIndexTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterStorageClasses();
    for (const TOrbClass* cls :
         {&TAbstractBaseV01::Class(), &TBitArrayV01::Class(), &TIntCasheV01::Class(),
          &TUsualIndV01::Class(), &TUsualCntV01::Class()}) {
      if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
    }
    SetTableSetup(&SetupTable);
    OpenTempContainer("");
    // Each test starts with an open, empty, writable context.
    Open(2);
  }
  void TearDown() override {
    // The context goes first, because a read-only index keeps its rank file in the temporary
    // container.
    Close();
    CloseTempContainer();
    TempDirTest::TearDown();
  }
  // The path stays the same, so opening after Close finds the stored data again. Close has to come
  // first.
  void Open(int32_t mode) { ctx_ = OrbNew<TItemContext>(Path("items.db1"), mode); }
  void Close() {
    if (!ctx_) return;
    ctx_->CloseContext();
    ctx_.reset();
  }
  TAbstractBaseV01& Table() { return *ctx_->items; }
  // The map is changed only after the table has accepted the record, so an error raised by
  // StoreRecord leaves the map as it was.
  void Store(int32_t nRec, const Item& item) {
    std::vector<uint8_t> r = Pack(item);
    Table().StoreRecord(nRec, r.data());
    model_[nRec] = item;
  }
  void Delete(int32_t nRec) {
    Table().DeleteRecord(nRec);
    model_.erase(nRec);
  }
  // Runs OrderRecords on a set built from `members` and returns the order it wrote.
  std::vector<int32_t> Order(TUsualIndV01& index, const std::set<int32_t>& members, TMapFn map,
                             void* argument, int32_t flags) {
    OrbPtr<TBitArrayV01> set = NewTempBitArray();
    for (int32_t m : members) set->Put(m, true);
    OrbPtr<TVirtualFileV02> out = NewTempVirtualFile();
    // The output starts ten integers longer than the result and full of a marker, so the size
    // check fails if OrderRecords does not cut the file to its own output.
    const std::vector<int32_t> junk(members.size() + 10, 0x5A5A5A5A);
    out->Write(0, junk.data(), static_cast<int32_t>(junk.size() * 4));
    EXPECT_TRUE(index.OrderRecords(*set, *out, map, argument, flags));
    std::vector<int32_t> result = Ints(*out);
    EXPECT_EQ(out->Size(), static_cast<int32_t>(members.size() * 4));
    FreeTempObject(set);
    FreeTempObject(out);
    return result;
  }

  // The map is walked by record number and the elements count from 1; ExpectEntries does the
  // sorting by key.
  Keyed<int32_t> NumEntries() const {
    Keyed<int32_t> e;
    for (const auto& [n, item] : model_)
      for (size_t i = 0; i < item.nums.size(); ++i)
        e.emplace_back(item.nums[i], Code(static_cast<int32_t>(i) + 1, n));
    return e;
  }
  Keyed<std::string> TagEntries() const {
    Keyed<std::string> e;
    for (const auto& [n, item] : model_)
      for (size_t i = 0; i < item.tags.size(); ++i)
        e.emplace_back(item.tags[i], Code(static_cast<int32_t>(i) + 1, n));
    return e;
  }
  Keyed<int32_t> GroupEntries() const {
    Keyed<int32_t> e;
    for (const auto& [n, item] : model_)
      if (const auto g = GroupOf(item.small)) e.emplace_back(*g, Code(1, n));
    return e;
  }

  OrbPtr<TItemContext> ctx_;
  // What the table should hold. Store and Delete keep it in step; calls made straight on the table
  // or an index do not.
  std::map<int32_t, Item> model_;
};

// --- Entry order and continuation bits -----------------------------------

TEST_F(SortedIndexTest, EntriesKeepKeyOrderAndMarkEqualKeys) {
  struct Case {
    const char* name;
    // A record number may appear twice; the second store then replaces the first and only the
    // changed elements should move.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> stores;  // nRec, numbers
    std::vector<int32_t> deletes;
    std::vector<int32_t> entries;
  };
  // A new entry goes behind the equal ones, so storing records 3 and 2 in that order leaves 3 at
  // the head of the group. Deleting the head clears the bit of the next entry. In the swapped case
  // record 1's new 9 joins behind record 2's 9 and so gets the bit.
  const std::vector<Case> cases = {
      {"3 5 5 8 in order",
       {{1, {3}}, {2, {5}}, {3, {5}}, {4, {8}}},
       {},
       {Code(1, 1), Code(1, 2), Continued(1, 3), Code(1, 4)}},
      {"3 5 5 8 stored backwards",
       {{4, {8}}, {3, {5}}, {2, {5}}, {1, {3}}},
       {},
       {Code(1, 1), Code(1, 3), Continued(1, 2), Code(1, 4)}},
      {"first of two equal keys deleted",
       {{1, {3}}, {2, {5}}, {3, {5}}, {4, {8}}},
       {2},
       {Code(1, 1), Code(1, 3), Code(1, 4)}},
      {"second of two equal keys deleted",
       {{1, {3}}, {2, {5}}, {3, {5}}, {4, {8}}},
       {3},
       {Code(1, 1), Code(1, 2), Code(1, 4)}},
      {"one record holding 5, 5, 3",
       {{6, {5, 5, 3}}},
       {},
       {Code(3, 6), Code(1, 6), Continued(2, 6)}},
      {"equal keys joining an existing group",
       {{1, {5}}, {2, {7, 5, 5}}},
       {},
       {Code(1, 1), Continued(2, 2), Continued(3, 2), Code(1, 2)}},
      {"change of one element only",
       {{1, {4, 9}}, {2, {6}}, {1, {4, 2}}},
       {},
       {Code(2, 1), Code(1, 1), Code(1, 2)}},
      {"swapped elements",
       {{1, {4, 9}}, {2, {9}}, {1, {9, 4}}},
       {},
       {Code(2, 1), Code(1, 2), Continued(1, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new file, and the old one must be closed before it is removed.
    Close();
    std::filesystem::remove(Path("items.db1"));
    model_.clear();
    Open(2);
    for (const auto& [n, nums] : c.stores) Store(n, Item{nums, {}, 0});
    for (int32_t n : c.deletes) Delete(n);
    // Compares the raw file, so here the order inside a group counts as well.
    EXPECT_EQ(Ints(ctx_->nums->File()), c.entries);
  }
}

// --- Lookups ---------------------------------------------------------------

TEST_F(SortedIndexTest, BisectAndFindFirst) {
  TUsualIndV01& index = *ctx_->nums;
  std::vector<uint8_t> buffer(static_cast<size_t>(TUsualIndV01::KeyBufferSize()));
  const int32_t five = 5;
  int32_t position = 7;
  // Without entries both modes give -1. Mode 1 does not fall back to EntryCount(), as there is no
  // first entry to read.
  EXPECT_FALSE(index.FindFirst(&five, position));
  EXPECT_EQ(index.Bisect(&five, buffer.data(), 0), -1);
  EXPECT_EQ(index.Bisect(&five, buffer.data(), 1), -1);

  Store(1, {{3}, {}, 0});
  Store(2, {{5}, {}, 0});
  Store(3, {{5}, {}, 0});
  Store(4, {{8}, {}, 0});
  Store(5, {{8}, {}, 0});
  Store(6, {{10}, {}, 0});
  // Positions 0 to 5 hold the keys 3 5 5 8 8 10, and `first` is where the key is or would be.
  struct Case {
    int32_t key, mode0, mode1;
    bool found;
    int32_t first;
  };
  // For key 5, position 0 is the last one below and 3 the first one above, so the group starts at
  // 0 + 1 = 1. Key 4 is absent: mode 0 gives 0, mode 1 gives 1, and FindFirst answers false with
  // position 1. Key 11 ends at 6, the entry count.
  for (const Case& c : std::vector<Case>{{1, -1, 0, false, 0},
                                         {3, -1, 1, true, 0},
                                         {4, 0, 1, false, 1},
                                         {5, 0, 3, true, 1},
                                         {8, 2, 5, true, 3},
                                         {9, 4, 5, false, 5},
                                         {10, 4, 6, true, 5},
                                         {11, 5, 6, false, 6}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(index.Bisect(&c.key, buffer.data(), 0), c.mode0);
    EXPECT_EQ(index.Bisect(&c.key, buffer.data(), 1), c.mode1);
    EXPECT_EQ(index.FindFirst(&c.key, position), c.found);
    // Checked for misses too, because the position is also set when nothing is found.
    EXPECT_EQ(position, c.first);
    int32_t entry = 0;
    EXPECT_EQ(index.FindRecord(&c.key, entry), c.found);
    if (c.found) {
      EXPECT_EQ(entry, index.Entry(c.first));
    }
  }
  const uint8_t* key = index.EntryKey(4, buffer.data());
  ASSERT_NE(key, nullptr);
  int32_t value;
  std::memcpy(&value, key, 4);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(index.EntryKey(99, buffer.data()), nullptr);  // beyond the file: empty
}

TEST_F(SortedIndexTest, SearchTwoTermsBounds) {
  TUsualIndV01& index = *ctx_->nums;
  const int32_t five = 5;
  OrbPtr<TBitArrayV01> empty = index.SearchTwoTerms(&five, &five, rbLessEq, rbGreaterEq);
  // Nothing stored is not the same as nothing selected: the result is an empty set, not null.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Count(), 0);
  FreeTempObject(empty);

  Store(1, {{3}, {}, 0});
  Store(2, {{5}, {}, 0});
  Store(3, {{5}, {}, 0});
  Store(4, {{8}, {}, 0});
  // Goes through all sixteen pairs of codes for low = high = 5. The one pair with both ends
  // included finds records 2 and 3; the others give null.
  for (int32_t high = 0; high < 4; ++high) {
    for (int32_t low = 0; low < 4; ++low) {
      OrbPtr<TBitArrayV01> r = index.SearchTwoTerms(&five, &five, high, low);
      if (high == rbLessEq && low == rbGreaterEq) {
        ASSERT_TRUE(r);
        EXPECT_EQ(Members(*r), (std::set<int32_t>{2, 3}));
      } else {
        EXPECT_FALSE(r) << high << " " << low;
      }
      FreeTempObject(r);
    }
  }
  // Without a low or high value a null pointer is passed, which leaves that side open. Without a
  // result the search must return null.
  struct Case {
    std::optional<int32_t> low, high;
    int32_t highBound, lowBound;
    std::optional<std::set<int32_t>> result;
  };
  // The code of an absent key is not looked at, so 99 and 77 pass. Low and high both 4 give an
  // empty set, because the bounds are valid and only the key is missing from the index.
  const std::vector<Case> cases = {
      {std::nullopt, 5, rbLess, 99, std::set<int32_t>{1}},
      {std::nullopt, 5, rbLessEq, 0, std::set<int32_t>{1, 2, 3}},
      {5, std::nullopt, 99, rbGreater, std::set<int32_t>{4}},
      {5, std::nullopt, 0, rbGreaterEq, std::set<int32_t>{2, 3, 4}},
      {std::nullopt, std::nullopt, 77, 77, std::set<int32_t>{1, 2, 3, 4}},
      {4, 4, rbLessEq, rbGreaterEq, std::set<int32_t>{}},
      {6, 2, rbLessEq, rbGreaterEq, std::nullopt},  // low above high
      {3, 8, rbLess, rbGreater, std::set<int32_t>{2, 3}},
      {3, 8, rbLessEq, rbGreaterEq, std::set<int32_t>{1, 2, 3, 4}},
      {3, 8, rbLess, rbLessEq, std::nullopt},  // a high bound code for the low value
      {3, 8, rbGreater, rbGreater, std::nullopt},
      {-100, 100, rbLess, rbGreater, std::set<int32_t>{1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    OrbPtr<TBitArrayV01> r = index.SearchTwoTerms(
        c.low ? &*c.low : nullptr, c.high ? &*c.high : nullptr, c.highBound, c.lowBound);
    // Null against non-null is compared first, so the members are read only from a set that
    // exists.
    ASSERT_EQ(static_cast<bool>(r), c.result.has_value())
        << (c.low ? *c.low : -1) << ".." << (c.high ? *c.high : -1);
    if (r) {
      EXPECT_EQ(Members(*r), *c.result);
    }
    FreeTempObject(r);
  }
  const int32_t three = 3, eight = 8;
  // A code outside 0 .. 3 raises an error once its key is given, unlike a code for the wrong side,
  // which quietly gives null.
  EXPECT_ORB_ERROR(index.SearchTwoTerms(&three, &eight, rbLess, 4),
                   "BAD PARAMETRES: SearchTwoTerms");
  EXPECT_ORB_ERROR(index.SearchTwoTerms(&three, &eight, -1, rbGreater),
                   "BAD PARAMETRES: SearchTwoTerms");
  EXPECT_ORB_ERROR(index.SearchTwoTerms(nullptr, &eight, 5, 0), "BAD PARAMETRES: SearchTwoTerms");
}

// --- Ordering --------------------------------------------------------------

TEST_F(SortedIndexTest, OrderingPutsRecordsWithoutKeyFirstAndPersistsTheRanks) {
  TUsualIndV01& index = *ctx_->nums;
  // Record 7 has no number, so its rank is 0: it comes first in ascending order and last in
  // descending order.
  Store(7, {{}, {}, 0});
  Store(9, {{4}, {}, 0});
  EXPECT_EQ(Order(index, {7, 9}, nullptr, nullptr, 0), (std::vector<int32_t>{7, 9}));
  EXPECT_EQ(Order(index, {7, 9}, nullptr, nullptr, kDescendingOrder), (std::vector<int32_t>{9, 7}));

  Store(1, {{3}, {}, 0});
  Store(2, {{5}, {}, 0});
  // The rank follows the first element: record 3 counts as a 5 even though it also holds a 1.
  Store(3, {{5, 1}, {}, 0});
  Store(4, {{8}, {}, 0});
  EXPECT_EQ(index.RankFile(), nullptr);  // every change drops it
  // Keys 1 3 4 5 5 8: a record's rank is 1 + the start of its first element's group.
  EXPECT_EQ(Order(index, {1, 2, 3, 4, 7, 9, 12}, nullptr, nullptr, 0),
            (std::vector<int32_t>{7, 12, 1, 9, 2, 3, 4}));
  ASSERT_NE(index.RankFile(), nullptr);
  // In a writable context the ranks are stored beside the index, which is why they survive the
  // reopening below.
  EXPECT_EQ(index.RankFile()->Container(), index.Container());
  // One rank per record number, starting with record 0. Record 4 has five entries below its 8 and
  // gets 6, record 9 has two below its 4 and gets 3. Record 12 lies past the end and counts as 0.
  EXPECT_EQ(Ints(*index.RankFile()), (std::vector<int32_t>{0, 2, 4, 4, 6, 0, 0, 0, 0, 3}));

  // Stored form: {EntryFile, LockWord, RankFile}, and {file, LockWord} for the cache.
  index.Commit();
  int32_t header[4] = {};
  // The buffer takes four words while the packet must have three, so a header that grew would show
  // in the returned length.
  ASSERT_EQ(index.Container()->ReadPacket(index.Address(), sizeof header, header), 12);
  EXPECT_EQ(header[0], index.File().Address());
  EXPECT_EQ(header[1], 0);
  EXPECT_EQ(header[2], index.RankFile()->Address());
  EXPECT_NE(header[2], 0);
  ctx_->cache->Commit();
  ASSERT_EQ(ctx_->cache->Container()->ReadPacket(ctx_->cache->Address(), sizeof header, header), 8);
  EXPECT_EQ(header[0], ctx_->cache->File().Address());
  EXPECT_EQ(header[1], 0);

  Close();
  Open(2);
  ASSERT_NE(ctx_->nums->RankFile(), nullptr);
  EXPECT_EQ(Ints(*ctx_->nums->RankFile()), (std::vector<int32_t>{0, 2, 4, 4, 6, 0, 0, 0, 0, 3}));
  int32_t shift = 1;  // 1 -> 2, 2 -> 3, 3 -> 4, 4 -> none, 9 -> 10
  // The mapped ranks are 4 and 4 for records 1 and 2, 6 for record 3 and 0 for record 9; record 4
  // maps to none and goes last. Ties are settled by record number, and the descending order is the
  // exact reverse, with the unmapped record first.
  EXPECT_EQ(Order(*ctx_->nums, {1, 2, 3, 4, 9}, &ShiftMap, &shift, 0),
            (std::vector<int32_t>{9, 1, 2, 3, 4}));
  EXPECT_EQ(Order(*ctx_->nums, {1, 2, 3, 4, 9}, &ShiftMap, &shift, kDescendingOrder),
            (std::vector<int32_t>{4, 3, 2, 1, 9}));
  // This store drops the saved ranks, so the read-only context finds none and has to build them.
  Store(5, {{0}, {}, 0});
  Close();
  Open(0);  // read-only: the ranks are built in the temporary container
  EXPECT_EQ(ctx_->nums->RankFile(), nullptr);
  EXPECT_EQ(Order(*ctx_->nums, {1, 5, 7}, nullptr, nullptr, 0), (std::vector<int32_t>{7, 5, 1}));
  ASSERT_NE(ctx_->nums->RankFile(), nullptr);
  EXPECT_EQ(ctx_->nums->RankFile()->Container(), TempContainer());
}

// --- Failures ----------------------------------------------------------------

TEST_F(SortedIndexTest, UpdateFailures) {
  TUsualIndV01& index = *ctx_->nums;
  Store(1, {{3}, {}, 0});
  // The element number has seven bits in an entry, so 127 is the largest and 128 values must be
  // refused, whether they are added or removed.
  std::vector<int32_t> values(128, 1);
  TValueList many, none;
  for (const int32_t& v : values) many.Add(reinterpret_cast<const uint8_t*>(&v));
  EXPECT_ORB_ERROR(index.UpdateValues(2, ftLong, many, none),
                   "nRep for field, indexing with TUsualIndV01 must be lower than 128");
  EXPECT_ORB_ERROR(index.UpdateValues(1, ftLong, none, many),
                   "nRep for field, indexing with TUsualIndV01 must be lower than 128");
  // The count is checked before anything is written: the single entry is still there.
  EXPECT_EQ(Ints(index.File()), (std::vector<int32_t>{Code(1, 1)}));

  // Removing an entry the index does not hold.
  struct Removal {
    int32_t nRec, value;
  };
  // Three ways to miss: a key that is not stored, a stored key that belongs to another record, and
  // a stored record under another key.
  for (const Removal& c : std::vector<Removal>{{2, 42}, {2, 3}, {1, 1}}) {
    TValueList old;
    old.Add(reinterpret_cast<const uint8_t*>(&c.value));
    EXPECT_ORB_ERROR(index.UpdateValues(c.nRec, ftLong, none, old), "TUsualIndV01 corrupted...");
  }
  EXPECT_EQ(Ints(index.File()), (std::vector<int32_t>{Code(1, 1)}));

  // An unreadable entry inside the file.
  Store(2, {{5}, {}, 0});
  Store(3, {{8}, {}, 0});
  Store(4, {{9}, {}, 0});
  // A zero entry names no element and no record. The search for 6 runs into it among readable
  // entries and raises an error.
  index.File().PutInt(1, 0);
  const int32_t six = 6;
  std::vector<uint8_t> buffer(static_cast<size_t>(TUsualIndV01::KeyBufferSize()));
  EXPECT_ORB_ERROR(index.Bisect(&six, buffer.data(), 0), "TUsualIndV01 corrupted...");
  // An unreadable first entry is handled differently from one further in: searches report that
  // nothing was found instead of raising.
  index.File().PutInt(0, Code(0, 1));  // element 0: the first entry cannot be read
  EXPECT_EQ(index.Bisect(&six, buffer.data(), 1), -1);
  int32_t position;
  EXPECT_FALSE(index.FindFirst(&six, position));

  ctx_->counted->SetCountVal(nullptr, nullptr);
  std::vector<uint8_t> r = Pack({{}, {}, 1});
  EXPECT_ORB_ERROR(Table().StoreRecord(5, r.data()),
                   "CountVal not assigned for index TUsualCntV01");
}

// Random entries (any nRec, element and continuation bit, a ragged length):
// every operation either works or raises the engine error.
TEST_F(SortedIndexTest, DamagedEntriesRaiseEngineErrorsOnly) {
  std::mt19937 rng(99);
  // Twenty good records with keys 0 .. 8, so that some of the damaged entries still lead to a
  // readable key.
  for (int32_t n = 1; n <= 20; ++n) Store(n, {{static_cast<int32_t>(rng() % 9)}, {}, 0});
  TUsualIndV01& index = *ctx_->nums;
  std::vector<uint8_t> buffer(static_cast<size_t>(TUsualIndV01::KeyBufferSize()));
  for (int round = 0; round < 40; ++round) {
    std::vector<uint32_t> entries(rng() % 30);
    for (uint32_t& e : entries) {
      e = rng();
      // About half the entries are made nearly valid: element 0 to 2 and record 0 to 24. Of these
      // only element 1 of records 1 to 20 has a number behind it, which puts readable and
      // unreadable entries side by side.
      if (rng() % 2) e = (e & 0x80000000u) | ((e >> 24) % 3) << 24 | (e % 25);
    }
    index.File().Truncate(0);
    index.File().Write(0, entries.data(), static_cast<int32_t>(entries.size() * 4));
    // One round in three ends with two extra bytes, so the file length is not a multiple of four.
    if (rng() % 3 == 0) index.File().Write(index.File().Size(), "\x01\x02", 2);
    // Keys from -1 to 10 reach below and above the stored 0 .. 8.
    const int32_t key = static_cast<int32_t>(rng() % 12) - 1;
    const int32_t other = static_cast<int32_t>(rng() % 12) - 1;
    // Used as a record number from 1 to 25, so it may name a record that does not exist.
    const int32_t element = static_cast<int32_t>(rng() % 25) + 1;
    int32_t position = 0;
    // An EOrbError is an accepted outcome and is caught first; any other standard exception fails
    // the test with the name of the operation.
    auto survive = [&](const char* what, auto&& operation) {
      try {
        operation();
      } catch (const EOrbError&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
      }
    };
    survive("bisect", [&] { index.Bisect(&key, buffer.data(), static_cast<int32_t>(rng() % 2)); });
    survive("find", [&] { index.FindRecord(&key, position); });
    survive("search", [&] {
      OrbPtr<TBitArrayV01> r = index.SearchTwoTerms(&key, &other, rbLessEq, rbGreater);
      FreeTempObject(r);
    });
    survive("order", [&] { Order(index, {1, 2, 5, element}, nullptr, nullptr, 0); });
    // Last in the round, because it writes to the damaged file that the reads before it work on.
    survive("update", [&] {
      TValueList newValues, oldValues;
      newValues.Add(reinterpret_cast<const uint8_t*>(&key));
      oldValues.Add(reinterpret_cast<const uint8_t*>(&other));
      index.UpdateValues(element, ftLong, newValues, oldValues);
    });
  }
  // An insertion whose place cannot be found.
  index.File().Truncate(0);
  index.File().PutInt(0, Code(0, 1));
  index.File().PutInt(1, Code(1, 2));
  const int32_t four = 4;
  TValueList one, none;
  one.Add(reinterpret_cast<const uint8_t*>(&four));
  EXPECT_ORB_ERROR(index.UpdateValues(3, ftLong, one, none), "TUsualIndV01 corrupted...");
  // The failed insertion left the file at its two entries.
  EXPECT_EQ(index.EntryCount(), 2);
}

TEST_F(SortedIndexTest, DamagedHeaderFailsTheLoad) {
  const int32_t words[3] = {0, 0, 0};
  int32_t address = 0;
  // The sorted index expects three words and the cache two. Each is given the other's length, so
  // the load must be refused by the packet size.
  ctx_->MainContainer()->ReplacePacket(address, 8, words);
  EXPECT_ORB_ERROR(OrbNew<TUsualIndV01>(1, address, ctx_->MainContainer()),
                   "Incorrect start packet...");
  ctx_->MainContainer()->ReplacePacket(address, 12, words);
  EXPECT_ORB_ERROR(OrbNew<TIntCasheV01>(1, address, ctx_->MainContainer()),
                   "Incorrect start packet...");
  ctx_->MainContainer()->ReplacePacket(address, 0, words);
}

// --- Comparator --------------------------------------------------------------

TEST_F(SortedIndexTest, ComparatorFollowsTheFieldType) {
  struct Case {
    uint8_t type;
    uint16_t size;
    TKeyCompare compare;
  };
  const std::vector<Case> cases = {
      {ftByte, 0, &CompareByteDesc},   {ftWord, 0, &CompareWordDesc},
      {ftLong, 0, &CompareInt32Desc},  {ftShortStr, 8, &CompareShortStrDesc},
      {ftQuad, 0, &CompareDoubleDesc}, {ftZString, 8, nullptr}};
  uint8_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The key field comes second and carries IndexID 5. An index that took the type of the first
    // field would get a byte comparison in every case.
    const TFieldDecl decl[] = {FieldDecl(ftByte, "Other", 1),
                               FieldDecl(c.type, "Key", 5, 0, c.size), FieldDecl(ftEnd, "")};
    OrbPtr<TAbstractBaseV01> table = OrbNew<TAbstractBaseV01>(id++, 0, ctx_->MainContainer());
    table->SetRecordType(std::make_unique<TObjType>(decl, 0));
    auto* index = static_cast<TUsualIndV01*>(table->GetIndex(5, 1, false, TUsualIndV01::Class()));
    ASSERT_NE(index, nullptr);
    // Eight bytes, enough for the widest type, the double, and at the same time a string of length
    // 0.
    const uint8_t key[8] = {};
    if (c.compare) {
      // The first search makes the index choose its comparator, even with no entries. For the
      // unsupported type the same call raises the error.
      OrbPtr<TBitArrayV01> r = index->SearchTwoTerms(key, key, rbLessEq, rbGreaterEq);
      EXPECT_TRUE(r);
      EXPECT_EQ(index->Compare(), c.compare);
      FreeTempObject(r);
    } else {
      EXPECT_ORB_ERROR(index->SearchTwoTerms(key, key, rbLessEq, rbGreaterEq), "Unsupported type");
    }
    table->Erase();
  }
  // No comparator is chosen until one is needed. The result of FindFirst does not matter; it only
  // triggers the choice, which is the 32-bit one for a computed key.
  EXPECT_EQ(ctx_->counted->Compare(), nullptr);
  const int32_t zero = 0;
  int32_t position;
  ctx_->counted->FindFirst(&zero, position);
  EXPECT_EQ(ctx_->counted->Compare(), &CompareInt32Desc);
}

// --- Integer cache -------------------------------------------------------------

TEST_F(SortedIndexTest, IntegerCacheReadsRunsOfValuesAsSingleValuesWould) {
  TIntCasheV01& cache = *ctx_->cache;
  TValueList none;
  for (int32_t rec = 1; rec <= 5000; ++rec) {
    if (rec % 5 == 0) continue;  // records without a value keep 0
    const int32_t value = rec * 7919 - 3;
    TValueList list;
    list.Add(reinterpret_cast<const uint8_t*>(&value));
    cache.UpdateValues(rec, ftLong, list, none);
  }
  // The last value goes to record 4999, as 5000 is skipped, and with the slot of record 0 that
  // makes 5000 entries.
  ASSERT_EQ(cache.EntryCount(), 5000);
  struct Case {
    int32_t first;
    int32_t count;
  };
  // Within the first chunk of entries, across chunk boundaries (2048 entries
  // each), up to and past the end of the file, and wholly past it.
  for (const Case& c : std::vector<Case>{
           {0, 1}, {1, 10}, {2040, 20}, {0, 5000}, {4990, 30}, {4999, 1}, {6000, 3}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    // -1 is never stored here, since the values start at 7916 and gaps read as 0, so a slot that
    // CachedValues left alone would show.
    std::vector<int32_t> values(static_cast<size_t>(c.count), -1);
    cache.CachedValues(c.first, c.count, values.data());
    for (int32_t i = 0; i < c.count; ++i)
      ASSERT_EQ(values[static_cast<size_t>(i)], cache.CachedValue(c.first + i)) << i;
  }
  int32_t untouched = -1;
  // A count of 0 must leave the output as it is.
  cache.CachedValues(3, 0, &untouched);
  EXPECT_EQ(untouched, -1);
  EXPECT_ORB_ERROR(cache.CachedValues(-1, 2, &untouched), "VFile range violation: -1");
  // kRecordMask is the last valid record number, so a run of two from there ends one past the
  // allowed range.
  EXPECT_ORB_ERROR(cache.CachedValues(kRecordMask, 2, &untouched),
                   "VFile range violation: 16777215");
}

TEST_F(SortedIndexTest, IntegerCacheValues) {
  TIntCasheV01& cache = *ctx_->cache;
  // Read as little-endian with no sign extension: one byte gives 255, two give 0xFEFF = 65279, and
  // only the four-byte form is negative.
  const uint8_t bytes[4] = {0xFF, 0xFE, 0x01, 0x80};
  struct Case {
    uint8_t type;
    int32_t value;
  };
  for (const Case& c : std::vector<Case>{
           {ftByte, 0xFF}, {ftWord, 0xFEFF}, {ftLong, static_cast<int32_t>(0x8001FEFFu)}}) {
    TValueList list, none;
    list.Add(bytes);
    cache.UpdateValues(0x05000006, c.type, list, none);  // the top byte is not part of nRec
    EXPECT_EQ(cache.CachedValue(6), c.value);
    EXPECT_EQ(cache.File().GetInt(6), c.value);
    // Passing the value as an old one, with no new one, resets the slot to 0.
    cache.UpdateValues(6, c.type, none, list);
    EXPECT_EQ(cache.CachedValue(6), 0);
  }
  // Record 6 is the highest one written, so the file holds slots 0 to 6. Reads past it give 0.
  EXPECT_EQ(cache.EntryCount(), 7);
  EXPECT_EQ(cache.CachedValue(7), 0);
  EXPECT_EQ(cache.CachedValue(100000), 0);
  TValueList list, none;
  list.Add(bytes);
  EXPECT_ORB_ERROR(cache.UpdateValues(6, ftShortStr, list, none),
                   "Incorrect field type for TIntCasheV01 : 6");

  // The computed form: no record or a false answer stores 0.
  Store(3, {{1, 2}, {}, 40000});
  // Two numbers make 2 * 1000, plus 40000.
  EXPECT_EQ(ctx_->countCache->CachedValue(3), 42000);
  EXPECT_EQ(ctx_->cache->CachedValue(3), 40000);  // unsigned 16 bits
  // With no numbers the function answers false, and the 42000 from before must be replaced by 0.
  Store(3, {{}, {}, 5});
  EXPECT_EQ(ctx_->countCache->CachedValue(3), 0);
  Store(3, {{7}, {}, 5});
  EXPECT_EQ(ctx_->countCache->CachedValue(3), 1005);
  Delete(3);
  EXPECT_EQ(ctx_->countCache->CachedValue(3), 0);
  EXPECT_EQ(ctx_->cache->CachedValue(3), 0);
  ctx_->countCache->SetCountVal(nullptr, nullptr);
  EXPECT_ORB_ERROR(ctx_->countCache->UpdateRecord(3, nullptr, nullptr),
                   "CountVal not assigned for index TIntCasheV01");
}

// --- Model ---------------------------------------------------------------------

class SortedIndexModelTest : public SortedIndexTest {
 protected:
  // Numbers lie in -20 .. 20 and tags come from eight strings, so equal keys are frequent, within
  // one record as well. The word uses its full 16 bits.
  Item RandomItem() {
    static const char* kTags[] = {"", "a", "b", "aa", "ab", "ba", "bb", "abab"};
    Item item;
    item.nums.resize(rng_() % 4);
    for (int32_t& n : item.nums) n = static_cast<int32_t>(rng_() % 41) - 20;
    item.tags.resize(rng_() % 4);
    for (std::string& t : item.tags) t = kTags[rng_() % 8];
    item.small = static_cast<uint16_t>(rng_());
    return item;
  }

  void Batch(int operations) {
    for (int i = 0; i < operations; ++i) {
      const int what = static_cast<int>(rng_() % 10);
      // Half the steps add a record, three in ten rewrite one and two in ten delete one. An empty
      // map forces an addition, as there is nothing to pick from and the modulo by its size would
      // fail.
      if (what < 5 || model_.empty()) {
        const Item item = RandomItem();
        std::vector<uint8_t> r = Pack(item);
        const int32_t n = Table().AddRecord(r.data());
        model_[n] = item;
        // The table chooses the number and may hand out a deleted one again, which must then no
        // longer read as 0.
        deleted_.erase(n);
      } else {
        auto it = model_.begin();
        std::advance(it, static_cast<long>(rng_() % model_.size()));
        if (what < 8) {
          Store(it->first, RandomItem());
        } else {
          // Before Delete, since that erases the map element `it` points to.
          deleted_.insert(it->first);
          Delete(it->first);
        }
      }
    }
  }

  // Checks one index in three steps: raw entries, twelve random range searches, and orderings with
  // and without a map, each in both directions. `keyBytes` turns a model key into the form the
  // comparator reads.
  template <class K>
  void VerifyIndex(TUsualIndV01& index, const Keyed<K>& entries, const std::vector<K>& keys,
                   std::vector<uint8_t> (*keyBytes)(const K&)) {
    ExpectEntries(index, entries);
    for (int i = 0; i < 12; ++i) {
      std::optional<K> low, high;
      // Three times in four a bound is given. The keys also include values that no record holds.
      if (rng_() % 4) low = keys[rng_() % keys.size()];
      if (rng_() % 4) high = keys[rng_() % keys.size()];
      const int32_t highBound = static_cast<int32_t>(rng_() % 4);
      const int32_t lowBound = static_cast<int32_t>(rng_() % 4);
      // Declared outside the call so the key bytes stay alive while the search uses them.
      std::vector<uint8_t> lowBytes, highBytes;
      if (low) lowBytes = keyBytes(*low);
      if (high) highBytes = keyBytes(*high);
      OrbPtr<TBitArrayV01> found = index.SearchTwoTerms(
          low ? lowBytes.data() : nullptr, high ? highBytes.data() : nullptr, highBound, lowBound);
      const auto expected = ExpectedRange<K>(entries, low ? &*low : nullptr,
                                             high ? &*high : nullptr, highBound, lowBound);
      ASSERT_EQ(static_cast<bool>(found), expected.has_value()) << highBound << " " << lowBound;
      if (found) {
        ASSERT_EQ(Members(*found), *expected) << highBound << " " << lowBound;
      }
      FreeTempObject(found);
    }
    const std::map<int32_t, int32_t> ranks = Ranks(entries);
    auto rankOf = [&](int32_t n) {
      auto it = ranks.find(n);
      return it == ranks.end() ? 0 : it->second;
    };
    std::set<int32_t> members;
    for (const auto& [n, item] : model_)
      if (rng_() % 3) members.insert(n);
    members.insert(static_cast<int32_t>(model_.size()) + 50);  // no record at all
    int32_t shift = static_cast<int32_t>(rng_() % 5);
    for (const bool mapped : {false, true}) {
      std::vector<std::pair<int32_t, int32_t>> order;
      for (int32_t m : members) {
        const int32_t k = mapped ? ShiftMap(&shift, m) : m;
        // Sorting these pairs gives the expected order: by rank, then by record number. Unmapped
        // records get the largest rank and so come last.
        order.emplace_back(k < 0 ? INT_MAX : rankOf(k), m);
      }
      std::sort(order.begin(), order.end());
      std::vector<int32_t> ascending;
      for (const auto& p : order) ascending.push_back(p.second);
      const std::vector<int32_t> descending(ascending.rbegin(), ascending.rend());
      TMapFn map = mapped ? &ShiftMap : nullptr;
      ASSERT_EQ(Order(index, members, map, &shift, 0), ascending) << "mapped " << mapped;
      ASSERT_EQ(Order(index, members, map, &shift, kDescendingOrder), descending)
          << "mapped " << mapped;
    }
  }

  static std::vector<uint8_t> IntBytes(const int32_t& v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  }
  static std::vector<uint8_t> StrBytes(const std::string& s) { return ShortStr(s); }

  void Verify(const char* phase) {
    SCOPED_TRACE(phase);
    std::vector<int32_t> ints;
    // Wider than the stored numbers on both sides, so bounds outside the whole index occur. The
    // strings likewise include "abb" and "c", which no record uses.
    for (int32_t v = -22; v <= 22; ++v) ints.push_back(v);
    const std::vector<std::string> strs = {"",    "a", "aa", "ab", "abab",
                                           "abb", "b", "ba", "bb", "c"};
    {
      SCOPED_TRACE("numbers");
      VerifyIndex<int32_t>(*ctx_->nums, NumEntries(), ints, &IntBytes);
    }
    {
      SCOPED_TRACE("tags");
      VerifyIndex<std::string>(*ctx_->tags, TagEntries(), strs, &StrBytes);
    }
    {
      SCOPED_TRACE("computed");
      VerifyIndex<int32_t>(*ctx_->counted, GroupEntries(), ints, &IntBytes);
    }
    for (const auto& [n, item] : model_) {
      ASSERT_EQ(ctx_->cache->CachedValue(n), item.small) << n;
      ASSERT_EQ(ctx_->countCache->CachedValue(n), CountCacheOf(item).value_or(0)) << n;
    }
    // A deleted record must read as 0 in both caches, not as its last value.
    for (int32_t n : deleted_) {
      ASSERT_EQ(ctx_->cache->CachedValue(n), 0) << n;
      ASSERT_EQ(ctx_->countCache->CachedValue(n), 0) << n;
    }
  }

  // Built anew at each call, because reopening replaces the index objects.
  std::vector<TAbstractBaseIndex*> Indexes() {
    return {ctx_->nums, ctx_->tags, ctx_->cache, ctx_->counted, ctx_->countCache};
  }

  std::mt19937 rng_{4711};
  // Numbers deleted and not given out again since.
  std::set<int32_t> deleted_;
};

TEST_F(SortedIndexModelTest, IndexesFollowTheRecords) {
  for (int batch = 0; batch < 6; ++batch) {
    Batch(50);
    Verify("batch");
  }
  Close();
  Open(2);
  EXPECT_NE(ctx_->nums->RankFile(), nullptr);  // the last ordering was kept
  Verify("reopened");

  Table().SetIndexStates(lsDeferred, nullptr, nullptr);
  // The request for the deferred state leaves every index normal, so the next batch must still
  // update them at once.
  for (TAbstractBaseIndex* index : Indexes()) EXPECT_EQ(index->LockState(), lsNormal);
  Batch(40);
  Verify("deferred state refused");

  Table().SetIndexStates(lsRebuild, nullptr, nullptr);
  EXPECT_EQ(ctx_->nums->EntryCount(), 0);
  Batch(40);  // ignored until the rebuild
  // Entering the rebuild state emptied the index, and the batch changed only the records. Verify
  // has to wait until the rebuild, as the map is already ahead of the indexes.
  EXPECT_EQ(ctx_->nums->EntryCount(), 0);
  EXPECT_EQ(ctx_->cache->EntryCount(), 0);
  Table().SetIndexStates(lsNormal, nullptr, nullptr);
  for (TAbstractBaseIndex* index : Indexes()) EXPECT_EQ(index->LockState(), lsNormal);
  Verify("rebuilt");

  Batch(30);
  Close();
  Open(2);
  Verify("reopened after the rebuild");
  // These changes drop the saved ranks, so the read-only context starts without a rank file and
  // orders with ranks it builds itself.
  Batch(30);
  Close();
  Open(0);
  EXPECT_EQ(ctx_->nums->RankFile(), nullptr);
  Verify("read-only");
}

}  // namespace
}  // namespace orb
