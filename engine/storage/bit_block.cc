#include "engine/storage/bit_block.h"

#include <cstring>
#include <type_traits>

#include "engine/storage/orb_error.h"

namespace orb {

namespace {

constexpr int kBlockWords = kBlockBytes / 8;
constexpr uint64_t kLowBytes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Unaligned little-endian word access (Bits sits at offset 2 of the block).
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

inline int Popcount(uint64_t v) {
  return __builtin_popcountll(v);
}

// Nonzero when some byte of v is zero; the lowest flagged byte is exact.
inline uint64_t ZeroBytes(uint64_t v) {
  return (v - kLowBytes) & ~v & kHighBits;
}

[[noreturn]] void Corrupt() {
  OrbError("Corrupted packed bit block");
}

[[noreturn]] void InvalidOperation(TBitOperation operation) {
  OrbErrorFmt("Invalid bit operation: %d", static_cast<int>(operation));
}

void CheckOperation(TBitOperation operation) {
  if (operation < boOr || operation > boCopy) InvalidOperation(operation);
}

// One operation on words or bytes: d is the destination, s the source.
template <TBitOperation Op, typename T>
inline T Apply(T d, T s) {
  if constexpr (Op == boOr) return static_cast<T>(d | s);
  if constexpr (Op == boAnd) return static_cast<T>(d & s);
  if constexpr (Op == boXor) return static_cast<T>(d ^ s);
  if constexpr (Op == boAndNot) return static_cast<T>(d & ~s);
  if constexpr (Op == boNotAnd) return static_cast<T>(s & ~d);
  if constexpr (Op == boCopy) return s;
}

// Calls f with the operation as a compile-time constant so that the loops
// below are compiled once per operation, with no branch inside them.
template <typename F>
void WithOperation(TBitOperation operation, F&& f) {
  switch (operation) {
    case boOr:
      return f(std::integral_constant<TBitOperation, boOr>{});
    case boAnd:
      return f(std::integral_constant<TBitOperation, boAnd>{});
    case boXor:
      return f(std::integral_constant<TBitOperation, boXor>{});
    case boAndNot:
      return f(std::integral_constant<TBitOperation, boAndNot>{});
    case boNotAnd:
      return f(std::integral_constant<TBitOperation, boNotAnd>{});
    case boCopy:
      return f(std::integral_constant<TBitOperation, boCopy>{});
  }
  InvalidOperation(operation);
}

// dst[0..n) = Op(dst, src).
template <TBitOperation Op>
void CombineBytes(uint8_t* dst, const uint8_t* src, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Apply<Op>(Load64(dst + i), Load64(src + i)));
  for (; i < n; ++i) dst[i] = Apply<Op>(dst[i], src[i]);
}

// dst[0..n) = Op(dst, fill repeated).
template <TBitOperation Op>
void FillBytes(uint8_t* dst, uint8_t fill, int n) {
  // Zero runs dominate sparse sets; skip the fills that change nothing.
  if ((Op == boOr || Op == boXor || Op == boAndNot) && fill == 0x00) return;
  if (Op == boAnd && fill == 0xFF) return;
  const uint64_t s = kLowBytes * fill;
  int i = 0;
  for (; i + 8 <= n; i += 8) Store64(dst + i, Apply<Op>(Load64(dst + i), s));
  for (; i < n; ++i) dst[i] = Apply<Op>(dst[i], fill);
}

// Bit index (0..63) of the r-th set bit of w, r from 1; w has at least r bits.
int SelectInWord(uint64_t w, int r) {
  int base = 0;
  while (r > kBitsInByte[w & 0xFF]) {
    r -= kBitsInByte[w & 0xFF];
    w >>= 8;
    base += 8;
  }
  unsigned b = w & 0xFF;
  while (--r > 0) b &= b - 1;
  return base + __builtin_ctz(b);
}

// The lowest two positions whose bit differs from `background` (p2 = p1 when
// there is only one).
void FindExceptions(const TBitBlock& block, bool background, int& p1, int& p2) {
  const uint64_t flip = background ? ~0ull : 0;
  int found = 0;
  p1 = p2 = 0;
  for (int i = 0; i < kBlockWords && found < 2; ++i) {
    for (uint64_t w = Load64(block.Bits + 8 * i) ^ flip; w != 0 && found < 2; w &= w - 1) {
      const int p = i * 64 + __builtin_ctzll(w);
      if (found++ == 0) {
        p1 = p2 = p;
      } else {
        p2 = p;
      }
    }
  }
}

// Length of the run of bytes equal to src[i] from i on.
int RunLength(const uint8_t* src, int i) {
  const uint64_t pattern = kLowBytes * src[i];
  int n = 1;
  while (i + n + 8 <= kBlockBytes) {
    const uint64_t diff = Load64(src + i + n) ^ pattern;
    if (diff != 0) return n + __builtin_ctzll(diff) / 8;
    n += 8;
  }
  while (i + n < kBlockBytes && src[i + n] == src[i]) ++n;
  return n;
}

// Length of a literal starting at i: up to the first pair of equal 0x00 or
// 0xFF bytes after i, or to the end of the block.
int LiteralLength(const uint8_t* src, int i) {
  int j = i + 1;
  // Skip eight candidate pair starts at a time while none of them is a pair.
  while (j + 9 <= kBlockBytes) {
    const uint64_t v = Load64(src + j);
    const uint64_t diff = v ^ Load64(src + j + 1);
    if (ZeroBytes(diff | v) || ZeroBytes(diff | ~v)) break;
    j += 8;
  }
  for (; j + 1 < kBlockBytes; ++j) {
    if (src[j] == src[j + 1] && (src[j] == 0x00 || src[j] == 0xFF)) return j - i;
  }
  return kBlockBytes - i;
}

inline int WordSize(int w) {
  return w < 128 ? 1 : 2;
}

inline int PutWord(uint8_t* out, int w) {
  if (w < 128) {
    out[0] = static_cast<uint8_t>(w);
    return 1;
  }
  out[0] = static_cast<uint8_t>((w & 0x7F) | 0x80);
  out[1] = static_cast<uint8_t>(w >> 7);
  return 2;
}

// Reads the tokens of bytes[0..length), calling sink.Fill(offset, n, byte)
// for runs and sink.Literal(offset, source, n) for literals, and returns the
// number of bytes produced. Every read is bounds-checked and no token may
// reach past kBlockBytes of output.
template <typename Sink>
int WalkTokens(const uint8_t* bytes, int length, Sink&& sink) {
  int in = 0;
  int out = 0;
  while (in < length) {
    int w = bytes[in++];
    if (w & 0x80) {
      if (in >= length) Corrupt();
      w = (w & 0x7F) | (bytes[in++] << 7);
    }
    const int n = w >> 2;
    if (n > kBlockBytes - out) Corrupt();
    switch (w & 3) {
      case 0:
        sink.Fill(out, n, 0x00);
        break;
      case 1:
        sink.Fill(out, n, 0xFF);
        break;
      case 2:
        if (in >= length) Corrupt();
        sink.Fill(out, n, bytes[in++]);
        break;
      case 3:
        if (n > length - in) Corrupt();
        sink.Literal(out, bytes + in, n);
        in += n;
        break;
    }
    out += n;
  }
  return out;
}

struct CheckSink {
  void Fill(int, int, uint8_t) {}
  void Literal(int, const uint8_t*, int) {}
};

struct DecodeSink {
  uint8_t* out;
  void Fill(int at, int n, uint8_t byte) { std::memset(out + at, byte, n); }
  void Literal(int at, const uint8_t* src, int n) { std::memcpy(out + at, src, n); }
};

template <TBitOperation Op>
struct CombineSink {
  uint8_t* dst;
  void Fill(int at, int n, uint8_t byte) { FillBytes<Op>(dst + at, byte, n); }
  void Literal(int at, const uint8_t* src, int n) { CombineBytes<Op>(dst + at, src, n); }
};

}  // namespace

