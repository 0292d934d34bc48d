/*
 * Keeps three kinds of table index in virtual files: a plain array of integers addressed by record
 * number, a sorted list of entries, and a sorted list whose 4-byte keys are computed by a
 * callback. A sorted entry packs a record number, an element number and a continuation bit but no
 * key, so lookups fetch keys back from the records and bisect. During a bulk build the entries
 * gather in memory with copied keys, and must be settled into the file before its contents are
 * read. Ordering record sets uses a rank file that is derived from the entries and dropped
 * whenever values change.
 */
#include "engine/tables/sorted_index.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractIndexV01, TAbstractBaseIndex, -1)
ORB_CLASS_DEFINE(TIntCasheV01, TAbstractIndexV01, 24)
ORB_CLASS_DEFINE(TUsualIndV01, TAbstractIndexV01, 25)
ORB_CLASS_DEFINE(TUsualCntV01, TUsualIndV01, 26)

namespace {

// Integers handled per read or write when whole files are scanned. This is a buffer size, separate
// from kEntriesPerChunk, which follows the chunk size of the file.
constexpr int32_t kChunkEntries = 1024;
// An element number has seven bits in an entry and counts from 1, so one record can have at most
// 127 indexed values.
constexpr int32_t kMaxElements = 127;
constexpr int32_t kCountValSize = 256;
constexpr uint32_t kElementMask = 0x7F;

// Copies bytes instead of casting the pointer, since the integers in sort items start at offsets 1
// and 5 and are not aligned.
int32_t LoadInt(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The sign is the reverse of the usual one: 1 means that a comes first. CompareSigned(3, 7) gives
// 1. The key comparators used below are read the same way, so 1 means that the first argument is
// lower and -1 that it is higher.
int CompareSigned(int32_t a, int32_t b) {
  if (a < b) return 1;
  if (a > b) return -1;
  return 0;
}

// Rank items {8, nRec, rank}: by nRec.
int CompareByNRec(const void* a, const void* b) {
  return CompareSigned(LoadInt(static_cast<const uint8_t*>(a) + 1),
                       LoadInt(static_cast<const uint8_t*>(b) + 1));
}

// Order items {8, rank, member}: by rank, then member.
int CompareByRank(const void* a, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  const int c = CompareSigned(LoadInt(x + 1), LoadInt(y + 1));
  return c != 0 ? c : CompareSigned(LoadInt(x + 5), LoadInt(y + 5));
}

// Builds a 9-byte item: the length byte 8, then the two integers. Both item comparators rely on
// this layout and skip the length byte.
void AddPair(TWin32Sort& sort, int32_t a, int32_t b) {
  uint8_t item[9];
  item[0] = 8;
  std::memcpy(item + 1, &a, 4);
  std::memcpy(item + 5, &b, 4);
  sort.Add(item);
}

int32_t NRecOf(int32_t entry) {
  return entry & kRecordMask;
}
// Masks off the continuation bit along with the record number. Entry 0x83000005 is element 3 of
// record 5 with the bit set.
int32_t ElementOf(int32_t entry) {
  return static_cast<int32_t>((static_cast<uint32_t>(entry) >> 24) & kElementMask);
}
// A set bit says that the entry has the same key as the one before it. The first entry of a group
// of equal keys has it clear, which lets group borders be found without reading any record.
bool Continues(int32_t entry) {
  return (static_cast<uint32_t>(entry) & kContinuationBit) != 0;
}

// Frees a rank file: one in the index's container is emptied and committed
// so that its header packet is freed too; a temporary one is erased.
void DisposeRankFile(OrbPtr<TVirtualFileV02>& rank, bool owned) {
  if (!rank) return;
  if (owned) {
    rank->Erase();
    rank->Commit();
    rank.reset();
  } else {
    FreeTempObject(rank);
  }
}

constexpr int32_t kEntriesPerChunk = kChunkSize / 4;
// Copied keys of one bulk build at most; beyond, entries are inserted directly.
constexpr size_t kMaxBulkKeyBytes = size_t{256} << 20;
// A block that grows past this is halved, which bounds how many item numbers an insert has to
// shift within one block.
constexpr size_t kMaxBlockItems = 1024;

int32_t WithContinuation(int32_t code) {
  return static_cast<int32_t>(static_cast<uint32_t>(code) | kContinuationBit);
}

// Bytes the comparator of a field type reads from a value, for the pairs a
// bulk build can copy keys of; 0 for any other pair, -1 for a
// length-prefixed string.
int32_t CopiedKeyWidth(TKeyCompare cmp, uint8_t fieldType) {
  if (cmp == &CompareByteDesc && fieldType == ftByte) return 1;
  if (cmp == &CompareWordDesc && fieldType == ftWord) return 2;
  if (cmp == &CompareInt32Desc && fieldType == ftLong) return 4;
  if (cmp == &CompareDoubleDesc && fieldType == ftQuad) return 8;
  if (cmp == &CompareShortStrDesc && fieldType == ftShortStr) return -1;
  return 0;
}

// Used when a build begins, before the field type of any value is known. The exact pair of
// comparator and type is checked later through CopiedKeyWidth.
bool CopiableComparator(TKeyCompare cmp) {
  return cmp == &CompareByteDesc || cmp == &CompareWordDesc || cmp == &CompareInt32Desc ||
         cmp == &CompareDoubleDesc || cmp == &CompareShortStrDesc;
}

}  // namespace

// The entries of a bulk build, sorted by key and then by insertion, in blocks
// of item numbers, with the keys copied. The entry file keeps the size and
// the last chunk that one-by-one inserts would give it: every run of entries
// that such an insert would add at one place rewrites the last chunk (and
// starts the next one), so the packets are replaced and allocated in the
// same order with the same contents; the earlier chunks are written when the
// entries are settled.
class TUsualIndV01::TBulkEntries {
 public:
  // Keeps a reference to the file, so this object has to be destroyed before the index lets go of
  // FFile.
  TBulkEntries(TKeyCompare cmp, TVirtualFileV02& file) : FCompare(cmp), FFile(file) {}

