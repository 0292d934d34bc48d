#include "engine/tables/bit_index.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractBitIndexV01, TAbstractBaseIndex, -1)
ORB_CLASS_DEFINE(TBitIndexV01, TAbstractBitIndexV01, 21)
ORB_CLASS_DEFINE(TBitIndCtV01, TBitIndexV01, 22)

namespace {

constexpr int32_t kHeaderSize = 8;
constexpr int32_t kBulkItemSize = 9;  // length byte 8, change item, nRec
constexpr int32_t kMaxLogItems = 255;
constexpr int32_t kLinearKeyMask = 0xFFFFFF;

// Change item of a key; the key wraps into 30 bits as the stored form allows.
int32_t ChangeItem(int32_t key, int32_t kind) {
  return static_cast<int32_t>(static_cast<uint32_t>(key) * 4u + static_cast<uint32_t>(kind));
}

int32_t ItemKey(int32_t item) {
  return item >> 2;
}

// Bulk items compare by their change item, ascending.
int CompareBulkItems(const void* a, const void* b) {
  return CompareInt32Desc(static_cast<const uint8_t*>(a) + 1, static_cast<const uint8_t*>(b) + 1);
}

[[noreturn]] void DamagedLog(const TOrbObject& index) {
  OrbErrorFmt("Damaged change log of %s", index.ClassName());
}

}  // namespace

int32_t IntegerKey(const TOrbObject& index, uint8_t fieldType, const uint8_t* value) {
  switch (fieldType) {
    case ftByte:
      return value[0];
    case ftWord: {
      uint16_t w;
      std::memcpy(&w, value, 2);
      return w;
    }
    case ftLong:
      return Get32(value);
    default:
      OrbErrorFmt("Incorrect field type for %s : %d", index.ClassName(), fieldType);
  }
}

// ---------------------------------------------------------------------------
// TAbstractBitIndexV01

TAbstractBitStorage& TAbstractBitIndexV01::RequireStorage() {
  if (!FStorage) OrbErrorFmt("No bit storage in %s", ClassName());
  return *FStorage;
}

bool TAbstractBitIndexV01::HasKey(int32_t key) {
  OrbGuard guard;
  return RequireStorage().HasKey(key);
}

void TAbstractBitIndexV01::CombineKeyInto(int32_t key, TAbstractBitArray& target,
                                          TBitOperation operation) {
  OrbGuard guard;
  RequireStorage().CombineKeyInto(key, target, operation);
}

void TAbstractBitIndexV01::CombineIntoKey(int32_t key, TAbstractBitArray* other,
                                          TBitOperation operation) {
  OrbGuard guard;
  RequireStorage().CombineIntoKey(key, other, operation);
}

void TAbstractBitIndexV01::ReplaceInKey(int32_t key, TAbstractBitArray* removeSet,
                                        TAbstractBitArray* addSet) {
  OrbGuard guard;
  RequireStorage().ReplaceInKey(key, removeSet, addSet);
}

void TAbstractBitIndexV01::PutInKey(int32_t key, int32_t n, bool value) {
  OrbGuard guard;
  RequireStorage().PutInKey(key, n, value);
}

bool TAbstractBitIndexV01::GetInKey(int32_t key, int32_t n) {
  OrbGuard guard;
  return RequireStorage().GetInKey(key, n);
}

void TAbstractBitIndexV01::BeginBulk() {
  OrbGuard guard;
  FSort = std::make_unique<TWin32Sort>(0, nullptr, 0, &CompareBulkItems);
  FBulk = true;
}

void TAbstractBitIndexV01::AbandonBulk() {
  OrbGuard guard;
  FSort.reset();
  FBulk = false;
}

void TAbstractBitIndexV01::AddBulkItem(int32_t item, int32_t nRec) {
  if (!FSort) OrbErrorFmt("%s is not in bulk mode", ClassName());
  uint8_t buffer[kBulkItemSize];
  buffer[0] = kBulkItemSize - 1;
  Put32(buffer + 1, item);
  Put32(buffer + 5, nRec);
  FSort->Add(buffer);
}