// Lists the set bits of bytes[0..n) as base + position, at most `maximum`.
// While a whole word's members fit below `maximum`, the first two members of
// each word are written without a test (sparse words mostly have no more) and
// the count advances by the word's population count, so that sparse sets do
// not mispredict a branch per word; garbage may land in the room after the
// members. Built twice like RecountBlock.
__attribute__((target_clones("popcnt", "default"))) int ListBitsAt(const uint8_t* bytes, int n,
                                                                   int32_t base, int maximum,
                                                                   int32_t* positions) {
  if (maximum <= 0) return 0;
  // Or-ed in so that the unconditional writes never take ctz of zero.
  constexpr uint64_t kStop = 1ull << 63;
  int count = 0;
  int i = 0;
  for (; i + 8 <= n && count <= maximum - 64; i += 8) {
    uint64_t w = Load64(bytes + i);
    const int bits = Popcount(w);
    const int32_t at = base + i * 8;
    int32_t* p = positions + count;
    p[0] = at + __builtin_ctzll(w | kStop);
    w &= w - 1;
    p[1] = at + __builtin_ctzll(w | kStop);
    w &= w - 1;
    for (p += 2; w != 0; w &= w - 1) *p++ = at + __builtin_ctzll(w);
    count += bits;
  }
  if (count == maximum) return count;
  for (; i + 8 <= n; i += 8) {
    for (uint64_t w = Load64(bytes + i); w != 0; w &= w - 1) {
      positions[count++] = base + i * 8 + __builtin_ctzll(w);
      if (count == maximum) return count;
    }
  }
  for (; i < n; ++i) {
    for (unsigned b = bytes[i]; b != 0; b &= b - 1) {
      positions[count++] = base + i * 8 + __builtin_ctz(b);
      if (count == maximum) return count;
    }
  }
  return count;
}

