// The base classes of every index: the four lock states with their gates,
// the deferred-state change log, bulk building, and the owner table link.
#pragma once

#include <cstdint>

#include "engine/storage/orb_object.h"
#include "engine/storage/virtual_file.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/progress.h"
#include "engine/tables/value_list.h"

namespace orb {

class TAbstractBase;

// Lock states.
enum : uint8_t {
  lsNormal = 0,    // takes every update
  lsDeferred = 1,  // logs removals, remembers touched records
  lsInvalid = 2,   // takes no updates
  lsRebuild = 3,   // takes no updates, waits for RebuildIndexes
};

// Stored lock words besides 0 (state 0) and the address of a 9-byte packet
// {u8 state, i32 ChangeLog, i32 TouchedRecords}.
constexpr int32_t kLockWordInvalid = static_cast<int32_t>(0x80000001u);
constexpr int32_t kLockWordRebuild = static_cast<int32_t>(0x80000002u);

// A bit array of the registered class on an address word in `container`.
OrbPtr<TBitArrayV01> OpenBitsIn(TAbstractPacketContainer* container, int32_t word);

// Maps a member of a set to another number (< 0: none); used by orderings.
using TMapFn = int32_t (*)(void* argument, int32_t n);

class TAbstractLockingIndex : public TOrbObject {
  ORB_CLASS_DECL(TAbstractLockingIndex);

 public:
  using TOrbObject::TOrbObject;

  // Entering (true) or leaving (false) the deferred state; false refuses.
  virtual bool LockHook(bool entering, TProgressFn progress, void* argument);
  virtual void BeginBulk();
  virtual void AbandonBulk();
  virtual bool FinishBulk(TProgressFn progress, void* argument);

  uint8_t LockState() const { return FLockState; }
  bool InBulk() const { return FBulk; }
  // Moves to a lock state by the state table.
  void SetState(uint8_t target, TProgressFn progress, void* argument);

  // A bulk build driven from outside (a table's rebuild): BeginBulk;
  // AbandonBulk (errors ignored); FinishBulk with state 0 on success, else
  // the contents are erased (state 2) and a raised error passes on.
  void StartBulk();
  void GiveUpBulk();
  void CompleteBulk(TProgressFn progress, void* argument);

  TVirtualFileV02* ChangeLog() const { return FChangeLog.get(); }
  TBitArrayV01* TouchedRecords() const { return FTouchedRecords.get(); }

 protected:
  // Restores the state from a stored LockWord, opening the log objects of state 1.
  void LoadLockWord(int32_t word);
  // Saves the log objects and returns the LockWord to store; frees the 9-byte
  // packet written before.
  int32_t SaveLockWord();
  bool LockObjectsModified();
  // Releases the log objects without erasing them.
  void FreeLockObjects();
  // Erases and releases the log objects and their 9-byte packet.
  void EraseLockObjects();
  // Erases the index contents and the log objects; the state becomes 2.
  // Subclasses' EraseData call this after erasing their own contents.
  void EraseLockState();
  // Sets the state, marking the index modified when it changes.
  void ChangeState(uint8_t state);

  uint8_t FLockState = lsNormal;
  bool FBulk = false;
  int32_t FLockWord = 0;  // as last loaded or saved
  OrbPtr<TVirtualFileV02> FChangeLog;
  OrbPtr<TBitArrayV01> FTouchedRecords;

 private:
  void EnterDeferred(TProgressFn progress, void* argument);
  void LeaveDeferred(TProgressFn progress, void* argument);
  // Erase() (the subclass's EraseData), then the target state.
  void EraseContents(uint8_t target);
  // Erases and releases the log objects, keeping the stored lock word.
  void DropLogObjects();
};

class TAbstractBaseIndex : public TAbstractLockingIndex {
  ORB_CLASS_DECL(TAbstractBaseIndex);

 public:
  using TAbstractLockingIndex::TAbstractLockingIndex;

  // Writes the members of `set` into `output` in this index's order; only
  // sorted indexes can.
  virtual bool OrderRecords(TAbstractBitArray& set, TAbstractVFile& output, TMapFn map,
                            void* argument, int32_t flags);
  virtual void UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                            const TValueList& oldValues) = 0;
  virtual void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord);

  // The lock gates through which the table hands changes to the index.
  void GateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                  const TValueList& oldValues);
  void GateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord);

  TAbstractBase* Owner() const { return FOwner; }
  void SetOwner(TAbstractBase* owner) { FOwner = owner; }
  TAbstractBaseIndex* NextIndex() const { return FNext; }
  void SetNextIndex(TAbstractBaseIndex* next) { FNext = next; }

 protected:
  TAbstractBase* FOwner = nullptr;
  TAbstractBaseIndex* FNext = nullptr;

 private:
  // Adds nRec to TouchedRecords; false when it was there already.
  bool Touch(int32_t nRec);
};

}  // namespace orb
