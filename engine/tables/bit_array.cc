/*
 * Stores a set of numbers as a tree kept in container packets: a top packet lists middle packets,
 * and these list blocks of 32768 bits. A block with at most two exceptions to all-clear or all-set
 * is held as a 32-bit code instead of a packet. Nodes are read on first use, and decoded blocks
 * live in one cache shared by the sets. Changes mark blocks and nodes; a flush packs dirty blocks
 * first, then rewrites middle packets and last the top packet, because each level stores addresses
 * and counts of the one below.
 */
#include "engine/tables/bit_array.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractBitArray, TOrbObject, -1);
ORB_CLASS_DEFINE(TBitArrayV01, TAbstractBitArray, 61);

namespace {

// A number splits into 7 bits of top index, 8 bits of middle index and 15 bits of position in the
// block, which gives 128 * 256 * 32768 = 2^30 numbers. Number 8454149 is 1 * 2^23 + 2 * 2^15 + 5,
// so it is bit 5 of block 2 under top entry 1.
constexpr int32_t kTopCapacity = 128;
constexpr int32_t kMidCapacity = 256;
constexpr int32_t kCacheSlots = 150;
constexpr int32_t kScratchBytes = 10000;
// Both packet heads hold a 4-byte total and a 2-byte entry count. A top entry is a 4-byte address
// and a 4-byte count, a middle entry a 4-byte code and a 2-byte count, so changing one of these
// sizes changes the stored format.
constexpr int32_t kTopHead = 6;
constexpr int32_t kTopEntry = 8;
constexpr int32_t kMidHead = 6;
constexpr int32_t kMidEntry = 6;
// Marks a 32-bit total as not counted. It is negative, so a test for >= 0 tells a usable total;
// the 16-bit block counts use kUnknownCount instead.
constexpr int32_t kUnknown = -1;
// A lower bound above every member: the set is empty.
constexpr int32_t kNoMembers = kMaxBitNumber + 1;

[[noreturn]] void Inconsistent() {
  OrbError("");
}

void CheckOperation(TBitOperation operation) {
  if (operation < boOr || operation > boCopy) Inconsistent();
}

// --- Short codes ---------------------------------------------------------------

// Code of the block whose only exceptions are a and b (a == b for one).
int32_t PairCode(int a, int b, bool inverted) {
  // Sorting gives a pair the same code in either argument order, so equal pairs compare equal as
  // integers. 5 and 9 give 0x80090005, or 0x80098005 when inverted; 5 alone fills both halves and
  // gives 0x80050005.
  int lo = std::min(a, b), hi = std::max(a, b);
  return static_cast<int32_t>(0x80000000u | (static_cast<uint32_t>(hi) << 16) |
                              (inverted ? 0x8000u : 0u) | static_cast<uint32_t>(lo));
}

bool IsPacketCode(int32_t code) {
  return !IsShortCode(code);
}

// Works from the code alone: equal halves mean one exception, different halves two, and bit 0x8000
// turns the count round. 0x80098005 gives 32768 - 2 = 32766.
int ShortCount(int32_t code) {
  if (code == kShortCodeEmpty) return 0;
  if (code == kShortCodeFull) return kBlockBits;
  auto bits = static_cast<uint32_t>(code);
  int k = (bits & 0x7FFF) == ((bits >> 16) & 0x7FFF) ? 1 : 2;
  return (bits & 0x8000) ? kBlockBits - k : k;
}

bool ShortTest(int32_t code, int p) {
  if (code == kShortCodeEmpty) return false;
  if (code == kShortCodeFull) return true;
  auto bits = static_cast<uint32_t>(code);
  // A hit on either position is a set bit in a plain code and a clear bit in an inverted one.
  bool hit = p == static_cast<int>(bits & 0x7FFF) || p == static_cast<int>((bits >> 16) & 0x7FFF);
  return (bits & 0x8000) ? !hit : hit;
}

// Changes bit p of a short-coded block in place when the result still has a
// short code; false when it needs a decoded block. The bit must differ from v.
bool ShortPut(int32_t& code, int p, bool v) {
  if (code == kShortCodeEmpty) {
    code = PairCode(p, p, false);
    return true;
  }
  if (code == kShortCodeFull) {
    code = PairCode(p, p, true);
    return true;
  }
  auto bits = static_cast<uint32_t>(code);
  int p1 = static_cast<int>(bits & 0x7FFF), p2 = static_cast<int>((bits >> 16) & 0x7FFF);
  bool inverted = (bits & 0x8000) != 0;
  bool adding = inverted ? !v : v;  // adding an exception
  if (adding) {
    // Both places are taken and a third exception has no code: 5 and 9 plus 12 needs a decoded
    // block. The code is left as it was.
    if (p1 != p2) return false;
    code = PairCode(p1, p, inverted);
  } else if (p1 == p2) {
    code = inverted ? kShortCodeFull : kShortCodeEmpty;
  } else {
    // The bit differs from v, so p is one of the two exceptions and the other one stays, filling
    // both halves: 5 and 9 without 5 becomes 0x80090009.
    int rest = p == p1 ? p2 : p1;
    code = PairCode(rest, rest, inverted);
  }
  return true;
}

// Sets or clears bits lo to hi, both included, with lo <= hi. For 10 to 20 the masks are 0xFC in
// byte 1 (bits 10 to 15) and 0x1F in byte 2 (bits 16 to 20). BitCount is left alone, so the caller
// has to recount the block.
void SetBitRange(TBitBlock& block, int lo, int hi, bool value) {
  uint8_t* bits = block.Bits;
  int loByte = lo >> 3, hiByte = hi >> 3;
  auto apply = [&](int byte, uint8_t mask) {
    if (value)
      bits[byte] |= mask;
    else
      bits[byte] &= static_cast<uint8_t>(~mask);
  };
  uint8_t loMask = static_cast<uint8_t>(0xFF << (lo & 7));
  uint8_t hiMask = static_cast<uint8_t>(0xFF >> (7 - (hi & 7)));
  // With both ends in one byte the masks must be intersected; applied one after the other they
  // would also change bits outside the range.
  if (loByte == hiByte) {
    apply(loByte, loMask & hiMask);
    return;
  }
  apply(loByte, loMask);
  apply(hiByte, hiMask);
  if (hiByte > loByte + 1)
    std::memset(bits + loByte + 1, value ? 0xFF : 0x00, static_cast<size_t>(hiByte - loByte - 1));
}

}  // namespace

// --- Tree nodes ------------------------------------------------------------------

struct TBitMidNode;

// While slot is not 0 the cached block holds the current bits, and code may lag behind until
// TBlockCache::Write stores the block. Code that reads the bits therefore looks at slot first.
struct TBitMidEntry {
  int32_t code = 0;    // short code or address of the packed block
  uint16_t count = 0;  // members, kUnknownCount when not counted
  uint16_t slot = 0;   // cache slot holding the decoded block, 0 = none
};

// The node is null until FindMid reads its packet or GrowMid creates it. It sits on the heap, so
// its address, which cache slots keep as their owner, survives a resize of the entry vector.
struct TBitTopEntry {
  int32_t address = 0;  // middle packet
  int32_t count = 0;    // members, kUnknown when not counted
  std::unique_ptr<TBitMidNode> mid;
};

// The two flags differ: modified asks FlushTree to rewrite the top packet, while changed tells
// SaveTo that the members no longer match word. Loading a one-member word sets modified, because
// it builds nodes that have no packets yet, but leaves changed false.
struct TBitTopNode {
  TAbstractPacketContainer* container = nullptr;
  bool modified = false;  // the top packet must be rewritten
  bool changed = false;   // members changed since loading
  int32_t word = 0;       // the address word the tree was loaded from
  int32_t address = 0;    // top packet
  int32_t total = 0;      // kUnknown when not counted
  // No member is below this number (raised by First, lowered by every
  // change that may add members), so that taking members out one by one
  // does not scan the emptied front of the set again.
  int32_t low = 0;
  std::vector<TBitTopEntry> entries;

  // Has to accompany each change that may add n. Otherwise First and PopFirst would start their
  // search above the new member and miss it.
  void Lower(int32_t n) {
    if (n < low) low = n;
  }
};

struct TBitMidNode {
  TBitMidNode(TBitTopNode* t, int32_t i) : top(t), index(i) {}
  ~TBitMidNode();
  TBitMidNode(const TBitMidNode&) = delete;
  TBitMidNode& operator=(const TBitMidNode&) = delete;

