/*
 * Exercises the external sort from outside through gtest: items go in with Add, Prepare merges,
 * and Next or Drain hands them back for comparison with an in-memory std::sort or a hand-written
 * list. The small helpers build length-prefixed items and raw run pages, so tests can drive either
 * a whole sort or one swap container with no sort feeding it. Substitute streams and sort
 * subclasses inject short writes, exceptions and failing comparisons. The last group runs against
 * a file-backed temporary container and checks that the scratch files vanish when the sort that
 * made them is destroyed.
 */
#include "engine/tables/external_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/orb_helpers.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"

namespace orb {
namespace {

using test_util::Bytes;
using test_util::ErrorOf;

// Items as length byte + data; the data of an item as a string.
Bytes Item(const std::string& data) {
  Bytes b(data.size() + 1);
  b[0] = static_cast<uint8_t>(data.size());
  std::memcpy(b.data() + 1, data.data(), data.size());
  return b;
}

// Adds each string as an item.
void AddAll(TWin32Sort& sort, const std::vector<std::string>& items) {
  // One buffer serves the whole list because Add copies the item into the run buffer before it
  // returns. 256 bytes hold the length byte and the longest data it can describe, 255 bytes.
  uint8_t buffer[256];
  for (const auto& s : items) {
    buffer[0] = static_cast<uint8_t>(s.size());
    std::memcpy(buffer + 1, s.data(), s.size());
    sort.Add(buffer);
  }
}

std::string DataOf(const uint8_t* item) {
  return std::string(reinterpret_cast<const char*>(item + 1), item[0]);
}

// A 9-byte item: length 8, a key and a payload (both 32-bit).
Bytes KeyItem(int32_t key, int32_t payload) {
  // The key starts at offset 1 and the payload at offset 5, and these are the offsets the tests
  // pass to the TWin32Sort constructor. Changing this layout means changing those arguments too.
  Bytes b(9);
  b[0] = 8;
  std::memcpy(&b[1], &key, 4);
  std::memcpy(&b[5], &payload, 4);
  return b;
}

// The values sit at offsets 1 and 5 of an item, so they are copied out rather than read through an
// int32_t pointer, which would need aligned memory.
int32_t Int32At(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Sorts the data strings through the sort and returns them in output order.
std::vector<std::string> Drain(TWin32Sort& sort) {
  // Next reuses one output buffer, so the data has to be copied into a string before the following
  // call overwrites it.
  std::vector<std::string> out;
  while (const uint8_t* item = sort.Next()) out.push_back(DataOf(item));
  return out;
}

// The argument is the vector given to Prepare, which passes it through untouched. The recorded
// list therefore shows how many reports came and with which percentages.
bool RecordProgress(void* argument, int32_t percent) {
  static_cast<std::vector<int32_t>*>(argument)->push_back(percent);
  return false;
}

// A secondary comparison does not make up for a missing primary one: the constructor rejects the
// null before it allocates its run buffer.
TEST(ExternalSort, MissingCompareFails) {
  EXPECT_ORB_ERROR(TWin32Sort(0, CompareShortStrDesc, 0, nullptr), "nil compare...");
}

// Without items no run is flushed and no container exists, so the merge loop makes no progress
// report. Next returns null first because nothing is prepared, and afterwards because the
// container list is empty.
TEST(ExternalSort, NoItemsPrepareAndReturnNone) {
  TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
  EXPECT_EQ(sort.Next(), nullptr);  // not prepared
  std::vector<int32_t> progress;
  sort.Prepare(RecordProgress, &progress);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(sort.Next(), nullptr);
  EXPECT_EQ(sort.Next(), nullptr);
  EXPECT_EQ(sort.Count(), 0);
  EXPECT_EQ(sort.RunCount(), 0);
}

TEST(ExternalSort, PreparedSortRefusesMoreWork) {
  Bytes a = Item("a");
  TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
  sort.Add(a.data());
  EXPECT_EQ(sort.Next(), nullptr);  // not prepared yet
  sort.Add(nullptr);                // prepares
  EXPECT_ORB_ERROR(sort.Add(a.data()), "Sort: allready prepared...");
  // Add tests the prepared flag before it looks at the pointer, so a null item is refused here as
  // well instead of preparing a second time. The refused calls leave Count at 1.
  EXPECT_ORB_ERROR(sort.Add(nullptr), "Sort: allready prepared...");
  EXPECT_ORB_ERROR(sort.Prepare(nullptr, nullptr), "Sort: allready prepared...");
  EXPECT_EQ(sort.Count(), 1);
  ASSERT_NE(sort.Next(), nullptr);
  EXPECT_EQ(sort.Next(), nullptr);

  TWin32Sort twice(0, nullptr, 0, CompareShortStrDesc);
  twice.Prepare(nullptr, nullptr);
  EXPECT_ORB_ERROR(twice.Prepare(nullptr, nullptr), "Sort: allready prepared...");
}

TEST(ExternalSort, RunBufferFlushesAtByteAndPointerLimits) {
  // Items of each size that fill one run; the next item starts a new run.
  const struct {
    int32_t itemSize;  // with the length byte
    int32_t perRun;
  } cases[] = {
      {9, 7281},   // 7281 * 9 = 65529
      {4, 16383},  // 16383 * 4 = 65532 exactly
      {256, 255},  // 255 * 256 = 65280
      {2, 16384},  // pointer limit
      {1, 16384},  // empty items, pointer limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.itemSize);
    TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
    Bytes item(static_cast<size_t>(c.itemSize), 'x');
    // The fill put an x in the first byte too, so the length is set afterwards. For item size 1
    // this gives length 0, an item with no data at all.
    item[0] = static_cast<uint8_t>(c.itemSize - 1);
    for (int32_t i = 0; i < c.perRun; ++i) sort.Add(item.data());
    // A full run stays in memory until another item arrives, because Add checks the limits before
    // it copies. With 9-byte items the run holds 65529 bytes, and the 7282nd item would make
    // 65538, above 65532, so only that call writes the run.
    EXPECT_EQ(sort.RunCount(), 0);
    sort.Add(item.data());
    EXPECT_EQ(sort.RunCount(), 1);
    for (int32_t i = 1; i < c.perRun; ++i) sort.Add(item.data());
    EXPECT_EQ(sort.RunCount(), 1);
    sort.Prepare(nullptr, nullptr);
    // Prepare flushes the second run, which was filled exactly to its limit but had no further
    // item to push it out.
    EXPECT_EQ(sort.RunCount(), 2);
    int32_t n = 0;
    while (const uint8_t* out = sort.Next()) {
      ASSERT_EQ(Bytes(out, out + c.itemSize), item);
      ++n;
    }
    EXPECT_EQ(n, 2 * c.perRun);
  }
  // 65528 bytes used: an item of 4 bytes still fits, one of 5 does not.
  for (int32_t last : {4, 5}) {
    TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
    Bytes item = Item("abc");
    for (int32_t i = 0; i < 16382; ++i) sort.Add(item.data());
    Bytes tail(static_cast<size_t>(last), 'z');
    tail[0] = static_cast<uint8_t>(last - 1);
    sort.Add(tail.data());
    EXPECT_EQ(sort.RunCount(), last == 4 ? 0 : 1) << last;
  }
}

TEST(ExternalSort, SeventyThousandItemsMakeTenRunsAndComeBackInOrder) {
  std::mt19937 rng(1);
  TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
  std::vector<std::string> expected;
  for (int i = 0; i < 70000; ++i) {
    Bytes b = test_util::RandomBytes(rng, 8);
    std::string data(reinterpret_cast<const char*>(b.data()), 8);
    expected.push_back(data);
    sort.Add(Item(data).data());
  }
  // Items take 9 bytes with the length byte, so 7281 fit in a run. 70000 items fill nine runs
  // while adding, 65529 items in total, and Prepare writes the remaining 4471 as the tenth.
  EXPECT_EQ(sort.RunCount(), 9);
  std::vector<int32_t> progress;
  sort.Prepare(RecordProgress, &progress);
  EXPECT_EQ(sort.RunCount(), 10);
  EXPECT_EQ(sort.Count(), 70000);
  // Ten runs fit in a single container, and progress is reported once per merged container, so the
  // only report is 1 * 100 / 1 = 100.
  EXPECT_EQ(progress, std::vector<int32_t>{100});
  // std::string compares its characters as unsigned bytes and puts a shorter string before a
  // longer one that starts with it. The sort is expected to give this same order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Drain(sort), expected);
  EXPECT_EQ(sort.Next(), nullptr);
}

TEST(ExternalSort, EqualItemsAllComeBack) {
  // Keys compare equal; the payloads tell the items apart.
  TWin32Sort sort(0, nullptr, 1, CompareInt32Desc);
  const int32_t n = 30000;  // four runs
  for (int32_t i = 0; i < n; ++i) sort.Add(KeyItem(42, i).data());
  sort.Prepare(nullptr, nullptr);
  // Four full runs of 7281 items cover 29124 of the 30000, and Prepare flushes the other 876 as
  // the fifth.
  EXPECT_EQ(sort.RunCount(), 5);
  // The order among equal keys is left open here. The test only requires that each payload turns
  // up once, so a merge that dropped or doubled one side of a tie would be noticed.
  std::vector<bool> seen(n, false);
  int32_t count = 0;
  while (const uint8_t* item = sort.Next()) {
    ASSERT_EQ(item[0], 8);
    EXPECT_EQ(Int32At(item + 1), 42);
    const int32_t payload = Int32At(item + 5);
    ASSERT_TRUE(payload >= 0 && payload < n);
    EXPECT_FALSE(seen[static_cast<size_t>(payload)]) << payload;
    seen[static_cast<size_t>(payload)] = true;
    ++count;
  }
  EXPECT_EQ(count, n);
  EXPECT_EQ(sort.Next(), nullptr);
  EXPECT_EQ(sort.Next(), nullptr);
}

TEST(ExternalSort, SecondaryCompareOrdersEqualPrimaryKeys) {
  std::mt19937 rng(3);
  // The secondary offset and function come first in the argument list. The primary key at offset 1
  // therefore decides, and the payload at offset 5 is compared only when the keys are equal.
  TWin32Sort sort(5, CompareInt32Desc, 1, CompareInt32Desc);
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int i = 0; i < 40000; ++i) {
    // Keys run from -25 to 24, so 40000 items give about 800 per key and the payload has to settle
    // most of the order. The negative keys also show that the comparison is signed, as in the
    // expected pairs.
    const int32_t key = static_cast<int32_t>(rng() % 50) - 25;
    const int32_t payload = static_cast<int32_t>(rng());
    expected.emplace_back(key, payload);
    sort.Add(KeyItem(key, payload).data());
  }
  sort.Prepare(nullptr, nullptr);
  std::sort(expected.begin(), expected.end());
  std::vector<std::pair<int32_t, int32_t>> got;
  while (const uint8_t* item = sort.Next()) got.emplace_back(Int32At(item + 1), Int32At(item + 5));
  EXPECT_EQ(got, expected);
}

// A sort that orders by the data bytes backwards, through its virtual Compare.
class ReverseSort : public TWin32Sort {
 public:
  ReverseSort() : TWin32Sort(0, nullptr, 0, CompareShortStrDesc) {}
  // ComparesKeys looks at the dynamic type, so for a subclass it is false and both the run sorting
  // and the merging call this override instead of the direct key comparison. Negating the result
  // swaps which item sorts first.
  int Compare(const uint8_t* a, const uint8_t* b) override { return -TWin32Sort::Compare(a, b); }
};

TEST(ExternalSort, OverriddenCompareDecidesTheOrder) {
  ReverseSort sort;
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    // 7919 and 20011 share no factor and i stays below 20011, so the 20000 numbers are distinct
    // but scattered. They are compared as text, which places 9 after 20010.
    std::string s = std::to_string(i * 7919 % 20011);
    expected.push_back(s);
    sort.Add(Item(s).data());
  }
  sort.Prepare(nullptr, nullptr);
  std::sort(expected.rbegin(), expected.rend());
  EXPECT_EQ(Drain(sort), expected);
}

// Random items of 0 .. 24 bytes from a small alphabet, so that sorted
// neighbours share prefixes and many items repeat.
std::vector<std::string> RandomItems(std::mt19937& rng, int32_t count, int32_t minLength,
                                     int32_t maxLength, int32_t letters) {
  std::vector<std::string> items(static_cast<size_t>(count));
  for (auto& s : items) {
    // Lengths are spread evenly with both ends included: limits of 90 and 110 add rng() % 21 to
    // 90.
    s.resize(
        static_cast<size_t>(minLength + static_cast<int32_t>(rng() % (maxLength - minLength + 1))));
    for (auto& ch : s) ch = static_cast<char>('a' + rng() % letters);
    // About one non-empty string in sixteen gets one arbitrary byte, possibly zero or above 127,
    // so the comparison and the front coding also meet bytes outside the small alphabet.
    if (!s.empty() && rng() % 16 == 0) s[rng() % s.size()] = static_cast<char>(rng());
  }
  return items;
}

TEST(ExternalSort, MillionRandomItemsMatchAnInMemorySort) {
  std::mt19937 rng(12345);
  std::vector<std::string> items = RandomItems(rng, 1000000, 0, 24, 4);
  TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
  AddAll(sort, items);
  sort.Prepare(nullptr, nullptr);
  EXPECT_EQ(sort.Count(), 1000000);
  // The items average 13 bytes with their length byte, which makes about 200 runs. That is below
  // the 256 one container takes, so a single container merges them all.
  EXPECT_EQ(sort.ContainerCount(), 1);
  EXPECT_GT(sort.RunCount(), 100);
  std::sort(items.begin(), items.end());
  std::vector<std::string> got = Drain(sort);
  ASSERT_EQ(got.size(), items.size());
  EXPECT_TRUE(got == items);
  EXPECT_EQ(sort.ContainerCount(), 0);
}

TEST(ExternalSort, MoreThan256RunsUseSeveralContainers) {
  std::mt19937 rng(99);
  // About 650 items of ~101 bytes per run: 257 runs need 167000 items.
  std::vector<std::string> items = RandomItems(rng, 170000, 90, 110, 3);
  TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
  AddAll(sort, items);
  EXPECT_GT(sort.RunCount(), 256);
  // The flush of run 257 moves the full container to the list and starts another, so one is full
  // and one is current. Next then has to pick the smaller of two cursors and put the container
  // back at its sorted place after each step.
  EXPECT_EQ(sort.ContainerCount(), 2);
  std::vector<int32_t> progress;
  sort.Prepare(RecordProgress, &progress);
  EXPECT_LE(sort.RunCount(), 512);
  // Two containers are merged one after the other, giving 1 * 100 / 2 = 50 and 2 * 100 / 2 = 100.
  EXPECT_EQ(progress, (std::vector<int32_t>{50, 100}));
  std::sort(items.begin(), items.end());
  std::vector<std::string> got = Drain(sort);
  ASSERT_EQ(got.size(), items.size());
  EXPECT_TRUE(got == items);
}

// A run page as the run buffer writes it.
Bytes RunPage(const std::vector<std::string>& items) {
  // The third header byte stays 0, which marks the items as stored whole. The caller must list
  // them in sort order, because merging compares only the front item of each run and does not sort
  // inside a run.
  Bytes page(kSortPageSize, 0);
  page[0] = static_cast<uint8_t>(items.size());
  page[1] = static_cast<uint8_t>(items.size() >> 8);
  size_t pos = 3;
  for (const auto& s : items) {
    Bytes b = Item(s);
    std::memcpy(&page[pos], b.data(), b.size());
    pos += b.size();
  }
  return page;
}

TEST(SwapContainer, MergedPagesAreFrontCoded) {
  TWin32Sort owner(0, nullptr, 0, CompareShortStrDesc);
  TSortLargeSwap256 swap(&owner);
  const std::string q200(200, 'q');
  const std::string q199r = std::string(199, 'q') + "r";
  swap.AddRun(RunPage({"abc", "abde", q200, "x"}).data());
  swap.AddRun(RunPage({"abc", "abd", q199r}).data());
  swap.Merge();
  ASSERT_NE(swap.Head(), 0);
  Bytes page(kSortPageSize);
  // The merged items fit in one page, so its link is 0. Reading the page here also frees it, and
  // the cursor must not be opened on this chain afterwards.
  EXPECT_EQ(swap.ReadPage(swap.Head(), page.data()), 0);
  Bytes expected = {7,    0,   1,         // seven items, front-coded
                    3,    'a', 'b', 'c',  // first item whole
                    0x83,                 // equal item: whole prefix, same length
                    0x82, 'd',            // "abd"
                    3,    4,   'e',       // "abde": prefix 3, length 4
                    0,    200};           // q x 200 after "abde": no prefix, new length
  expected.insert(expected.end(), 200, 'q');
  expected.push_back(0x80 | 126);  // q x 199 + r: prefix capped at 126
  // The capped prefix leaves 200 - 126 = 74 bytes to store, which are 73 times q and the final r.
  expected.insert(expected.end(), 73, 'q');
  expected.push_back('r');
  expected.insert(expected.end(), {0, 1, 'x'});
  EXPECT_EQ(Bytes(page.begin(), page.begin() + static_cast<long>(expected.size())), expected);
  for (size_t i = expected.size(); i < page.size(); ++i) ASSERT_EQ(page[i], 0) << i;
}

TEST(SwapContainer, MergedPageStartsANewPageWhenTheNextItemMightNotFit) {
  // Empty items take one byte each when merged; a page holds items while
  // used bytes + L + 2 stay within 65533, so 65532 of them.
  TWin32Sort owner(0, nullptr, 0, CompareShortStrDesc);
  TSortLargeSwap256 swap(&owner);
  for (int run = 0; run < 5; ++run) {
    swap.AddRun(RunPage(std::vector<std::string>(16384)).data());
  }
  swap.Merge();
  Bytes page(kSortPageSize);
  const int32_t second = swap.ReadPage(swap.Head(), page.data());
  // An empty item after another one is a single byte, so used bytes equal the item count. At 65531
  // the test 65531 + 0 + 2 = 65533 still passes, while at 65532 it exceeds the limit and the page
  // is flushed.
  EXPECT_EQ(page[0] | (page[1] << 8), 65532);
  EXPECT_EQ(page[2], 1);
  EXPECT_EQ(page[3], 0);
  // The first item is its plain length byte 0. The following ones have prefix 0 and the same
  // length as their predecessor, which is coded as 0 with the high bit set.
  for (size_t i = 4; i < 3 + 65532; ++i) ASSERT_EQ(page[i], 0x80) << i;
  EXPECT_EQ(page[3 + 65532], 0);
  ASSERT_NE(second, 0);
  EXPECT_EQ(swap.ReadPage(second, page.data()), 0);
  EXPECT_EQ(page[0] | (page[1] << 8), 5 * 16384 - 65532);
}

TEST(SwapContainer, MergeWritesEqualItemsLeftFirstAndCursorReadsThemBack) {
  // Items compare by their first data byte only.
  TWin32Sort owner(0, nullptr, 1, CompareByteDesc);
  TSortLargeSwap256 swap(&owner);
  swap.AddRun(RunPage({"1L", "1M", "3L"}).data());
  swap.AddRun(RunPage({"1R", "2R"}).data());
  swap.AddRun(RunPage({"0S", "3S"}).data());
  swap.Merge();
  ASSERT_TRUE(swap.OpenCursor());
  std::vector<std::string> got;
  // OpenCursor already stands on the first item, so it is taken before the first Advance.
  do got.push_back(DataOf(swap.Current()));
  while (swap.Advance());
  // The first two runs are merged as the left half and the third is the right half. In the left
  // half 1L ties with 1R, so both come out before 1M is compared with 2R. At the top 3L ties with
  // 3S, and the left one goes first.
  EXPECT_EQ(got, (std::vector<std::string>{"0S", "1L", "1R", "1M", "2R", "3L", "3S"}));
  EXPECT_EQ(swap.Current(), nullptr);
  EXPECT_FALSE(swap.Advance());
}

// Equal items of one key from runs merged pairwise, halves split as the
// container splits them: left first, then right, each side stepping once.
std::vector<std::string> PairwiseEqualOrder(const std::vector<std::vector<std::string>>& runs,
                                            size_t first, size_t last) {
  if (first == last) return runs[first];
  const size_t middle = (first + last) / 2;
  const std::vector<std::string> a = PairwiseEqualOrder(runs, first, middle);
  const std::vector<std::string> b = PairwiseEqualOrder(runs, middle + 1, last);
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Two equal lists alternate until one ends. For a0 a1 a2 and b0 this gives a0 b0 a1 a2.
    out.push_back(a[i++]);
    out.push_back(b[j++]);
  }
  out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
  return out;
}