  TKeyCompare Compare() const { return FCompare; }
  bool Broken() const { return FBroken; }

  // Whether the values' keys can be copied and still fit.
  bool Accepts(int32_t nRec, uint8_t fieldType, const TValueList& values) const {
    if (nRec == 0) return false;  // such entries read as having no key
    const int32_t width = CopiedKeyWidth(FCompare, fieldType);
    if (width == 0) return false;
    // Sums in 64 bits so that the count cannot overflow. Each entry takes 4 bytes of the file.
    if (int64_t{FCount} + values.Count > kMaxVFileSize / 4) return false;
    size_t bytes = 0;
    for (int32_t i = 0; i < values.Count; ++i) {
      const uint8_t* v = values.Items[i];
      if (width == 8) {
        double d;
        std::memcpy(&d, v, 8);
        if (std::isnan(d)) return false;  // equal to every key: no consistent order
      }
      // A string is copied with its length byte, so a three-character one takes 4 bytes.
      bytes += width > 0 ? static_cast<size_t>(width) : size_t{1} + v[0];
    }
    // The limit also keeps every key offset within the 32 bits of TItem::Key.
    return FKeys.size() + bytes <= kMaxBulkKeyBytes;
  }

  // Adds the values of one record as UpdateValues would insert them.
  void Add(int32_t nRec, uint8_t fieldType, const TValueList& values) {
    // Finds the place of each value first, then inserts them in runs. The fixed arrays rely on
    // UpdateValues having refused more than 127 values. The second value of record 5 gets the code
    // 0x02000005.
    const int32_t count = values.Count;
    if (count == 0) return;
    const int32_t width = CopiedKeyWidth(FCompare, fieldType);
    TQueued queue[2 * kMaxElements];
    for (int32_t i = 0; i < count; ++i) queue[i] = {values.Items[i], (i + 1) << 24 | nRec};
    SortQueue(queue, count, FCompare);
    int32_t places[2 * kMaxElements];
    uint32_t ids[2 * kMaxElements];
    int32_t codes[2 * kMaxElements];
    for (int32_t i = 0; i < count; ++i) {
      // Places are positions before any value of this record goes in. Equal values get equal
      // places and so land in the same run.
      places[i] = UpperBound(queue[i].Value);
      codes[i] = queue[i].Code;
      if (i > 0 && FCompare(queue[i].Value, queue[i - 1].Value) == 0)
        codes[i] = WithContinuation(codes[i]);
      const size_t size = width > 0 ? static_cast<size_t>(width) : size_t{1} + queue[i].Value[0];
      // The item and its key are stored before it has a position; InsertRun later puts its number
      // into a block.
      ids[i] = static_cast<uint32_t>(FItems.size());
      FItems.push_back({static_cast<uint32_t>(FKeys.size()), codes[i]});
      FKeys.insert(FKeys.end(), queue[i].Value, queue[i].Value + size);
    }
    FSettled = false;
    // Runs of equal places, from the last one backwards, as they are inserted.
    int32_t last = count - 1;
    // Going backwards keeps the remaining places valid. With places 0, 3, 3 the two entries for 3
    // go in first and then the one for 0; in the other order, 3 would already have become 4.
    while (last >= 0) {
      int32_t first = last;
      while (first > 0 && places[first - 1] == places[last]) --first;
      const int32_t place = places[first];
      // The place lies behind all equal keys, so looking at the one entry before it is enough to
      // tell whether the run joins an existing group. The entry after it has a higher key, and its
      // bit needs no change.
      if (place > 0 && FCompare(Key(ItemAt(place - 1)), queue[first].Value) == 0)
        codes[first] = WithContinuation(codes[first]);
      for (int32_t k = first; k <= last; ++k) FItems[ids[k]].Code = codes[k];
      InsertRun(place, &ids[first], &codes[first], last - first + 1);
      last = first - 1;
    }
  }

  // Writes every entry into the file in place; not when broken.
  void Settle() {
    // Rewrites the file from the start in whole chunks. The size needs no adjusting, because
    // InsertRun already extends the file to FCount entries. The items stay in memory, so
    // collecting can go on afterwards.
    if (FSettled || FBroken) return;
    int32_t chunk[kEntriesPerChunk];
    int32_t used = 0;
    int32_t written = 0;
    for (const std::vector<uint32_t>& block : FBlocks) {
      for (uint32_t id : block) {
        chunk[used++] = FItems[id].Code;
        if (used == kEntriesPerChunk) {
          FFile.Write(written * 4, chunk, used * 4);
          written += used;
          used = 0;
        }
      }
    }
    if (used > 0) FFile.Write(written * 4, chunk, used * 4);
    FSettled = true;
  }

 private:
  struct TItem {
    uint32_t Key;  // offset in FKeys
    int32_t Code;  // the entry, continuation bit included
  };

  // The pointer holds until FKeys grows, which is why items store offsets instead of pointers.
  const uint8_t* Key(uint32_t id) const { return FKeys.data() + FItems[id].Key; }

  // The number of entries whose key is not above `value`.
  int32_t UpperBound(const uint8_t* value) const {
    // Bisects twice: first for the first block whose last key is above the value, then inside that
    // block. This needs every block to be non-empty. For keys 3, 5, 5, 9 and the value 5 the
    // result is 3, just behind the equal keys.
    size_t lo = 0;
    size_t hi = FBlocks.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (FCompare(Key(FBlocks[mid].back()), value) == -1) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo == FBlocks.size()) return FCount;
    const std::vector<uint32_t>& block = FBlocks[lo];
    size_t a = 0;
    size_t b = block.size();
    while (a < b) {
      const size_t mid = (a + b) / 2;
      if (FCompare(Key(block[mid]), value) == -1) {
        b = mid;
      } else {
        a = mid + 1;
      }
    }
    return FStarts[lo] + static_cast<int32_t>(a);
  }

