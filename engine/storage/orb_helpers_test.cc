/*
 * Checks the sorting, bisection, comparator, filter and character map helpers, mostly through
 * tables of cases that run in one loop and name the failing case in the message. Sorting is
 * compared with std::sort on generated data, and separately with fixed results for the order of
 * equal keys. The character map is checked through its fields and also as raw bytes, because its
 * layout is a stored form.
 */
#include "engine/storage/orb_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace orb {
namespace {

// --- Sorting -----------------------------------------------------------------

TEST(QuickSortPtrTest, SortsLikeStdSort) {
  // The fixed seed repeats the same sequence on each run, so a reported round can be reproduced.
  std::mt19937 rng(4242);
  for (int round = 0; round < 400; ++round) {
    // n runs from 0 to 299; the empty case skips the sort call below, whose upper bound is
    // inclusive.
    const int n = static_cast<int>(rng() % 300);
    // Small key ranges give many equal keys; wide ones include both signs.
    const int range = round % 2 ? 5 : 1 << 30;
    std::vector<int32_t> items(static_cast<size_t>(n));
    // The remainder is taken unsigned and then shifted down by half the range: a range of 5 gives
    // values from -2 to 2.
    for (int32_t& v : items)
      v = static_cast<int32_t>(rng() % static_cast<unsigned>(range)) - range / 2;
    std::vector<int32_t> expected = items;
    std::sort(expected.begin(), expected.end());
    if (n > 0) QuickSortPtr(items.data(), 0, n - 1, CompareIntAsc);
    ASSERT_EQ(items, expected) << "round " << round << ", " << n << " items";
  }
}

TEST(QuickSortPtrTest, SortsPointersAndOnlyTheGivenRange) {
  std::mt19937 rng(17);
  std::vector<double> values(200);
  // 200 values drawn from only 50 possible ones, -25.5 to 23.5, so the sorted part must contain
  // equal keys.
  for (double& v : values) v = static_cast<double>(rng() % 50) - 25.5;
  std::vector<void*> items;
  for (double& v : values) items.push_back(&v);
  const std::vector<void*> before = items;

  // Both bounds are inclusive, so 160 pointers are sorted and 20 on each side must stay where they
  // were.
  QuickSortPtr(items.data(), 20, 179, CompareDoubleDesc);

  EXPECT_TRUE(std::equal(items.begin(), items.begin() + 20, before.begin()));
  EXPECT_TRUE(std::equal(items.begin() + 180, items.end(), before.begin() + 180));
  std::vector<double> got;
  for (int i = 20; i <= 179; ++i) got.push_back(*static_cast<double*>(items[i]));
  // Sorting moved only the pointers; values still has its first order, so its elements 20 to 179
  // are what the sorted range pointed to.
  std::vector<double> want(values.begin() + 20, values.begin() + 180);
  std::sort(want.begin(), want.end(), [](double a, double b) { return a > b; });
  EXPECT_EQ(got, want);
}

// Equal keys end up in the order that the middle-pivot partition gives them;
// the expected orders were worked through by hand.
TEST(QuickSortPtrTest, EqualKeysFollowThePartitionOrder) {
  struct Item {
    int32_t key;
    char tag;
  };
  struct Case {
    std::vector<Item> items;
    std::string order;
  };
  // In the first case the pivot is b (0): a and b swap, giving b, a, c. The loop then goes on with
  // a and c, which are equal, and since the scans stop on equal keys they swap too, giving "bca".
  // In the second the pivot is b (1): d and a swap, b swaps with itself, and the remaining c and a
  // swap, giving "dbac".
  const Case cases[] = {
      {{{1, 'a'}, {0, 'b'}, {1, 'c'}}, "bca"},
      {{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}}, "dbac"},
  };
  auto by_key = [](const void* a, const void* b) {
    return CompareIntAsc(static_cast<const Item*>(a)->key, static_cast<const Item*>(b)->key);
  };
  for (const Case& c : cases) {
    std::vector<Item> items = c.items;
    std::vector<void*> ptrs;
    for (Item& item : items) ptrs.push_back(&item);
    // The unary plus turns the lambda into a plain function pointer, the same kind of comparator
    // as TCompareFn.
    QuickSortPtr(ptrs.data(), 0, static_cast<int>(ptrs.size()) - 1, +by_key);
    std::string order;
    for (void* p : ptrs) order += static_cast<Item*>(p)->tag;
    EXPECT_EQ(order, c.order);
  }
}

// --- Bisection ---------------------------------------------------------------

TEST(BisectPtrTest, FindsTheFirstItemNotLessThanTheKey) {
  const int32_t items[] = {10, 20, 20, 20, 30};
  struct Case {
    int count;
    int32_t key;
    bool found;
    int index;
  };
  // Key 20 in five items: the middle, index 2, is equal, but the search goes on to the left; index
  // 0 is less, index 1 is equal again, and the search ends with index 1.
  const Case cases[] = {
      {0, 10, false, 0},                                        // empty range
      {5, 5, false, 0},  {5, 10, true, 0},  {5, 20, true, 1},   // first of the equal keys
      {5, 25, false, 4}, {5, 30, true, 4},  {5, 35, false, 5},  // above all: index = count
      {1, 10, true, 0},  {1, 11, false, 1},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a search that failed to set index would be noticed.
    int index = -1;
    EXPECT_EQ(BisectPtr(items, c.count, c.key, CompareIntAsc, index), c.found)
        << c.count << " items, key " << c.key;
    EXPECT_EQ(index, c.index) << c.count << " items, key " << c.key;
  }
}