TEST(SwapContainer, MergeOfManyRunsKeepsThePairwiseOrderOfEqualItems) {
  // Seven runs of unequal length, one key each time; a second key after it.
  TWin32Sort owner(0, nullptr, 1, CompareByteDesc);
  TSortLargeSwap256 swap(&owner);
  std::vector<std::vector<std::string>> runs;
  for (int r = 0; r < 7; ++r) {
    std::vector<std::string> run;
    // The runs get 1, 4, 3, 2, 1, 4 and 3 items of the first key, so sides of the merge tree run
    // out at different moments.
    for (int i = 0; i <= (r * 3) % 4; ++i)
      run.push_back("1" + std::string(1, 'a' + r) + char('0' + i));
    runs.push_back(run);
    // The run was saved before this item is added, because the expected order is worked out for
    // one key at a time. Items of the second key follow all those of the first, so the two results
    // can simply be joined.
    run.push_back("2" + std::string(1, 'a' + r));
    swap.AddRun(RunPage(run).data());
  }
  swap.Merge();
  ASSERT_TRUE(swap.OpenCursor());
  std::vector<std::string> got;
  do got.push_back(DataOf(swap.Current()));
  while (swap.Advance());
  std::vector<std::string> expected = PairwiseEqualOrder(runs, 0, runs.size() - 1);
  std::vector<std::vector<std::string>> seconds;
  for (int r = 0; r < 7; ++r) seconds.push_back({"2" + std::string(1, 'a' + r)});
  const std::vector<std::string> tail = PairwiseEqualOrder(seconds, 0, seconds.size() - 1);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(got, expected);
}