  // The block holding a position below FCount.
  size_t BlockOf(int32_t position) const {
    // Takes the last block that starts at or before the position. With starts 0 and 512, position
    // 511 is in block 0 and position 512 in block 1.
    return static_cast<size_t>(std::upper_bound(FStarts.begin(), FStarts.end(), position) -
                               FStarts.begin()) -
           1;
  }

  uint32_t ItemAt(int32_t position) const {
    const size_t b = BlockOf(position);
    return FBlocks[b][static_cast<size_t>(position - FStarts[b])];
  }

  // Inserts `count` entries at `place`: the last chunk is rewritten first (an
  // error leaves the entries as they were), then the items are placed.
  void InsertRun(int32_t place, const uint32_t* ids, const int32_t* codes, int32_t count) {
    // A full last chunk is left as it is until another entry arrives; only then does the next
    // chunk begin.
    if (FTail.size() == static_cast<size_t>(kEntriesPerChunk)) {
      FTailBase += kEntriesPerChunk;
      FTail.clear();
    }
    // The new entries from FTailBase on.
    FScratch.clear();
    // Builds the new contents from FTailBase on. If the place is in an earlier chunk, the last
    // `count` entries before FTailBase, new ones included, are pushed over the border. With
    // FTailBase 8, place 7 and two new entries, position 8 gets codes[1], position 9 gets the
    // entry that was at 7, and the old tail follows.
    if (place >= FTailBase) {
      const auto at = static_cast<size_t>(place - FTailBase);
      FScratch.insert(FScratch.end(), FTail.begin(), FTail.begin() + static_cast<long>(at));
      FScratch.insert(FScratch.end(), codes, codes + count);
      FScratch.insert(FScratch.end(), FTail.begin() + static_cast<long>(at), FTail.end());
    } else {
      // Entries before FTailBase move into the last chunk.
      for (int32_t x = FTailBase; x < FTailBase + count; ++x)
        FScratch.push_back(x < place + count ? codes[x - place] : FItems[ItemAt(x - count)].Code);
      FScratch.insert(FScratch.end(), FTail.begin(), FTail.end());
    }
    // This must come before FTail and the blocks change, as ItemAt still has to give the old order
    // above and a failed write must leave the entries usable. The data may run past the chunk into
    // the next one.
    FFile.Write(FTailBase * 4, FScratch.data(), static_cast<int32_t>(FScratch.size() * 4));
    try {
      for (int32_t k = 0; k < count; ++k) Place(place + k, ids[k]);
    } catch (...) {
      // A failure here leaves the blocks with part of the run while the file already has all of
      // it. The flag makes the index raise an error instead of settling such entries.
      FBroken = true;
      throw;
    }
    FTail.swap(FScratch);
    // What exceeds one chunk becomes the new last chunk, and FTailBase moves up with it.
    if (FTail.size() > static_cast<size_t>(kEntriesPerChunk)) {
      FTail.erase(FTail.begin(), FTail.begin() + kEntriesPerChunk);
      FTailBase += kEntriesPerChunk;
    }
  }

  void Place(int32_t position, uint32_t id) {
    if (FBlocks.empty()) {
      FBlocks.emplace_back(1, id);
      FStarts.push_back(0);
      ++FCount;
      return;
    }
    // BlockOf is meant for existing positions, so an append goes to the last block directly. A
    // position on a block border goes to the front of the later block.
    const size_t b = position == FCount ? FBlocks.size() - 1 : BlockOf(position);
    std::vector<uint32_t>& block = FBlocks[b];
    block.insert(block.begin() + (position - FStarts[b]), id);
    for (size_t k = b + 1; k < FStarts.size(); ++k) ++FStarts[k];
    ++FCount;
    // At 1025 items, 512 stay and 513 move to a new block that starts 512 positions later. Neither
    // half is empty, as UpperBound requires.
    if (block.size() > kMaxBlockItems) {
      const size_t half = block.size() / 2;
      std::vector<uint32_t> upper(block.begin() + static_cast<long>(half), block.end());
      block.resize(half);
      FStarts.insert(FStarts.begin() + static_cast<long>(b) + 1,
                     FStarts[b] + static_cast<int32_t>(half));
      FBlocks.insert(FBlocks.begin() + static_cast<long>(b) + 1, std::move(upper));
    }
  }

  TKeyCompare FCompare;
  TVirtualFileV02& FFile;
  // Items are not moved once added, so an item number stays valid while the blocks are rearranged.
  std::vector<TItem> FItems;  // in insertion order
  std::vector<uint8_t> FKeys;
  std::vector<std::vector<uint32_t>> FBlocks;  // item numbers in entry order
  std::vector<int32_t> FStarts;                // position of each block's first entry
  int32_t FCount = 0;
  // Entries of the file's last chunk: positions FTailBase .. FCount - 1.
  std::vector<int32_t> FTail;
  // Holds the next contents of FTail until the write and the placing have succeeded, then is
  // swapped with it to reuse the memory.
  std::vector<int32_t> FScratch;
  int32_t FTailBase = 0;
  bool FSettled = true;
  bool FBroken = false;
};

// Picks the order from the field type alone; a type without a comparator raises an error.
TKeyCompare KeyCompareForType(uint8_t fieldType) {
  switch (fieldType) {
    case ftByte:
      return &CompareByteDesc;
    case ftWord:
      return &CompareWordDesc;
    case ftLong:
      return &CompareInt32Desc;
    case ftShortStr:
      return &CompareShortStrDesc;
    case ftQuad:
      return &CompareDoubleDesc;
    default:
      OrbError("Unsupported type");
  }
}