  TAbstractPacketContainer* container() const { return top->container; }
  // Looked up by index on each call because GrowMid may resize top->entries, which would leave a
  // stored pointer dangling.
  TBitTopEntry& topEntry() const { return top->entries[static_cast<size_t>(index)]; }
  // Totals above this node are no longer known.
  void CountsUnknown() {
    // The three levels are cleared together: TreeCount takes a known count as it is and would not
    // go down to a middle node whose own total is unknown.
    total = kUnknown;
    topEntry().count = kUnknown;
    top->total = kUnknown;
  }

  TBitTopNode* top;
  int32_t index;
  bool modified = false;  // the middle packet must be rewritten
  int32_t total = 0;      // kUnknown when not counted
  std::vector<TBitMidEntry> entries;
};

// --- Block cache -----------------------------------------------------------------

namespace {

// Ties a cached block to its place in a tree by node and entry index rather than by entry pointer,
// so that the node's entry vector can grow while blocks are cached. A dirty slot is newer than the
// owner's stored code, and a slot with pins above 0 is passed over by eviction.
struct TCacheSlot {
  TBitMidNode* owner = nullptr;
  int32_t entry = 0;
  bool dirty = false;
  int32_t pins = 0;
  int16_t prev = 0;  // LRU links through slot 0; free slots chain through next
  int16_t next = 0;
};

// The engine-wide cache of decoded blocks, least recently used first out;
// dirty blocks are written to their sets' containers before they go.
class TBlockCache {
 public:
  TBlockCache() {
    // Pushed from the highest number down, so slot 1 is handed out first. Slot 0 stays out of the
    // free list: it heads the LRU ring, and as a slot number it means none.
    for (int s = kCacheSlots; s >= 1; --s) {
      slots_[s].next = freeHead_;
      freeHead_ = static_cast<int16_t>(s);
    }
  }

  TCacheSlot& Slot(int s) { return slots_[s]; }
  TBitBlock& Block(int s) { return blocks_[s]; }
  int32_t Used() const { return used_; }
  uint8_t* Scratch() { return scratch_; }

  void Use(int s) {
    if (slots_[0].next == s) return;  // already the most recent
    Unlink(s);
    LinkFront(s);
  }

  // A slot for entry `entry` of `owner`, its block contents undefined.
  int Acquire(TBitMidNode* owner, int32_t entry) {
    int s = freeHead_;
    if (s != 0) {
      freeHead_ = slots_[s].next;
      ++used_;
    } else {
      // Walks from the least recently used end towards the front and passes pinned slots. Coming
      // back to slot 0 means that every slot is pinned.
      s = slots_[0].prev;
      while (s != 0 && slots_[s].pins > 0) s = slots_[s].prev;
      if (s == 0) Inconsistent();
      // The block is written while the slot still names its owner; Detach clears the link that
      // Write needs to find the entry and the container.
      if (slots_[s].dirty) Write(s);
      Detach(s);
      Unlink(s);
    }
    TCacheSlot& slot = slots_[s];
    slot.owner = owner;
    slot.entry = entry;
    slot.dirty = false;
    slot.pins = 0;
    owner->entries[static_cast<size_t>(entry)].slot = static_cast<uint16_t>(s);
    LinkFront(s);
    return s;
  }

  // Drops a slot without writing it.
  void Discard(int s) {
    Detach(s);
    Unlink(s);
    slots_[s].dirty = false;
    slots_[s].pins = 0;
    slots_[s].next = freeHead_;
    freeHead_ = static_cast<int16_t>(s);
    --used_;
  }

  // Stores a dirty block in its owner: a short code, or a packed packet.
  void Write(int s) {
    TCacheSlot& slot = slots_[s];
    TBitBlock& block = blocks_[s];
    TBitMidNode* mid = slot.owner;
    TBitMidEntry& e = mid->entries[static_cast<size_t>(slot.entry)];
    TAbstractPacketContainer* c = mid->container();
    // The stored count must be exact, and combining operations can leave the block's count
    // unknown.
    if (block.BitCount == kUnknownCount) RecountBlock(block);
    int32_t code;
    if (ToShortCode(block, code)) {
      // The block now fits in a short code, so the packet it had is no longer needed and is freed
      // before its address is overwritten.
      if (IsPacketCode(e.code)) c->FreePacket(e.code);
    } else {
      int length;
      PackBlock(block, scratch_, length);
      // Code 0 asks for a new packet; otherwise the old one is replaced. The result goes into
      // e.code only after the call, so if it throws the entry keeps its old code and the slot
      // stays dirty.
      code = IsPacketCode(e.code) ? e.code : 0;
      c->ReplacePacket(code, length, scratch_);
    }
    e.code = code;
    if (e.count != block.BitCount) {
      e.count = block.BitCount;
      mid->CountsUnknown();
    }
    // The address or code in the middle packet may have changed, so that packet has to be
    // rewritten even when the count stayed the same.
    mid->modified = true;
    slot.dirty = false;
  }

 private:
  void Detach(int s) {
    TCacheSlot& slot = slots_[s];
    if (slot.owner) slot.owner->entries[static_cast<size_t>(slot.entry)].slot = 0;
    slot.owner = nullptr;
  }
  void Unlink(int s) {
    // Slot 0 closes the ring at both ends, so the first and the last slot need no special case.
    slots_[slots_[s].prev].next = slots_[s].next;
    slots_[slots_[s].next].prev = slots_[s].prev;
  }
  void LinkFront(int s) {
    slots_[s].prev = 0;
    slots_[s].next = slots_[0].next;
    slots_[slots_[0].next].prev = static_cast<int16_t>(s);
    slots_[0].next = static_cast<int16_t>(s);
  }

  TCacheSlot slots_[kCacheSlots + 1];
  // The decoded blocks, left uninitialised and kept apart from the slots, so
  // that the memory of a block is touched only when its slot is first used.
  std::unique_ptr<TBitBlock[]> blocks_{new TBitBlock[kCacheSlots + 1]};
  int16_t freeHead_ = 0;
  int32_t used_ = 0;
  uint8_t scratch_[kScratchBytes];
};

// Created on first use and never destroyed, so that sets released late at
// exit still find it.
TBlockCache& Cache() {
  static TBlockCache* cache = new TBlockCache;
  return *cache;
}

// Keeps a slot from being evicted for a scope (slot 0: nothing).
class TSlotPin {
 public:
  explicit TSlotPin(int s) : s_(s) {
    // Pins are counted, so two pins on the same slot can overlap and the block stays until both
    // are gone.
    if (s_) ++Cache().Slot(s_).pins;
  }
  ~TSlotPin() {
    if (s_) --Cache().Slot(s_).pins;
  }
  TSlotPin(const TSlotPin&) = delete;
  TSlotPin& operator=(const TSlotPin&) = delete;

 private:
  int s_;
};

}  // namespace

// Cached blocks are dropped without being written, so a tree whose changes are to be kept must go
// through FlushTree before its nodes are destroyed. Left in place, the slots would point to a dead
// owner.
TBitMidNode::~TBitMidNode() {
  for (TBitMidEntry& e : entries)
    if (e.slot) Cache().Discard(e.slot);
}

int32_t BlockCacheSlots() {
  return kCacheSlots;
}

int32_t BlockCacheUsed() {
  OrbGuard guard;
  return Cache().Used();
}

// --- Tree operations ---------------------------------------------------------------