// Built twice, picked at load time: with the processor's population count
// instruction where it has one (several times faster), else portable code.
__attribute__((target_clones("popcnt", "default"))) void RecountBlock(TBitBlock& block) {
  // Four sums, so that the additions do not wait on each other.
  int c0 = 0, c1 = 0, c2 = 0, c3 = 0;
  for (int i = 0; i < kBlockWords; i += 4) {
    c0 += Popcount(Load64(block.Bits + 8 * i));
    c1 += Popcount(Load64(block.Bits + 8 * i + 8));
    c2 += Popcount(Load64(block.Bits + 8 * i + 16));
    c3 += Popcount(Load64(block.Bits + 8 * i + 24));
  }
  block.BitCount = static_cast<uint16_t>(c0 + c1 + c2 + c3);
}

bool SetBit(TBitBlock& block, int position) {
  position &= kBlockBits - 1;
  uint8_t& byte = block.Bits[position >> 3];
  const uint8_t mask = static_cast<uint8_t>(1u << (position & 7));
  if (byte & mask) return true;
  byte |= mask;
  if (block.BitCount != kUnknownCount) ++block.BitCount;
  return false;
}

void PutBit(TBitBlock& block, int position, bool value) {
  if (value) {
    SetBit(block, position);
  } else {
    ClearBit(block, position);
  }
}

int SelectBit(TBitBlock& block, int k) {
  const bool known = block.BitCount != kUnknownCount;
  if (known && (k < 1 || k > block.BitCount)) return 0;
  int seen = 0;
  int position = 0;
  bool found = k < 1;  // nothing to find, but an unknown count is still taken
  for (int i = 0; i < kBlockWords; ++i) {
    const uint64_t w = Load64(block.Bits + 8 * i);
    const int bits = Popcount(w);
    if (!found && seen + bits >= k) {
      position = i * 64 + SelectInWord(w, k - seen);
      found = true;
      if (known) return position;
    }
    seen += bits;
  }
  block.BitCount = static_cast<uint16_t>(seen);
  return position;
}

