/*
 * Implements the comparators, the byte filter and the character map builder. The fixed-size
 * descending comparators share one template, while strings with a length byte have their own
 * comparison. The filter and the map builder both test or fill TCharSet bit sets.
 */
#include "engine/storage/orb_helpers.h"

#include <cstring>

namespace orb {

namespace {

// -1, 0 or 1 for descending order: 1 when a is the smaller value.
template <typename T>
int Descending(const void* a, const void* b) {
  T x;
  T y;
  // Copying the bytes out lets a and b point at unaligned values.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  if (x < y) return 1;
  if (x > y) return -1;
  return 0;
}

}  // namespace

int CompareIntAsc(int32_t a, int32_t b) {
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

int CompareInt32Desc(const void* a, const void* b) {
  return Descending<int32_t>(a, b);
}

int CompareWordDesc(const void* a, const void* b) {
  return Descending<uint16_t>(a, b);
}

int CompareByteDesc(const void* a, const void* b) {
  return Descending<uint8_t>(a, b);
}

int CompareDoubleDesc(const void* a, const void* b) {
  return Descending<double>(a, b);
}

int CompareShortStrDesc(const void* a, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  const int nx = x[0];
  const int ny = y[0];
  // Only the common length is compared; on a tie the shorter string counts as smaller, so "a"
  // against "ab" gives 1.
  const int c = std::memcmp(x + 1, y + 1, static_cast<size_t>(nx < ny ? nx : ny));
  if (c < 0 || (c == 0 && nx < ny)) return 1;
  if (c > 0 || nx > ny) return -1;
  return 0;
}

void FilterChars(std::string& s, const TCharSet& allowed, char separator) {
  size_t kept = 0;
  for (const char ch : s) {
    if (allowed.Has(static_cast<uint8_t>(ch))) {
      // Writing in place is sound because kept never passes the byte being read: each input byte
      // adds at most one output byte.
      s[kept++] = ch;
    } else if (kept > 0 && s[kept - 1] != separator) {
      s[kept++] = separator;
    }
  }
  if (kept > 0 && s[kept - 1] == separator) --kept;
  s.resize(kept);
}

void BuildCharMap(const char* chars, const char* folded, const char* lowered, const char* extra,
                  int32_t value, TCharMap& map) {
  std::memset(&map, 0, sizeof map);
  const char* f = folded ? folded : "";
  const char* l = lowered ? lowered : "";
  for (const char* c = chars ? chars : ""; *c != '\0'; ++c) {
    const uint8_t ch = static_cast<uint8_t>(*c);
    // Past its terminator a table string stays exhausted.
    const uint8_t m = *f != '\0' ? static_cast<uint8_t>(*f++) : ch;
    const uint8_t k = *l != '\0' ? static_cast<uint8_t>(*l++) : 0;
    map.FoldTable[ch] = m;
    // The index is the folded byte, so letters with the same fold share one entry and the last one
    // written stays.
    map.LowerTable[m] = k;
    map.LetterSet.Add(ch);
  }
  for (const char* c = extra ? extra : ""; *c != '\0'; ++c) {
    const uint8_t ch = static_cast<uint8_t>(*c);
    map.FoldTable[ch] = ch;
    map.ExtraSet.Add(ch);
  }
  map.Value = value;
}

}  // namespace orb
