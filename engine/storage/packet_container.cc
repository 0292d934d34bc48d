/*
 * Keeps variable-length packets in a file of 8192-byte pages and names each by its page and slot
 * number, packed into one int32. The first page of each group is a directory with 8 bytes per page
 * for its used byte count and tag; page 1 holds the signature and 256 parameters. Allocation picks
 * a page through the choice index, appends a header and data to its chain and records the new fill
 * in the directory. AllocPacket and LockPacket return with the engine lock held until
 * UnlockPacket. A changed page count and changed parameters are written to their pages at Flush.
 */
#include "engine/storage/packet_container.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/page_device.h"
#include "engine/storage/virtual_file.h"

namespace orb {

namespace {

// Raised by each successful open and never lowered, so it stays 0 until the first container has
// opened.
std::atomic<int32_t> gMaxPageSize{0};

// Looked up in the class registry by OpenBitArray, so that this code needs no declaration of the
// class itself.
constexpr int32_t kBitArrayClassId = 61;

// The low 8 bits of the slot number form the first header byte, and a zero there ends the chain.
// Slot 256, for example, would write 0 and hide itself and all packets after it.
bool UsableSlot(int32_t slot) {
  return slot >= 1 && slot <= kMaxSharedSlot && (slot & 0xFF) != 0;
}

// One walk over the packet chain of a shared page.
struct TChainWalk {
  int32_t end = 0;      // offset of the terminating zero byte, or 8192
  int32_t offset = -1;  // header offset of the slot looked for, -1 when absent
  int32_t length = 0;   // its data length
};

// Walks the chain from offset 0; every header and data run must stay inside
// the page. Collects the used slots when asked.
TChainWalk WalkChain(const uint8_t* page, int32_t pageIndex, int32_t slot,
                     std::bitset<2048>* used = nullptr) {
  TChainWalk w;
  int32_t o = 0;
  while (o < kPageSize && page[o] != 0) {
    if (o + 3 > kPageSize) OrbErrorFmt("Corrupted packet chain in page %d", pageIndex);
    // A header is the low slot byte and a 16-bit word with the length in 13 bits and the high slot
    // bits in the top 3. For slot 300 and length 100 the byte is 44 and the word 100 + 8192 =
    // 8292, which decodes to length 100 and slot 256 + 44.
    uint16_t word = Get16(page + o + 1);
    int32_t len = word & 0x1FFF;
    int32_t s = page[o] | ((word >> 13) << 8);
    if (o + 3 + len > kPageSize) OrbErrorFmt("Corrupted packet chain in page %d", pageIndex);
    if (used) used->set(static_cast<size_t>(s));
    if (s == slot && w.offset < 0) {
      w.offset = o;
      w.length = len;
      // Without a set to fill, the walk stops at the match and the chain's end stays unknown;
      // callers that need `end` must pass `used` or look for an absent slot.
      if (!used) {
        w.end = -1;
        return w;
      }
    }
    o += 3 + len;
  }
  w.end = o;
  return w;
}

constexpr uint16_t kNoSlot = 0xFFFF;

// Adds a packet of `size` bytes at the end of a shared page's chain; returns
// the new used byte count and the slot taken.
int32_t AddToPage(uint8_t* page, int32_t pageIndex, int32_t size, int32_t& slot) {
  // Slot -1 matches no header, so the walk covers the whole chain and yields both its end and the
  // used slots.
  std::bitset<2048> used;
  TChainWalk w = WalkChain(page, pageIndex, -1, &used);
  slot = 0;
  for (int32_t s = 1; s <= kMaxSharedSlot; ++s)
    if (UsableSlot(s) && !used.test(static_cast<size_t>(s))) {
      slot = s;
      break;
    }
  if (slot == 0) OrbErrorFmt("No free packet slot in page %d", pageIndex);
  // Checked before the page is touched, so a packet that does not fit leaves the chain as it was.
  if (size > kPageSize || w.end + size + 3 > kPageSize)
    OrbErrorFmt("Packet of %d bytes does not fit into page %d", size, pageIndex);
  page[w.end] = static_cast<uint8_t>(slot & 0xFF);
  Put16(page + w.end + 1, static_cast<uint16_t>(size | ((slot >> 8) << 13)));
  // The caller fills in the data, which are the last `size` bytes before the returned end. On an
  // empty page 100 bytes end at 103 and start at 3.
  int32_t newEnd = w.end + 3 + size;
  // A page filled to its last byte has no room for the terminator; walks then stop at the page
  // size.
  if (newEnd < kPageSize) page[newEnd] = 0;
  return newEnd;
}

// A page whose chain could hold fewer than 2035 packets surely has a free slot;
// only pages crowded with tiny packets need a look.
bool HasFreeSlot(const uint8_t* page, int32_t pageIndex, int32_t used) {
  // Each packet takes at least its 3 header bytes, so fewer than 6105 used bytes mean fewer than
  // 2035 packets.
  if (used < 3 * 2035) return true;
  std::bitset<2048> slots;
  WalkChain(page, pageIndex, -1, &slots);
  for (int32_t s = 1; s <= kMaxSharedSlot; ++s)
    if (UsableSlot(s) && !slots.test(static_cast<size_t>(s))) return true;
  return false;
}

}  // namespace

int32_t MaxPageSize() {
  return gMaxPageSize.load();
}

const std::string& BuiltInBanner() {
  static const std::string banner =
      "\r\nOrb database engine, packet container file format version 2.1, 8KiB pages\r\n";
  return banner;
}

// ---------------------------------------------------------------------------
// TContainerList and the abstract container

TContainerList::~TContainerList() {
  for (auto& entry : Containers) {
    TAbstractPacketContainer* c = entry;
    // Cleared before the delete, so that the container's destructor does not find itself in the
    // list and leaves the entry alone.
    entry = nullptr;
    delete c;
  }
}

// The entry is cleared only while it still names this container, as another one entered later
// under the same id replaces it.
TAbstractPacketContainer::~TAbstractPacketContainer() {
  if (FEntered && FList && FList->Containers[FContainerId] == this)
    FList->Containers[FContainerId] = nullptr;
}

void TAbstractPacketContainer::Enter() {
  if (FList && FContainerId != 0) {
    FList->Containers[FContainerId] = this;
    FEntered = true;
  }
}

// Size 0 stores nothing and gives address 0, which stands for no packet. Otherwise the engine lock
// taken by AllocPacket is held until the data are copied.
int32_t TAbstractPacketContainer::NewPacket(int32_t size, const void* data) {
  if (size == 0) return 0;
  uint8_t* p = nullptr;
  int32_t address = AllocPacket(size, p);
  std::memcpy(p, data, static_cast<size_t>(size));
  UnlockPacket(address, p);
  return address;
}

// Returns the stored length, not the number of bytes copied: reading a 6-byte packet with maxBytes
// 4 copies 4 and returns 6, which lets the caller notice the difference.
int32_t TAbstractPacketContainer::ReadPacket(int32_t address, int32_t maxBytes, void* buffer) {
  TPacketLock lock(this, address, false);
  int32_t n = std::min(std::max(maxBytes, 0), lock.Length());
  if (n > 0) std::memcpy(buffer, lock.Data(), static_cast<size_t>(n));
  CheckRead();
  return lock.Length();
}

int32_t TAbstractPacketContainer::ReadPacketOrZero(int32_t address, int32_t bytes, void* buffer) {
  TPacketLock lock(this, address, false);
  if (lock.Length() == 0) {
    std::memset(buffer, 0, static_cast<size_t>(std::max(bytes, 0)));
    // Reports the requested count, so that callers comparing the length accept a missing packet as
    // zeros.
    return bytes;
  }
  int32_t n = std::min(std::max(bytes, 0), lock.Length());
  std::memcpy(buffer, lock.Data(), static_cast<size_t>(n));
  CheckRead();
  return lock.Length();
}

// ---------------------------------------------------------------------------
// TPacketContainerV01

TPacketContainerV01::TPacketContainerV01(uint8_t id, std::unique_ptr<TAbstractPageDevice> device,
                                         TContainerList* list)
    : TAbstractPacketContainer(id, list), FDevice(std::move(device)) {
  OrbGuard guard;
  try {
    Open();
  } catch (...) {
    FDevice->Discard();  // a file made for this container goes again
    throw;
  }
  // Comes after Open, so a container that failed to open never appears in the list.
  Enter();
}

void TPacketContainerV01::Open() {
  if (FDevice->PageSize() != kPageSize)
    OrbErrorFmt("Invalid device page size: %d but not %d", FDevice->PageSize(), kPageSize);
  FCanWrite = FDevice->CanWrite();
  FPageCount = FDevice->GetPageCount();
  if (FPageCount == 0) {
    if (!FCanWrite) OrbError("Try to open corrupted DB file in ReadOnly mode");
    WritablePage(0);
  } else {
    // Bytes 2 to 5 of page 0 hold the page count as of the last flush. A difference from the
    // device's count leads to repair by keeping the smaller one: with 5 stored and 8 present,
    // pages 5 to 7 are cut off.
    int32_t stored = Get32(Page(0) + 2);
    if (stored != FPageCount) {
      if (!FCanWrite) OrbError("Try to open corrupted DB file in ReadOnly mode");
      // Cut nothing from a file that is not a container of this kind.
      if (FPageCount >= 2) CheckSignature(Page(1));
      int32_t n = std::max(0, std::min(stored, FPageCount));
      FDevice->SetPageCount(n);
      FPageCount = n;
      if (n == 0) WritablePage(0);
      // Store the repaired count at once, so the file does not stay marked corrupt.
      FCountChanged = true;
      FinishFlush();
    }
  }
  FParams.fill(0);
  SystemPage(false);
  int32_t seen = gMaxPageSize.load();
  // A failed exchange reloads `seen`, so the loop ends once this or another thread has stored a
  // value at least as large.
  while (seen < kPageSize && !gMaxPageSize.compare_exchange_weak(seen, kPageSize)) {
  }
}

TPacketContainerV01::~TPacketContainerV01() {
  try {
    TPacketContainerV01::Flush();
  } catch (const EOrbError&) {
    // A container being destroyed cannot report; its pages stay as written.
  }
}

uint8_t* TPacketContainerV01::Page(int32_t index) {
  if (index < 0 || index >= FPageCount) OrbErrorFmt("Page index out of range: %d", index);
  return FDevice->GetPage(index);
}

void TPacketContainerV01::CheckDevice() {
  FDevice->CheckRead();
}

void TPacketContainerV01::RequireWritable() {
  if (!FCanWrite) OrbErrorFmt("Try to modify ReadOnly %s", "TPacketContainerV01");
}

// An index equal to the page count appends one zeroed page; a larger one raises in Page, so the
// file grows without gaps.
uint8_t* TPacketContainerV01::WritablePage(int32_t index) {
  RequireWritable();
  if (index == FPageCount) {
    if (FPageCount >= kMaxPages) OrbErrorFmt("Container file is full: %d pages", FPageCount);
    FCountChanged = true;
    FDevice->SetPageCount(FPageCount + 1);
    uint8_t* p = FDevice->GetPage(FPageCount);
    std::memset(p, 0, kPageSize);
    ++FPageCount;
    // Must follow the new page count, since reading the directory entry goes through the range
    // check in Page.
    if (FChoice.Built()) NoteEntry(index);
    return p;
  }
  return Page(index);
}

// Finds the directory page of the page's group, then the 8-byte entry in it. Page 2 has its entry
// at offset 16 of page 0, with the used count at 20 and the tag at 22.
uint8_t* TPacketContainerV01::Entry(int32_t page) {
  return Page(page / kGroupPages * kGroupPages) + (page % kGroupPages) * 8;
}

uint16_t TPacketContainerV01::PageUsed(int32_t page) {
  return Get16(Entry(page) + 4);
}
uint16_t TPacketContainerV01::PageTag(int32_t page) {
  return Get16(Entry(page) + 6);
}

// Not for page 0: its entry overlaps the stored page count in bytes 2 to 5. Each change of an
// entry has to go through here to keep the choice index in step.
void TPacketContainerV01::SetEntry(int32_t page, uint16_t used, uint16_t tag) {
  uint8_t* e = Entry(page);
  Put16(e + 4, used);
  Put16(e + 6, tag);
  if (FChoice.Built()) NoteEntry(page);
}

void TPacketContainerV01::NoteEntry(int32_t page) {
  if (page % kGroupPages == 0) {
    FChoice.Set(page, TPageChoiceIndex::kNoRoom, false);
    return;
  }
  uint16_t tag = PageTag(page), used = PageUsed(page);
  int32_t room = TPageChoiceIndex::kNoRoom;
  if (tag == kTagShared && used <= 8189) {
    try {
      // Room is what a new packet's data may take after its 3-byte header: with 103 bytes used,
      // 8189 - 103 = 8086. A page without a free slot number has no room, however empty it is.
      if (HasFreeSlot(Page(page), page, used)) room = 8189 - used;
    } catch (const EOrbError&) {
      // A page with a broken chain takes no more packets.
    }
  }
  FChoice.Set(page, room, tag == kTagFree);
}

const std::string& TPacketContainerV01::Signature() const {
  const std::string& signature =
      FList && !FList->Signature.empty() ? FList->Signature : BuiltInBanner();
  // The length is stored in a single byte in front of the text.
  if (signature.size() > 255) OrbError("Invalid DB file signature");
  return signature;
}

// The signature packet is slot 1 of page 1: a length byte, then the text. The order of the tests
// matters, as the offset must be valid and the length equal before the text bytes are compared.
void TPacketContainerV01::CheckSignature(const uint8_t* page) {
  const std::string& signature = Signature();
  const auto sigLen = static_cast<int32_t>(signature.size());
  TChainWalk sig = WalkChain(page, 1, 1);
  if (sig.offset < 0 || sig.length != sigLen + 1 || page[sig.offset + 3] != sigLen ||
      std::memcmp(page + sig.offset + 4, signature.data(), signature.size()) != 0)
    OrbError("Invalid DB file signature");
}

// Loads or saves the parameters in slot 2 of page 1, after building the page's two packets if slot
// 2 is absent. The signature is checked either way, so parameters are never written into a page
// that fails that check.
void TPacketContainerV01::SystemPage(bool save) {
  const std::string& signature = Signature();
  const auto sigLen = static_cast<int32_t>(signature.size());
  if (FPageCount == 1) {
    if (!FCanWrite) OrbError("Corrupted system packet");
    WritablePage(1);
  }
  uint8_t* page = Page(1);
  TChainWalk params = WalkChain(page, 1, 2);
  if (params.offset >= 0) {
    if (params.length != 1024) OrbError("Corrupted system packet");
  } else {
    if (!FCanWrite) OrbError("Corrupted system packet");
    int32_t slot1 = 0, slot2 = 0;
    int32_t used = AddToPage(page, 1, sigLen + 1, slot1);
    // With a 5-character signature the first packet ends at 9, its length byte is at 3 and the
    // text at 4 to 8; the parameters then end at 1036 and begin at 12.
    page[used - sigLen - 1] = static_cast<uint8_t>(sigLen);
    std::memcpy(page + used - sigLen, signature.data(), signature.size());
    used = AddToPage(page, 1, 1024, slot2);
    SetEntry(1, static_cast<uint16_t>(used), kTagSystem);
    // Readers look for the parameters under slot 2 only. If page 1 already held a packet in slot
    // 1, the two new ones would get slots 2 and 3, and this raises.
    if (slot2 != 2) OrbError("Cannot allocate system packet");
    std::memset(page + used - 1024, 0, 1024);
    params = WalkChain(page, 1, 2);
  }
  CheckSignature(page);
  uint8_t* data = page + params.offset + 3;
  if (save) {
    RequireWritable();
    std::memcpy(data, FParams.data(), 1024);
  } else {
    std::memcpy(FParams.data(), data, 1024);
  }
}

// The first page, in page order, whose tag is `tag` and which has room for
// `size` more bytes (so that used + size <= 8189); failing that the first
// free page; failing that a new page, after the directory page of a new group.
int32_t TPacketContainerV01::ChoosePage(uint16_t tag, int32_t size) {
  if (tag == 0) OrbError("Invalid parametres: pID = 0");
  // The index is built at the first allocation, so a container that is only read never pays for
  // it. From then on SetEntry and WritablePage keep it current.
  if (!FChoice.Built()) {
    FChoice.Start(FPageCount);
    for (int32_t p = 1; p < FPageCount; ++p) NoteEntry(p);
  }
  int32_t chosen = -1;
  if (tag == kTagShared) {
    chosen = FChoice.FirstWithRoom(size);
  } else if (tag != kTagWholePage) {
    // Other tags are not indexed; whole pages never have room for 8190 bytes.
    for (int32_t p = 1; p < FPageCount && chosen < 0; ++p)
      if (p % kGroupPages != 0 && PageTag(p) == tag && PageUsed(p) + size <= 8189) chosen = p;
  }
  if (chosen < 0) {
    int32_t firstFree = FChoice.FirstFree();
    if (firstFree >= 0) {
      chosen = firstFree;
      Page(chosen)[0] = 0;  // an empty chain, whatever the page held before
      SetEntry(chosen, 0, kTagFree);
    } else {
      // The directory page must exist before the data page, because the data page's entry is
      // written into it; it also moves the page count on, so the next line takes the index after
      // it.
      if (FPageCount % kGroupPages == 0) WritablePage(FPageCount);  // the group's directory page
      chosen = FPageCount;
      WritablePage(chosen);
    }
  }
  // Claims the page under its new tag and keeps its used count, which is 0 for a free or new page.
  SetEntry(chosen, PageUsed(chosen), tag);
  return chosen;
}

// On success the engine lock stays held, so that the caller can fill `data`, and UnlockPacket must
// follow. On an error the lock is given back here.
int32_t TPacketContainerV01::AllocPacket(int32_t size, uint8_t*& data) {
  OrbLock();
  try {
    RequireWritable();
    if (size > kPageSize || size < 0) OrbErrorFmt("Invalid packet size: %d", size);
    int32_t page, slot;
    if (size <= kMaxSharedPacket) {
      page = ChoosePage(kTagShared, size);
      uint8_t* p = Page(page);
      int32_t used = AddToPage(p, page, size, slot);
      SetEntry(page, static_cast<uint16_t>(used), kTagShared);
      data = p + used - size;
    } else {
      page = ChoosePage(kTagWholePage, 8190);
      // A whole-page packet has no header, so the slot number carries its length: 8190 bytes give
      // kWholePageSlot + 1, which LockPacket turns back into 8190.
      slot = kWholePageSlot + (size - 8189);
      data = Page(page);
      SetEntry(page, kPageSize, kTagWholePage);
    }
    return page * 2048 + slot;
  } catch (...) {
    OrbUnlock();
    throw;
  }
}

// Returns the length with `data` pointing into the page. For address 0 or a missing packet it
// returns 0 with null data, and the lock is held then too, so every normal return needs an
// UnlockPacket.
int32_t TPacketContainerV01::LockPacket(int32_t address, uint8_t*& data, bool forWriting) {
  OrbLock();
  try {
    data = nullptr;
    if (forWriting) RequireWritable();
    if (address == 0) return 0;
    auto a = static_cast<uint32_t>(address);
    int32_t page = PacketPage(a), slot = PacketSlot(a);
    // The first page of a group is a directory and holds no packets.
    if (page % kGroupPages == 0) OrbErrorFmt("Invalid packet address: %d", address);
    uint8_t* p = Page(page);
    if (slot >= kWholePageSlot && slot <= kWholePageSlot + 3) {
      data = p;
      return 8189 + (slot - kWholePageSlot);
    }
    if (!UsableSlot(slot)) return 0;
    int32_t offset = FindSlot(p, page, slot);
    if (offset < 0) return 0;
    data = p + offset + 3;
    return Get16(p + offset + 1) & 0x1FFF;
  } catch (...) {
    OrbUnlock();
    throw;
  }
}

// In a writable container packets shift when others are freed, so the chain is walked each time. A
// read-only one remembers offsets in a table per page, filled as far as walks have gone.
int32_t TPacketContainerV01::FindSlot(const uint8_t* page, int32_t pageIndex, int32_t slot) {
  if (FCanWrite) return WalkChain(page, pageIndex, slot).offset;
  if (FSlots.size() != static_cast<size_t>(FPageCount))
    FSlots.resize(static_cast<size_t>(FPageCount));
  std::unique_ptr<TSlotTable>& entry = FSlots[static_cast<size_t>(pageIndex)];
  if (!entry) entry = std::make_unique<TSlotTable>();
  TSlotTable& table = *entry;
  const auto s = static_cast<size_t>(slot);
  if (s < table.Offsets.size() && table.Offsets[s] != kNoSlot) {
    const int32_t o = table.Offsets[s];
    const uint16_t word = Get16(page + o + 1);
    // The header is checked again: bytes changed under the mapping (zeros
    // from a lost medium, or a file changed by a process that ignores the
    // lock) never lead a read outside the page; the page is then walked
    // again from its start.
    if ((page[o] | ((word >> 13) << 8)) == slot && o + 3 + (word & 0x1FFF) <= kPageSize) return o;
    table = TSlotTable();
  }
  return WalkOn(table, page, pageIndex, slot);
}

// Carries on where the last walk stopped. With slots 1, 2 and 3 of 100 bytes each, asking for 2
// records offsets 0 and 103 and resumes at 206, where a later search for 3 begins.
int32_t TPacketContainerV01::WalkOn(TSlotTable& table, const uint8_t* page, int32_t pageIndex,
                                    int32_t slot) {
  if (table.Complete) return -1;
  int32_t o = table.Resume;
  while (o < kPageSize && page[o] != 0) {
    if (o + 3 > kPageSize) break;
    const uint16_t word = Get16(page + o + 1);
    const int32_t len = word & 0x1FFF;
    if (o + 3 + len > kPageSize) break;
    const int32_t s = page[o] | ((word >> 13) << 8);
    const auto index = static_cast<size_t>(s);
    if (index >= table.Offsets.size()) table.Offsets.resize(index + 1, kNoSlot);
    // When a slot number occurs twice, the first packet counts, as in WalkChain.
    const bool first = table.Offsets[index] == kNoSlot;
    if (first) table.Offsets[index] = static_cast<uint16_t>(o);
    o += 3 + len;
    if (s == slot && first) {
      table.Resume = static_cast<uint16_t>(o);
      return table.Offsets[index];
    }
  }
  // A broken chain stops the walk at the break, so every later walk that gets
  // that far raises the error again.
  table.Resume = static_cast<uint16_t>(std::min(o, kPageSize));
  if (o < kPageSize && page[o] != 0) OrbErrorFmt("Corrupted packet chain in page %d", pageIndex);
  // The entire chain is now in the table, so a slot not found there is reported absent without
  // another walk.
  table.Complete = true;
  return -1;
}

void TPacketContainerV01::UnlockPacket(int32_t, uint8_t*) {
  OrbUnlock();
}

// False comes back only for address 0; freeing a packet that is not there counts as done.
bool TPacketContainerV01::FreePacket(int32_t address) {
  OrbGuard guard;
  if (address == 0) return false;
  RequireWritable();
  auto a = static_cast<uint32_t>(address);
  int32_t page = PacketPage(a), slot = PacketSlot(a);
  if (page % kGroupPages == 0) OrbErrorFmt("Invalid packet address: %d", address);
  uint8_t* p = Page(page);
  if (slot >= kWholePageSlot && slot <= kWholePageSlot + 3) {
    SetEntry(page, 0, kTagFree);
    p[0] = 0;
    return true;
  }
  if (!UsableSlot(slot)) return true;
  // The set is passed only to make the walk go on to the end of the chain, as w.end is needed
  // below.
  std::bitset<2048> used;
  TChainWalk w = WalkChain(p, page, slot, &used);
  if (w.offset < 0) return true;
  int32_t gone = 3 + w.length;
  // Later packets close the gap. Their addresses hold, since they name slots and not offsets, but
  // pointers into the page do not. Freeing a 100-byte packet in front of a 50-byte one moves 53
  // bytes from offset 103 to 0.
  std::memmove(p + w.offset, p + w.offset + gone, static_cast<size_t>(w.end - w.offset - gone));
  int32_t newEnd = w.end - gone;
  p[newEnd] = 0;
  if (newEnd == 0)
    SetEntry(page, 0, kTagFree);
  else
    SetEntry(page, static_cast<uint16_t>(newEnd), PageTag(page));
  return true;
}

// Equal length overwrites in place and keeps the address; any other length frees the packet and
// stores a new one, so the caller must keep the changed address. Size 0 just frees and leaves
// address 0. The data must not lie in the container's own page, as freeing shifts its bytes.
void TPacketContainerV01::ReplacePacket(int32_t& address, int32_t size, const void* data) {
  OrbGuard guard;
  RequireWritable();
  if (address != 0) {
    if (size > 0) {
      TPacketLock lock(this, address, true);
      if (lock.Length() == size) {
        std::memcpy(lock.Data(), data, static_cast<size_t>(size));
        return;
      }
    }
    FreePacket(address);
    // Cleared before the new allocation, so that an error there does not leave the caller with the
    // address of a freed packet.
    address = 0;
  }
  if (size > 0) address = NewPacket(size, data);
}

// The count goes into page 0 before the device flush so that both go out together, and its flag is
// cleared last, so a flush that raises leaves the count to be written next time.
void TPacketContainerV01::FinishFlush() {
  if (FCanWrite && FPageCount > 0 && FCountChanged) Put32(Page(0) + 2, FPageCount);
  FDevice->Flush();
  FCountChanged = false;
}

void TPacketContainerV01::Flush() {
  OrbGuard guard;
  // Parameters are copied into page 1 before FinishFlush, which passes them on to the device.
  if (FCanWrite && FParamsChanged) SystemPage(true);
  FParamsChanged = false;
  FinishFlush();
}

std::string TPacketContainerV01::GetFileName() {
  return FDevice->FileName();
}

void TPacketContainerV01::SetGrowStep(int64_t bytes) {
  FDevice->SetGrowStep(bytes);
}

OrbPtr<TVirtualFileV02> TPacketContainerV01::OpenVirtualFile(int32_t address) {
  return OrbNew<TVirtualFileV02>(0, address, this);
}

// The bit array class has to be registered beforehand; nothing here registers it.
OrbPtr<TOrbObject> TPacketContainerV01::OpenBitArray(int32_t address) {
  const TOrbClass* cls = RegisteredClass(kBitArrayClassId);
  if (!cls) OrbError("The bit array class is not registered");
  return CreateObject(*cls, 0, address, this);
}

// Changes the copy in memory, which GetParam sees at once and Flush stores. Setting the value
// already present returns before the write check and so works on a read-only container.
void TPacketContainerV01::SetParam(int32_t index, int32_t value) {
  OrbGuard guard;
  if (index < 0 || index > 255) OrbErrorFmt("Invalid parameter index: %d", index);
  if (FParams[static_cast<size_t>(index)] == value) return;
  RequireWritable();
  FParams[static_cast<size_t>(index)] = value;
  FParamsChanged = true;
}

int32_t TPacketContainerV01::GetParam(int32_t index) {
  OrbGuard guard;
  if (index < 0 || index > 255) OrbErrorFmt("Invalid parameter index: %d", index);
  return FParams[static_cast<size_t>(index)];
}

}  // namespace orb