int ListBlockBits(const TBitBlock& block, int maximum, int32_t* positions) {
  return ListBitsAt(block.Bits, kBlockBytes, 0, maximum, positions);
}

int ListBlockBitsAt(const TBitBlock& block, int32_t base, int maximum, int32_t* positions) {
  return ListBitsAt(block.Bits, kBlockBytes, base, maximum, positions);
}

int ListBitsInWindow(const TBitBlock& block, int byte_offset, int32_t* positions) {
  if (byte_offset < 0 || byte_offset >= kBlockBytes) return 0;
  const int n = kWindowBytes < kBlockBytes - byte_offset ? kWindowBytes : kBlockBytes - byte_offset;
  return ListBitsAt(block.Bits + byte_offset, n, 0, n * 8, positions);
}

void InvertBlock(TBitBlock& block) {
  for (int i = 0; i < kBlockWords; ++i) Store64(block.Bits + 8 * i, ~Load64(block.Bits + 8 * i));
  if (block.BitCount != kUnknownCount) {
    block.BitCount = static_cast<uint16_t>(kBlockBits - block.BitCount);
  }
}

void CopyBlock(const TBitBlock& source, TBitBlock& destination) {
  std::memcpy(&destination, &source, sizeof(TBitBlock));
}

void CombineBlocks(TBitOperation operation, const TBitBlock& source, TBitBlock& destination) {
  WithOperation(operation, [&](auto op) {
    CombineBytes<decltype(op)::value>(destination.Bits, source.Bits, kBlockBytes);
  });
  destination.BitCount = kUnknownCount;
}

bool OpResultBit(bool d, bool s, TBitOperation operation) {
  switch (operation) {
    case boOr:
      return d || s;
    case boAnd:
      return d && s;
    case boXor:
      return d != s;
    case boAndNot:
      return d && !s;
    case boNotAnd:
      return s && !d;
    case boCopy:
      return s;
  }
  InvalidOperation(operation);
}

bool ToShortCode(TBitBlock& block, int32_t& code) {
  if (block.BitCount == kUnknownCount) RecountBlock(block);
  const int count = block.BitCount;
  if (count == 0) {
    code = kShortCodeEmpty;
    return true;
  }
  if (count == kBlockBits) {
    code = kShortCodeFull;
    return true;
  }
  bool inverted;
  if (count <= 2) {
    inverted = false;
  } else if (count >= kBlockBits - 2) {
    inverted = true;
  } else {
    return false;
  }
  int p1;
  int p2;
  FindExceptions(block, inverted, p1, p2);
  const uint32_t bits = 0x80000000u | (static_cast<uint32_t>(p2) << 16) |
                        (inverted ? 0x8000u : 0u) | static_cast<uint32_t>(p1);
  code = static_cast<int32_t>(bits);
  return true;
}

void FromShortCode(int32_t code, TBitBlock& block) {
  if (code == kShortCodeEmpty || code == kShortCodeFull) {
    const bool full = code == kShortCodeFull;
    std::memset(block.Bits, full ? 0xFF : 0x00, kBlockBytes);
    block.BitCount = full ? kBlockBits : 0;
    return;
  }
  if (code > 0) OrbErrorFmt("Invalid bit block short code: %d", code);
  const uint32_t bits = static_cast<uint32_t>(code);
  const int p1 = bits & 0x7FFF;
  const int p2 = (bits >> 16) & 0x7FFF;
  if (bits & 0x8000) {
    std::memset(block.Bits, 0xFF, kBlockBytes);
    block.BitCount = kBlockBits;
    ClearBit(block, p1);
    ClearBit(block, p2);
  } else {
    std::memset(block.Bits, 0x00, kBlockBytes);
    block.BitCount = 0;
    SetBit(block, p1);
    SetBit(block, p2);
  }
}

