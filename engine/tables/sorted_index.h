// Indexes over one plain virtual file: the sorted index (record entries in
// the order of a field's values, the values read from the records), its
// countable form, and the integer cache (one 32-bit value per record).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/tables/external_sort.h"
#include "engine/tables/locking_index.h"

namespace orb {

// Bound codes of SearchTwoTerms.
enum : int32_t {
  rbLess = 0,
  rbLessEq = 1,
  rbGreater = 2,
  rbGreaterEq = 3,
};

constexpr uint32_t kContinuationBit = 0x80000000u;
constexpr int32_t kDescendingOrder = 0x80;

// (value a, value b) -> 1 when a < b, -1 when a > b, 0 equal.
using TKeyCompare = int (*)(const void* a, const void* b);

class TAbstractIndexV01 : public TAbstractBaseIndex {
  ORB_CLASS_DECL(TAbstractIndexV01);

 public:
  using TAbstractBaseIndex::TAbstractBaseIndex;

  TVirtualFileV02& File() { return *FFile; }

 protected:
  OrbPtr<TVirtualFileV02> FFile;
};

class TIntCasheV01 : public TAbstractIndexV01 {
  ORB_CLASS_DECL(TIntCasheV01);

 public:
  TIntCasheV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  void BeginBulk() override;
  void AbandonBulk() override;
  bool FinishBulk(TProgressFn progress, void* argument) override;

  void UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                    const TValueList& oldValues) override;
  void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) override;
  void SetCountVal(TCountValFunc code, void* data) {
    FCountVal = code;
    FCountValData = data;
  }

  int32_t CachedValue(int32_t nRec);
  int32_t EntryCount();

 private:
  TCountValFunc FCountVal = nullptr;
  void* FCountValData = nullptr;
};

class TUsualIndV01 : public TAbstractIndexV01 {
  ORB_CLASS_DECL(TUsualIndV01);

 public:
  TUsualIndV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  void BeginBulk() override;
  void AbandonBulk() override;
  bool FinishBulk(TProgressFn progress, void* argument) override;

  void SetCompare(TKeyCompare compare) { FCompare = compare; }
  TKeyCompare Compare() const { return FCompare; }

  int32_t EntryCount();
  // Raw entry at a 0-based position.
  int32_t Entry(int32_t position);
  // Address of the key of an entry, read into `buffer` (MaxRecordSize bytes);
  // null for an empty entry.
  const uint8_t* EntryKey(int32_t position, uint8_t* buffer);
  int32_t Bisect(const void* key, uint8_t* buffer, int32_t mode);
  bool FindFirst(const void* key, int32_t& position);
  bool FindRecord(const void* key, int32_t& entry);
  // A new temporary set, or null when the bounds select nothing.
  OrbPtr<TBitArrayV01> SearchTwoTerms(const void* low, const void* high, int32_t highBound,
                                      int32_t lowBound);
  bool OrderRecords(TAbstractBitArray& set, TAbstractVFile& output, TMapFn map, void* argument,
                    int32_t flags) override;

  void UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                    const TValueList& oldValues) override;

  TVirtualFileV02* RankFile() const { return FRankFile.get(); }

 protected:
  TKeyCompare FCompare = nullptr;
  std::unique_ptr<TWin32Sort> FSort;
  OrbPtr<TVirtualFileV02> FRankFile;
  bool FRankOwned = false;  // the rank file lives in the index's own container
};

class TUsualCntV01 : public TUsualIndV01 {
  ORB_CLASS_DECL(TUsualCntV01);

 public:
  using TUsualIndV01::TUsualIndV01;

  void SetCountVal(TCountValFunc code, void* data) {
    FCountVal = code;
    FCountValData = data;
  }
  void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) override;

 private:
  TCountValFunc FCountVal = nullptr;
  void* FCountValData = nullptr;
};

}  // namespace orb