bool TAbstractBitIndexV01::FinishBulk(TProgressFn progress, void* argument) {
  OrbGuard guard;
  // The sort goes and bulk mode ends whatever happens below.
  std::unique_ptr<TWin32Sort> sort = std::move(FSort);
  struct BulkOff {
    bool& flag;
    ~BulkOff() { flag = false; }
  } bulkOff{FBulk};
  if (!sort) return true;
  TAbstractBitStorage& storage = RequireStorage();
  sort->Prepare(nullptr, nullptr);
  const int32_t total = sort->Count();
  TBitIDRef removeId = NewBitID();
  TBitIDRef addId = NewBitID();
  TAbstractBitArray& removeSet = BitsOf(*removeId);
  TAbstractBitArray& addSet = BitsOf(*addId);
  int32_t read = 0;
  int32_t key = 0;
  bool haveKey = false;
  while (const uint8_t* item = sort->Next()) {
    ++read;
    const int32_t change = Get32(item + 1);
    const int32_t nRec = Get32(item + 5);
    const int32_t itemKey = ItemKey(change);
    if (haveKey && itemKey != key) {
      storage.ReplaceInKey(key, &removeSet, &addSet);
      removeSet.Clear();
      addSet.Clear();
      if (ReportProgress(progress, argument, Percent99(read, total) + 1)) return false;
    }
    key = itemKey;
    haveKey = true;
    if ((change & 3) == kRemoveItem)
      removeSet.Put(nRec, true);
    else
      addSet.Put(nRec, true);
  }
  if (haveKey) storage.ReplaceInKey(key, &removeSet, &addSet);
  return true;
}

// ---------------------------------------------------------------------------
// TBitIndexV01

TBitIndexV01::TBitIndexV01(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractBitIndexV01(id, address, container) {}

bool TBitIndexV01::IsModified() {
  if (FModified) return true;
  if (FStorage && FStorage->NeedsSave()) return true;
  return FLockState == lsDeferred && LockObjectsModified();
}

void TBitIndexV01::LoadFrom(int32_t address) {
  OrbGuard guard;
  uint8_t header[kHeaderSize];
  ReadHeader(address, kHeaderSize, header);
  FreeData();
  // The storage reads its header when the index is first used.
  FStorage = OrbNew<TBitStorageLinear>(0, Get32(header), FContainer, kDeferredLoad);
  LoadLockWord(Get32(header + 4));
}

void TBitIndexV01::SaveTo(int32_t& address) {
  OrbGuard guard;
  uint8_t header[kHeaderSize];
  Put32(header, FStorage ? FStorage->Commit() : 0);
  Put32(header + 4, SaveLockWord());
  FContainer->ReplacePacket(address, kHeaderSize, header);
}

void TBitIndexV01::EraseData(int32_t) {
  OrbGuard guard;
  FSort.reset();  // pending bulk items would refill the erased storage
  if (FStorage) FStorage->Erase();
  EraseLockState();
  SetModified();
}

void TBitIndexV01::FreeData() {
  FSort.reset();
  FBulk = false;
  FStorage.reset();
  FreeLockObjects();
}

bool TBitIndexV01::LockHook(bool entering, TProgressFn, void*) {
  // Bit indexes can take the deferred state.
  if (entering) return true;
  OrbGuard guard;
  // A failed return leaves the index waiting for a rebuild, which only adds:
  // the contents go, so that no change lost with the log stays behind.
  auto dropContents = [this] {
    if (FStorage) FStorage->Erase();
  };
  try {
    if (TVirtualFileV02* log = ChangeLog()) {
      ReplayLog(*log);
      log->Erase();
    }
    if (!Owner()) {
      dropContents();
      return false;
    }
    if (TBitArrayV01* touched = TouchedRecords()) Owner()->IndexRecords(*this, *touched);
  } catch (...) {
    dropContents();
    throw;
  }
  return true;
}

void TBitIndexV01::ReplayLog(TVirtualFileV02& log) {
  const int32_t size = log.Size();
  if (size == 0) return;
  if (size < 4) DamagedLog(*this);
  int32_t count;
  log.Read(0, &count, 4);
  if (count < 0) DamagedLog(*this);
  int32_t position = 4;
  int32_t items[kMaxLogItems];
  for (int32_t entry = 0; entry < count; ++entry) {
    if (size - position < 8) DamagedLog(*this);
    int32_t head[2];
    log.Read(position, head, 8);
    position += 8;
    const int32_t nRec = head[0];
    const int32_t n = head[1];
    if (nRec <= 0 || nRec > kRecordMask || n < 0 || n > kMaxLogItems || (size - position) / 4 < n)
      DamagedLog(*this);
    if (n > 0) log.Read(position, items, n * 4);
    position += n * 4;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t kind = items[i] & 3;
      if (kind != kRemoveItem && kind != kAddItem) DamagedLog(*this);
      AddBulkItem(items[i], nRec);
    }
  }
  if (position != size) DamagedLog(*this);
}