// A memory stream whose writes stop short after a budget of bytes, or throw.
class FailingStream : public TMemoryStream {
 public:
  explicit FailingStream(int64_t budget, bool raise) : FBudget(budget), FRaise(raise) {}
  int32_t Write(const void* data, int32_t count) override {
    // Only a write larger than the remaining budget fails. It either raises or is cut to what is
    // left, which covers both kinds of failure WritePage has to turn into its own error.
    if (count > FBudget) {
      if (FRaise) OrbError("Cannot write file \"x\": No space left on device");
      count = static_cast<int32_t>(FBudget);
    }
    FBudget -= count;
    return TMemoryStream::Write(data, count);
  }
  void SetSize(int64_t size) override {
    // Size 0 is let through even in raising mode, so a container with no initial size can be built
    // and the failure shows up at its first page write.
    if (FRaise && size > 0) OrbError("Cannot write file \"x\": No space left on device");
    TMemoryStream::SetSize(size);
  }

 private:
  int64_t FBudget;
  bool FRaise;
};

TEST(SwapContainer, PagesChainAndFreedPagesAreReused) {
  auto stream = std::make_unique<TMemoryStream>();
  // The container owns the stream, so this pointer is only for looking at its size and is valid as
  // long as the container lives.
  TMemoryStream* raw = stream.get();
  TSwapContainer swap(16, 0, std::move(stream));
  auto page = [](uint8_t fill) { return Bytes(16, fill); };
  EXPECT_EQ(swap.WritePage(0, page(1).data()), 1);
  EXPECT_EQ(swap.WritePage(1, page(2).data()), 2);
  EXPECT_EQ(swap.WritePage(0, page(3).data()), 3);
  EXPECT_EQ(swap.WritePage(2, page(4).data()), 4);
  EXPECT_EQ(swap.PageCount(), 4);
  EXPECT_EQ(raw->Size(), 64);
  Bytes buffer(16);
  EXPECT_EQ(swap.ReadPage(1, buffer.data()), 2);
  EXPECT_EQ(buffer, page(1));
  EXPECT_EQ(swap.ReadPage(2, buffer.data()), 4);
  EXPECT_EQ(buffer, page(2));
  // Freed pages 1 and 2 are taken again before the file grows.
  const int32_t a = swap.WritePage(0, page(5).data());
  const int32_t b = swap.WritePage(a, page(6).data());
  // Which freed page is taken first is left open, so the test asks only that the pair is 1 and 2.
  // The next write finds no free page and extends the file with page 5.
  EXPECT_EQ(std::min(a, b), 1);
  EXPECT_EQ(std::max(a, b), 2);
  EXPECT_EQ(swap.WritePage(b, page(7).data()), 5);
  EXPECT_EQ(swap.PageCount(), 5);
  EXPECT_EQ(swap.ReadPage(a, buffer.data()), b);
  EXPECT_EQ(buffer, page(5));
  EXPECT_EQ(swap.ReadPage(b, buffer.data()), 5);
  EXPECT_EQ(buffer, page(6));
  EXPECT_EQ(swap.ReadPage(5, buffer.data()), 0);
  EXPECT_EQ(buffer, page(7));
  // Pages 3 and 4 were never freed, so the reuse of 1 and 2 must have left their contents alone.
  EXPECT_EQ(swap.ReadPage(3, buffer.data()), 0);
  EXPECT_EQ(buffer, page(3));
  EXPECT_EQ(swap.ReadPage(4, buffer.data()), 0);
  EXPECT_EQ(buffer, page(4));
}