namespace {

// Reads a packed block's stored bytes (1 .. 4096) into `out`.
int ReadBlockPacket(TAbstractPacketContainer* c, int32_t address, uint8_t* out) {
  int32_t length = c->ReadPacket(address, kBlockBytes, out);
  if (length < 1 || length > kBlockBytes) Inconsistent();
  return length;
}

void DecodeCode(TAbstractPacketContainer* c, int32_t code, TBitBlock& block) {
  if (IsShortCode(code)) {
    FromShortCode(code, block);
    return;
  }
  TPacketLock lock(c, code, false);
  if (lock.Length() < 1 || lock.Length() > kBlockBytes) Inconsistent();
  UnpackBlock(block, lock.Data(), lock.Length());
}

// A cached block counts as present even when its stored code is still the empty one, since it may
// hold members that were not written yet. Present does not promise that there are members.
bool Present(const TBitMidEntry& e) {
  return e.code != kShortCodeEmpty || e.slot != 0;
}

std::unique_ptr<TBitMidNode> ReadMid(TBitTopNode& t, int32_t i, int32_t address) {
  auto mid = std::make_unique<TBitMidNode>(&t, i);
  TPacketLock lock(t.container, address, false);
  int32_t length = lock.Length();
  const uint8_t* p = lock.Data();
  int32_t m = length >= kMidHead ? Get16(p + 4) : 0;
  // The length must match the entry count exactly: 3 entries need 6 + 3 * 6 = 24 bytes. A middle
  // packet without entries is rejected too.
  if (m < 1 || m > kMidCapacity || length != kMidHead + kMidEntry * m)
    OrbError("ERROR LOADING FBIT: BIP1");
  int32_t total = Get32(p);
  mid->entries.resize(static_cast<size_t>(m));
  int64_t sum = 0;
  bool known = true;
  for (int32_t j = 0; j < m; ++j) {
    TBitMidEntry& e = mid->entries[static_cast<size_t>(j)];
    e.code = Get32(p + kMidHead + kMidEntry * j);
    int32_t count = Get16(p + kMidHead + kMidEntry * j + 4);
    // A short code determines its own count, so the stored one is ignored. For packed blocks an
    // impossible count becomes unknown and is worked out when someone asks for it.
    if (IsShortCode(e.code)) count = ShortCount(e.code);
    if (count > kBlockBits) count = kUnknownCount;
    e.count = static_cast<uint16_t>(count);
    if (count == kUnknownCount)
      known = false;
    else
      sum += count;
  }
  // The packet's total is used only when every block count is known and they add up to it.
  mid->total = known && sum == total ? total : kUnknown;
  TBitTopEntry& te = t.entries[static_cast<size_t>(i)];
  // A disagreement with the top entry makes the totals above unknown instead of failing the load;
  // TreeCount then computes them again.
  if (mid->total == kUnknown || te.count != mid->total) {
    te.count = kUnknown;
    t.total = kUnknown;
  }
  return mid;
}

// The loaded middle node of entry i, or null when there is none.
TBitMidNode* FindMid(TBitTopNode& t, size_t i) {
  if (i >= t.entries.size()) return nullptr;
  TBitTopEntry& te = t.entries[i];
  // Reading happens here on first use. If ReadMid throws, mid stays null and the tree is as it
  // was.
  if (!te.mid && te.address != 0) te.mid = ReadMid(t, static_cast<int32_t>(i), te.address);
  return te.mid.get();
}

// The middle node of entry i with at least j + 1 entries, created as needed.
TBitMidNode& GrowMid(TBitTopNode& t, size_t i, size_t j) {
  if (i >= static_cast<size_t>(kTopCapacity) || j >= static_cast<size_t>(kMidCapacity))
    Inconsistent();
  if (i >= t.entries.size()) {
    // May move the top entries, so references to them taken before this call are no longer valid.
    // The middle nodes themselves do not move.
    t.entries.resize(i + 1);
    t.modified = true;
  }
  TBitMidNode* mid = FindMid(t, i);
  if (!mid) {
    t.entries[i].mid = std::make_unique<TBitMidNode>(&t, static_cast<int32_t>(i));
    // A new node has no members, so its count is known to be 0 and the totals above it stay right.
    t.entries[i].count = 0;
    mid = t.entries[i].mid.get();
    t.modified = true;
  }
  if (j >= mid->entries.size()) {
    mid->entries.resize(j + 1);
    mid->modified = true;
  }
  return *mid;
}

// The decoded block of entry j, loaded into the cache when needed.
TBitBlock& LoadBlock(TBitMidNode& mid, size_t j) {
  TBlockCache& cache = Cache();
  TBitMidEntry& e = mid.entries[j];
  if (e.slot) {
    cache.Use(e.slot);
    return cache.Block(e.slot);
  }
  int s = cache.Acquire(&mid, static_cast<int32_t>(j));
  TBitBlock& block = cache.Block(s);
  try {
    DecodeCode(mid.container(), e.code, block);
  } catch (...) {
    // Without this the entry would keep pointing to a slot whose contents are undefined, and the
    // next read would take them for the block.
    cache.Discard(s);
    throw;
  }
  if (e.count != block.BitCount) {
    e.count = block.BitCount;
    mid.CountsUnknown();
  }
  return block;
}

// The block must be cached. The entry takes over the block's count, which may be kUnknownCount
// after a combination.
void MarkDirty(TBitMidNode& mid, size_t j) {
  TBitMidEntry& e = mid.entries[j];
  TBlockCache& cache = Cache();
  cache.Slot(e.slot).dirty = true;
  e.count = cache.Block(e.slot).BitCount;
  mid.modified = true;
}

// Keeps the totals above a block in step with its count going from `before`
// to `after` (kUnknownCount when not known).
void AdjustCounts(TBitMidNode& mid, int32_t before, int32_t after) {
  mid.modified = true;
  mid.top->modified = true;
  if (before == kUnknownCount || after == kUnknownCount) {
    mid.CountsUnknown();
    return;
  }
  // Totals already unknown are left alone. Setting one bit in a block of 10 members gives delta 1,
  // added to each known total on the path.
  int32_t delta = after - before;
  TBitTopEntry& te = mid.topEntry();
  if (mid.total >= 0) mid.total += delta;
  if (te.count >= 0) te.count += delta;
  if (mid.top->total >= 0) mid.top->total += delta;
}

// Replaces a block by a short code, freeing its packet and cache slot.
void SetBlockCode(TBitMidNode& mid, size_t j, int32_t code) {
  TBitMidEntry& e = mid.entries[j];
  if (e.slot) Cache().Discard(e.slot);
  if (IsPacketCode(e.code)) mid.container()->FreePacket(e.code);
  e.code = code;
  e.count = static_cast<uint16_t>(ShortCount(code));
  mid.modified = true;
}

// Frees every packet of a middle node and drops its cached blocks.
void FreeMidPackets(TBitMidNode& mid) {
  for (size_t j = 0; j < mid.entries.size(); ++j) {
    TBitMidEntry& e = mid.entries[j];
    if (e.slot) Cache().Discard(e.slot);
    if (IsPacketCode(e.code)) mid.container()->FreePacket(e.code);
    // Resetting the code keeps a later pass over the entries from freeing the same packet twice.
    e.code = kShortCodeEmpty;
    e.count = 0;
  }
}

void DropMid(TBitTopNode& t, size_t i) {
  // The node has to be loaded even when it is about to be dropped, because only its entries tell
  // which block packets to free. Index i must exist in the tree.
  TBitMidNode* mid = FindMid(t, i);
  TBitTopEntry& te = t.entries[i];
  if (mid) FreeMidPackets(*mid);
  if (te.address != 0) t.container->FreePacket(te.address);
  te.address = 0;
  te.count = 0;
  te.mid.reset();
  t.modified = true;
  t.total = kUnknown;
}

// Frees every packet of the tree and empties it.
void EraseTree(TBitTopNode& t) {
  // Every middle packet is read before anything is freed: a damaged one
  // fails the erase with the tree intact.
  for (size_t i = 0; i < t.entries.size(); ++i) FindMid(t, i);
  for (size_t i = 0; i < t.entries.size(); ++i) DropMid(t, i);
  if (t.address != 0) t.container->FreePacket(t.address);
  t.address = 0;
  t.entries.clear();
  // The lower bound low can stay as it is, since nothing is below it in an empty set; operations
  // that add members afterwards lower it themselves.
  t.total = 0;
  t.modified = true;
  t.changed = true;
}

// The member count of a block, decoding a stored block when it is unknown.
int32_t BlockCount(TBitMidNode& mid, size_t j) {
  TBitMidEntry& e = mid.entries[j];
  if (e.slot) {
    TBitBlock& b = Cache().Block(e.slot);
    if (b.BitCount == kUnknownCount) RecountBlock(b);
    e.count = b.BitCount;
  } else if (e.count == kUnknownCount) {
    TBitBlock local;
    DecodeCode(mid.container(), e.code, local);
    e.count = local.BitCount;
  }
  return e.count;
}

// The result is kept in the node, so the blocks are visited again only after something made the
// total unknown. At most 256 * 32768 = 2^23 members fit here, and 2^30 in a tree, so 32 bits are
// enough.
int32_t MidCount(TBitMidNode& mid) {
  if (mid.total >= 0) return mid.total;
  int32_t sum = 0;
  for (size_t j = 0; j < mid.entries.size(); ++j) sum += BlockCount(mid, j);
  mid.total = sum;
  return sum;
}

int32_t TreeCount(TBitTopNode& t) {
  if (t.total >= 0) return t.total;
  int32_t sum = 0;
  for (size_t i = 0; i < t.entries.size(); ++i) {
    TBitTopEntry& te = t.entries[i];
    // Only middle nodes with an unknown count are loaded; the others contribute the count already
    // held in the top entry.
    if (te.count < 0) {
      TBitMidNode* mid = FindMid(t, i);
      te.count = mid ? MidCount(*mid) : 0;
    }
    sum += te.count;
  }
  t.total = sum;
  return sum;
}

// The bits of block j for reading: the cached block, or `local` decoded from
// the stored form; null for an empty block that is not cached. Never loads
// into the cache, so it evicts nothing.
const TBitBlock* ViewBlock(TBitMidNode* mid, size_t j, TBitBlock& local) {
  if (!mid || j >= mid->entries.size()) return nullptr;
  const TBitMidEntry& e = mid->entries[j];
  // Checked before the code, because a dirty cached block is newer than what is stored.
  if (e.slot) return &Cache().Block(e.slot);
  if (e.code == kShortCodeEmpty) return nullptr;
  if (IsShortCode(e.code)) {
    FromShortCode(e.code, local);
    return &local;
  }
  // Only the bits are needed here: no recount.
  TPacketLock lock(mid->container(), e.code, false);
  int32_t length = lock.Length();
  if (length == kBlockBytes)
    std::memcpy(local.Bits, lock.Data(), kBlockBytes);
  else if (length < 1 || length > kBlockBytes ||
           UnpackRuns(lock.Data(), length, local.Bits) != kBlockBytes)
    Inconsistent();
  // The bits were filled in without counting them, so users of the result must not rely on
  // BitCount.
  local.BitCount = kUnknownCount;
  return &local;
}

// Calls f(first number of block, block) for every non-empty block in
// ascending order while f returns true; returns false when f stopped.
template <class F>
bool ForEachBlock(TBitTopNode& t, F&& f) {
  TBitBlock local;
  for (size_t i = 0; i < t.entries.size(); ++i) {
    TBitMidNode* mid = FindMid(t, i);
    if (!mid) continue;
    for (size_t j = 0; j < mid->entries.size(); ++j) {
      const TBitBlock* b = ViewBlock(mid, j, local);
      if (!b) continue;
      // With i = 1 and j = 2 the base is 8388608 + 65536 = 8454144. The block passed to f may lie
      // in the cache, so f must be done with it before it does anything that loads blocks. It may
      // also turn out to have no members.
      int32_t base = static_cast<int32_t>((i << 23) | (j << 15));
      if (!f(base, *b)) return false;
    }
  }
  return true;
}

// Where a member lies: its middle node, its block there and its number.
struct TBitPlace {
  TBitMidNode* mid = nullptr;
  size_t j = 0;
  int32_t n = -1;
};

// The lowest member at or above `from` (0 .. kNoMembers); false when there is
// none. Cached blocks known to be empty are skipped without a scan; blocks
// are read without loading them into the cache.
bool FindFirst(TBitTopNode& t, int32_t from, TBitPlace& place) {
  TBitBlock local;
  // The search starts in the block of `from` and applies the bit offset there alone; later blocks
  // are scanned from bit 0. A start of 2^30 gives block 32768 and top index 128, which is past the
  // last possible entry, so nothing is searched.
  const auto fromBlock = static_cast<size_t>(from >> 15);
  for (size_t i = fromBlock >> 8; i < t.entries.size(); ++i) {
    TBitMidNode* mid = FindMid(t, i);
    if (!mid) continue;
    for (size_t j = i == fromBlock >> 8 ? fromBlock & 0xFF : 0; j < mid->entries.size(); ++j) {
      const TBitMidEntry& e = mid->entries[j];
      // Taking members out one by one leaves emptied blocks in the cache until they are evicted or
      // flushed; their count of 0 saves scanning 4096 bytes each time.
      if (e.slot && Cache().Block(e.slot).BitCount == 0) continue;
      const TBitBlock* b = ViewBlock(mid, j, local);
      if (!b) continue;
      const size_t block = (i << 8) | j;
      const int p = NextSetBit(*b, block == fromBlock ? from & 0x7FFF : 0);
      if (p < 0) continue;
      place.mid = mid;
      place.j = j;
      place.n = static_cast<int32_t>((block << 15) | static_cast<size_t>(p));
      return true;
    }
  }
  return false;
}

// FindFirst's short way: a member at or above `from` in from's own block
// when that is cached; false when it is not or has none there.
inline bool FindInCachedBlock(TBitTopNode& t, int32_t from, TBitPlace& place) {
  const auto i = static_cast<size_t>(from >> 23);
  if (i >= t.entries.size() || !t.entries[i].mid) return false;
  TBitMidNode* mid = t.entries[i].mid.get();
  const auto j = static_cast<size_t>((from >> 15) & 0xFF);
  if (j >= mid->entries.size() || !mid->entries[j].slot) return false;
  const int p = NextSetBit(Cache().Block(mid->entries[j].slot), from & 0x7FFF);
  if (p < 0) return false;
  place.mid = mid;
  place.j = j;
  // Nothing in another block can lie between `from` and a hit in its own block, so the hit is the
  // lowest member at or above `from`.
  place.n = (from & ~0x7FFF) | p;
  return true;
}

// Word 0 is the empty set, a negative word holds a single member in its low bits, and a positive
// word is the address of the top packet. The first two need no container.
std::unique_ptr<TBitTopNode> LoadTree(TAbstractPacketContainer* c, int32_t word) {
  auto t = std::make_unique<TBitTopNode>();
  t->container = c;
  t->word = word;
  if (word == 0) return t;
  if (word < 0) {
    int32_t x = word & kMaxBitNumber;
    size_t i = static_cast<size_t>(x >> 23), j = static_cast<size_t>((x >> 15) & 0xFF);
    TBitMidNode& mid = GrowMid(*t, i, j);
    // The member becomes a short code in freshly grown nodes. The marks GrowMid sets make a later
    // flush write the packets this form does not have.
    mid.entries[j].code = PairCode(x & 0x7FFF, x & 0x7FFF, false);
    mid.entries[j].count = 1;
    mid.total = 1;
    t->entries[i].count = 1;
    t->total = 1;
    return t;
  }
  if (!c) Inconsistent();
  TPacketLock lock(c, word, false);
  int32_t length = lock.Length();
  const uint8_t* p = lock.Data();
  int32_t n = length >= kTopHead ? Get16(p + 4) : 0;
  // The length has to fit the entry count: 2 entries need 6 + 2 * 8 = 22 bytes. Middle packets are
  // not read here, so damage in one shows up when FindMid first needs it.
  if (n < 1 || n > kTopCapacity || length != kTopHead + kTopEntry * n)
    OrbError("ERROR LOADING FBIT: BIP0");
  t->address = word;
  t->entries.resize(static_cast<size_t>(n));
  int64_t sum = 0;
  bool known = true;
  for (int32_t i = 0; i < n; ++i) {
    TBitTopEntry& te = t->entries[static_cast<size_t>(i)];
    te.address = Get32(p + kTopHead + kTopEntry * i);
    te.count = Get32(p + kTopHead + kTopEntry * i + 4);
    if (te.address < 0) OrbError("ERROR LOADING FBIT: BIP0");
    // An entry without a middle packet is a gap in the numbering and has no members, whatever
    // count was stored.
    if (te.address == 0) te.count = 0;
    if (te.count < 0 || te.count > kMidCapacity * kBlockBits) te.count = kUnknown;
    if (te.count < 0)
      known = false;
    else
      sum += te.count;
  }
  int32_t total = Get32(p);
  t->total = known && sum == total ? total : kUnknown;
  return t;
}

// Writes the dirty blocks and the modified nodes of a tree, cutting empty
// trailing entries.
void FlushTree(TBitTopNode& t) {
  TBlockCache& cache = Cache();
  // Blocks go first: writing one can change its code, its count and its node's modified flag, all
  // of which the middle packets below depend on.
  for (TBitTopEntry& te : t.entries) {
    if (!te.mid) continue;
    for (TBitMidEntry& e : te.mid->entries)
      if (e.slot && cache.Slot(e.slot).dirty) cache.Write(e.slot);
  }
  uint8_t packet[kMidHead + kMidEntry * kMidCapacity];
  for (size_t i = 0; i < t.entries.size(); ++i) {
    TBitTopEntry& te = t.entries[i];
    TBitMidNode* mid = te.mid.get();
    if (!mid || !mid->modified) continue;
    while (!mid->entries.empty() && mid->entries.back().code == kShortCodeEmpty) {
      // The slot refers to this entry by index, so it must be released before the entry is
      // removed.
      if (mid->entries.back().slot) cache.Discard(mid->entries.back().slot);
      mid->entries.pop_back();
    }
    // Counted afresh, so that the total written agrees with the block counts beside it; ReadMid
    // rejects a total that does not.
    mid->total = kUnknown;
    int32_t total = MidCount(*mid);
    auto m = static_cast<int32_t>(mid->entries.size());
    Put32(packet, total);
    Put16(packet + 4, static_cast<uint16_t>(m));
    for (int32_t j = 0; j < m; ++j) {
      const TBitMidEntry& e = mid->entries[static_cast<size_t>(j)];
      Put32(packet + kMidHead + kMidEntry * j, e.code);
      Put16(packet + kMidHead + kMidEntry * j + 4, e.count);
    }
    // The address goes into the top entry by reference and may change, which is why the top packet
    // must be rewritten as well.
    t.container->ReplacePacket(te.address, m > 0 ? kMidHead + kMidEntry * m : 0, packet);
    te.count = total;
    mid->modified = false;
    t.modified = true;
  }
  // Trailing top entries without a packet are cut next. Gaps in the middle stay, because an
  // entry's position is part of the numbers below it.
  if (!t.modified) return;
  while (!t.entries.empty() && t.entries.back().address == 0) t.entries.pop_back();
  t.total = kUnknown;
  int32_t total = TreeCount(t);
  auto n = static_cast<int32_t>(t.entries.size());
  std::vector<uint8_t> top(static_cast<size_t>(kTopHead + kTopEntry * n));
  Put32(top.data(), total);
  Put16(top.data() + 4, static_cast<uint16_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const TBitTopEntry& te = t.entries[static_cast<size_t>(i)];
    Put32(top.data() + kTopHead + kTopEntry * i, te.address);
    Put32(top.data() + kTopHead + kTopEntry * i + 4, te.count);
  }
  t.container->ReplacePacket(t.address, n > 0 ? static_cast<int32_t>(top.size()) : 0, top.data());
  t.modified = false;
}

void CheckNumber(int32_t n) {
  if (n < 0 || n > kMaxBitNumber) Inconsistent();
}

// Copies block oj of `om` into the empty block j of `sm`.
void CopyBlockInto(TBitMidNode& sm, size_t j, TBitMidNode& om, size_t oj) {
  // The target entry must have neither a packet nor a slot, since its code is overwritten without
  // freeing anything. Totals are left to the caller.
  TBitMidEntry& oe = om.entries[oj];
  TBitMidEntry& se = sm.entries[j];
  if (oe.slot) {
    // Acquire may evict the least recently used block, and without the pin that could be the
    // source about to be copied.
    TSlotPin pin(oe.slot);
    int s = Cache().Acquire(&sm, static_cast<int32_t>(j));
    CopyBlock(Cache().Block(oe.slot), Cache().Block(s));
    // The entry's code still says empty, so the copy exists only in the cache and has to be
    // written before the slot is reused.
    Cache().Slot(s).dirty = true;
    se.count = Cache().Block(s).BitCount;
  } else if (IsShortCode(oe.code)) {
    se.code = oe.code;
    se.count = static_cast<uint16_t>(ShortCount(oe.code));
  } else {
    // Packed bytes are copied without decoding. The target gets a packet of its own, as both sets
    // free their packets independently and may use different containers.
    uint8_t bytes[kBlockBytes];
    int length = ReadBlockPacket(om.container(), oe.code, bytes);
    se.code = sm.container()->NewPacket(length, bytes);
    se.count = oe.count;
  }
  sm.modified = true;
}

// Block j of `sm` becomes (itself `operation` block oj of `om`); both present.
void CombineBlockWith(TBitMidNode& sm, size_t j, TBitMidNode& om, size_t oj,
                      TBitOperation operation) {
  TBitMidEntry& se = sm.entries[j];
  TBitMidEntry& oe = om.entries[oj];
  // With neither block cached the codes are current, and a full block settles some operations
  // without decoding: x or full is full, x and full is x, x and not full is empty.
  if (!se.slot && !oe.slot) {
    if (oe.code == kShortCodeFull) {
      if (operation == boOr) return SetBlockCode(sm, j, kShortCodeFull);
      if (operation == boAnd) return;
      if (operation == boAndNot) return SetBlockCode(sm, j, kShortCodeEmpty);
    }
    if (se.code == kShortCodeFull) {
      if (operation == boOr) return;
      if (operation == boAnd) {
        // CopyBlockInto needs an empty target, so the full code is cleared first.
        SetBlockCode(sm, j, kShortCodeEmpty);
        return CopyBlockInto(sm, j, om, oj);
      }
    }
  }
  // Loading this set's block may evict, so the other block is pinned beforehand. The second pin
  // can only follow the load, as the slot is not known before.
  TSlotPin otherPin(oe.slot);
  TBitBlock& block = LoadBlock(sm, j);
  TSlotPin selfPin(se.slot);
  if (oe.slot) {
    CombineBlocks(operation, Cache().Block(oe.slot), block);
  } else if (IsShortCode(oe.code)) {
    ApplyShortCode(oe.code, block, operation);
  } else {
    TPacketLock lock(om.container(), oe.code, false);
    if (lock.Length() < 1 || lock.Length() > kBlockBytes) Inconsistent();
    ApplyPacked(block, lock.Data(), lock.Length(), operation);
  }
  MarkDirty(sm, j);
}

void CombineMid(TBitMidNode& sm, TBitMidNode& om, TBitOperation operation) {
  // These operations can bring in members from the other side, so the entries must reach as far as
  // the other node's. For the others, entries beyond this node's end would stay empty.
  bool grows = operation == boOr || operation == boXor || operation == boNotAnd;
  if (grows && om.entries.size() > sm.entries.size()) {
    sm.entries.resize(om.entries.size());
    sm.modified = true;
  }
  size_t m = std::max(sm.entries.size(), om.entries.size());
  for (size_t j = 0; j < m; ++j) {
    bool sp = j < sm.entries.size() && Present(sm.entries[j]);
    bool op = j < om.entries.size() && Present(om.entries[j]);
    if (!op) {
      // With nothing on the other side, boAnd and boNotAnd leave no members here, while boOr,
      // boXor and boAndNot keep the block as it is.
      if (sp && (operation == boAnd || operation == boNotAnd)) SetBlockCode(sm, j, kShortCodeEmpty);
      continue;
    }
    if (!sp) {
      if (operation == boAnd || operation == boAndNot) continue;
      if (j < sm.entries.size()) CopyBlockInto(sm, j, om, j);
      continue;
    }
    CombineBlockWith(sm, j, om, j, operation);
  }
  sm.modified = true;
  // The blocks were changed without adjusting the totals one by one, so all levels are counted
  // again when next asked.
  sm.CountsUnknown();
}

}  // namespace