// ---------------------------------------------------------------------------
// Integer cache

TIntCasheV01::TIntCasheV01(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractIndexV01(id, address, container) {}

// The file tracks its own unsaved changes, so it is asked as well. It may be null after FreeData.
bool TIntCasheV01::IsModified() {
  return FModified || (FFile && FFile->NeedsSave()) || LockObjectsModified();
}

void TIntCasheV01::LoadFrom(int32_t address) {
  int32_t header[2];
  ReadHeader(address, sizeof header, header);
  // The file is read when the cache is first used.
  FFile = OrbNew<TVirtualFileV02>(0, header[0], FContainer, kDeferredLoad);
  LoadLockWord(header[1]);
}

void TIntCasheV01::SaveTo(int32_t& address) {
  int32_t header[2];
  // The commit comes before the header is written, because it returns the address that the header
  // stores.
  header[0] = FFile->Commit();
  header[1] = SaveLockWord();
  FContainer->ReplacePacket(address, sizeof header, header);
}

void TIntCasheV01::EraseData(int32_t) {
  FFile->Erase();
  EraseLockState();
  SetModified();
}

void TIntCasheV01::FreeData() {
  FFile.reset();
  FreeLockObjects();
}

bool TIntCasheV01::LockHook(bool, TProgressFn, void*) {
  return false;
}

// Updates go straight to the file, in bulk mode too.
void TIntCasheV01::BeginBulk() {
  TAbstractBaseIndex::BeginBulk();
}

void TIntCasheV01::AbandonBulk() {
  TAbstractBaseIndex::AbandonBulk();
}

bool TIntCasheV01::FinishBulk(TProgressFn progress, void* argument) {
  return TAbstractBaseIndex::FinishBulk(progress, argument);
}

// Keeps the first value and ignores the old ones, since the record's slot is simply overwritten.
// No value is stored as 0 and cannot be told from a real 0. Words are widened without sign, so
// 0xFFFF becomes 65535.
void TIntCasheV01::UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                                const TValueList&) {
  OrbGuard guard;
  int32_t value = 0;
  if (newValues.Count > 0) {
    const uint8_t* v = newValues.Items[0];
    switch (fieldType) {
      case ftByte:
        value = v[0];
        break;
      case ftWord: {
        uint16_t w;
        std::memcpy(&w, v, 2);
        value = w;
        break;
      }
      case ftLong:
        value = LoadInt(v);
        break;
      default:
        OrbErrorFmt("Incorrect field type for %s : %d", ClassName(), fieldType);
    }
  }
  FFile->PutInt(nRec & kRecordMask, value);
  SetModified();
}

void TIntCasheV01::UpdateRecord(int32_t nRec, const uint8_t*, const uint8_t* newRecord) {
  OrbGuard guard;
  if (!FCountVal) OrbErrorFmt("CountVal not assigned for index %s", ClassName());
  nRec &= kRecordMask;
  int32_t value = 0;
  // A deleted record, or one for which the callback returns false, gets 0.
  if (newRecord) {
    uint8_t output[kCountValSize] = {};
    if (FCountVal(FCountValData, this, 1, output, newRecord, 1, nRec)) value = LoadInt(output);
  }
  FFile->PutInt(nRec, value);
  SetModified();
}

int32_t TIntCasheV01::CachedValue(int32_t nRec) {
  return FFile->GetInt(nRec & kRecordMask);
}

void TIntCasheV01::CachedValues(int32_t first, int32_t count, int32_t* out) {
  if (count <= 0) return;
  // Subtracting from the limit avoids the overflow that first + count could have; first is known
  // not to be negative by then.
  if (first < 0 || count > kRecordMask + 1 - first) OrbErrorFmt("VFile range violation: %d", first);
  FFile->Read(first * 4, out, count * 4);
}

int32_t TIntCasheV01::EntryCount() {
  return IntCount(*FFile);
}

// ---------------------------------------------------------------------------
// Sorted index

