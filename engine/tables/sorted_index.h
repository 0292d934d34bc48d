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

// The comparator of a field type (ftByte, ftWord, ftLong, ftShortStr, ftQuad
// as a double); other types raise "Unsupported type".
TKeyCompare KeyCompareForType(uint8_t fieldType);

// Header packet {i32 file address, i32 LockWord} (the sorted index adds a
// third word).
class TAbstractIndexV01 : public TAbstractBaseIndex {
  ORB_CLASS_DECL(TAbstractIndexV01);

 public:
  using TAbstractBaseIndex::TAbstractBaseIndex;

  // The file, brought up to date first (see SettleFile).
  TVirtualFileV02& File() {
    SettleFile();
    return *FFile;
  }

 protected:
  // Called before the file is handed out, which may change it.
  virtual void SettleFile() {}

  OrbPtr<TVirtualFileV02> FFile;
};

// One signed 32-bit value per record number, at offset 4 * nRec.
class TIntCasheV01 : public TAbstractIndexV01 {
  ORB_CLASS_DECL(TIntCasheV01);

 public:
  TIntCasheV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  bool LockHook(bool entering, TProgressFn progress, void* argument) override;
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

  // The value of nRec; 0 beyond the file.
  int32_t CachedValue(int32_t nRec);
  // The values of records first .. first + count - 1 (0 <= first, first +
  // count <= kRecordMask + 1) in one read; 0 beyond the file.
  void CachedValues(int32_t first, int32_t count, int32_t* out);
  int32_t EntryCount();

 private:
  TCountValFunc FCountVal = nullptr;
  void* FCountValData = nullptr;
};

// EntryFile entries: bits 0-23 nRec, 24-30 element number, bit 31 set when
// the key equals the previous entry's key. Header packet {i32 EntryFile,
// i32 LockWord, i32 RankFile or 0}.
//
// A bulk build that starts on an empty EntryFile keeps the entries sorted in
// memory, with copies of their keys, instead of reading records to compare:
// the file grows by the same writes of its last chunk, with the same
// contents, as inserting the entries one by one would make, and the whole
// file is written in place when the build finishes, so the stored bytes are
// those of one-by-one inserts. Equal keys stay in the order of insertion.
class TUsualIndV01 : public TAbstractIndexV01 {
  ORB_CLASS_DECL(TUsualIndV01);

 public:
  TUsualIndV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);
  ~TUsualIndV01() override;

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  bool LockHook(bool entering, TProgressFn progress, void* argument) override;
  void BeginBulk() override;
  void AbandonBulk() override;
  bool FinishBulk(TProgressFn progress, void* argument) override;

  void SetCompare(TKeyCompare compare) { FCompare = compare; }
  TKeyCompare Compare() const { return FCompare; }

  // Size of the scratch buffers that key reads need.
  static int32_t KeyBufferSize();

  int32_t EntryCount();
  // Raw entry at a 0-based position.
  int32_t Entry(int32_t position);
  // Address of the key of an entry, read into `buffer` (KeyBufferSize()
  // bytes); null for an empty entry or one whose key cannot be read.
  const uint8_t* EntryKey(int32_t position, uint8_t* buffer);
  // Mode 0: the last position whose key is below `key` (-1 if none); mode 1:
  // the first position whose key is above it (EntryCount() if none). -1 when
  // the first entry cannot be read.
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
  // The key of a raw entry, read into `buffer`; null when it cannot be read.
  virtual const uint8_t* KeyOfEntry(int32_t entry, uint8_t* buffer);
  // The comparator taken when none was set: by the type of the owner's field
  // with this index's IndexID.
  virtual TKeyCompare DefaultCompare();
  TKeyCompare RequireCompare();

  // Ends collecting a bulk build: the file is written and then handed out.
  void SettleFile() override;

  TKeyCompare FCompare = nullptr;
  OrbPtr<TVirtualFileV02> FRankFile;
  bool FRankOwned = false;  // the rank file lives in the index's own container

 private:
  struct TQueued {
    const uint8_t* Value;
    int32_t Code;
  };
  class TBulkEntries;

  // Bulk mode: takes the values into the collected entries; false when they
  // must be inserted directly (collecting has then ended).
  bool CollectValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues);
  // Writes the collected entries into the file when it is behind them.
  void Settle();
  // Writes the collected entries and stops collecting.
  void StopCollecting();
  // The key at a position that must be readable.
  const uint8_t* KeyAt(int32_t position, uint8_t* buffer);
  [[noreturn]] void Corrupted();
  void RemoveEntry(const uint8_t* value, int32_t code, uint8_t* buffer);
  void InsertQueued(TQueued* queue, int32_t count, uint8_t* buffer);
  void BuildRankFile();
  // Ascending by value, keeping the element order among equal values.
  static void SortQueue(TQueued* queue, int32_t count, TKeyCompare cmp);
  // Erases and frees the rank file (every change invalidates it).
  void DropRankFile();
  // Frees the rank file object; one in the index's container stays stored.
  void ReleaseRankFile();

  // Set by BeginBulk when the build may collect; decided at the first values.
  bool FCollectPending = false;
  std::unique_ptr<TBulkEntries> FBulkEntries;
};

// A sorted index keyed by one value that CountVal computes from the whole
// record (an ftLong value, element 1). Keys of stored entries are recomputed
// from the records through the owner's CountValue.
class TUsualCntV01 : public TUsualIndV01 {
  ORB_CLASS_DECL(TUsualCntV01);

 public:
  using TUsualIndV01::TUsualIndV01;

  void SetCountVal(TCountValFunc code, void* data) {
    FCountVal = code;
    FCountValData = data;
  }
  TCountValFunc CountVal() const { return FCountVal; }
  void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) override;

 protected:
  const uint8_t* KeyOfEntry(int32_t entry, uint8_t* buffer) override;
  TKeyCompare DefaultCompare() override;

 private:
  void RequireCountVal();

  TCountValFunc FCountVal = nullptr;
  void* FCountValData = nullptr;
};

}  // namespace orb
