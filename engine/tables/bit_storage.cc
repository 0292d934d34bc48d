/*
 * Maps integer keys to sets of bit numbers kept in packets, in two forms behind one interface. An
 * address word is zero for no members, negative for a single member held in the word itself, and
 * positive for the address of a stored set. The linear form indexes a virtual file by key and
 * commits a changed set and its word at once, so SaveTo() has only that file and its header left
 * to commit. The sorted form keeps its key list and the sets opened so far in memory, and commits
 * them together in SaveTo(). Both read a deferred storage through Load().
 */
#include "engine/tables/bit_storage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/storage/orb_error.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/packet_container.h"
#include "engine/tables/temp_bits.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractBitStorage, TOrbObject, -1);
ORB_CLASS_DEFINE(TBitStorageLinear, TAbstractBitStorage, 41);
ORB_CLASS_DEFINE(TBitStorageHashe, TAbstractBitStorage, 42);

namespace {

// Linear keys are cut to 24 bits, so 0x3000061 and 0x61 share one word. The largest offset,
// 0xFFFFFF * 4 = 67108860, still fits an int32_t.
constexpr int32_t kKeyMask = 0xFFFFFF;
// The sorted file stores its key count in a uint16_t, so a longer list could not be written.
constexpr int32_t kMaxHasheKeys = 0xFFFF;
constexpr int32_t kWordBatch = 2048;  // words read at a time

[[noreturn]] void Inconsistent() {
  OrbError("");
}

// Members must lie in 0..kMaxBitNumber: a one-member word is decoded by masking with
// kMaxBitNumber, so a number outside it would not come back as itself.
void CheckNumber(int32_t n) {
  if (n < 0 || n > kMaxBitNumber) Inconsistent();
}

// Reads the storage header at `address` and returns the address of its
// virtual file. A 4-byte packet holds that address; a longer one is taken as
// the virtual file's own header. `header` returns the 4-byte packet's address
// (0 when there is none).
int32_t OpenHeader(TAbstractPacketContainer* c, int32_t address, int32_t& header) {
  header = 0;
  if (address == 0) return 0;
  if (!c) Inconsistent();
  TPacketLock lock(c, address, false);
  if (lock.Length() == 0) return 0;  // a missing header reads as empty
  // The address is the file's own here and `header` stays 0, so the next save makes a new 4-byte
  // packet for it.
  if (lock.Length() >= 8) return address;
  if (lock.Length() != 4) OrbError("Incorrect start packet...");
  header = address;
  int32_t file;
  std::memcpy(&file, lock.Data(), 4);
  return file;
}

OrbPtr<TVirtualFileV02> OpenFile(TAbstractPacketContainer* c, int32_t address) {
  if (!c) Inconsistent();
  return OrbNew<TVirtualFileV02>(0, address, c);
}

// Commits the file and stores its address in the 4-byte header packet; an
// empty file leaves no header.
void SaveHeader(TAbstractPacketContainer* c, TVirtualFileV02& file, int32_t& header,
                int32_t& address) {
  // The file is committed first, because the header packet has to hold the address that this
  // commit returns.
  int32_t fileAddress = file.Commit();
  if (fileAddress == 0) {
    if (header != 0) c->FreePacket(header);
    header = 0;
  } else {
    c->ReplacePacket(header, 4, &fileAddress);
  }
  address = header;
}

// A word of 0 opens an empty set, which is how FindOrInsert() starts a new key.
OrbPtr<TBitArrayV01> OpenSet(TAbstractPacketContainer* c, int32_t word) {
  return OrbNew<TBitArrayV01>(0, word, c);
}

}  // namespace

// --- TAbstractBitStorage -------------------------------------------------------------

bool TAbstractBitStorage::DeferLoad(int32_t address) {
  // The flag works once. Construction consumes it, so when Load() later calls LoadFrom() with the
  // same address this returns false and the read takes place.
  if (!FDeferLoad) return false;
  FDeferLoad = false;
  FLoadPending = true;
  FAddress = address;
  return true;
}

