// Bit storages: integer key -> bit array. The linear form keeps a dense
// table of address words by key, the sorted form a sorted key list.
//
// Stored form of both: a 4-byte header packet holding the address of a
// virtual file (a header packet of 8 bytes or more is read as the virtual
// file's own header). Linear file: the address word of key k at offset 4 * k.
// Sorted file: u16 n, n ascending signed keys, n address words.
//
// The sorted form reads its key list when it loads and opens the set of a key
// only when the key is first used, so that opening a database with many
// indexes reads no set it does not need; a damaged set raises the engine
// error when it is first used. A storage constructed with kDeferredLoad reads
// nothing until it is first used either (its damaged header or file raises
// the engine error then, and again at every later use).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/bit_id.h"
#include "engine/storage/orb_object.h"
#include "engine/storage/virtual_file.h"
#include "engine/tables/bit_array.h"

namespace orb {

class TAbstractBitStorage : public TOrbObject {
  ORB_CLASS_DECL(TAbstractBitStorage);

 public:
  using TOrbObject::TOrbObject;
  TAbstractBitStorage(uint8_t id, int32_t address, TAbstractPacketContainer* container,
                      TDeferredLoad)
      : TOrbObject(id, address, container), FDeferLoad(true) {}

  // A new temporary set of the keys that have members.
  virtual void Keys(TBitIDRef& out) = 0;
  virtual bool HasKey(int32_t key) = 0;
  // target.CombineStored(key's set, operation).
  virtual void CombineKeyInto(int32_t key, TAbstractBitArray& target, TBitOperation operation) = 0;
  // key's set becomes (key's set `operation` other).
  virtual void CombineIntoKey(int32_t key, TAbstractBitArray* other, TBitOperation operation) = 0;
  // key's set minus removeSet, then plus addSet (null sets count as empty).
  virtual void ReplaceInKey(int32_t key, TAbstractBitArray* removeSet,
                            TAbstractBitArray* addSet) = 0;
  virtual void PutInKey(int32_t key, int32_t n, bool value) = 0;
  virtual bool GetInKey(int32_t key, int32_t n) = 0;
  // The open set of a key (sorted form), or null.
  virtual TAbstractBitArray* KeyArray(int32_t key) = 0;

  // Whether the stored form waits to be read at first use.
  bool LoadPending() const { return FLoadPending; }

 protected:
  // In LoadFrom: true (and the load left pending) for the construction's
  // load of a deferred storage.
  bool DeferLoad(int32_t address);
  // Reads the stored form if it is still pending; a failure leaves it pending.
  // Called under the engine lock.
  void Load();

  bool FDeferLoad = false;
  bool FLoadPending = false;
};

class TBitStorageLinear : public TAbstractBitStorage {
  ORB_CLASS_DECL(TBitStorageLinear);

 public:
  TBitStorageLinear(uint8_t id, int32_t address, TAbstractPacketContainer* container);
  TBitStorageLinear(uint8_t id, int32_t address, TAbstractPacketContainer* container,
                    TDeferredLoad);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;

  void Keys(TBitIDRef& out) override;
  bool HasKey(int32_t key) override;
  void CombineKeyInto(int32_t key, TAbstractBitArray& target, TBitOperation operation) override;
  void CombineIntoKey(int32_t key, TAbstractBitArray* other, TBitOperation operation) override;
  void ReplaceInKey(int32_t key, TAbstractBitArray* removeSet, TAbstractBitArray* addSet) override;
  void PutInKey(int32_t key, int32_t n, bool value) override;
  bool GetInKey(int32_t key, int32_t n) override;
  TAbstractBitArray* KeyArray(int32_t key) override;

  // target u= the sets of `keys` (any order). The address words are read a
  // window at a time; the members of one-member sets, and of small sets of a
  // read-only storage, are collected in `singles` (unsorted) for the caller
  // to add; the others are combined at once.
  void UniteKeys(const int32_t* keys, int32_t count, TAbstractBitArray& target,
                 std::vector<int32_t>& singles);
  // Counts a conversion through the storage: small sets are kept listed
  // from the second one on, so that a single conversion (a one-off search)
  // allocates nothing for them.
  void NoteConversion() {
    if (FConversions < 2) ++FConversions;
  }

 private:
  TVirtualFileV02& Words();
  int32_t Word(int32_t key);
  // Opens the key's set, changes it, saves it and writes its new word back.
  void ChangeKey(int32_t key, const std::function<void(TBitArrayV01&)>& change);

  // The members of key k's set, read once (read-only storages only, which
  // never change): FMemberAt[k] is 0 when not read yet, kLargeSet for a set
  // too large to keep, else 1 + the offset in FMembers of {count, members}.
  const int32_t* CachedMembers(int32_t k, int32_t word, int32_t entries);
  void ForgetMembers();

  OrbPtr<TVirtualFileV02> FWords;
  int32_t FHeader = 0;  // the 4-byte packet holding the file's address, 0 if none
  std::vector<uint32_t> FMemberAt;
  std::vector<int32_t> FMembers;
  int32_t FConversions = 0;
};

class TBitStorageHashe : public TAbstractBitStorage {
  ORB_CLASS_DECL(TBitStorageHashe);

 public:
  TBitStorageHashe(uint8_t id, int32_t address, TAbstractPacketContainer* container);
  TBitStorageHashe(uint8_t id, int32_t address, TAbstractPacketContainer* container, TDeferredLoad);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;

  void Keys(TBitIDRef& out) override;
  bool HasKey(int32_t key) override;
  void CombineKeyInto(int32_t key, TAbstractBitArray& target, TBitOperation operation) override;
  void CombineIntoKey(int32_t key, TAbstractBitArray* other, TBitOperation operation) override;
  void ReplaceInKey(int32_t key, TAbstractBitArray* removeSet, TAbstractBitArray* addSet) override;
  void PutInKey(int32_t key, int32_t n, bool value) override;
  bool GetInKey(int32_t key, int32_t n) override;
  TAbstractBitArray* KeyArray(int32_t key) override;

  int32_t KeyCount();

 private:
  TVirtualFileV02& File();
  // The set of key index i, opened on first use.
  TBitArrayV01& SetAt(size_t i);
  TBitArrayV01* Find(int32_t key);
  TBitArrayV01& FindOrInsert(int32_t key);

  OrbPtr<TVirtualFileV02> FFile;
  int32_t FHeader = 0;  // the 4-byte packet holding the file's address, 0 if none
  std::vector<int32_t> FKeys;
  // The stored address word of each key's set, as last loaded or saved.
  std::vector<int32_t> FWords;
  // Each key's open set; null until the key is first used.
  std::vector<OrbPtr<TBitArrayV01>> FSets;
};

}  // namespace orb
