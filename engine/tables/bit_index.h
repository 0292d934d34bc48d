// Bit indexes: for every integer value of a field (or, for countable
// indexes, of a value computed from the record), the set of records having it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/bit_id.h"
#include "engine/tables/bit_storage.h"
#include "engine/tables/external_sort.h"
#include "engine/tables/locking_index.h"

namespace orb {

// Change items: key * 4 + 1 removes nRec from key, key * 4 + 2 adds it.
constexpr int32_t kRemoveItem = 1;
constexpr int32_t kAddItem = 2;

// The key of an integer field value (ftByte, ftWord, ftLong); other types
// raise "Incorrect field type for %s : %d" naming `index`'s class.
int32_t IntegerKey(const TOrbObject& index, uint8_t fieldType, const uint8_t* value);

class TAbstractBitIndexV01 : public TAbstractBaseIndex {
  ORB_CLASS_DECL(TAbstractBitIndexV01);

 public:
  using TAbstractBaseIndex::TAbstractBaseIndex;

  bool HasKey(int32_t key);
  void CombineKeyInto(int32_t key, TAbstractBitArray& target, TBitOperation operation);
  void CombineIntoKey(int32_t key, TAbstractBitArray* other, TBitOperation operation);
  void ReplaceInKey(int32_t key, TAbstractBitArray* removeSet, TAbstractBitArray* addSet);
  void PutInKey(int32_t key, int32_t n, bool value);
  bool GetInKey(int32_t key, int32_t n);
  TAbstractBitStorage& Storage() { return *FStorage; }
  TAbstractBitStorage* StorageOrNull() const { return FStorage.get(); }

  void BeginBulk() override;
  void AbandonBulk() override;
  bool FinishBulk(TProgressFn progress, void* argument) override;

 protected:
  // Puts one bulk item (change item, nRec) into the sort.
  void AddBulkItem(int32_t item, int32_t nRec);
  // The storage; an engine error when there is none.
  TAbstractBitStorage& RequireStorage();

  OrbPtr<TAbstractBitStorage> FStorage;
  std::unique_ptr<TWin32Sort> FSort;
};

class TBitIndexV01 : public TAbstractBitIndexV01 {
  ORB_CLASS_DECL(TBitIndexV01);

 public:
  TBitIndexV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  bool LockHook(bool entering, TProgressFn progress, void* argument) override;

  void UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                    const TValueList& oldValues) override;

 private:
  // Puts the logged changes into the bulk sort; a damaged log is an error.
  void ReplayLog(TVirtualFileV02& log);
  // Appends (nRec, n, items) entries to the change log and counts them.
  void LogItems(int32_t nRec, const int32_t* items, int32_t count);
};

class TBitIndCtV01 : public TBitIndexV01 {
  ORB_CLASS_DECL(TBitIndCtV01);

 public:
  using TBitIndexV01::TBitIndexV01;

  void SetCountVal(TCountValFunc code, void* data) {
    FCountVal = code;
    FCountValData = data;
  }
  TCountValFunc CountVal() const { return FCountVal; }
  void* CountValData() const { return FCountValData; }

  void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) override;

 private:
  TCountValFunc FCountVal = nullptr;
  void* FCountValData = nullptr;
};

// A new temporary set: the union of the key sets of every member of `set`;
// null when cancelled.
OrbPtr<TBitArrayV01> MapThrough(TAbstractBitIndexV01& index, TAbstractBitArray& set,
                                TProgressFn progress, void* argument);
// A handle on a temporary copy of the key's set.
TBitIDRef KeySet(TAbstractBitIndexV01& index, int32_t key);

}  // namespace orb