TEST(BisectPtrTest, WorksOnPointersWithADescendingComparator) {
  int32_t values[] = {30, 20, 10, -5};
  void* items[] = {&values[0], &values[1], &values[2], &values[3]};
  const int32_t present = 10;
  const int32_t absent = 15;
  int index = -1;
  // The cast makes the key a pointer like the items, as the comparator takes addresses and not
  // values.
  EXPECT_TRUE(BisectPtr(items, 4, static_cast<const void*>(&present), CompareInt32Desc, index));
  EXPECT_EQ(index, 2);
  // In descending order 30 and 20 come before 15, so the insertion point is 2, the place of 10.
  EXPECT_FALSE(BisectPtr(items, 4, static_cast<const void*>(&absent), CompareInt32Desc, index));
  EXPECT_EQ(index, 2);
}

// --- Comparators -------------------------------------------------------------

TEST(ComparatorsTest, SignsAndOrders) {
  EXPECT_EQ(CompareIntAsc(-1, 1), -1);
  EXPECT_EQ(CompareIntAsc(1, -1), 1);
  // The difference of these two does not fit in an int32_t, so a comparator that subtracted would
  // fail here.
  EXPECT_EQ(CompareIntAsc(INT32_MIN, INT32_MAX), -1);
  EXPECT_EQ(CompareIntAsc(7, 7), 0);

  const int32_t i_small = -1, i_large = 1;
  const uint16_t w_small = 1, w_large = 0x8000;  // unsigned: 0x8000 is the larger
  const uint8_t b_small = 0x01, b_large = 0xFF;
  const double d_small = 1e300, d_large = 2e300;  // must not be truncated to integers
  // Both values become 0 when cut to integers, so only a true floating-point comparison tells them
  // apart.
  const double d_neg = -0.5, d_pos = 0.25;
  // Length-prefixed strings; bytes past the length do not count.
  const uint8_t s_ab[] = {2, 'a', 'b', 'x'};
  const uint8_t s_ab2[] = {2, 'a', 'b', 'y'};
  const uint8_t s_b[] = {1, 'b'};
  const uint8_t s_a[] = {1, 'a'};
  const uint8_t s_z[] = {1, 'z'};
  const uint8_t s_cyr[] = {1, 0xE0};  // unsigned bytes: 0xE0 sorts after 'z'
  const uint8_t s_empty[] = {0};

  struct Case {
    const char* name;
    TCompareFn compare;
    const void* smaller;
    const void* larger;
  };
  // Each row gives the smaller value first. In the "string" row "ab" is longer than "b" yet
  // smaller, since the bytes decide before the length does.
  const Case cases[] = {
      {"int32", CompareInt32Desc, &i_small, &i_large},
      {"word", CompareWordDesc, &w_small, &w_large},
      {"byte", CompareByteDesc, &b_small, &b_large},
      {"double", CompareDoubleDesc, &d_small, &d_large},
      {"double sign", CompareDoubleDesc, &d_neg, &d_pos},
      {"string", CompareShortStrDesc, s_ab, s_b},
      {"prefix", CompareShortStrDesc, s_a, s_ab},
      {"empty string", CompareShortStrDesc, s_empty, s_a},
      {"high byte", CompareShortStrDesc, s_z, s_cyr},
  };
  for (const Case& c : cases) {
    // Descending order puts the larger value first, hence 1 when the smaller one is the first
    // argument.
    EXPECT_EQ(c.compare(c.smaller, c.larger), 1) << c.name;
    EXPECT_EQ(c.compare(c.larger, c.smaller), -1) << c.name;
    EXPECT_EQ(c.compare(c.smaller, c.smaller), 0) << c.name;
  }
  EXPECT_EQ(CompareShortStrDesc(s_ab, s_ab2), 0);
}

// --- Byte sets and filtering -------------------------------------------------

TCharSet Letters() {
  // The braces zero the set; Add only turns bits on and would leave stray ones in place.
  TCharSet set{};
  for (int c = 'a'; c <= 'z'; ++c) set.Add(static_cast<uint8_t>(c));
  // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would not end.
  for (int c = 0xE0; c <= 0xFF; ++c) set.Add(static_cast<uint8_t>(c));  // cp1251 lower case
  return set;
}