void TAbstractBitStorage::Load() {
  if (!FLoadPending) return;
  // Callers such as HasKey() already hold a guard when they get here, so guards have to nest.
  OrbGuard guard;
  LoadFrom(FAddress);
}

// --- TBitStorageLinear ---------------------------------------------------------------

TBitStorageLinear::TBitStorageLinear(uint8_t id, int32_t address,
                                     TAbstractPacketContainer* container)
    : TAbstractBitStorage(id, address, container) {}

TBitStorageLinear::TBitStorageLinear(uint8_t id, int32_t address,
                                     TAbstractPacketContainer* container, TDeferredLoad deferred)
    : TAbstractBitStorage(id, address, container, deferred) {}

// Does not call Load(): a storage still waiting for its first use has no file open and so nothing
// to save.
bool TBitStorageLinear::IsModified() {
  OrbGuard guard;
  return FModified || (FWords && FWords->NeedsSave());
}

// The header and file are opened into locals first. If either raises, the members keep their
// values and FLoadPending stays set, so the next use tries again.
void TBitStorageLinear::LoadFrom(int32_t address) {
  OrbGuard guard;
  if (DeferLoad(address)) return;
  int32_t header;
  int32_t file = OpenHeader(FContainer, address, header);
  OrbPtr<TVirtualFileV02> words = OpenFile(FContainer, file);
  FWords = std::move(words);
  FHeader = header;
  FAddress = address;
  FLoadPending = false;
  // The listed members were read through the old words and would answer for the wrong sets.
  ForgetMembers();
}

void TBitStorageLinear::SaveTo(int32_t& address) {
  OrbGuard guard;
  SaveHeader(FContainer, Words(), FHeader, address);
}

// Frees the packets of the stored sets batch by batch, then empties the word file. With 5000 words
// the batches hold 2048, 2048 and 904.
void TBitStorageLinear::EraseData(int32_t) {
  OrbGuard guard;
  ForgetMembers();
  TVirtualFileV02& words = Words();
  int32_t count = IntCount(words);
  int32_t batch[kWordBatch];
  for (int32_t first = 0; first < count; first += kWordBatch) {
    int32_t n = std::min(kWordBatch, count - first);
    words.Read(first * 4, batch, n * 4);
    for (int32_t q = 0; q < n; ++q) {
      if (batch[q] == 0) continue;
      // A negative word carries its only member itself and owns no packets, so only a positive
      // word has a set to open and erase.
      if (batch[q] > 0) EraseAndFree(OpenSet(FContainer, batch[q]).release());
      // Zeroed at once: a later set that fails to erase leaves no word naming
      // freed packets.
      const int32_t zero = 0;
      words.Write((first + q) * 4, &zero, 4);
    }
  }
  words.Truncate(0);
  FModified = true;
}

// Drops the in-memory state only and frees no packets. Clearing FLoadPending also cancels a
// deferred read, so Words() would then start from an empty file.
void TBitStorageLinear::FreeData() {
  OrbGuard guard;
  ForgetMembers();
  FWords.reset();
  FLoadPending = false;
}

TVirtualFileV02& TBitStorageLinear::Words() {
  Load();
  if (!FWords) FWords = OpenFile(FContainer, 0);
  return *FWords;
}

int32_t TBitStorageLinear::Word(int32_t key) {
  return Words().GetInt(key & kKeyMask);
}

// The linear form's path for changing one key's set: read the word, open the set, apply `change`,
// commit the set and write the new word if it differs. An emptied set commits to 0, which makes
// HasKey() false without any extra step.
void TBitStorageLinear::ChangeKey(int32_t key, const std::function<void(TBitArrayV01&)>& change) {
  OrbGuard guard;
  int32_t k = key & kKeyMask;
  int32_t word = Words().GetInt(k);
  OrbPtr<TBitArrayV01> set = OpenSet(FContainer, word);
  // Returns whether the word changed.
  auto store = [&] {
    int32_t saved = set->Commit();
    if (saved == word) return false;
    // Writing past the end extends the file, and the words of the skipped keys read as 0.
    Words().Write(k * 4, &saved, 4);
    return true;
  };
  try {
    change(*set);
  } catch (...) {
    // A change that failed half-way may have freed packets of the old set:
    // what the set holds now is stored, so that the word never names them.
    // A refused change stores nothing and leaves the storage unmodified.
    try {
      if (store()) FModified = true;
    } catch (const EOrbError&) {
    }
    // An engine error from store() was swallowed above, so the caller gets the error that `change`
    // raised.
    throw;
  }
  store();
  FModified = true;
}