TEST(SwapContainer, InvalidPageNumbersFail) {
  TSwapContainer swap(16, 0, std::make_unique<TMemoryStream>());
  Bytes buffer(16, 0);
  EXPECT_ORB_ERROR(swap.ReadPage(1, buffer.data()), "Sort: invalid parametres in LoadCutBuffer");
  swap.WritePage(0, buffer.data());
  EXPECT_ORB_ERROR(swap.ReadPage(0, buffer.data()), "Sort: invalid parametres in LoadCutBuffer");
  EXPECT_ORB_ERROR(swap.ReadPage(2, buffer.data()), "Sort: invalid parametres in LoadCutBuffer");
  EXPECT_ORB_ERROR(swap.ReadPage(-1, buffer.data()), "Sort: invalid parametres in LoadCutBuffer");
  // WritePage accepts 0 or an existing page as predecessor. Only page 1 exists, so 2 is refused
  // before anything is written.
  EXPECT_ORB_ERROR(swap.WritePage(2, buffer.data()), "Sort: invalid parametres in LoadCutBuffer");
}

TEST(SwapContainer, InitialSizeIsClamped) {
  const struct {
    int64_t asked;
    int64_t size;
  } cases[] = {{-5, 0},
               {0, 0},
               {1000, 1000},
               {0xFFFFFF, 0xFFFFFF},
               {0x1000000, 0xFFFFFF},
               {int64_t{1} << 40, 0xFFFFFF}};
  for (const auto& c : cases) {
    auto stream = std::make_unique<TMemoryStream>();
    TMemoryStream* raw = stream.get();
    TSwapContainer swap(16, c.asked, std::move(stream));
    EXPECT_EQ(raw->Size(), c.size) << c.asked;
  }
}

