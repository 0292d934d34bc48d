// Bit blocks: 32768-bit leaves of bit arrays, their set operations, bit-level
// queries, and their two stored forms (a 32-bit short code for nearly empty or
// nearly full blocks, and a run-length packing of the 4096 bytes).
//
// Bit b of a block is bit (b & 7) of byte b / 8. Functions that take a bit
// position use only its low 15 bits (position & 0x7FFF); callers pass 0..32767.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace orb {

constexpr int kBlockBytes = 4096;
constexpr int kBlockBits = kBlockBytes * 8;
// Bytes covered by one ListBitsInWindow call.
constexpr int kWindowBytes = 1024;
// BitCount value meaning "not known" (after bulk operations).
constexpr uint16_t kUnknownCount = 0xFFFF;
// Short codes of the empty and of the full block.
constexpr int32_t kShortCodeEmpty = 0;
constexpr int32_t kShortCodeFull = 0x7FFFFFFF;

// Combining operations for a destination bit d and a source bit s.
enum TBitOperation : int {
  boOr = 0,      // d | s
  boAnd = 1,     // d & s
  boXor = 2,     // d ^ s
  boAndNot = 3,  // d & ~s
  boNotAnd = 4,  // s & ~d
  boCopy = 5,    // s
};

// The in-memory and stored layout of one block (4098 bytes, little-endian).
#pragma pack(push, 1)
struct TBitBlock {
  uint16_t BitCount;  // set bits 0..32768, or kUnknownCount
  uint8_t Bits[kBlockBytes];
};
#pragma pack(pop)
static_assert(sizeof(TBitBlock) == 4098);

// Number of one bits of each byte value.
inline constexpr std::array<uint8_t, 256> kBitsInByte = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((i & 1) + table[i >> 1]);
  return table;
}();

// --- Queries and edits -------------------------------------------------------

// Sets BitCount to the number of set bits.
void RecountBlock(TBitBlock& block);

inline bool TestBit(const TBitBlock& block, int position) {
  position &= kBlockBits - 1;
  return (block.Bits[position >> 3] >> (position & 7)) & 1;
}

// Set/clear one bit and return its previous value; a known BitCount follows.
bool SetBit(TBitBlock& block, int position);
inline bool ClearBit(TBitBlock& block, int position) {
  position &= kBlockBits - 1;
  uint8_t& byte = block.Bits[position >> 3];
  const auto mask = static_cast<uint8_t>(1u << (position & 7));
  if (!(byte & mask)) return false;
  byte &= static_cast<uint8_t>(~mask);
  if (block.BitCount != kUnknownCount) --block.BitCount;
  return true;
}
void PutBit(TBitBlock& block, int position, bool value);

// Position of the k-th set bit (k counts from 1, positions ascending), or 0
// when fewer than k bits are set (or k < 1). With an unknown BitCount the
// whole block is scanned and the count is stored.
int SelectBit(TBitBlock& block, int k);

// Writes the positions of the set bits in ascending order, at most `maximum`
// of them, and returns how many were written. Entries of `positions` after
// those written (below `maximum`) may be overwritten.
int ListBlockBits(const TBitBlock& block, int maximum, int32_t* positions);
// The same with `base` added to every position.
int ListBlockBitsAt(const TBitBlock& block, int32_t base, int maximum, int32_t* positions);

// Position of the lowest set bit at or above `from`, or -1 when there is
// none (from < 0 counts as 0, from >= 32768 finds nothing). Inline: taking
// members out one by one calls it once per member.
inline int NextSetBit(const TBitBlock& block, int from) {
  if (from >= kBlockBits) return -1;
  if (from < 0) from = 0;
  int i = from >> 6;
  auto word = [&block](int k) {
    uint64_t v;
    std::memcpy(&v, block.Bits + 8 * k, sizeof v);
    return v;
  };
  uint64_t w = word(i) & (~0ull << (from & 63));
  while (w == 0) {
    if (++i == kBlockBits / 64) return -1;
    w = word(i);
  }
  return i * 64 + __builtin_ctzll(w);
}

// Writes the set bits of the kWindowBytes bytes starting at `byte_offset`, as
// positions relative to the window start (room for 8192 entries), and returns
// how many were written. The window is cut at the block end; an offset outside
// 0..4095 lists nothing.
int ListBitsInWindow(const TBitBlock& block, int byte_offset, int32_t* positions);

// Flips every bit; a known count c becomes 32768 - c.
void InvertBlock(TBitBlock& block);

// Copies count and bits.
void CopyBlock(const TBitBlock& source, TBitBlock& destination);

// destination = operation(destination, source) bit by bit; BitCount becomes
// unknown. Raises EOrbError for an operation outside 0..5.
void CombineBlocks(TBitOperation operation, const TBitBlock& source, TBitBlock& destination);

// The operation's result for one destination bit d and source bit s.
bool OpResultBit(bool d, bool s, TBitOperation operation);

// --- Stored forms ------------------------------------------------------------

// True for 0, 0x7FFFFFFF and negative values; positive values are packet
// addresses of packed blocks.
inline bool IsShortCode(int32_t value) {
  return value == kShortCodeEmpty || value == kShortCodeFull || value < 0;
}

// Computes the short code of the block when it has one (0, 1, 2, 32766, 32767
// or 32768 bits set). An unknown BitCount is recounted first.
bool ToShortCode(TBitBlock& block, int32_t& code);

// Rebuilds a block from its short code with an exact BitCount. Raises
// EOrbError for a positive code.
void FromShortCode(int32_t code, TBitBlock& block);

// Packs the 4096 bytes of `source` into `out` (room for kBlockBytes bytes).
// Returns the token length when it is below kBlockBytes; otherwise stops as
// soon as the output would reach kBlockBytes and returns kBlockBytes, never
// writing past out[kBlockBytes - 1].
int PackRuns(const uint8_t* source, uint8_t* out);

// Stored form of a block without a short code: the tokens, or the raw 4096
// bytes with length 4096 when the tokens would not be shorter.
void PackBlock(const TBitBlock& block, uint8_t* out, int& length);

// Decodes `length` bytes of tokens into `out` (room for kBlockBytes bytes)
// and returns the number of bytes produced. Raises EOrbError for a negative
// length, a token cut off by the end of the input, or output beyond 4096
// bytes; never reads or writes out of bounds.
int UnpackRuns(const uint8_t* bytes, int length, uint8_t* out);

// Decodes a stored form (raw when length is 4096) and recounts. Raises
// EOrbError unless the form yields exactly 4096 bytes; the block's contents are
// then undefined and its count unknown.
void UnpackBlock(TBitBlock& block, const uint8_t* bytes, int length);

// Combines a stored form into `block` without decoding it first. Raises
// EOrbError for damaged data or an operation outside 0..5 and then leaves the
// block unchanged; otherwise BitCount becomes unknown.
void ApplyPacked(TBitBlock& block, const uint8_t* bytes, int length, TBitOperation operation);

// Combines a short-coded block into `block`. BitCount becomes unknown except
// for boCopy, which leaves it exact. Raises EOrbError for a positive code or an
// operation outside 0..5.
void ApplyShortCode(int32_t code, TBitBlock& block, TBitOperation operation);

}  // namespace orb