TEST(FilterCharsTest, KeepsAllowedBytesAndCollapsesTheRest) {
  struct Case {
    std::string input;
    char separator;
    std::string expected;
  };
  // In "ab, cd" the comma becomes a separator and the space adds no second one. With '\0' as
  // separator the expected string needs its explicit length, or it would end at the zero after
  // "ab".
  const Case cases[] = {
      {"", '_', ""},
      {"#$%", '_', ""},
      {"a#$b", '_', "a_b"},
      {"  ab  ", '_', "ab"},  // no separator at either end
      {"a b\tc,", '_', "a_b_c"},
      {"\xE0\xE1-\xE2", '_', "\xE0\xE1_\xE2"},  // bytes above 0x7F
      {"ab, cd", '\0', std::string("ab\0cd", 5)},
      {std::string(255, 'q'), ' ', std::string(255, 'q')},
  };
  const TCharSet letters = Letters();
  for (const Case& c : cases) {
    // The filter rewrites its argument, so it gets a copy and the input stays available for the
    // message.
    std::string s = c.input;
    FilterChars(s, letters, c.separator);
    EXPECT_EQ(s, c.expected) << "input \"" << c.input << "\"";
  }
}

TEST(FilterCharsTest, AnAllowedSeparatorIsNotDoubled) {
  TCharSet set = Letters();
  set.Add('_');
  struct Case {
    std::string input;
    std::string expected;
  };
  // An allowed '_' is copied like any letter, and the '#' after it adds nothing because the last
  // kept byte is already the separator. That is why "_#a" keeps its leading '_', while the one
  // that ends "ab_" is cut even though it is allowed.
  const Case cases[] = {{"a_#b", "a_b"}, {"ab_", "ab"}, {"_#a", "_a"}};
  for (const Case& c : cases) {
    std::string s = c.input;
    FilterChars(s, set, '_');
    EXPECT_EQ(s, c.expected) << "input \"" << c.input << "\"";
  }
}

// --- Character maps ----------------------------------------------------------

TEST(BuildCharMapTest, FillsTheTablesAndTheStoredLayout) {
  TCharMap map;
  std::memset(&map, 0xAA, sizeof map);  // everything not set below must become 0
  // `folded` ends one byte early and `lowered` three bytes early.
  BuildCharMap("AB\xC0x", "ab\xE0", "a", "-_", -7, map);

  EXPECT_EQ(map.FoldTable[uint8_t{'A'}], 'a');
  EXPECT_EQ(map.FoldTable[uint8_t{'B'}], 'b');
  EXPECT_EQ(map.FoldTable[0xC0], 0xE0);
  EXPECT_EQ(map.FoldTable[uint8_t{'x'}], 'x');  // folded exhausted: maps to itself
  EXPECT_EQ(map.FoldTable[uint8_t{'-'}], '-');
  EXPECT_EQ(map.FoldTable[uint8_t{'_'}], '_');
  // The six filled entries are the four letters and the two extra bytes.
  EXPECT_EQ(std::count(map.FoldTable, map.FoldTable + 256, 0), 256 - 6);

  EXPECT_EQ(map.LowerTable[uint8_t{'a'}], 'a');
  // Only 'A' gets a byte from `lowered`; the later letters store 0, and the extra bytes do not
  // touch this table.
  EXPECT_EQ(std::count(map.LowerTable, map.LowerTable + 256, 0), 255);

  for (int c = 0; c < 256; ++c) {
    const bool letter = c == 'A' || c == 'B' || c == 0xC0 || c == 'x';
    const bool extra = c == '-' || c == '_';
    EXPECT_EQ(map.LetterSet.Has(static_cast<uint8_t>(c)), letter) << c;
    EXPECT_EQ(map.ExtraSet.Has(static_cast<uint8_t>(c)), extra) << c;
  }

  // The stored form: sets as bit b of byte b / 8, tables and value in place.
  uint8_t raw[sizeof map];
  std::memcpy(raw, &map, sizeof map);
  EXPECT_EQ(raw[0xC0 / 8], 0x01);      // 0xC0 is bit 0 of byte 24
  EXPECT_EQ(raw['A' / 8], 0x06);       // 'A' (65) and 'B' (66): bits 1 and 2 of byte 8
  EXPECT_EQ(raw[32 + '-' / 8], 0x20);  // '-' (45): bit 5 of byte 5 of ExtraSet
  EXPECT_EQ(raw[64 + 'A'], 'a');       // FoldTable
  EXPECT_EQ(raw[320 + 'a'], 'a');      // LowerTable
  // -7 is 0xFFFFFFF9, so the lowest byte comes first here and the last byte of the 580 is 0xFF.
  EXPECT_EQ(raw[576], 0xF9);           // Value, little-endian -7
  EXPECT_EQ(raw[579], 0xFF);
}

TEST(BuildCharMapTest, LaterLettersOverrideTheLowerTable) {
  TCharMap map;
  // Both letters fold to 'a'; the second one's lower-case byte wins.
  BuildCharMap("aA", "aa", "ab", "", 0, map);
  EXPECT_EQ(map.FoldTable[uint8_t{'a'}], 'a');
  EXPECT_EQ(map.FoldTable[uint8_t{'A'}], 'a');
  // The letter 'a' stores 'a' in this entry first; 'A' has the same fold and then writes 'b' over
  // it.
  EXPECT_EQ(map.LowerTable[uint8_t{'a'}], 'b');
}

}  // namespace
}  // namespace orb