TEST(SwapContainer, ShortWritesAndReadsFail) {
  Bytes page(16, 7);
  {
    // The second page is written only in part.
    TSwapContainer swap(16, 0, std::make_unique<FailingStream>(20, false));
    // The budget of 20 covers this page and leaves 4 bytes, so the second write comes back with 4
    // instead of 16. The page count grows only after a complete write and stays at 1.
    EXPECT_EQ(swap.WritePage(0, page.data()), 1);
    EXPECT_ORB_ERROR(swap.WritePage(1, page.data()), "Sort: cannot increase file - disk full ?");
    EXPECT_EQ(swap.PageCount(), 1);
  }
  {
    TSwapContainer swap(16, 0, std::make_unique<FailingStream>(0, true));
    EXPECT_ORB_ERROR(swap.WritePage(0, page.data()), "Sort: cannot increase file - disk full ?");
    EXPECT_EQ(swap.PageCount(), 0);
  }
  EXPECT_ORB_ERROR(TSwapContainer(16, 100, std::make_unique<FailingStream>(0, true)),
                   "Sort: cannot increase file - disk full ?");
  {
    auto stream = std::make_unique<TMemoryStream>();
    TMemoryStream* raw = stream.get();
    TSwapContainer swap(16, 0, std::move(stream));
    swap.WritePage(0, page.data());
    swap.WritePage(0, page.data());
    // The second page covers bytes 16 to 31, of which 8 remain, so its read is short. The first
    // page lies wholly before the cut and still reads back.
    raw->SetSize(24);  // the second page is cut
    Bytes buffer(16);
    EXPECT_ORB_ERROR(swap.ReadPage(2, buffer.data()), "Sort: cannot read file - disk error ?");
    EXPECT_EQ(swap.ReadPage(1, buffer.data()), 0);
    EXPECT_EQ(buffer, page);
  }
}