TUsualIndV01::TUsualIndV01(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractIndexV01(id, address, container) {}

TUsualIndV01::~TUsualIndV01() = default;

// A temporary rank file is left out, as SaveTo does not store it.
bool TUsualIndV01::IsModified() {
  return FModified || (FFile && FFile->NeedsSave()) ||
         (FRankOwned && FRankFile && FRankFile->NeedsSave()) || LockObjectsModified();
}

// The header holds the address of the entry file, the lock word and the address of the rank file,
// where 0 means that there is none. A rank file still held from before is released first.
void TUsualIndV01::LoadFrom(int32_t address) {
  int32_t header[3];
  ReadHeader(address, sizeof header, header);
  // The files are read when the index is first used.
  FFile = OrbNew<TVirtualFileV02>(0, header[0], FContainer, kDeferredLoad);
  ReleaseRankFile();
  if (header[2] != 0) {
    FRankFile = OrbNew<TVirtualFileV02>(0, header[2], FContainer, kDeferredLoad);
    FRankOwned = true;
  }
  LoadLockWord(header[1]);
}

void TUsualIndV01::SaveTo(int32_t& address) {
  // While collecting, just the last chunk of the file is current, so the earlier ones must be
  // written before the commit.
  Settle();
  int32_t header[3];
  header[0] = FFile->Commit();
  header[2] = FRankOwned && FRankFile ? FRankFile->Commit() : 0;
  header[1] = SaveLockWord();
  FContainer->ReplacePacket(address, sizeof header, header);
}

void TUsualIndV01::EraseData(int32_t) {
  // Collected entries are thrown away without settling, because the file is emptied next.
  FBulkEntries.reset();
  FCollectPending = false;
  FFile->Erase();
  DropRankFile();
  EraseLockState();
  SetModified();
}

void TUsualIndV01::FreeData() {
  // Must precede the reset of FFile, which the collected entries refer to.
  FBulkEntries.reset();
  FCollectPending = false;
  FFile.reset();
  ReleaseRankFile();
  FreeLockObjects();
}

bool TUsualIndV01::LockHook(bool, TProgressFn, void*) {
  return false;
}

// A build collects its entries in memory when the keys can be copied (see
// CollectValues); otherwise entries are inserted directly.
void TUsualIndV01::BeginBulk() {
  // Resolving the comparator here makes an index without a matching field fail before the build
  // starts.
  const TKeyCompare cmp = RequireCompare();
  FBulkEntries.reset();
  FCollectPending = CopiableComparator(cmp);
  TAbstractBaseIndex::BeginBulk();
}

// A given-up build leaves no entries: they would be added again by the next
// rebuild, which only adds.
void TUsualIndV01::AbandonBulk() {
  FBulkEntries.reset();
  FCollectPending = false;
  TAbstractBaseIndex::AbandonBulk();
  if (!FReadOnly && EntryCount() != 0) FFile->Truncate(0);
}

bool TUsualIndV01::FinishBulk(TProgressFn progress, void* argument) {
  FCollectPending = false;
  if (FBulkEntries) StopCollecting();
  return TAbstractBaseIndex::FinishBulk(progress, argument);
}

// Returns true when the values are taken care of and false when the caller must insert them
// directly. The collection is created at the first record that has values. If a later record
// cannot be collected, everything gathered so far is written out first, so direct inserts continue
// from a complete file.
bool TUsualIndV01::CollectValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues) {
  if (!FBulkEntries) {
    if (!FCollectPending) return false;
    if (newValues.Count == 0) return true;  // nothing to insert either way
    FCollectPending = false;
    // Collecting reproduces inserts into an empty file only.
    if (!FOwner || EntryCount() != 0) return false;
    FBulkEntries = std::make_unique<TBulkEntries>(RequireCompare(), *FFile);
  }
  // The copied keys are sorted by the comparator the collection started with, so a different one
  // ends it.
  if (FBulkEntries->Compare() != RequireCompare() ||
      !FBulkEntries->Accepts(nRec, fieldType, newValues)) {
    StopCollecting();
    return false;
  }
  FBulkEntries->Add(nRec, fieldType, newValues);
  return true;
}

// Brings the file up to date but keeps collecting, unlike StopCollecting, which ends the
// collection.
void TUsualIndV01::Settle() {
  if (!FBulkEntries) return;
  if (FBulkEntries->Broken()) Corrupted();
  FBulkEntries->Settle();
}

void TUsualIndV01::StopCollecting() {
  // Taking the pointer out first ends the collection even when the steps below raise an error.
  std::unique_ptr<TBulkEntries> entries = std::move(FBulkEntries);
  if (!entries) return;
  if (entries->Broken()) Corrupted();
  entries->Settle();
}

void TUsualIndV01::SettleFile() {
  OrbGuard guard;
  FCollectPending = false;
  StopCollecting();
}

int32_t TUsualIndV01::KeyBufferSize() {
  return std::max(MaxRecordSize(), kCountValSize);
}

// Needs no Settle, as each collected run already gives the file its right size.
int32_t TUsualIndV01::EntryCount() {
  return IntCount(*FFile);
}

int32_t TUsualIndV01::Entry(int32_t position) {
  OrbGuard guard;
  // Without this, a position before the last chunk could return an outdated entry during a build.
  Settle();
  return FFile->GetInt(position);
}

// Reads the key from the record, so the record must still be reachable when its entry is compared.
// Returns null for record 0, element 0 or a missing owner. The result may lie in the buffer, as in
// the override below, and then lasts until the next call with that buffer.
const uint8_t* TUsualIndV01::KeyOfEntry(int32_t entry, uint8_t* buffer) {
  const int32_t nRec = NRecOf(entry);
  const int32_t element = ElementOf(entry);
  if (nRec == 0 || element == 0 || !FOwner) return nullptr;
  return FOwner->FieldAddress(Id(), element, buffer, nRec);
}

const uint8_t* TUsualIndV01::EntryKey(int32_t position, uint8_t* buffer) {
  OrbGuard guard;
  return KeyOfEntry(Entry(position), buffer);
}

// Looks for the first field, groups aside, that names this index, and raises an error if there is
// none.
TKeyCompare TUsualIndV01::DefaultCompare() {
  const TObjType* type = FOwner ? FOwner->RecordType() : nullptr;
  if (type) {
    for (const TFieldDecl& field : type->Fields()) {
      if (field.FieldType == ftEnd) break;
      if (field.FieldType != ftGroup && field.IndexID == Id())
        return KeyCompareForType(field.FieldType);
    }
  }
  OrbErrorFmt("Field with IndexID %d not found for index %s", Id(), ClassName());
}

TKeyCompare TUsualIndV01::RequireCompare() {
  if (!FCompare) FCompare = DefaultCompare();
  return FCompare;
}

void TUsualIndV01::Corrupted() {
  OrbErrorFmt("%s corrupted...", ClassName());
}

// For places where a key has to exist: an unreadable one is reported as corruption instead of
// being returned as null.
const uint8_t* TUsualIndV01::KeyAt(int32_t position, uint8_t* buffer) {
  const uint8_t* key = KeyOfEntry(Entry(position), buffer);
  if (!key) Corrupted();
  return key;
}