// A nonzero word is enough to tell that a key has members, so no set is opened and a damaged set
// does not disturb the listing.
void TBitStorageLinear::Keys(TBitIDRef& out) {
  OrbGuard guard;
  Load();
  out = NewBitID();
  TAbstractBitArray& keys = BitsOf(*out);
  TVirtualFileV02& words = Words();
  int32_t count = IntCount(words);
  int32_t batch[kWordBatch];
  for (int32_t first = 0; first < count; first += kWordBatch) {
    int32_t n = std::min(kWordBatch, count - first);
    words.Read(first * 4, batch, n * 4);
    for (int32_t q = 0; q < n; ++q)
      if (batch[q] != 0) keys.Put(first + q, true);
  }
}

bool TBitStorageLinear::HasKey(int32_t key) {
  OrbGuard guard;
  return Word(key) != 0;
}

// The word goes to the target even when it is 0: an empty set still matters to operations such as
// boCopy, which must then clear the target.
void TBitStorageLinear::CombineKeyInto(int32_t key, TAbstractBitArray& target,
                                       TBitOperation operation) {
  OrbGuard guard;
  target.CombineStored(FContainer, Word(key), operation);
}

namespace {
// Marks a key whose set is not kept. Positions in FMembers must stay below it, which the size
// check in CachedMembers() ensures.
constexpr uint32_t kLargeSet = 0xFFFFFFFF;
// Sets of more members are combined, not listed.
constexpr int32_t kMaxListedSet = 128;
}  // namespace

void TBitStorageLinear::ForgetMembers() {
  FMemberAt.clear();
  FMemberAt.shrink_to_fit();
  FMembers.clear();
  FMembers.shrink_to_fit();
}

// Returns a pointer to {count, members}, or null when the caller must combine the stored set
// itself. If {4, 9} is listed first, FMembers becomes {2, 4, 9} and its entry is 1; a following
// {5, 6, 7} starts at offset 3 and gets entry 4. The pointer holds only until the next call,
// because FMembers may move when it grows.
const int32_t* TBitStorageLinear::CachedMembers(int32_t k, int32_t word, int32_t entries) {
  if (FMemberAt.empty()) FMemberAt.assign(static_cast<size_t>(entries), 0);
  if (static_cast<size_t>(k) >= FMemberAt.size()) return nullptr;
  uint32_t& at = FMemberAt[static_cast<size_t>(k)];
  if (at == kLargeSet) return nullptr;
  if (at == 0) {
    OrbPtr<TBitArrayV01> set = OpenSet(FContainer, word);
    const int32_t count = set->Count();
    const size_t offset = FMembers.size();
    if (count > kMaxListedSet || offset + 1 + count >= kLargeSet - 1) {
      at = kLargeSet;
      return nullptr;
    }
    FMembers.resize(offset + 1 + static_cast<size_t>(count));
    try {
      FMembers[offset] = set->ListBits(FMembers.data() + offset + 1, count);
    } catch (...) {
      FMembers.resize(offset);  // a damaged set is not kept, and retries add nothing
      throw;
    }
    at = static_cast<uint32_t>(offset + 1);
  }
  return &FMembers[at - 1];
}