TEST(SwapContainer, DamagedPagesFailToDecode) {
  TWin32Sort owner(0, nullptr, 0, CompareShortStrDesc);
  using Patch = std::vector<std::pair<size_t, uint8_t>>;  // offset, byte
  Patch past = {{0, 300 & 0xFF}, {1, 300 >> 8}};          // 300 items of 255 bytes
  // An item of length 255 takes 256 bytes, so length bytes are set at 3, 259 and so on. 255 items
  // fit, and the next one starts at 65283 with only 252 bytes after its length.
  for (size_t at = 3; at < kSortPageSize; at += 256) past.emplace_back(at, 255);
  const struct {
    const char* what;
    Patch patch;
  } cases[] = {
      {"unknown flag", {{0, 1}, {2, 2}}},
      {"more items than the page holds", {{0, 0xFF}, {1, 0xFF}}},
      {"item running past the page", past},
      {"prefix longer than the previous item", {{0, 2}, {2, 1}, {3, 1}, {4, 'a'}, {5, 5}, {6, 6}}},
      {"same-length prefix longer than the item", {{0, 2}, {2, 1}, {3, 1}, {4, 'a'}, {5, 0x82}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSortLargeSwap256 swap(&owner);
    Bytes page(kSortPageSize, 0);
    for (const auto& [at, value] : c.patch) page[at] = value;
    swap.AddRun(page.data());
    // A single run becomes the merged chain as it is, without being decoded. The damage is
    // therefore first met by the cursor, in OpenCursor for a bad flag or first item and in Advance
    // for later ones.
    swap.Merge();
    EXPECT_ORB_ERROR(
        {
          if (swap.OpenCursor()) {
            while (swap.Advance()) {
            }
          }
        },
        "Sort: cannot read file - disk error ?");
  }
}

// "tmp" + 2 hex digits + "_orb_sort" + 4 hex digits + ".tmp".
bool IsSortFile(const std::string& name) {
  auto hex = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F'))
        return false;
    }
    return true;
  };
  // The length is tested first, so the fixed positions below are within the name. An example that
  // matches is tmp0A_orb_sort001F.tmp, with upper-case digits.
  return name.size() == 22 && name.compare(0, 3, "tmp") == 0 && hex(3, 2) &&
         name.compare(5, 9, "_orb_sort") == 0 && hex(14, 4) && name.compare(18, 4, ".tmp") == 0;
}