void TBitIndexV01::LogItems(int32_t nRec, const int32_t* items, int32_t count) {
  TVirtualFileV02* log = ChangeLog();
  if (!log) OrbErrorFmt("No change log in %s", ClassName());
  int32_t entries = 0;
  if (log->Size() >= 4)
    log->Read(0, &entries, 4);
  else
    log->Write(0, &entries, 4);
  // An entry holds at most 255 items; longer changes take several entries.
  for (int32_t done = 0; done < count;) {
    const int32_t n = IntMin(count - done, kMaxLogItems);
    std::vector<int32_t> entry{nRec, n};
    entry.insert(entry.end(), items + done, items + done + n);
    log->Append(entry.data(), static_cast<int32_t>(entry.size() * 4));
    ++entries;
    done += n;
  }
  log->Write(0, &entries, 4);
}

void TBitIndexV01::UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                                const TValueList& oldValues) {
  OrbGuard guard;
  nRec &= kRecordMask;
  // The linear storage keeps 24-bit keys; keys are cut to them here so that
  // values differing only above bit 23 pair up as the same key.
  auto keyOf = [&](const uint8_t* value) {
    return IntegerKey(*this, fieldType, value) & kLinearKeyMask;
  };
  if (FBulk) {
    for (int32_t i = 0; i < newValues.Count; ++i)
      AddBulkItem(ChangeItem(keyOf(newValues.Items[i]), kAddItem), nRec);
    return;
  }
  if (FLockState != lsNormal && FLockState != lsDeferred) return;
  int32_t items[2 * 255];
  int32_t count = 0;
  const int32_t paired = IntMin(newValues.Count, oldValues.Count);
  for (int32_t i = 0; i < paired; ++i) {
    const int32_t oldKey = keyOf(oldValues.Items[i]);
    const int32_t newKey = keyOf(newValues.Items[i]);
    if (oldKey == newKey) continue;
    items[count++] = ChangeItem(oldKey, kRemoveItem);
    items[count++] = ChangeItem(newKey, kAddItem);
  }
  for (int32_t i = paired; i < oldValues.Count; ++i)
    items[count++] = ChangeItem(keyOf(oldValues.Items[i]), kRemoveItem);
  for (int32_t i = paired; i < newValues.Count; ++i)
    items[count++] = ChangeItem(keyOf(newValues.Items[i]), kAddItem);
  if (FLockState == lsDeferred) {
    if (count > 0) LogItems(nRec, items, count);
    return;
  }
  if (count == 0) return;
  // Arrays may hold a key twice: a key is removed only when no new element
  // has it and added only when no old element had it, so old [5, 5] and new
  // [5] keep the record in key 5.
  int32_t oldKeys[255];
  int32_t newKeys[255];
  for (int32_t i = 0; i < oldValues.Count; ++i) oldKeys[i] = keyOf(oldValues.Items[i]);
  for (int32_t i = 0; i < newValues.Count; ++i) newKeys[i] = keyOf(newValues.Items[i]);
  std::sort(oldKeys, oldKeys + oldValues.Count);
  std::sort(newKeys, newKeys + newValues.Count);
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const bool remove = (items[i] & 3) == kRemoveItem;
    const int32_t* other = remove ? newKeys : oldKeys;
    const int32_t otherCount = remove ? newValues.Count : oldValues.Count;
    if (!std::binary_search(other, other + otherCount, ItemKey(items[i]))) items[kept++] = items[i];
  }
  count = kept;
  if (count == 0) return;
  QuickSortPtr(items, 0, count - 1, CompareIntAsc);
  TAbstractBitStorage& storage = RequireStorage();
  for (int32_t i = 0; i < count;) {
    const int32_t key = ItemKey(items[i]);
    int32_t bits = 0;
    for (; i < count && ItemKey(items[i]) == key; ++i) bits |= items[i] & 3;
    if (bits == kRemoveItem)
      storage.PutInKey(key, nRec, false);
    else if (bits == kAddItem)
      storage.PutInKey(key, nRec, true);
  }
}

// ---------------------------------------------------------------------------
// TBitIndCtV01