// Keys may come in any order, but those close together and ascending share reads. With 5000
// entries and keys 10, 500 and 2000, the first window covers 10..1033 and serves 500 too; 2000
// starts a second one at 2000..3023.
void TBitStorageLinear::UniteKeys(const int32_t* keys, int32_t count, TAbstractBitArray& target,
                                  std::vector<int32_t>& singles) {
  OrbGuard guard;
  constexpr int32_t kWindow = 1024;
  TVirtualFileV02& words = Words();
  const int32_t entries = IntCount(words);
  int32_t window[kWindow];
  int32_t windowFirst = 0;
  int32_t windowCount = 0;
  bool windowRead = false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = keys[i] & kKeyMask;
    if (k >= entries) continue;  // beyond the file: no set
    if (k < windowFirst || k >= windowFirst + windowCount) {
      windowFirst = k;
      windowCount = IntMin(kWindow, entries - k);
      // A window that cannot be read (a damaged chunk) falls back to reading
      // word by word, so that only the keys in the damaged part raise.
      try {
        words.Read(k * 4, window, windowCount * 4);
        windowRead = true;
      } catch (const EOrbError&) {
        // The window's range is kept although it holds no data, so later keys inside it go
        // straight to GetInt() without repeating the failed read.
        windowRead = false;
      }
    }
    const int32_t word = windowRead ? window[k - windowFirst] : words.GetInt(k);
    if (word == 0) continue;
    if (word < 0) {
      singles.push_back(word & kMaxBitNumber);
      continue;
    }
    // Listing pays off only when the storage is used again and cannot change, hence both
    // conditions; otherwise the stored set is combined directly.
    const int32_t* members =
        FReadOnly && FConversions > 1 ? CachedMembers(k, word, entries) : nullptr;
    if (members)
      singles.insert(singles.end(), members + 1, members + 1 + members[0]);
    else
      target.CombineStored(FContainer, word, boOr);
  }
}

void TBitStorageLinear::CombineIntoKey(int32_t key, TAbstractBitArray* other,
                                       TBitOperation operation) {
  ChangeKey(key, [&](TBitArrayV01& set) { set.Combine(other, operation); });
}

// Both steps run inside one ChangeKey(), so the set is committed once. Removal comes first, so a
// number in both sets ends up present: {1, 2} minus {2, 3} plus {3} gives {1, 3}.
void TBitStorageLinear::ReplaceInKey(int32_t key, TAbstractBitArray* removeSet,
                                     TAbstractBitArray* addSet) {
  ChangeKey(key, [&](TBitArrayV01& set) {
    set.Combine(removeSet, boAndNot);
    set.Combine(addSet, boOr);
  });
}

void TBitStorageLinear::PutInKey(int32_t key, int32_t n, bool value) {
  // Checked before the set is opened, so a bad number changes nothing.
  CheckNumber(n);
  ChangeKey(key, [&](TBitArrayV01& set) { set.Put(n, value); });
}

// Only a positive word opens a set; the empty and one-member cases are answered from the word
// alone.
bool TBitStorageLinear::GetInKey(int32_t key, int32_t n) {
  OrbGuard guard;
  CheckNumber(n);
  int32_t word = Word(key);
  if (word == 0) return false;
  if (word < 0) return (word & kMaxBitNumber) == n;
  return OpenSet(FContainer, word)->Get(n);
}

// The linear form keeps no set open between calls, so it has none to hand out.
TAbstractBitArray* TBitStorageLinear::KeyArray(int32_t) {
  return nullptr;
}

// --- TBitStorageHashe ----------------------------------------------------------------

