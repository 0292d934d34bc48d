// Small helpers shared by the tables, indexes and the directory layer: sorting
// and bisection of pointer-sized items, comparators, byte sets, character
// filtering and character maps. Text is code page 1251 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orb {

// Comparator over two items: < 0, 0 or > 0.
using TCompareFn = int (*)(const void* a, const void* b);

// Sorts items[low..high] in place (not stable). The pivot is the value of the
// middle item; i moves up past items below it and j down past items above it,
// the two are swapped while i <= j, the left part low..j is sorted recursively
// and the loop continues with i..high. `compare` must be a consistent order:
// the scans rely on the pivot value to stop them inside the range.
// T is a pointer-sized item (void*, int32_t, ...) and compare(T, T) -> int.
template <typename T, typename Compare>
void QuickSortPtr(T* items, int low, int high, Compare compare) {
  while (low < high) {
    int i = low;
    int j = high;
    const T pivot = items[(static_cast<unsigned>(low) + static_cast<unsigned>(high)) >> 1];
    do {
      while (compare(items[i], pivot) < 0) ++i;
      while (compare(items[j], pivot) > 0) --j;
      if (i <= j) {
        const T t = items[i];
        items[i] = items[j];
        items[j] = t;
        ++i;
        --j;
      }
    } while (i <= j);
    if (low < j) QuickSortPtr(items, low, j, compare);
    low = i;
  }
}

// Binary search of `key` in items[0..count), sorted by compare(item, key).
// Returns whether an equal item exists; `index` is the position of the first
// item not less than the key (the insertion point, count when none).
template <typename T, typename Key, typename Compare>
bool BisectPtr(const T* items, int count, const Key& key, Compare compare, int& index) {
  int lo = 0;
  int hi = count - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = static_cast<int>((static_cast<unsigned>(lo) + static_cast<unsigned>(hi)) >> 1);
    const int c = compare(items[mid], key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}

// Comparators returning -1, 0 or 1. CompareIntAsc orders ascending; the
// others take pointers to their values and order descending (1 when the first
// value is the smaller one).
int CompareIntAsc(int32_t a, int32_t b);
int CompareInt32Desc(const void* a, const void* b);
int CompareWordDesc(const void* a, const void* b);    // uint16_t values
int CompareByteDesc(const void* a, const void* b);    // uint8_t values
int CompareDoubleDesc(const void* a, const void* b);  // double values
// Length-prefixed strings (length byte, then the bytes), compared bytewise as
// unsigned bytes; a proper prefix is the smaller string.
int CompareShortStrDesc(const void* a, const void* b);

// A set of byte values: bit b is bit (b & 7) of byte b / 8 (32 bytes, the
// stored form).
struct TCharSet {
  uint8_t Bits[32];

  bool Has(uint8_t b) const { return (Bits[b >> 3] >> (b & 7)) & 1; }
  void Add(uint8_t b) { Bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7)); }
};
static_assert(sizeof(TCharSet) == 32);

// Keeps the bytes of `s` that are in `allowed`; each run of other bytes
// becomes one `separator`, but only after something was kept and when the
// last kept byte is not already the separator. One trailing separator is
// dropped. So leading junk vanishes and inner junk collapses.
void FilterChars(std::string& s, const TCharSet& allowed, char separator);

// The character map of a word alphabet (580 bytes, the stored form).
struct TCharMap {
  TCharSet LetterSet;
  TCharSet ExtraSet;
  uint8_t FoldTable[256];
  uint8_t LowerTable[256];
  int32_t Value;
};
static_assert(sizeof(TCharMap) == 580);
static_assert(offsetof(TCharMap, LetterSet) == 0);
static_assert(offsetof(TCharMap, ExtraSet) == 32);
static_assert(offsetof(TCharMap, FoldTable) == 64);
static_assert(offsetof(TCharMap, LowerTable) == 320);
static_assert(offsetof(TCharMap, Value) == 576);

// Zeroes `map`, then for the i-th byte ch of `chars`: m = i-th byte of
// `folded` (ch once folded is exhausted), k = i-th byte of `lowered` (0 once
// exhausted); FoldTable[ch] = m, LowerTable[m] = k, ch joins LetterSet. Each
// byte ch of `extra` gets FoldTable[ch] = ch and joins ExtraSet. Value is
// stored as given. All strings are zero-terminated; null counts as empty.
void BuildCharMap(const char* chars, const char* folded, const char* lowered, const char* extra,
                  int32_t value, TCharMap& map);

inline int32_t IntMin(int32_t a, int32_t b) {
  return a < b ? a : b;
}
inline int32_t IntMax(int32_t a, int32_t b) {
  return a > b ? a : b;
}

}  // namespace orb