void TBitIndCtV01::UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) {
  OrbGuard guard;
  if (!FCountVal) OrbErrorFmt("CountVal not assigned for index %s", ClassName());
  int32_t oldData[255];
  int32_t newData[255];
  TValueList oldValues;
  TValueList newValues;
  // Values of one record, elements 1, 2, 3 ... until the callback says no.
  auto compute = [&](int32_t mode, const uint8_t* record, int32_t* data, TValueList& list) {
    if (!record) return;
    while (list.Count < 255) {
      int32_t value = 0;
      if (!FCountVal(FCountValData, this, mode, &value, record, list.Count + 1, nRec)) break;
      data[list.Count] = value;
      list.Add(reinterpret_cast<const uint8_t*>(&data[list.Count]));
    }
  };
  compute(0, oldRecord, oldData, oldValues);
  compute(1, newRecord, newData, newValues);
  if (!FBulk && FLockState == lsDeferred) {
    // The record gate has just marked the record touched, so the value gate
    // would drop these removals; they are logged directly instead.
    if (oldValues.Count > 0) UpdateValues(nRec, ftLong, TValueList{}, oldValues);
    return;
  }
  GateValues(nRec, ftLong, newValues, oldValues);
}

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Sorts set members (0 .. kMaxBitNumber) ascending, each once: many of them
// through a bitmap over their range, few by comparison.
void SortMembers(std::vector<int32_t>& members, std::vector<uint64_t>& marks) {
  if (members.size() < 512) {
    std::sort(members.begin(), members.end());
    return;
  }
  const int32_t low = *std::min_element(members.begin(), members.end());
  const int32_t high = *std::max_element(members.begin(), members.end());
  const auto words = static_cast<size_t>((high - low) / 64 + 1);
  // A range far wider than the members is sorted by comparison instead.
  if (words > members.size() * 8) {
    std::sort(members.begin(), members.end());
    return;
  }
  marks.assign(words, 0);
  for (const int32_t n : members) {
    const auto bit = static_cast<uint32_t>(n - low);
    marks[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  members.clear();
  for (size_t w = 0; w < words; ++w)
    for (uint64_t m = marks[w]; m != 0; m &= m - 1)
      members.push_back(low + static_cast<int32_t>(w * 64) + __builtin_ctzll(m));
}

}  // namespace

OrbPtr<TBitArrayV01> MapThrough(TAbstractBitIndexV01& index, TAbstractBitArray& set,
                                TProgressFn progress, void* argument) {
  OrbGuard guard;
  // Members are listed a chunk at a time; a set larger than one chunk is
  // listed from a copy whose listed part is cleared before the next chunk.
  constexpr int32_t kChunk = 4000;  // a multiple of the progress step
  // Progress is reported (and cancelling looked at) every ten members.
  constexpr int32_t kProgressStep = 10;
  // One-member sets are gathered and added sorted, at most this many at once.
  constexpr size_t kSinglesLimit = 65536;
  OrbPtr<TBitArrayV01> result = NewTempBitArray();
  try {
    auto* linear = dynamic_cast<TBitStorageLinear*>(index.StorageOrNull());
    if (linear) linear->NoteConversion();
    TBitIDRef rest;
    TAbstractBitArray* source = &set;
    if (set.Count() > kChunk) {
      rest = MakeBitID(TempCopyOfBits(&set));
      source = &BitsOf(*rest);
    }
    std::vector<int32_t> keys(kChunk);
    std::vector<int32_t> singles;
    std::vector<uint64_t> marks;
    auto addSingles = [&] {
      SortMembers(singles, marks);
      result->PutSorted(singles.data(), static_cast<int32_t>(singles.size()));
      singles.clear();
    };
    int32_t n;
    while ((n = source->ListBits(keys.data(), kChunk)) > 0) {
      for (int32_t first = 0; first < n; first += kProgressStep) {
        if (ReportProgress(progress, argument, 50)) {
          FreeTempObject(result);
          return nullptr;
        }
        const int32_t step = IntMin(kProgressStep, n - first);
        if (linear) {
          linear->UniteKeys(&keys[static_cast<size_t>(first)], step, *result, singles);
          if (singles.size() >= kSinglesLimit) addSingles();
        } else {
          for (int32_t i = first; i < first + step; ++i)
            index.CombineKeyInto(keys[static_cast<size_t>(i)], *result, boOr);
        }
      }
      if (!rest) break;  // the whole set fitted one chunk
      source->PutRange(keys[0], keys[static_cast<size_t>(n) - 1], false);
    }
    addSingles();
  } catch (...) {
    FreeTempObject(result);
    throw;
  }
  return result;
}

TBitIDRef KeySet(TAbstractBitIndexV01& index, int32_t key) {
  OrbGuard guard;
  TBitIDRef id = NewBitID();
  index.CombineKeyInto(key, BitsOf(*id), boOr);
  return id;
}

}  // namespace orb