TBitStorageHashe::TBitStorageHashe(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractBitStorage(id, address, container) {}

TBitStorageHashe::TBitStorageHashe(uint8_t id, int32_t address, TAbstractPacketContainer* container,
                                   TDeferredLoad deferred)
    : TAbstractBitStorage(id, address, container, deferred) {}

bool TBitStorageHashe::IsModified() {
  OrbGuard guard;
  if (FModified || (FFile && FFile->NeedsSave())) return true;
  // A set never opened is unchanged.
  for (auto& set : FSets)
    if (set && set->NeedsSave()) return true;
  return false;
}

// The file is checked and read into locals, and the old state is replaced only once all of it is
// accepted. A failed load therefore leaves the storage as it was.
void TBitStorageHashe::LoadFrom(int32_t address) {
  OrbGuard guard;
  if (DeferLoad(address)) return;
  int32_t header;
  int32_t fileAddress = OpenHeader(FContainer, address, header);
  OrbPtr<TVirtualFileV02> file = OpenFile(FContainer, fileAddress);
  int32_t size = file->Size();
  uint16_t n = 0;
  if (size > 0) {
    if (size < 2) Inconsistent();
    file->Read(0, &n, 2);
    // Two bytes of count plus a key and a word of four bytes each: three keys need exactly 26
    // bytes.
    if (size != 2 + 8 * n) Inconsistent();
  }
  std::vector<int32_t> keys(n), words(n);
  file->Read(2, keys.data(), 4 * n);
  file->Read(2 + 4 * n, words.data(), 4 * n);
  // Find() bisects this list, so the keys must rise strictly; a repeated key would leave one of
  // its two sets out of reach.
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i - 1] >= keys[i]) Inconsistent();
  // The sets are opened when their keys are first used.
  std::vector<OrbPtr<TBitArrayV01>> sets(n);
  FreeData();
  FFile = std::move(file);
  FKeys = std::move(keys);
  FWords = std::move(words);
  FSets = std::move(sets);
  FHeader = header;
  FAddress = address;
  FLoadPending = false;
}

void TBitStorageHashe::SaveTo(int32_t& address) {
  OrbGuard guard;
  Load();
  auto n = static_cast<int32_t>(FKeys.size());
  TVirtualFileV02& file = File();
  // An emptied file commits to address 0, and SaveHeader() then frees the header packet too.
  if (n == 0) {
    file.Truncate(0);
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(2 + 8 * n));
    auto count = static_cast<uint16_t>(n);
    std::memcpy(bytes.data(), &count, 2);
    std::memcpy(bytes.data() + 2, FKeys.data(), 4 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      auto at = static_cast<size_t>(i);
      // A set never opened keeps its stored word.
      if (FSets[at]) FWords[at] = FSets[at]->Commit();
      std::memcpy(bytes.data() + 2 + 4 * n + 4 * i, &FWords[at], 4);
    }
    file.Write(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    // Cuts off what remains of a longer list saved earlier.
    file.Truncate(static_cast<int32_t>(bytes.size()));
  }
  SaveHeader(FContainer, file, FHeader, address);
}

void TBitStorageHashe::EraseData(int32_t) {
  OrbGuard guard;
  Load();
  TVirtualFileV02& file = File();
  // Set before the loop, so a storage that was only partly erased when a set failed still counts
  // as modified.
  FModified = true;
  while (!FSets.empty()) {
    // The key leaves the lists before its set is opened and erased, so that a
    // set that fails to open or to erase leaves no hole in them.
    OrbPtr<TBitArrayV01> set = std::move(FSets.back());
    const int32_t word = FWords.back();
    FSets.pop_back();
    FKeys.pop_back();
    FWords.pop_back();
    if (!set) set = OpenSet(FContainer, word);
    EraseAndFree(set.release());
  }
  file.Truncate(0);
}

void TBitStorageHashe::FreeData() {
  OrbGuard guard;
  FSets.clear();
  FKeys.clear();
  FWords.clear();
  FFile.reset();
  FLoadPending = false;
}

// Counts keys whose sets are empty as well, so it can exceed the number of keys for which HasKey()
// is true.
int32_t TBitStorageHashe::KeyCount() {
  OrbGuard guard;
  Load();
  return static_cast<int32_t>(FKeys.size());
}

TVirtualFileV02& TBitStorageHashe::File() {
  Load();
  if (!FFile) FFile = OpenFile(FContainer, 0);
  return *FFile;
}

TBitArrayV01& TBitStorageHashe::SetAt(size_t i) {
  // A set that fails to open stays unopened: its next use raises again.
  if (!FSets[i]) FSets[i] = OpenSet(FContainer, FWords[i]);
  return *FSets[i];
}