// --- TBitArrayV01 ------------------------------------------------------------------

TBitArrayV01::TBitArrayV01(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractBitArray(id, address, container) {}

TBitArrayV01::~TBitArrayV01() {
  // Blocks still dirty are dropped with their nodes here. FreeData writes changes out first and
  // leaves FTop null.
  delete FTop;
}

TBitTopNode& TBitArrayV01::Top() {
  // An object that was never loaded starts as an empty tree, so the other methods can use the
  // result without a check.
  if (!FTop) FTop = LoadTree(FContainer, 0).release();
  return *FTop;
}

void TBitArrayV01::CheckWritable() const {
  if (FReadOnly) OrbErrorFmt("Try to modify ReadOnly %s", ClassName());
}

void TBitArrayV01::Touch() {
  // Sets both marks: the tree's decides whether SaveTo writes, the object's is what IsModified
  // also reports. It has to be called on the tree that stays in place, hence after a swap of FTop.
  Top().changed = true;
  FModified = true;
}

void TBitArrayV01::Reopen(int32_t word) {
  // The new tree is loaded before the old one is deleted, so a failed load leaves the object as it
  // was.
  std::unique_ptr<TBitTopNode> t = LoadTree(FContainer, word);
  delete FTop;
  FTop = t.release();
}

void TBitArrayV01::Flush() {
  FlushTree(Top());
}

bool TBitArrayV01::IsModified() {
  OrbGuard guard;
  return FModified || (FTop && FTop->changed);
}

void TBitArrayV01::LoadFrom(int32_t address) {
  OrbGuard guard;
  std::unique_ptr<TBitTopNode> t = LoadTree(FContainer, address);
  delete FTop;
  FTop = t.release();
  FAddress = address;
}

void TBitArrayV01::SaveTo(int32_t& address) {
  OrbGuard guard;
  TBitTopNode& t = Top();
  // An unchanged set hands back the word it was loaded from without writing, which also works for
  // a read-only object.
  if (!t.changed) {
    address = t.word;
    return;
  }
  CheckWritable();
  int32_t word;
  if (TreeCount(t) == 1) {
    // The member is read before EraseTree frees the packets that hold it. A single member then
    // needs no packets, as LoadTree takes it out of the word's low bits.
    int32_t x = First();
    EraseTree(t);
    word = static_cast<int32_t>(kOneMemberMark | static_cast<uint32_t>(x));
  } else {
    FlushTree(t);
    word = t.address;
  }
  // Starting again from the stored word clears the changed mark, makes word current and releases
  // the nodes and cached blocks of the old tree.
  Reopen(word);
  address = word;
}

void TBitArrayV01::EraseData(int32_t address) {
  OrbGuard guard;
  CheckWritable();
  // The address matters only when no tree is loaded yet; otherwise the loaded tree is the one
  // erased.
  if (!FTop) LoadFrom(address);
  EraseTree(Top());
  FModified = true;
}

void TBitArrayV01::FreeData() {
  OrbGuard guard;
  if (!FTop) return;
  // Ownership moves to a local first, so the tree is deleted and FTop is null even if the flush
  // below throws.
  std::unique_ptr<TBitTopNode> t(FTop);
  FTop = nullptr;
  if (!t->changed || FReadOnly) return;
  if (TreeCount(*t) == 1)
    EraseTree(*t);
  else
    FlushTree(*t);
}

bool TBitArrayV01::ExportData(intptr_t user, intptr_t& state, TOrbDataProc writer) {
  OrbGuard guard;
  int32_t word = FAddress;
  // Saving first makes every code in the tree current, which the loop relies on when it reads
  // codes and packets directly instead of cached blocks.
  SaveTo(word);
  FAddress = word;
  FModified = false;
  TBitTopNode& t = Top();
  auto put16 = [&](uint16_t v) { return writer(&v, 2, state, user); };
  if (!put16(static_cast<uint16_t>(t.entries.size()))) return false;
  uint8_t bytes[kBlockBytes];
  for (size_t i = 0; i < t.entries.size(); ++i) {
    TBitMidNode* mid = FindMid(t, i);
    size_t m = mid ? mid->entries.size() : 0;
    if (!put16(static_cast<uint16_t>(m))) return false;
    for (size_t j = 0; j < m; ++j) {
      int32_t code = mid->entries[j].code;
      auto count = static_cast<uint16_t>(BlockCount(*mid, j));
      if (IsShortCode(code)) {
        // Length 0 announces a 4-byte short code instead of packed bytes. Such a block takes 2 + 4
        // + 2 = 8 bytes in the stream, with the count last.
        if (!put16(0) || !writer(&code, 4, state, user)) return false;
      } else {
        int length = ReadBlockPacket(t.container, code, bytes);
        if (!put16(static_cast<uint16_t>(length)) || !writer(bytes, length, state, user))
          return false;
      }
      if (!put16(count)) return false;
    }
  }
  return true;
}

bool TBitArrayV01::ImportData(intptr_t user, intptr_t& state, TOrbDataProc reader) {
  OrbGuard guard;
  CheckWritable();
  // The stream is read into a separate tree, and the present members are erased only once it is
  // complete.
  std::unique_ptr<TBitTopNode> t = LoadTree(FContainer, 0);
  // Reads the stream into t; false when the reader stops.
  auto read = [&]() {
    auto get16 = [&](uint16_t& v) { return reader(&v, 2, state, user); };
    uint8_t bytes[kBlockBytes];
    TBitBlock check;
    uint16_t n = 0;
    if (!get16(n)) return false;
    if (n > kTopCapacity) Inconsistent();
    for (size_t i = 0; i < n; ++i) {
      uint16_t m = 0;
      if (!get16(m)) return false;
      if (m > kMidCapacity) Inconsistent();
      if (m == 0) {
        if (i >= t->entries.size()) t->entries.resize(i + 1);
        continue;
      }
      // All m entries are created at once, so the entry references taken in the loop are not moved
      // by growth.
      TBitMidNode& mid = GrowMid(*t, i, m - 1u);
      for (size_t j = 0; j < m; ++j) {
        uint16_t length = 0, count = 0;
        if (!get16(length)) return false;
        if (length > kBlockBytes) Inconsistent();
        TBitMidEntry& e = mid.entries[j];
        if (length == 0) {
          int32_t code = 0;
          if (!reader(&code, 4, state, user)) return false;
          if (!IsShortCode(code)) Inconsistent();
          e.code = code;
          e.count = static_cast<uint16_t>(ShortCount(code));
        } else {
          if (!reader(bytes, length, state, user)) return false;
          // Decoding before the packet is created checks the bytes and yields their member count.
          UnpackBlock(check, bytes, length);
          e.code = FContainer->NewPacket(length, bytes);
          e.count = check.BitCount;
        }
        // The stream's count is not trusted: the block's own count is used.
        if (!get16(count)) return false;
      }
      mid.CountsUnknown();
    }
    return true;
  };
  bool complete;
  try {
    complete = read();
  } catch (...) {
    // The packets created so far belong to no set yet and would stay in the container if they were
    // not freed here.
    EraseTree(*t);
    throw;
  }
  if (!complete) {
    EraseTree(*t);
    return false;
  }
  t->total = kUnknown;
  EraseTree(Top());
  delete FTop;
  FTop = t.release();
  Touch();
  return true;
}

void TBitArrayV01::Combine(TAbstractBitArray* other, TBitOperation operation) {
  OrbGuard guard;
  // A null `other` stands for the empty set. boAndNot keeps what is in this set but not in the
  // other, boNotAnd what is in the other but not in this one.
  CheckOperation(operation);
  CheckWritable();
  TBitArrayV01* o = nullptr;
  if (other) {
    o = dynamic_cast<TBitArrayV01*>(other);
    if (!o) NotImplemented(other);
  }
  TBitTopNode& t = Top();
  // The other operations may add members below the known lower bound. boAnd and boAndNot only take
  // members away, so the bound still holds.
  if (operation != boAnd && operation != boAndNot) t.low = 0;
  // Another object on the same unchanged stored set shares its packets.
  if (o && o != this && o->FContainer == FContainer && t.word > 0 && !t.changed &&
      o->Top().word == t.word && !o->Top().changed)
    o = this;
  if (o != this) {
    // The middle packets the combination reads are loaded first, so that a
    // damaged one fails it before the set changes.
    TBitTopNode* ot = o ? &o->Top() : nullptr;
    size_t n = std::max(t.entries.size(), ot ? ot->entries.size() : 0);
    // These operations free this set's packets where the other set has nothing, and freeing needs
    // the middle node loaded.
    bool drops = operation == boAnd || operation == boNotAnd || operation == boCopy;
    for (size_t i = 0; i < n; ++i) {
      bool op = ot && FindMid(*ot, i);
      if (op || drops) FindMid(t, i);
    }
  }
  Touch();
  if (o == this) {
    // A set combined with itself: these three leave nothing, while boOr, boAnd and boCopy leave it
    // unchanged.
    if (operation == boXor || operation == boAndNot || operation == boNotAnd) EraseTree(t);
    return;
  }
  if (operation == boCopy) {
    EraseTree(t);
    if (!o) return;
    // A copy is the union with the set just emptied, so each block goes through CopyBlockInto.
    operation = boOr;
  }
  TBitTopNode* ot = o ? &o->Top() : nullptr;
  // Computed again because boCopy has emptied this tree in between.
  size_t n = std::max(t.entries.size(), ot ? ot->entries.size() : 0);
  for (size_t i = 0; i < n; ++i) {
    TBitMidNode* sm = FindMid(t, i);
    TBitMidNode* om = ot ? FindMid(*ot, i) : nullptr;
    bool sp = sm && !sm->entries.empty();
    bool op = om && !om->entries.empty();
    if (!op) {
      if (sp && (operation == boAnd || operation == boNotAnd)) DropMid(t, i);
      continue;
    }
    if (!sp) {
      if (operation == boAnd || operation == boAndNot) continue;
      // The node is created at the other node's full size. A resize of the top entries does not
      // disturb node pointers already held.
      sm = &GrowMid(t, i, om->entries.size() - 1);
    }
    CombineMid(*sm, *om, operation);
    t.modified = true;
  }
  t.total = kUnknown;
}

void TBitArrayV01::CombineStored(TAbstractPacketContainer* container, int32_t word,
                                 TBitOperation operation) {
  OrbGuard guard;
  CheckOperation(operation);
  CheckWritable();
  // The word has the three forms LoadTree knows: the first two are handled without building a
  // second set.
  if (word == 0) {
    if (operation == boAnd || operation == boNotAnd || operation == boCopy) {
      EraseTree(Top());
      Touch();
    }
    return;
  }
  if (word < 0) {
    int32_t x = word & kMaxBitNumber;
    // Asked before anything is erased, because boAnd and boNotAnd depend on whether x was a
    // member.
    bool present = Get(x);
    switch (operation) {
      case boOr:
        Put(x, true);
        break;
      case boXor:
        Put(x, !present);
        break;
      case boAndNot:
        Put(x, false);
        break;
      case boAnd:
      case boNotAnd:
      case boCopy: {
        // For the set 3, 7 and the word of 7, boAnd leaves 7 and boNotAnd leaves nothing; for the
        // word of 9, boAnd leaves nothing and boNotAnd leaves 9.
        bool keep = operation == boAnd ? present : operation == boNotAnd ? !present : true;
        EraseTree(Top());
        Touch();
        if (keep) Put(x, true);
        break;
      }
    }
    return;
  }
  if (!container) Inconsistent();
  OrbPtr<TBitArrayV01> stored = OrbNew<TBitArrayV01>(0, word, container);
  Combine(stored.get(), operation);
}

int32_t TBitArrayV01::Count() {
  OrbGuard guard;
  return TreeCount(Top());
}

bool TBitArrayV01::Get(int32_t n) {
  OrbGuard guard;
  CheckNumber(n);
  TBitMidNode* mid = FindMid(Top(), static_cast<size_t>(n >> 23));
  auto j = static_cast<size_t>((n >> 15) & 0xFF);
  if (!mid || j >= mid->entries.size()) return false;
  const TBitMidEntry& e = mid->entries[j];
  int p = n & 0x7FFF;
  // Short codes are answered directly, without spending a cache slot. A packed block is loaded, so
  // further queries in the same block need no decoding.
  if (!e.slot && IsShortCode(e.code)) return ShortTest(e.code, p);
  return TestBit(LoadBlock(*mid, j), p);
}

void TBitArrayV01::Put(int32_t n, bool value) {
  OrbGuard guard;
  CheckNumber(n);
  CheckWritable();
  TBitTopNode& t = Top();
  auto i = static_cast<size_t>(n >> 23), j = static_cast<size_t>((n >> 15) & 0xFF);
  int p = n & 0x7FFF;
  TBitMidNode* mid;
  if (value) {
    // Done before the member is added. If it turns out to be there already, the bound is only
    // lower than needed, which costs a scan but misses nothing.
    t.Lower(n);
    mid = &GrowMid(t, i, j);
  } else {
    mid = FindMid(t, i);
    // A missing node or entry has no members, so clearing a bit there is done without creating
    // anything.
    if (!mid || j >= mid->entries.size()) return;
  }
  TBitMidEntry& e = mid->entries[j];
  int32_t before = e.count;
  if (!e.slot && IsShortCode(e.code)) {
    if (ShortTest(e.code, p) == value) return;
    int32_t code = e.code;
    // As long as at most two exceptions remain, the block stays a code and neither cache nor
    // packet is touched. Otherwise it is decoded below.
    if (ShortPut(code, p, value)) {
      e.code = code;
      e.count = static_cast<uint16_t>(ShortCount(code));
      AdjustCounts(*mid, before, e.count);
      Touch();
      return;
    }
  }
  TBitBlock& block = LoadBlock(*mid, j);
  // Read again because loading may have corrected the count; the old value would give a wrong
  // difference.
  before = e.count;
  bool was = value ? SetBit(block, p) : ClearBit(block, p);
  if (was == value) return;
  MarkDirty(*mid, j);
  AdjustCounts(*mid, before, e.count);
  Touch();
}

// The values must be ascending; duplicates do no harm. They are taken in runs that share a block:
// 5, 9, 40000 gives a run of two in block 0 and one of one in block 1.
void TBitArrayV01::PutSorted(const int32_t* values, int32_t count) {
  OrbGuard guard;
  int32_t i = 0;
  while (i < count) {
    int32_t k = i + 1;
    while (k < count && (values[k] >> 15) == (values[i] >> 15)) ++k;
    // Runs of up to three go through Put, which can keep the block as a short code. Longer ones
    // load the block once and set the bits in place, adjusting the totals once.
    if (k - i < 4) {
      for (; i < k; ++i) Put(values[i], true);
      continue;
    }
    // Ascending, so the first and last of the run bound all of it.
    CheckNumber(values[i]);
    CheckNumber(values[k - 1]);
    CheckWritable();
    TBitTopNode& t = Top();
    const auto ti = static_cast<size_t>(values[i] >> 23);
    const auto j = static_cast<size_t>((values[i] >> 15) & 0xFF);
    TBitMidNode& mid = GrowMid(t, ti, j);
    TBitBlock& block = LoadBlock(mid, j);
    const int32_t before = mid.entries[j].count;
    bool changed = false;
    for (; i < k; ++i) {
      t.Lower(values[i]);
      // SetBit returns the former value, so a run of members already present leaves the block
      // clean.
      changed |= !SetBit(block, values[i] & 0x7FFF);
    }
    if (changed) {
      MarkDirty(mid, j);
      AdjustCounts(mid, before, mid.entries[j].count);
      Touch();
    }
  }
}

int32_t TBitArrayV01::ListBits(int32_t* out, int32_t max) {
  OrbGuard guard;
  int32_t k = 0;
  if (max <= 0) return 0;
  ForEachBlock(Top(), [&](int32_t base, const TBitBlock& b) {
    // The room left shrinks with each block, so a block may be listed in part when max is reached.
    k += ListBlockBitsAt(b, base, max - k, out + k);
    return k < max;
  });
  return k;
}

int32_t TBitArrayV01::ExportToFile(TAbstractVFile& file, bool truncate, TProgressFn progress,
                                   void* argument) {
  OrbGuard guard;
  if (truncate) file.Truncate(0);
  // Large enough for a window with every bit set.
  std::vector<int32_t> batch(kWindowBytes * 8);
  bool done = ForEachBlock(Top(), [&](int32_t base, const TBitBlock& b) {
    for (int w = 0; w < kBlockBytes; w += kWindowBytes) {
      int listed = ListBitsInWindow(b, w, batch.data());
      if (listed == 0) continue;
      // Listed positions count from the window's start: a window at byte 64 begins with bit 512 of
      // the block.
      int32_t offset = base + w * 8;
      for (int q = 0; q < listed; ++q) batch[static_cast<size_t>(q)] += offset;
      file.Append(batch.data(), listed * 4);
      // A stop asked for by the progress function ends the walk and gives -1; what was appended so
      // far stays in the file.
      if (ReportProgress(progress, argument, 0)) return false;
    }
    return true;
  });
  return done ? IntCount(file) : -1;
}

// Takes the file as an array of 32-bit numbers and adds entry x to the target for each member x.
// Members that map to the same number merge, and members of the target are kept unless the target
// is this set itself.
int32_t TBitArrayV01::MapThroughFile(TAbstractBitArray& target, TAbstractVFile& file,
                                     TProgressFn progress, void* argument) {
  OrbGuard guard;
  if (&target == this) {
    // Mapping into the set being walked would change it under the loop, so the result is built in
    // a temporary set and then copied over this one.
    OrbPtr<TBitArrayV01> result = OrbNew<TBitArrayV01>(0, 0, FContainer);
    struct EraseOnExit {
      OrbPtr<TBitArrayV01>& p;
      ~EraseOnExit() {
        // Runs on success, on a stop and on an exception, and frees the temporary set's packets.
        // Errors are swallowed because this may run while another exception is being handled.
        TBitArrayV01* o = p.release();
        try {
          EraseAndFree(o);
        } catch (const EOrbError&) {
        }
      }
    } cleanup{result};
    if (MapThroughFile(*result, file, progress, argument) < 0) return -1;
    Combine(result.get(), boCopy);
    return Count();
  }
  // Scratch for one block, left uninitialised: only what a block lists is
  // written and read.
  std::unique_ptr<int32_t[]> positions(new int32_t[kBlockBits]);
  std::unique_ptr<int32_t[]> values(new int32_t[kBlockBits]);
  std::unique_ptr<int32_t[]> mapped(new int32_t[kBlockBits]);
  auto* bits = dynamic_cast<TBitArrayV01*>(&target);
  const int64_t size = file.Size();
  // Reads the entries first .. last into values[first - lo ...]; entries past
  // the end of the file read as 0.
  auto readRun = [&](int32_t base, int32_t lo, int32_t first, int32_t last) {
    // Values lie at their distance from the block's first member, so separate runs land in one
    // array and are found again by position - lo.
    int32_t* out = values.get() + (first - lo);
    const int64_t wanted = (static_cast<int64_t>(last) - first + 1) * 4;
    const int64_t start = (static_cast<int64_t>(base) + first) * 4;
    int64_t bytes = 0;
    if (start < size) {
      bytes = std::min<int64_t>(wanted, size - start);
      file.Read(static_cast<int32_t>(start), out, static_cast<int32_t>(bytes));
    }
    if (bytes < wanted)
      std::memset(reinterpret_cast<uint8_t*>(out) + bytes, 0, static_cast<size_t>(wanted - bytes));
  };
  bool done = ForEachBlock(Top(), [&](int32_t base, const TBitBlock& b) {
    int listed = ListBlockBits(b, kBlockBits, positions.get());
    if (listed == 0) return true;
    const int32_t lo = positions[0];
    // Members close together are read in one run; a wide gap between two
    // members is skipped, so that a sparse block reads only the file chunks
    // its members are in.
    constexpr int32_t kGapEntries = 512;
    int32_t first = lo, last = lo;
    for (int q = 1; q < listed; ++q) {
      const int32_t p = positions[q];
      // With members at 10, 20 and 900 the gap of 880 splits the reading into 10 to 20 and 900
      // alone; the value of 900 then lies at values[890].
      if (p - last > kGapEntries) {
        readRun(base, lo, first, last);
        first = p;
      }
      last = p;
    }
    readRun(base, lo, first, last);
    for (int q = 0; q < listed; ++q) mapped[q] = values[positions[q] - lo];
    // File entries come in any order. PutSorted needs them ascending, and that also brings
    // together those falling in the same block.
    std::sort(mapped.get(), mapped.get() + listed);
    if (bits) {
      bits->PutSorted(mapped.get(), listed);
    } else {
      for (int q = 0; q < listed; ++q) target.Put(mapped[q], true);
    }
    return !ReportProgress(progress, argument, 0);
  });
  return done ? target.Count() : -1;
}

int32_t TBitArrayV01::First() {
  OrbGuard guard;
  TBitTopNode& t = Top();
  TBitPlace place;
  if (!FindFirst(t, t.low, place)) {
    // Later calls return at once until an added member lowers the bound again.
    t.low = kNoMembers;
    return -1;
  }
  t.low = place.n;
  return place.n;
}

bool TBitArrayV01::PopFirst(int32_t& n) {
  OrbGuard guard;
  TBitTopNode& t = Top();
  TBitPlace place;
  // The usual case when a set is emptied step by step: the next member is in the block that is
  // already cached, and no walk over the tree is needed.
  if (!FindInCachedBlock(t, t.low, place) && !FindFirst(t, t.low, place)) {
    t.low = kNoMembers;
    return false;
  }
  t.low = place.n;
  // Checked after the search: the bound set above is true even when a read-only set throws here.
  CheckWritable();
  TBitMidNode& mid = *place.mid;
  TBitMidEntry& e = mid.entries[place.j];
  if (e.slot) {
    // The block found is the cached one: cleared where it is.
    TBlockCache& cache = Cache();
    cache.Use(e.slot);
    const int32_t before = e.count;
    ClearBit(cache.Block(e.slot), place.n & 0x7FFF);
    MarkDirty(mid, place.j);
    AdjustCounts(mid, before, e.count);
    Touch();
  } else {
    // Put may load the block, in which case the next call finds it by the short way.
    Put(place.n, false);
  }
  // Everything below was absent already and place.n is gone now, so the search can resume just
  // above it.
  t.low = place.n + 1;
  n = place.n;
  return true;
}

bool TBitArrayV01::SameAs(TAbstractBitArray& other) {
  OrbGuard guard;
  if (&other == this) return true;
  auto* o = dynamic_cast<TBitArrayV01*>(&other);
  if (!o) NotImplemented(&other);
  TBitTopNode& a = Top();
  TBitTopNode& b = o->Top();
  // Two separate buffers, since both views may be decoded at the same time. ViewBlock does not
  // load into the cache, so the first view stays valid while the second is made.
  TBitBlock la, lb;
  // A missing view and a cached block without set bits both mean empty, so the bits are checked
  // instead of the pointer alone.
  auto empty = [](const TBitBlock* x) {
    int32_t p;
    return !x || ListBlockBits(*x, 1, &p) == 0;
  };
  size_t n = std::max(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < n; ++i) {
    TBitMidNode* ma = FindMid(a, i);
    TBitMidNode* mb = FindMid(b, i);
    size_t m = std::max(ma ? ma->entries.size() : 0, mb ? mb->entries.size() : 0);
    for (size_t j = 0; j < m; ++j) {
      bool ca =
          ma && j < ma->entries.size() && !ma->entries[j].slot && IsShortCode(ma->entries[j].code);
      bool cb =
          mb && j < mb->entries.size() && !mb->entries[j].slot && IsShortCode(mb->entries[j].code);
      // Equal codes mean equal bits. Different forms, such as a cached block against a packet, are
      // compared bit by bit below.
      if (ca && cb && ma->entries[j].code == mb->entries[j].code) continue;
      const TBitBlock* va = ViewBlock(ma, j, la);
      const TBitBlock* vb = ViewBlock(mb, j, lb);
      if (!va || !vb) {
        if (!empty(va) || !empty(vb)) return false;
      } else if (std::memcmp(va->Bits, vb->Bits, kBlockBytes) != 0) {
        return false;
      }
    }
  }
  return true;
}

void TBitArrayV01::Clear() {
  OrbGuard guard;
  Erase();
}

void TBitArrayV01::PutRange(int32_t from, int32_t to, bool value) {
  OrbGuard guard;
  // An empty range returns before the checks, so it does nothing even on a read-only set.
  if (to < from) return;
  CheckNumber(from);
  CheckNumber(to);
  CheckWritable();
  TBitTopNode& t = Top();
  if (value) t.Lower(from);
  for (int32_t b = from >> 15; b <= to >> 15; ++b) {
    // The range is cut to each block: 32760 to 65540 gives 32760 to 32767 in block 0, all of block
    // 1 and 0 to 4 in block 2.
    int lo = std::max(from, b << 15) & 0x7FFF;
    int hi = std::min(to, (b << 15) | 0x7FFF) & 0x7FFF;
    auto i = static_cast<size_t>(b >> 8), j = static_cast<size_t>(b & 0xFF);
    // One or two numbers go through Put, which may keep a short code where this path would decode
    // the block.
    if (hi - lo < 2) {
      for (int p = lo; p <= hi; ++p) Put((b << 15) | p, value);
      continue;
    }
    TBitMidNode* mid;
    if (value) {
      mid = &GrowMid(t, i, j);
    } else {
      mid = FindMid(t, i);
      if (!mid || j >= mid->entries.size() || !Present(mid->entries[j])) continue;
    }
    TBitMidEntry& e = mid->entries[j];
    int32_t before = e.count;
    if (lo == 0 && hi == kBlockBits - 1) {
      // A whole block becomes a code without being decoded, and its former packet and cache slot
      // are released.
      SetBlockCode(*mid, j, value ? kShortCodeFull : kShortCodeEmpty);
    } else {
      TBitBlock& block = LoadBlock(*mid, j);
      // Taken after the load, which may have corrected the count.
      before = e.count;
      SetBitRange(block, lo, hi, value);
      // SetBitRange does not maintain BitCount, and MarkDirty and AdjustCounts below depend on it.
      RecountBlock(block);
      MarkDirty(*mid, j);
    }
    AdjustCounts(*mid, before, e.count);
    Touch();
  }
}

}  // namespace orb