// Mode 0 returns the last position whose key is below the given one, or -1 if there is none. Any
// other mode returns the first position whose key is above it, or the entry count if there is
// none. For keys 3, 5, 5, 9 and key 5 these are 0 and 3. Both modes also return -1 for an empty
// index or an unreadable first key.
int32_t TUsualIndV01::Bisect(const void* key, uint8_t* buffer, int32_t mode) {
  OrbGuard guard;
  const TKeyCompare cmp = RequireCompare();
  const int32_t n = EntryCount();
  if (n == 0) return -1;
  const uint8_t* first = KeyOfEntry(Entry(0), buffer);
  if (!first) return -1;
  // Compared at once, because the next KeyAt may overwrite the buffer that `first` points into.
  const int c = cmp(first, key);
  if (mode == 0) {
    if (c != 1) return -1;
    if (cmp(KeyAt(n - 1, buffer), key) == 1) return n - 1;
  } else {
    if (c == -1) return 0;
    if (cmp(KeyAt(n - 1, buffer), key) != -1) return n;
  }
  int32_t lo = 0;
  int32_t hi = n - 1;
  // Both ends are already checked: lo stays on the lower side and hi on the upper side, so the
  // border is found when they are neighbours. Equal keys count as lower except in mode 0.
  while (lo + 1 < hi) {
    const int32_t mid = (lo + hi) / 2;
    const int m = cmp(KeyAt(mid, buffer), key);
    if (m == 1 || (m == 0 && mode != 0)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return mode == 0 ? lo : hi;
}

bool TUsualIndV01::FindFirst(const void* key, int32_t& position) {
  OrbGuard guard;
  std::vector<uint8_t> buffer(static_cast<size_t>(KeyBufferSize()));
  // One past the last lower key is the first key that is equal or higher. An empty index gives
  // position 0 and false.
  position = Bisect(key, buffer.data(), 0) + 1;
  if (position >= EntryCount()) return false;
  const uint8_t* found = KeyOfEntry(Entry(position), buffer.data());
  return found && RequireCompare()(found, key) == 0;
}

bool TUsualIndV01::FindRecord(const void* key, int32_t& entry) {
  OrbGuard guard;
  int32_t position;
  if (!FindFirst(key, position)) return false;
  entry = Entry(position);
  return true;
}

// Collects the records whose key lies between two limits, either of which may be null for an open
// end. A reversed range, or a bound that points the wrong way, gives null, while an empty index
// gives an empty set. For keys 3, 5, 5, 9, "from 5" and "below 9" give start 1 and end 2.
OrbPtr<TBitArrayV01> TUsualIndV01::SearchTwoTerms(const void* low, const void* high,
                                                  int32_t highBound, int32_t lowBound) {
  OrbGuard guard;
  const TKeyCompare cmp = RequireCompare();
  if (low && high) {
    const int c = cmp(low, high);
    if (c < 0) return nullptr;
    // Equal limits can match something only if both include the limit itself.
    if (c == 0 && !(lowBound == rbGreaterEq && highBound == rbLessEq)) return nullptr;
  }
  const int32_t n = EntryCount();
  if (n == 0) return NewTempBitArray();
  // The loop below reads the file directly instead of through Entry.
  Settle();
  std::vector<uint8_t> buffer(static_cast<size_t>(KeyBufferSize()));
  int32_t start = 0;
  if (low) {
    switch (lowBound) {
      case rbLess:
      case rbLessEq:
        return nullptr;
      case rbGreater:
        start = Bisect(low, buffer.data(), 1);
        break;
      case rbGreaterEq:
        start = Bisect(low, buffer.data(), 0) + 1;
        break;
      default:
        OrbError("BAD PARAMETRES: SearchTwoTerms");
    }
  }
  int32_t end = n - 1;
  if (high) {
    switch (highBound) {
      case rbLess:
        end = Bisect(high, buffer.data(), 0);
        break;
      case rbLessEq:
        end = Bisect(high, buffer.data(), 1) - 1;
        break;
      case rbGreater:
      case rbGreaterEq:
        return nullptr;
      default:
        OrbError("BAD PARAMETRES: SearchTwoTerms");
    }
  }
  // Bisect can return -1, so the range is cut to real positions. If start ends up above end, the
  // loop does not run and the set stays empty.
  start = std::max(start, 0);
  end = std::min(end, n - 1);
  OrbPtr<TBitArrayV01> result = NewTempBitArray();
  try {
    int32_t chunk[kChunkEntries];
    for (int32_t p = start; p <= end; p += kChunkEntries) {
      const int32_t count = std::min(kChunkEntries, end - p + 1);
      FFile->Read(p * 4, chunk, count * 4);
      for (int32_t i = 0; i < count; ++i) {
        const int32_t nRec = NRecOf(chunk[i]);
        // A record with several matching elements sets the same bit again and so is in the result
        // once.
        if (nRec != 0) result->Put(nRec, true);
      }
    }
  } catch (...) {
    FreeTempObject(result);
    throw;
  }
  return result;
}

void TUsualIndV01::UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                                const TValueList& oldValues) {
  OrbGuard guard;
  // Ranks are positions in the entry list, so any change of values makes them out of date.
  DropRankFile();
  if (newValues.Count > kMaxElements || oldValues.Count > kMaxElements)
    OrbErrorFmt("nRep for field, indexing with %s must be lower than 128", ClassName());
  const TKeyCompare cmp = RequireCompare();
  nRec &= kRecordMask;
  if (FBulkEntries || FCollectPending) {
    // Collecting can only add, so a record with old values to remove ends it.
    if (FBulk && oldValues.Count == 0 && CollectValues(nRec, fieldType, newValues)) {
      SetModified();
      return;
    }
    // Inserted and removed directly from here on.
    FCollectPending = false;
    StopCollecting();
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(KeyBufferSize()));
  TQueued queue[2 * kMaxElements];
  int32_t queued = 0;
  // Values are compared pairwise by element number, and unchanged pairs keep their entry. From old
  // A, B to new A, C, D, element 1 stays, element 2 is removed and queued again with C, and
  // element 3 is queued for D. Removals all happen before InsertQueued, so its places refer to the
  // file without the old entries.
  const int32_t common = std::min(newValues.Count, oldValues.Count);
  for (int32_t i = 0; i < common; ++i) {
    if (cmp(oldValues.Items[i], newValues.Items[i]) == 0) continue;
    const int32_t code = (i + 1) << 24 | nRec;
    RemoveEntry(oldValues.Items[i], code, buffer.data());
    queue[queued++] = {newValues.Items[i], code};
  }
  for (int32_t i = common; i < oldValues.Count; ++i)
    RemoveEntry(oldValues.Items[i], (i + 1) << 24 | nRec, buffer.data());
  for (int32_t i = common; i < newValues.Count; ++i)
    queue[queued++] = {newValues.Items[i], (i + 1) << 24 | nRec};
  InsertQueued(queue, queued, buffer.data());
  SetModified();
}

void TUsualIndV01::RemoveEntry(const uint8_t* value, int32_t code, uint8_t* buffer) {
  // Starts just behind the group of equal keys and walks back through it, comparing codes without
  // the continuation bit. Reaching the group's first entry without a match means that the index
  // does not fit the record.
  const int32_t p = Bisect(value, buffer, 1);
  if (p < 0) Corrupted();
  int32_t q = p - 1;
  int32_t entry = 0;
  for (; q >= 0; --q) {
    entry = Entry(q);
    if ((entry & 0x7FFFFFFF) == code) break;
    if (!Continues(entry)) {
      q = -1;
      break;
    }
  }
  if (q < 0) Corrupted();
  // If the first entry of a group goes, the next one becomes the first and must lose its bit. From
  // 0x01000005, 0x81000007, removing record 5 leaves 0x01000007. This is done before the delete,
  // while the neighbour is still at q + 1.
  if (!Continues(entry) && q + 1 < EntryCount()) {
    const int32_t next = Entry(q + 1);
    if (Continues(next)) FFile->PutInt(q + 1, static_cast<int32_t>(next & 0x7FFFFFFF));
  }
  FFile->Delete(q * 4, 4);
}

// The direct counterpart of TBulkEntries::Add, with the same order and the same bits. All places
// are found before the first insert, then runs go in from the back so that the places ahead of
// them stay right.
void TUsualIndV01::InsertQueued(TQueued* queue, int32_t count, uint8_t* buffer) {
  if (count == 0) return;
  const TKeyCompare cmp = RequireCompare();
  SortQueue(queue, count, cmp);
  const int32_t n = EntryCount();
  int32_t places[2 * kMaxElements];
  int32_t codes[2 * kMaxElements];
  for (int32_t i = 0; i < count; ++i) {
    // An empty index is handled apart because Bisect would return -1, which here stands for an
    // unreadable key. Sorted values must also give places that do not go down; otherwise the
    // entries are out of order.
    places[i] = n == 0 ? 0 : Bisect(queue[i].Value, buffer, 1);
    if (places[i] < 0 || (i > 0 && places[i] < places[i - 1])) Corrupted();
    codes[i] = queue[i].Code;
    if (i > 0 && cmp(queue[i].Value, queue[i - 1].Value) == 0)
      codes[i] = static_cast<int32_t>(static_cast<uint32_t>(codes[i]) | kContinuationBit);
  }
  int32_t last = count - 1;
  while (last >= 0) {
    int32_t first = last;
    while (first > 0 && places[first - 1] == places[last]) --first;
    const int32_t place = places[first];
    if (place > 0) {
      const uint8_t* before = KeyOfEntry(Entry(place - 1), buffer);
      if (before && cmp(before, queue[first].Value) == 0)
        codes[first] = static_cast<int32_t>(static_cast<uint32_t>(codes[first]) | kContinuationBit);
    }
    // Writes a whole run with one insert, so later entries are shifted once per run instead of
    // once per value.
    FFile->Insert(place * 4, &codes[first], (last - first + 1) * 4);
    last = first - 1;
  }
}

// A stable insertion sort: an item passes only strictly higher values, so equal keys keep the
// order of their element numbers.
void TUsualIndV01::SortQueue(TQueued* queue, int32_t count, TKeyCompare cmp) {
  for (int32_t i = 1; i < count; ++i) {
    const TQueued item = queue[i];
    int32_t j = i;
    for (; j > 0 && cmp(item.Value, queue[j - 1].Value) == 1; --j) queue[j] = queue[j - 1];
    queue[j] = item;
  }
}

// Lets go of the object while the data of an owned rank file stays in the container. DropRankFile
// is the one that frees stored data.
void TUsualIndV01::ReleaseRankFile() {
  if (FRankOwned) {
    FRankFile.reset();
  } else {
    FreeTempObject(FRankFile);
  }
  FRankOwned = false;
}

void TUsualIndV01::DropRankFile() {
  if (!FRankFile) return;
  DisposeRankFile(FRankFile, FRankOwned);
  FRankOwned = false;
  // The saved header still has the old rank address and must be written again.
  SetModified();
}

// Gives each record the 1-based position of the first entry in its group of equal keys, taken from
// its element 1. Keys 3, 5, 5, 9 give the ranks 1, 2, 2, 4. A read-only index uses a temporary
// file in place of one in its container.
void TUsualIndV01::BuildRankFile() {
  const bool owned = !FReadOnly;
  Settle();
  OrbPtr<TVirtualFileV02> rank = owned ? FContainer->OpenVirtualFile(0) : NewTempVirtualFile();
  try {
    // Sorting by record number lets the rank file be written in ascending blocks.
    TWin32Sort sort(0, nullptr, 0, &CompareByNRec);
    const int32_t n = EntryCount();
    int32_t chunk[kChunkEntries];
    int32_t groupRank = 0;
    for (int32_t base = 0; base < n; base += kChunkEntries) {
      const int32_t count = std::min(kChunkEntries, n - base);
      FFile->Read(base * 4, chunk, count * 4);
      for (int32_t i = 0; i < count; ++i) {
        const int32_t entry = chunk[i];
        if (base + i == 0 || !Continues(entry)) groupRank = base + i + 1;
        if (ElementOf(entry) == 1 && NRecOf(entry) != 0) AddPair(sort, NRecOf(entry), groupRank);
      }
    }
    sort.Prepare(nullptr, nullptr);
    // rank[nRec], written a block of 1024 numbers at a time.
    int32_t block[kChunkEntries];
    int32_t blockNo = -1;
    int32_t used = 0;
    for (const uint8_t* item = sort.Next(); item; item = sort.Next()) {
      const int32_t nRec = LoadInt(item + 1);
      // Record 2050 belongs to block 2, slot 2. Slots without a record are filled with 0, blocks
      // without any record are skipped, and each block is written up to its highest used slot.
      if (nRec / kChunkEntries != blockNo) {
        if (blockNo >= 0) rank->Write(blockNo * kChunkEntries * 4, block, used * 4);
        blockNo = nRec / kChunkEntries;
        std::fill(block, block + kChunkEntries, 0);
        used = 0;
      }
      block[nRec % kChunkEntries] = LoadInt(item + 5);
      used = std::max(used, nRec % kChunkEntries + 1);
    }
    if (blockNo >= 0) rank->Write(blockNo * kChunkEntries * 4, block, used * 4);
  } catch (...) {
    DisposeRankFile(rank, owned);
    throw;
  }
  // Set only after the file is complete, so a failed build leaves no partial ranks behind.
  FRankFile = std::move(rank);
  FRankOwned = owned;
  if (owned) SetModified();
}

// Writes the members of the set to the output, ordered by the rank of their record and then by
// member. With a map, the member is first turned into a record number; a negative result ranks as
// INT_MAX and comes last, or first in descending order. The output is not touched until all
// members are sorted.
bool TUsualIndV01::OrderRecords(TAbstractBitArray& set, TAbstractVFile& output, TMapFn map,
                                void* argument, int32_t flags) {
  OrbGuard guard;
  if (!FRankFile) BuildRankFile();
  const bool descending = (flags & kDescendingOrder) != 0;
  TWin32Sort sort(0, nullptr, 0, &CompareByRank);
  // Works on a copy, because members are cleared as they are read; that is how the next ListBits
  // call moves on to new ones.
  OrbPtr<TBitArrayV01> rest = TempCopyOfBits(&set);
  try {
    int32_t members[kChunkEntries];
    for (;;) {
      const int32_t count = rest->ListBits(members, kChunkEntries);
      if (count <= 0) break;
      for (int32_t i = 0; i < count; ++i) {
        const int32_t m = members[i];
        rest->Put(m, false);
        int32_t rank;
        if (map) {
          const int32_t k = map(argument, m);
          rank = k < 0 ? INT_MAX : FRankFile->GetInt(k);
        } else {
          rank = FRankFile->GetInt(m);
        }
        // Negating both numbers reverses the order with the same comparator; the member is negated
        // back on output. INT_MAX can be negated without overflow.
        if (descending) {
          AddPair(sort, -rank, -m);
        } else {
          AddPair(sort, rank, m);
        }
      }
    }
  } catch (...) {
    FreeTempObject(rest);
    throw;
  }
  FreeTempObject(rest);
  sort.Prepare(nullptr, nullptr);
  output.Truncate(0);
  int32_t out[kChunkEntries];
  int32_t used = 0;
  int32_t written = 0;
  for (const uint8_t* item = sort.Next(); item; item = sort.Next()) {
    const int32_t m = LoadInt(item + 5);
    out[used++] = descending ? -m : m;
    if (used == kChunkEntries) {
      output.Write(written * 4, out, used * 4);
      written += used;
      used = 0;
    }
  }
  if (used > 0) output.Write(written * 4, out, used * 4);
  output.Truncate(sort.Count() * 4);
  return true;
}

// ---------------------------------------------------------------------------
// Countable sorted index

void TUsualCntV01::RequireCountVal() {
  if (!FCountVal) OrbErrorFmt("CountVal not assigned for index %s", ClassName());
}

// The callback computes one value at most for each version of the record, so entries of this index
// have element 1. The third argument is 0 for the old record and 1 for the new. The lists refer to
// the local buffers, which last until GateValues returns.
void TUsualCntV01::UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) {
  OrbGuard guard;
  RequireCountVal();
  uint8_t oldValue[kCountValSize] = {};
  uint8_t newValue[kCountValSize] = {};
  TValueList oldList;
  TValueList newList;
  if (oldRecord && FCountVal(FCountValData, this, 0, oldValue, oldRecord, 1, nRec))
    oldList.Add(oldValue);
  if (newRecord && FCountVal(FCountValData, this, 1, newValue, newRecord, 1, nRec))
    newList.Add(newValue);
  GateValues(nRec, ftLong, newList, oldList);
}

// The key of an entry is recomputed from its record, as UpdateRecord computed
// it, and handed over as a 4-byte value at the start of the buffer.
const uint8_t* TUsualCntV01::KeyOfEntry(int32_t entry, uint8_t* buffer) {
  const int32_t nRec = NRecOf(entry);
  const int32_t element = ElementOf(entry);
  if (nRec == 0 || element == 0 || !FOwner) return nullptr;
  RequireCountVal();
  // The callback gets a full-size buffer of its own, although just the first 4 bytes are handed
  // on. If no value can be computed, null is returned, which KeyAt reports as corruption.
  uint8_t value[kCountValSize] = {};
  if (!FOwner->CountValue(element, nRec, FCountVal, FCountValData, value)) return nullptr;
  std::memcpy(buffer, value, 4);
  return buffer;
}

TKeyCompare TUsualCntV01::DefaultCompare() {
  // Computed keys are 4-byte integers, so the field lookup of the base class is not needed.
  return &CompareInt32Desc;
}

}  // namespace orb