// Sort files live beside a file-backed temporary container and are removed
// with their sort, also when it fails.
class SortFilesTest : public test_util::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(TempContainer(), nullptr);
    OpenTempContainer(Path("tmp"));
  }
  void TearDown() override {
    CloseTempContainer();
    // With the container closed the folder must be empty, so a sort file left behind by any test
    // of this group is reported here, before the base class cleans up.
    EXPECT_TRUE(Files().empty());
    TempDirTest::TearDown();
  }
  // Names of the sort files in the folder.
  std::vector<std::string> SortFiles() const {
    std::vector<std::string> names;
    for (const auto& name : Files()) {
      if (IsSortFile(name)) names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// Counts its comparisons and fails every one after a budget of them.
class FailingSort : public TWin32Sort {
 public:
  explicit FailingSort(int64_t budget)
      : TWin32Sort(0, nullptr, 0, CompareShortStrDesc), FBudget(budget) {}
  int Compare(const uint8_t* a, const uint8_t* b) override {
    ++FCalls;
    // The call is counted first, so exactly the budgeted number of comparisons succeed. As this is
    // a subclass, the sort makes its comparisons through this method and the count misses none.
    if (FCalls > FBudget) OrbError("compare failed");
    return TWin32Sort::Compare(a, b);
  }
  int64_t Calls() const { return FCalls; }

 private:
  int64_t FBudget;
  int64_t FCalls = 0;
};

TEST_F(SortFilesTest, FilesAreRemovedWhenTheSortEnds) {
  std::mt19937 rng(5);
  std::vector<std::string> items = RandomItems(rng, 30000, 1, 12, 26);
  {
    TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
    AddAll(sort, items);
    ASSERT_EQ(SortFiles().size(), 1u);
    EXPECT_EQ(Files().size(), 2u);  // the container and the sort file
    sort.Prepare(nullptr, nullptr);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(Drain(sort), items);
    // The exhausted container is freed with its file.
    EXPECT_TRUE(SortFiles().empty());
  }
  {
    TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
    AddAll(sort, items);
    sort.Prepare(nullptr, nullptr);
    ASSERT_NE(sort.Next(), nullptr);
    // After one item the container still has others to give and stays in the list with its file.
    // Leaving the block destroys the sort, which removes the file although reading was not
    // finished.
    EXPECT_EQ(SortFiles().size(), 1u);
  }
  EXPECT_TRUE(SortFiles().empty());
  {
    TWin32Sort sort(0, nullptr, 0, CompareShortStrDesc);
    AddAll(sort, items);
    EXPECT_EQ(SortFiles().size(), 1u);
  }
  EXPECT_TRUE(SortFiles().empty());
  EXPECT_EQ(Files().size(), 1u);
}

TEST_F(SortFilesTest, FilesAreRemovedAfterAnError) {
  std::mt19937 rng(6);
  std::vector<std::string> items = RandomItems(rng, 30000, 1, 12, 26);
  // Where the comparisons of a whole sort fall: sorting the full runs while
  // adding, then the last run and the merging in Prepare.
  int64_t adding = 0;
  int64_t preparing = 0;
  {
    FailingSort sort(INT64_MAX);
    AddAll(sort, items);
    adding = sort.Calls();
    sort.Prepare(nullptr, nullptr);
    preparing = sort.Calls() - adding;
    ASSERT_GE(sort.RunCount(), 3);
  }
  // The first budget runs out while a later run is being sorted in Add, after the first run has
  // created the file. The second runs out ten comparisons before the end of Prepare, during the
  // merge.
  for (int64_t budget : {adding / 2, adding + preparing - 10}) {
    SCOPED_TRACE(budget);
    std::string err;
    {
      FailingSort sort(budget);
      err = ErrorOf([&] {
        AddAll(sort, items);
        sort.Prepare(nullptr, nullptr);
      });
      // The sort object has outlived the error and still owns its container, so the file is there.
      // It goes when the block ends.
      EXPECT_EQ(SortFiles().size(), 1u);
      // Prepare sets its ready flag as its last step, so after a failure in either phase Next
      // returns null.
      EXPECT_EQ(sort.Next(), nullptr);  // a failed sort gives no items
    }
    EXPECT_EQ(err, "compare failed");
    EXPECT_TRUE(SortFiles().empty());
  }
}

}  // namespace
}  // namespace orb