int PackRuns(const uint8_t* source, uint8_t* out) {
  int o = 0;
  int i = 0;
  while (i < kBlockBytes) {
    const uint8_t c = source[i];
    const int r = RunLength(source, i);
    if ((c == 0x00 || c == 0xFF) && r >= 2) {
      const int w = r * 4 + (c == 0xFF ? 1 : 0);
      if (o + WordSize(w) >= kBlockBytes) return kBlockBytes;
      o += PutWord(out + o, w);
      i += r;
    } else if (c != 0x00 && c != 0xFF && r >= 5) {
      const int w = r * 4 + 2;
      if (o + WordSize(w) + 1 >= kBlockBytes) return kBlockBytes;
      o += PutWord(out + o, w);
      out[o++] = c;
      i += r;
    } else {
      const int n = LiteralLength(source, i);
      const int w = n * 4 + 3;
      if (o + WordSize(w) + n >= kBlockBytes) return kBlockBytes;
      o += PutWord(out + o, w);
      std::memcpy(out + o, source + i, n);
      o += n;
      i += n;
    }
  }
  return o;
}

void PackBlock(const TBitBlock& block, uint8_t* out, int& length) {
  length = PackRuns(block.Bits, out);
  if (length >= kBlockBytes) {
    std::memcpy(out, block.Bits, kBlockBytes);
    length = kBlockBytes;
  }
}

int UnpackRuns(const uint8_t* bytes, int length, uint8_t* out) {
  if (length < 0 || length > kBlockBytes) Corrupt();
  return WalkTokens(bytes, length, DecodeSink{out});
}

void UnpackBlock(TBitBlock& block, const uint8_t* bytes, int length) {
  block.BitCount = kUnknownCount;
  if (length == kBlockBytes) {
    std::memcpy(block.Bits, bytes, kBlockBytes);
  } else if (UnpackRuns(bytes, length, block.Bits) != kBlockBytes) {
    Corrupt();
  }
  RecountBlock(block);
}

void ApplyPacked(TBitBlock& block, const uint8_t* bytes, int length, TBitOperation operation) {
  CheckOperation(operation);
  if (length < 0 || length > kBlockBytes) Corrupt();
  if (length == kBlockBytes) {
    WithOperation(operation, [&](auto op) {
      CombineBytes<decltype(op)::value>(block.Bits, bytes, kBlockBytes);
    });
  } else {
    // Validate first so that damaged data leaves the block as it was.
    if (WalkTokens(bytes, length, CheckSink{}) != kBlockBytes) Corrupt();
    WithOperation(operation, [&](auto op) {
      WalkTokens(bytes, length, CombineSink<decltype(op)::value>{block.Bits});
    });
  }
  block.BitCount = kUnknownCount;
}

void ApplyShortCode(int32_t code, TBitBlock& block, TBitOperation operation) {
  if (!IsShortCode(code)) OrbErrorFmt("Invalid bit block short code: %d", code);
  CheckOperation(operation);
  if (operation == boCopy) {
    FromShortCode(code, block);
    return;
  }
  const uint32_t bits = static_cast<uint32_t>(code);
  const bool exceptions = code < 0;
  // Source bits outside the exceptional positions.
  const bool background = code == kShortCodeFull || (exceptions && (bits & 0x8000));
  const int p1 = bits & 0x7FFF;
  const int p2 = (bits >> 16) & 0x7FFF;
  const bool d1 = TestBit(block, p1);
  const bool d2 = TestBit(block, p2);
  WithOperation(operation, [&](auto op) {
    FillBytes<decltype(op)::value>(block.Bits, background ? 0xFF : 0x00, kBlockBytes);
  });
  block.BitCount = kUnknownCount;
  if (exceptions) {
    PutBit(block, p1, OpResultBit(d1, !background, operation));
    PutBit(block, p2, OpResultBit(d2, !background, operation));
  }
}

}  // namespace orb