// Null means the key is not in the list. A key whose set became empty is still found, so callers
// that want members must check Count() too.
TBitArrayV01* TBitStorageHashe::Find(int32_t key) {
  Load();
  int index;
  if (!BisectPtr(FKeys.data(), static_cast<int>(FKeys.size()), key, CompareIntAsc, index))
    return nullptr;
  return &SetAt(static_cast<size_t>(index));
}

// Any change to an absent key adds it, even one that clears a number: PutInKey(7, 4, false) leaves
// key 7 with an empty set.
TBitArrayV01& TBitStorageHashe::FindOrInsert(int32_t key) {
  Load();
  int index;
  if (BisectPtr(FKeys.data(), static_cast<int>(FKeys.size()), key, CompareIntAsc, index))
    return SetAt(static_cast<size_t>(index));
  if (FReadOnly) OrbErrorFmt("Try to modify ReadOnly %s", ClassName());
  if (static_cast<int32_t>(FKeys.size()) >= kMaxHasheKeys) Inconsistent();
  OrbPtr<TBitArrayV01> set = OpenSet(FContainer, 0);
  // Room first, so that the three lists grow together or not at all.
  FKeys.reserve(FKeys.size() + 1);
  FWords.reserve(FWords.size() + 1);
  FSets.reserve(FSets.size() + 1);
  // On a miss `index` is the place that keeps the order: adding 7 to {-5, 9} inserts at 1 in all
  // three lists.
  FSets.insert(FSets.begin() + index, std::move(set));
  FKeys.insert(FKeys.begin() + index, key);
  FWords.insert(FWords.begin() + index, 0);
  FModified = true;
  return *FSets[static_cast<size_t>(index)];
}

// Has to count members, so it opens the set of every key it may list, and a damaged set among them
// raises here.
void TBitStorageHashe::Keys(TBitIDRef& out) {
  OrbGuard guard;
  Load();
  out = NewBitID();
  TAbstractBitArray& keys = BitsOf(*out);
  for (size_t i = 0; i < FKeys.size(); ++i) {
    int32_t key = FKeys[i];
    // Only keys that can be set members are listed.
    if (key >= 0 && key <= kMaxBitNumber && SetAt(i).Count() > 0) keys.Put(key, true);
  }
}

bool TBitStorageHashe::HasKey(int32_t key) {
  OrbGuard guard;
  TBitArrayV01* set = Find(key);
  return set && set->Count() > 0;
}

void TBitStorageHashe::CombineKeyInto(int32_t key, TAbstractBitArray& target,
                                      TBitOperation operation) {
  OrbGuard guard;
  TBitArrayV01* set = Find(key);
  if (set)
    target.Combine(set, operation);
  else
    target.CombineStored(FContainer, 0, operation);
}

// The changed set stays open in FSets and is committed by SaveTo(), unlike in the linear form,
// where the word is updated at once.
void TBitStorageHashe::CombineIntoKey(int32_t key, TAbstractBitArray* other,
                                      TBitOperation operation) {
  OrbGuard guard;
  FindOrInsert(key).Combine(other, operation);
  FModified = true;
}

void TBitStorageHashe::ReplaceInKey(int32_t key, TAbstractBitArray* removeSet,
                                    TAbstractBitArray* addSet) {
  OrbGuard guard;
  TBitArrayV01& set = FindOrInsert(key);
  set.Combine(removeSet, boAndNot);
  set.Combine(addSet, boOr);
  FModified = true;
}

void TBitStorageHashe::PutInKey(int32_t key, int32_t n, bool value) {
  OrbGuard guard;
  CheckNumber(n);
  FindOrInsert(key).Put(n, value);
  FModified = true;
}

bool TBitStorageHashe::GetInKey(int32_t key, int32_t n) {
  OrbGuard guard;
  CheckNumber(n);
  TBitArrayV01* set = Find(key);
  return set && set->Get(n);
}

// The storage keeps ownership. The pointer is good only until EraseData(), FreeData() or a new
// load drops the sets.
TAbstractBitArray* TBitStorageHashe::KeyArray(int32_t key) {
  OrbGuard guard;
  return Find(key);
}

}  // namespace orb
