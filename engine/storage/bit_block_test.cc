/*
 * Checks the 32768-bit block routines against plain models that are slow but easy to verify. A
 * std::bitset gives the expected bits, and a byte-by-byte packer gives the expected stored form.
 * Hand-written tables pin exact codes and bytes, and seeded random rounds then compare edits,
 * combining, selecting, listing and inverting with the model. Two last tests feed damaged packed
 * data to the decoders, using tightly sized heap buffers so that a sanitizer build can notice
 * stray reads. Generators have fixed seeds, so a failing round can be repeated.
 */
#include "engine/storage/bit_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/orb_error.h"

namespace orb {
namespace {

using Model = std::bitset<kBlockBits>;

constexpr TBitOperation kAllOperations[] = {boOr, boAnd, boXor, boAndNot, boNotAnd, boCopy};

// Bits are numbered from the lowest bit of each byte: position 300 lands in byte 37 as mask 0x10,
// since 300 = 37 * 8 + 4. ModelOf reads them back in the same order. BitCount is filled in, so
// tests that need an unknown count must reset it themselves.
TBitBlock BlockOf(const Model& m) {
  TBitBlock b{};
  for (int p = 0; p < kBlockBits; ++p) {
    if (m[p]) b.Bits[p / 8] |= static_cast<uint8_t>(1 << (p % 8));
  }
  b.BitCount = static_cast<uint16_t>(m.count());
  return b;
}

Model ModelOf(const uint8_t* bytes) {
  Model m;
  for (int p = 0; p < kBlockBits; ++p) m[p] = (bytes[p / 8] >> (p % 8)) & 1;
  return m;
}

// The result is in ascending order. The tests rely on this to find the k-th set bit as entry k - 1
// and to run a binary search for the next set bit.
std::vector<int32_t> PositionsOf(const Model& m) {
  std::vector<int32_t> out;
  for (int p = 0; p < kBlockBits; ++p) {
    if (m[p]) out.push_back(p);
  }
  return out;
}

// Here d is the block being changed and s is the operand. boAndNot removes the bits of s from d,
// while boNotAnd keeps the bits of s that d lacks, so swapping the arguments would exchange these
// two.
Model Combined(const Model& d, const Model& s, TBitOperation op) {
  switch (op) {
    case boOr:
      return d | s;
    case boAnd:
      return d & s;
    case boXor:
      return d ^ s;
    case boAndNot:
      return d & ~s;
    case boNotAnd:
      return s & ~d;
    case boCopy:
      return s;
  }
  return {};
}

// Compares the bits of a block with a model and names the first difference.
testing::AssertionResult SameBits(const TBitBlock& block, const Model& expected) {
  const Model got = ModelOf(block.Bits);
  if (got == expected) return testing::AssertionSuccess();
  // The models are known to differ at this point, so the scan stops at a valid position without a
  // bound of its own.
  int p = 0;
  while (got[p] == expected[p]) ++p;
  return testing::AssertionFailure()
         << "bit " << p << " is " << got[p] << ", expected " << expected[p] << " (" << got.count()
         << " vs " << expected.count() << " bits set)";
}

// The packing rules written out byte by byte, as an independent reference for
// the word-at-a-time packer.
std::vector<uint8_t> ReferencePack(const uint8_t* b) {
  std::vector<uint8_t> out;
  // Writes a token word in one or two bytes. From 128 up, the first byte carries the low seven
  // bits plus a continuation flag, and the second the rest: 4095 zeros give 16380, stored as 0xFC
  // 0x7F. The largest word, 4096 * 4 + 3 = 16387, still fits, with 128 in the second byte.
  auto word = [&](int w) {
    if (w < 128) {
      out.push_back(static_cast<uint8_t>(w));
    } else {
      out.push_back(static_cast<uint8_t>((w & 0x7F) | 0x80));
      out.push_back(static_cast<uint8_t>(w >> 7));
    }
  };
  // Reads one byte ahead, so callers must first check that j + 1 is inside the block.
  auto pair_at = [&](int j) { return b[j] == b[j + 1] && (b[j] == 0x00 || b[j] == 0xFF); };
  int i = 0;
  while (i < kBlockBytes) {
    const uint8_t c = b[i];
    int r = 1;
    while (i + r < kBlockBytes && b[i + r] == c) ++r;
    // The low two bits of a word name its kind: 0 for zeros, 1 for 0xFF, 2 for another repeated
    // byte, 3 for a literal. The remaining bits hold the length in bytes.
    if ((c == 0x00 || c == 0xFF) && r >= 2) {
      word(r * 4 + (c == 0xFF ? 1 : 0));
      i += r;
    } else if (c != 0x00 && c != 0xFF && r >= 5) {
      // Five bytes of 0x22 become 5 * 4 + 2 = 0x16 followed by 0x22. Shorter repeats fall through
      // to the literal branch.
      word(r * 4 + 2);
      out.push_back(c);
      i += r;
    } else {
      // Once a literal has begun, only a pair of 0x00 or of 0xFF ends it. A lone 0x00 or 0xFF, or
      // a long repeat of another byte, is carried along inside.
      int j = i;
      while (j + 1 < kBlockBytes && !pair_at(j)) ++j;
      // If the scan ran to the end, j stands on the last byte, which belongs to the literal too,
      // so the whole rest is taken. The length is at least 1, because a pair at i would have been
      // handled as a run above, and so the outer loop advances.
      const int n = j + 1 < kBlockBytes ? j - i : kBlockBytes - i;
      word(n * 4 + 3);
      out.insert(out.end(), b + i, b + i + n);
      i += n;
    }
  }
  return out;
}

// Stored form of a block in a heap buffer of exactly its length, so that the
// sanitizer sees any read past it.
std::vector<uint8_t> Packed(const TBitBlock& block) {
  // The length is known only after packing, so the work is done in a buffer of full block size and
  // the result is then copied at its exact length.
  auto out = std::make_unique<uint8_t[]>(kBlockBytes);
  int length = -1;
  PackBlock(block, out.get(), length);
  return std::vector<uint8_t>(out.get(), out.get() + length);
}

// Random blocks of the shapes that bit arrays hold.
enum Shape { kEmpty, kFew, kFull, kNearFull, kSparse, kRuns, kRandomBytes, kShapeCount };
// Indexed by Shape, so the order must match the enum.
const char* const kShapeNames[] = {"empty",  "1-3 bits", "full",        "all but 1-3",
                                   "sparse", "runs",     "random bytes"};

// Draws come from the caller's generator, so adding or removing one shifts all the later data of a
// test. The helper any(n) yields 0 to n - 1 and needs a positive n.
Model RandomModel(std::mt19937& rng, Shape shape) {
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Model m;
  switch (shape) {
    case kEmpty:
    case kShapeCount:
      break;
    case kFew:
      // The picks may coincide, so the block ends up with one to three bits. That straddles the
      // limit of two up to which a short code exists.
      for (int n = 1 + any(3); n > 0; --n) m.set(any(kBlockBits));
      break;
    case kFull:
      m.set();
      break;
    case kNearFull:
      m.set();
      for (int n = 1 + any(3); n > 0; --n) m.reset(any(kBlockBits));
      break;
    case kSparse:
      for (int n = any(200); n > 0; --n) m.set(any(kBlockBits));
      break;
    case kRuns: {
      // Segments of zeros, 0xFF, one repeated byte, lone bytes and noise.
      uint8_t bytes[kBlockBytes];
      for (int i = 0; i < kBlockBytes;) {
        // Segments starting at a multiple of 3 are 1 to 8 bytes long, others up to 400. This mixes
        // repeats on both sides of the five-byte threshold with long runs; the cap keeps the last
        // segment inside the block.
        const int n = std::min(1 + any(i % 3 == 0 ? 8 : 400), kBlockBytes - i);
        const int kind = any(5);
        // Kinds 2 and 3 repeat one random byte. Kind 4 ignores this fill and draws a new byte for
        // each position.
        const uint8_t fill = static_cast<uint8_t>(kind == 0 ? 0x00 : kind == 1 ? 0xFF : any(256));
        for (int k = 0; k < n; ++k)
          bytes[i + k] = kind == 4 ? static_cast<uint8_t>(any(256)) : fill;
        i += n;
      }
      m = ModelOf(bytes);
      break;
    }
    case kRandomBytes: {
      uint8_t bytes[kBlockBytes];
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(any(256));
      m = ModelOf(bytes);
      break;
    }
  }
  return m;
}

// --- Known values ------------------------------------------------------------

TEST(BitBlockTest, ShortCodesOfNearlyEmptyAndNearlyFullBlocks) {
  struct Case {
    const char* name;
    bool inverted;          // all bits set except `bits`
    std::vector<int> bits;  // the set (or clear) positions
    bool has_code;
    uint32_t code;
  };
  // The table shows the layout. Empty and full have the codes 0 and 0x7FFFFFFF. Otherwise the top
  // bit is set, the lower position is in the low 15 bits, the higher one in bits 16 to 30, and bit
  // 15 marks an inverted block. All but 7 and 9 is thus 0x8009 above 0x8007. A single position is
  // written twice, as in 0x80050005.
  const Case cases[] = {
      {"empty", false, {}, true, 0},
      {"full", true, {}, true, 0x7FFFFFFF},
      {"only bit 5", false, {5}, true, 0x80050005},
      {"only bit 0", false, {0}, true, 0x80000000},
      {"bits 5 and 300", false, {5, 300}, true, 0x812C0005},
      {"all but 7 and 9", true, {7, 9}, true, 0x80098007},
      {"all but 32767", true, {32767}, true, 0xFFFFFFFF},
      {"three bits", false, {1, 2, 3}, false, 0},
      {"all but three", true, {1, 2, 3}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    if (c.inverted) m.set();
    // Flipping sets the listed bits in an empty model and clears them in a full one, so one loop
    // serves both kinds of case.
    for (int p : c.bits) m.flip(p);
    TBitBlock block = BlockOf(m);
    // A nonzero start value tells a written code 0, which means an empty block, from a variable
    // that was left untouched.
    int32_t code = 12345;
    ASSERT_EQ(ToShortCode(block, code), c.has_code);
    EXPECT_TRUE(SameBits(block, m)) << "ToShortCode must leave the block as it was";
    if (!c.has_code) continue;
    EXPECT_EQ(static_cast<uint32_t>(code), c.code);
    EXPECT_TRUE(IsShortCode(code));

    TBitBlock back;
    // Filling the target with a pattern shows that FromShortCode writes every byte and the count
    // instead of relying on a zeroed block.
    std::memset(&back, 0x5A, sizeof back);
    FromShortCode(code, back);
    EXPECT_TRUE(SameBits(back, m));
    EXPECT_EQ(back.BitCount, static_cast<int>(m.count()));
  }
}

// Zero, 0x7FFFFFFF and negative numbers are codes. The values 1 and 0x7FFFFFFE, just inside those
// limits, are left for packet addresses.
TEST(BitBlockTest, IsShortCodeSeparatesCodesFromPacketAddresses) {
  EXPECT_TRUE(IsShortCode(0));
  EXPECT_TRUE(IsShortCode(0x7FFFFFFF));
  EXPECT_TRUE(IsShortCode(-1));
  EXPECT_TRUE(IsShortCode(INT32_MIN));
  EXPECT_FALSE(IsShortCode(1));
  EXPECT_FALSE(IsShortCode(0x7FFFFFFE));
}

TEST(BitBlockTest, PositiveCodeIsNotAShortCode) {
  TBitBlock block{};
  try {
    FromShortCode(4096, block);
    FAIL() << "no error";
  } catch (const EOrbError& e) {
    EXPECT_STREQ(e.what(), "Invalid bit block short code: 4096");
  }
  EXPECT_THROW(ApplyShortCode(1, block, boOr), EOrbError);
}

// Each block is its head bytes followed by the tail byte up to the end. It is packed, compared
// with the exact expected bytes, and unpacked again.
TEST(BitBlockTest, PackedForms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> head;  // first bytes of the block; `tail` fills the rest
    uint8_t tail;
    int length;
    std::vector<uint8_t> expect;  // the whole stored form; empty = the raw bytes
  };
  std::vector<uint8_t> alternating(kBlockBytes);
  // No two neighbours are equal, so the packer finds one literal of 4096 bytes. With its two-byte
  // word that would take 4098 bytes, more than the raw block.
  for (int i = 0; i < kBlockBytes; ++i) alternating[i] = i % 2 ? 0x02 : 0x01;
  // A 4092-byte literal and four zeros pack to 2 + 4092 + 1 = 4095 bytes; one
  // literal byte more reaches 4096 and must be stored raw.
  const std::vector<uint8_t> lit4092(alternating.begin(), alternating.begin() + 4092);
  const std::vector<uint8_t> lit4093(alternating.begin(), alternating.begin() + 4093);
  // The word is 4092 * 4 + 3 = 16371, which splits into 0xF3 and 0x7F.
  std::vector<uint8_t> packed4095 = {((4092 * 4 + 3) & 0x7F) | 0x80, (4092 * 4 + 3) >> 7};
  packed4095.insert(packed4095.end(), lit4092.begin(), lit4092.end());
  packed4095.push_back(4 * 4 + 0);

  // For a lone byte and then zeros, 0x07 is a literal of one byte (1 * 4 + 3), 0x01 is that byte,
  // and 0xFC 0x7F is the run of 4095 zeros. A block of 4096 zeros gives the word 16384, stored as
  // 0x80 0x80.
  const Case cases[] = {
      {"zeros", {}, 0x00, 2, {0x80, 0x80}},
      {"ones", {}, 0xFF, 2, {0x81, 0x80}},
      {"one repeated byte", {}, 0x37, 3, {0x82, 0x80, 0x37}},
      {"lone byte then zeros", {0x01}, 0x00, 4, {0x07, 0x01, 0xFC, 0x7F}},
      {"lone zero stays in the literal",
       {0x01, 0x00, 0x01},
       0x00,
       6,
       {0x0F, 0x01, 0x00, 0x01, 0xF4, 0x7F}},
      {"lone 0xFF stays in the literal",
       {0x01, 0xFF, 0x01},
       0x00,
       6,
       {0x0F, 0x01, 0xFF, 0x01, 0xF4, 0x7F}},
      {"four repeats stay literal",
       {0x22, 0x22, 0x22, 0x22},
       0x00,
       7,
       {0x13, 0x22, 0x22, 0x22, 0x22, 0xF0, 0x7F}},
      {"five repeats make a run",
       {0x22, 0x22, 0x22, 0x22, 0x22},
       0x00,
       4,
       {0x16, 0x22, 0xEC, 0x7F}},
      {"a run inside a literal stays literal",
       {0x01, 0x22, 0x22, 0x22, 0x22, 0x22, 0x01},
       0x00,
       10,
       {0x1F, 0x01, 0x22, 0x22, 0x22, 0x22, 0x22, 0x01, 0xE4, 0x7F}},
      {"alternating 1,2 is stored raw", alternating, 0, kBlockBytes, {}},
      {"tokens of 4095 bytes", lit4092, 0x00, 4095, packed4095},
      {"tokens of 4096 bytes are stored raw", lit4093, 0x00, kBlockBytes, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitBlock block;
    std::memset(block.Bits, c.tail, kBlockBytes);
    std::copy(c.head.begin(), c.head.end(), block.Bits);
    // Only the bits were filled by hand. The count must be computed before it is compared with the
    // unpacked one below.
    RecountBlock(block);
    const std::vector<uint8_t> stored = Packed(block);
    // This has to be an ASSERT, because the raw comparison below reads kBlockBytes bytes from the
    // stored form.
    ASSERT_EQ(static_cast<int>(stored.size()), c.length);
    if (c.expect.empty()) {
      EXPECT_EQ(std::memcmp(stored.data(), block.Bits, kBlockBytes), 0);
    } else {
      EXPECT_EQ(stored, c.expect);
    }
    TBitBlock back;
    // UnpackBlock receives nothing but bytes and a length, so tokens and raw blocks must not share
    // a length. That is why tokens that reach 4096 bytes have to give way to the raw form.
    UnpackBlock(back, stored.data(), static_cast<int>(stored.size()));
    EXPECT_EQ(std::memcmp(back.Bits, block.Bits, kBlockBytes), 0);
    EXPECT_EQ(back.BitCount, block.BitCount);
  }
}

TEST(BitBlockTest, SmallCases) {
  TBitBlock two{};
  SetBit(two, 100);
  SetBit(two, 7000);
  EXPECT_EQ(SelectBit(two, 2), 7000);
  // SelectBit counts from 1 and answers 0 when there is no such bit. Position 0 gives the same
  // answer, so a caller must compare k with the count to tell them apart.
  EXPECT_EQ(SelectBit(two, 3), 0);

  TBitBlock full;
  FromShortCode(kShortCodeFull, full);
  // Code 0 stands for an empty operand, so boAnd clears everything. The count still becomes
  // unknown rather than 0.
  ApplyShortCode(0, full, boAnd);
  EXPECT_TRUE(SameBits(full, Model()));
  EXPECT_EQ(full.BitCount, kUnknownCount);
}

// --- Edits -------------------------------------------------------------------

TEST(BitBlockTest, SingleBitEditsFollowTheCount) {
  std::mt19937 rng(7);
  Model m;
  TBitBlock block = BlockOf(m);
  for (int step = 0; step < 20000; ++step) {
    // Few distinct positions, so that bits are often set or cleared twice.
    const int p = static_cast<int>(rng() % 64) * 509 % kBlockBits;
    const bool before = m[p];
    ASSERT_EQ(TestBit(block, p), before) << "position " << p;
    switch (rng() % 3) {
      case 0:
        // SetBit and ClearBit both return the bit's previous value, which is what lets them adjust
        // the count only on a real change.
        ASSERT_EQ(SetBit(block, p), before);
        m.set(p);
        break;
      case 1:
        ASSERT_EQ(ClearBit(block, p), before);
        m.reset(p);
        break;
      default: {
        const bool value = rng() & 1;
        PutBit(block, p, value);
        m[p] = value;
      }
    }
    // Checked after each step, so that setting a set bit or clearing a clear one is caught at once
    // if it moves the count.
    ASSERT_EQ(block.BitCount, static_cast<int>(m.count()));
  }
  EXPECT_TRUE(SameBits(block, m));

  block.BitCount = kUnknownCount;
  SetBit(block, 1);
  ClearBit(block, 2);
  EXPECT_EQ(block.BitCount, kUnknownCount) << "an unknown count stays unknown";

  TBitBlock masked{};
  SetBit(masked, kBlockBits + 5);
  EXPECT_TRUE(TestBit(masked, 5)) << "positions are taken modulo 32768";
}

// --- Model-based check of every operation -------------------------------------

TEST(BitBlockTest, OperationsMatchABitsetModel) {
  std::mt19937 rng(20240601);
  std::vector<int32_t> listed(kBlockBits);
  for (int round = 0; round < 300; ++round) {
    // The target shape cycles, so each of the seven comes up at least 42 times in 300 rounds,
    // while the source shape is drawn at random.
    const Shape dst_shape = static_cast<Shape>(round % kShapeCount);
    const Shape src_shape = static_cast<Shape>(rng() % kShapeCount);
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + kShapeNames[dst_shape] +
                 " <- " + kShapeNames[src_shape]);
    const Model d = RandomModel(rng, dst_shape);
    const Model s = RandomModel(rng, src_shape);
    const TBitBlock dst = BlockOf(d);
    TBitBlock src = BlockOf(s);
    const std::vector<int32_t> positions = PositionsOf(s);
    const int count = static_cast<int>(positions.size());

    // Counting.
    TBitBlock work = src;
    work.BitCount = kUnknownCount;
    RecountBlock(work);
    ASSERT_EQ(work.BitCount, count);

    // Stored forms: exact tokens, raw when not shorter, lossless.
    const std::vector<uint8_t> reference = ReferencePack(src.Bits);
    const std::vector<uint8_t> stored = Packed(src);
    // A tie counts as not shorter: a token form of exactly 4096 bytes must be stored raw.
    if (reference.size() < static_cast<size_t>(kBlockBytes)) {
      ASSERT_EQ(stored, reference);
    } else {
      ASSERT_EQ(stored.size(), static_cast<size_t>(kBlockBytes));
      ASSERT_EQ(std::memcmp(stored.data(), src.Bits, kBlockBytes), 0);
    }
    TBitBlock unpacked;
    std::memset(&unpacked, 0xA5, sizeof unpacked);
    UnpackBlock(unpacked, stored.data(), static_cast<int>(stored.size()));
    ASSERT_TRUE(SameBits(unpacked, s));
    ASSERT_EQ(unpacked.BitCount, count);

    int32_t code = 0;
    // A short code exists for at most two set bits or at most two clear ones, that is for counts
    // up to 2 or from 32766.
    const bool short_count = count <= 2 || count >= kBlockBits - 2;
    work = src;
    // Odd rounds hide the count, so ToShortCode has to reach the same answer with and without it.
    work.BitCount = round % 2 ? kUnknownCount : src.BitCount;
    ASSERT_EQ(ToShortCode(work, code), short_count);
    if (short_count) {
      FromShortCode(code, work);
      ASSERT_TRUE(SameBits(work, s));
      ASSERT_EQ(work.BitCount, count);
    }

    // Combining: whole blocks, stored forms and short codes.
    for (TBitOperation op : kAllOperations) {
      SCOPED_TRACE("operation " + std::to_string(op));
      const Model expected = Combined(d, s, op);

      work = dst;
      CombineBlocks(op, src, work);
      EXPECT_TRUE(SameBits(work, expected)) << "CombineBlocks";
      // Combining whole blocks or packed data leaves the count unknown for all six operations,
      // even boCopy, where the source count was known.
      EXPECT_EQ(work.BitCount, kUnknownCount);

      work = dst;
      ApplyPacked(work, stored.data(), static_cast<int>(stored.size()), op);
      EXPECT_TRUE(SameBits(work, expected)) << "ApplyPacked";
      EXPECT_EQ(work.BitCount, kUnknownCount);

      if (short_count) {
        work = dst;
        ApplyShortCode(code, work, op);
        EXPECT_TRUE(SameBits(work, expected)) << "ApplyShortCode";
        // A short code fixes the number of bits it stands for, so copying from one sets the count.
        // The other operations leave it unknown.
        EXPECT_EQ(work.BitCount, op == boCopy ? static_cast<int>(expected.count()) : kUnknownCount);
      }
    }

    // Selecting, with a known and with an unknown count.
    for (int k : {1, 2, 3, count / 2, count, count + 1, 1 + static_cast<int>(rng() % 40000)}) {
      // k counts from 1. Values outside 1 to count, such as count + 1 or the 0 from count / 2,
      // must give 0.
      const int want = k >= 1 && k <= count ? positions[k - 1] : 0;
      work = src;
      EXPECT_EQ(SelectBit(work, k), want) << "k = " << k;
      work.BitCount = kUnknownCount;
      EXPECT_EQ(SelectBit(work, k), want) << "k = " << k << ", unknown count";
      // Selecting replaces an unknown count with the real one in the block passed in, even when k
      // is out of range.
      EXPECT_EQ(work.BitCount, count);
    }

    // Listing.
    ASSERT_EQ(ListBlockBits(src, kBlockBits, listed.data()), count);
    EXPECT_TRUE(std::equal(positions.begin(), positions.end(), listed.begin()));
    const int few = ListBlockBits(src, 3, listed.data());
    ASSERT_EQ(few, std::min(count, 3));
    // The buffer still holds the full listing from before, so only the first few entries say
    // anything about this call.
    EXPECT_TRUE(std::equal(positions.begin(), positions.begin() + few, listed.begin()));
    // Limits around the point where a whole word's members no longer fit,
    // each into a heap buffer of exactly that many entries so that the
    // sanitizer sees any write past it; with a base added.
    for (int maximum : {1, 2, 63, 64, 65, 127, 128, 129, count - 1, count, count + 1}) {
      // For blocks with hardly any bits, count - 1 and count can be 0 or below. Such limits are
      // skipped.
      if (maximum < 1) continue;
      auto room = std::make_unique<int32_t[]>(static_cast<size_t>(maximum));
      // The base is 5 * 32768 = 163840, so a bit at position 7 is listed as 163847.
      const int n = ListBlockBitsAt(src, 5 << 15, maximum, room.get());
      ASSERT_EQ(n, std::min(count, maximum)) << "maximum " << maximum;
      for (int q = 0; q < n; ++q) ASSERT_EQ(room[q], (5 << 15) + positions[q]) << q;
    }
    // The next member from word edges, from members and their neighbours.
    std::vector<int> froms = {-1, 0, 1, 63, 64, 65, 4095, 4096, 32703, 32704, 32767, 32768};
    // The test on count also keeps the modulo below from dividing by zero for an empty block.
    for (int q = 0; q < count && q < 40; ++q) {
      const int p = positions[rng() % positions.size()];
      // The last two values are the first position of p's 64-bit word and of the following word:
      // 256 and 320 for p = 300. In the last word the latter is 32768, just past the block.
      froms.insert(froms.end(), {p - 1, p, p + 1, p & ~63, (p | 63) + 1});
    }
    for (int from : froms) {
      // The search includes the start position itself. A negative start acts like 0, and a start
      // at or past the end finds nothing and gives -1.
      const auto next = std::lower_bound(positions.begin(), positions.end(), std::max(from, 0));
      const int want = from >= kBlockBits || next == positions.end() ? -1 : *next;
      ASSERT_EQ(NextSetBit(src, from), want) << "from " << from;
    }
    for (int offset : {0, 1024, 3072, 5, 3500, 4093}) {
      const int first = offset * 8;
      // A window near the end is cut off at the block boundary: offset 4093 starts at bit 32744
      // and has at most 24 positions left. Listed positions count from the start of the window,
      // not of the block.
      const int end = std::min(offset + kWindowBytes, kBlockBytes) * 8;
      std::vector<int32_t> want;
      for (int32_t p : positions) {
        if (p >= first && p < end) want.push_back(p - first);
      }
      const int n = ListBitsInWindow(src, offset, listed.data());
      EXPECT_EQ(std::vector<int32_t>(listed.begin(), listed.begin() + n), want)
          << "window at byte " << offset;
    }

    // Inverting and copying.
    work = src;
    InvertBlock(work);
    EXPECT_TRUE(SameBits(work, ~s));
    // Inverting a block of known count keeps the count known, as 32768 minus the old value.
    EXPECT_EQ(work.BitCount, kBlockBits - count);
    TBitBlock copy;
    CopyBlock(work, copy);
    // The comparison spans the whole struct, so the count must be copied along with the bits.
    EXPECT_EQ(std::memcmp(&copy, &work, sizeof copy), 0);
  }
}

TEST(BitBlockTest, OpResultBitTruthTable) {
  struct Case {
    TBitOperation op;
    bool results[4];  // for (d, s) = (0,0), (0,1), (1,0), (1,1)
  };
  const Case cases[] = {
      {boOr, {false, true, true, true}},       {boAnd, {false, false, false, true}},
      {boXor, {false, true, true, false}},     {boAndNot, {false, false, true, false}},
      {boNotAnd, {false, true, false, false}}, {boCopy, {false, true, false, true}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      // The index encodes the inputs, with bit 1 as d and bit 0 as s. Case 2 is d = 1, s = 0, the
      // only one where boAndNot gives true.
      EXPECT_EQ(OpResultBit(i & 2, i & 1, c.op), c.results[i]) << "op " << c.op << ", case " << i;
    }
  }
}

TEST(BitBlockTest, InvalidOperationIsAnError) {
  TBitBlock a{};
  TBitBlock b{};
  const auto bad = static_cast<TBitOperation>(6);
  // A valid packed block of 4096 zeros, so the operation is the only thing ApplyPacked can object
  // to.
  const uint8_t zeros[] = {0x80, 0x80};
  EXPECT_THROW(CombineBlocks(bad, a, b), EOrbError);
  EXPECT_THROW(ApplyPacked(b, zeros, 2, bad), EOrbError);
  EXPECT_THROW(ApplyShortCode(0, b, bad), EOrbError);
  EXPECT_THROW(OpResultBit(true, true, bad), EOrbError);
}

// --- Damaged stored forms ------------------------------------------------------

TEST(BitBlockTest, DamagedPackedDataRaisesAnError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int length;  // -1: the size of `bytes`
  };
  // Some words decoded: 0x2B announces ten literal bytes but three follow. 0x80 0x40 covers only
  // 2048 zeros, and 0x84 0x80 covers 4097. In the second-run case the first token fills the block
  // correctly, and the two further zeros overflow it.
  const Case cases[] = {
      {"nothing", {}, -1},
      {"2-byte word cut off", {0x80}, -1},
      {"2-byte word cut off after a run", {0x80, 0x40, 0x80, 0x40, 0x80}, -1},
      {"repeated byte missing", {0x16}, -1},
      {"literal cut short", {0x2B, 0x01, 0x02, 0x03}, -1},
      {"short total", {0x80, 0x40}, -1},
      {"one byte short", {0xFC, 0x7F}, -1},
      {"run past the block", {0x84, 0x80}, -1},
      {"second run past the block", {0x80, 0x80, 0x08}, -1},
      {"largest word", {0xFF, 0xFF}, -1},
      {"negative length", {0x80, 0x80}, -2},
      {"oversized length", std::vector<uint8_t>(kBlockBytes + 1), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only -1 is replaced by the real size. The -2 is passed on as it is, which makes it the
    // negative length under test.
    const int length = c.length == -1 ? static_cast<int>(c.bytes.size()) : c.length;
    // Exactly sized heap copies: any access past them is caught by the sanitizer.
    std::vector<uint8_t> bytes(c.bytes);
    auto block = std::make_unique<TBitBlock>();
    EXPECT_THROW(UnpackBlock(*block, bytes.data(), length), EOrbError);

    Model m;
    m.set(3);
    m.set(30000);
    *block = BlockOf(m);
    // Errors can appear after valid leading tokens, so ApplyPacked must not let a partial result
    // reach the block. Both bits and the known count of 2 have to survive all six attempts.
    for (TBitOperation op : kAllOperations) {
      EXPECT_THROW(ApplyPacked(*block, bytes.data(), length, op), EOrbError);
    }
    EXPECT_TRUE(SameBits(*block, m)) << "a failed ApplyPacked must not change the block";
    EXPECT_EQ(block->BitCount, 2);
  }
}

TEST(BitBlockTest, DamagedPackedDataNeverReadsOutOfBounds) {
  std::mt19937 rng(99);
  int accepted = 0;
  int rejected = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes;
    if (round % 2 == 0) {
      // Random tokens.
      bytes.resize(rng() % 48);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    } else {
      // A valid stored form, truncated or with a few bytes changed.
      const TBitBlock source = BlockOf(RandomModel(rng, round % 4 == 1 ? kRuns : kSparse));
      bytes = Packed(source);
      // A raw form is shortened in every case, because changing bytes in one of full length only
      // yields another raw block. The new size is strictly smaller and may be 0.
      if (bytes.size() == static_cast<size_t>(kBlockBytes) || rng() % 2) {
        bytes.resize(rng() % bytes.size());
      }
      // Changes up to two bytes. The emptiness test comes first because the modulo needs a nonzero
      // size.
      for (int n = static_cast<int>(rng() % 3); n > 0 && !bytes.empty(); --n) {
        bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
      }
    }
    // Asks for the spare capacity to be dropped, so that a read past the data leaves the
    // allocation and the sanitizer can see it.
    bytes.shrink_to_fit();
    const int length = static_cast<int>(bytes.size());
    auto unpacked = std::make_unique<TBitBlock>();
    bool ok = true;
    try {
      UnpackBlock(*unpacked, bytes.data(), length);
    } catch (const EOrbError&) {
      ok = false;
    }
    auto applied = std::make_unique<TBitBlock>();
    if (ok) {
      ++accepted;
      // Both decoders must agree: what UnpackBlock accepts, ApplyPacked with boCopy turns into the
      // same bytes, and what it rejects, ApplyPacked rejects as well.
      ApplyPacked(*applied, bytes.data(), length, boCopy);
      EXPECT_EQ(std::memcmp(applied->Bits, unpacked->Bits, kBlockBytes), 0);
    } else {
      ++rejected;
      EXPECT_THROW(ApplyPacked(*applied, bytes.data(), length, boOr), EOrbError);
    }
  }
  // Both paths must have been exercised for the round to mean anything.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace orb
