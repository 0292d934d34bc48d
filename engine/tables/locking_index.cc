/*
 * Manages the lock state of an index, so that changes can be applied at once, deferred through a
 * log, or dropped until the contents are rebuilt. SetState picks the transition: leaving the
 * normal state for the deferred one opens a change log and a bit array of touched records, and
 * going back replays through LockHook inside a bulk load. Failures on the way back end in erased
 * contents rather than half-updated ones. GateValues and GateRecord consult the same state and
 * bulk flag to decide what reaches the update methods. LoadLockWord and SaveLockWord carry the
 * state in one 32-bit word, which is either a marker or the address of a small packet.
 */
#include "engine/tables/locking_index.h"

#include <cstring>
#include <exception>

#include "engine/storage/byte_order.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractLockingIndex, TOrbObject, -1)
ORB_CLASS_DEFINE_ABSTRACT(TAbstractBaseIndex, TAbstractLockingIndex, -1)

namespace {

// One state byte plus two 32-bit words: the log at offset 1 and the touched records at offset 5,
// so 1 + 4 + 4 = 9.
constexpr int32_t kLockPacketSize = 9;

// Zero and the two marker words encode a state directly, so they must never be passed to
// FreePacket as addresses.
bool IsLockPacket(int32_t word) {
  return word != 0 && word != kLockWordInvalid && word != kLockWordRebuild;
}

}  // namespace

OrbPtr<TBitArrayV01> OpenBitsIn(TAbstractPacketContainer* container, int32_t word) {
  if (!container) OrbError("No container for a bit array");
  OrbPtr<TOrbObject> object = container->OpenBitArray(word);
  // The class is checked before ownership is released, because the static_cast below verifies
  // nothing itself.
  if (!object->GetClass().InheritsFrom(&TBitArrayV01::Class()))
    OrbErrorFmt("Class %s is not a bit array", object->ClassName());
  return OrbPtr<TBitArrayV01>(static_cast<TBitArrayV01*>(object.release()));
}

// ---------------------------------------------------------------------------
// TAbstractLockingIndex

bool TAbstractLockingIndex::LockHook(bool, TProgressFn, void*) {
  return false;
}

void TAbstractLockingIndex::BeginBulk() {
  FBulk = true;
}

void TAbstractLockingIndex::AbandonBulk() {
  FBulk = false;
}

bool TAbstractLockingIndex::FinishBulk(TProgressFn, void*) {
  FBulk = false;
  return true;
}

void TAbstractLockingIndex::ChangeState(uint8_t state) {
  if (state == FLockState) return;
  FLockState = state;
  FModified = true;
}

// A request is not a guarantee: the resulting state can differ from the target without an error,
// so callers that depend on it must read the state afterwards.
void TAbstractLockingIndex::SetState(uint8_t target, TProgressFn progress, void* argument) {
  OrbGuard guard;
  if (target > lsRebuild) OrbErrorFmt("Invalid lock state: %d", target);
  if (target == FLockState) return;
  switch (FLockState) {
    case lsNormal:
      if (target == lsDeferred)
        EnterDeferred(progress, argument);
      else
        EraseContents(target);
      break;
    case lsDeferred:
      if (target == lsNormal)
        LeaveDeferred(progress, argument);
      else
        EraseContents(target);
      break;
    case lsInvalid:
      // Only a rebuild makes an invalid index usable again.
      ChangeState(target == lsDeferred ? lsInvalid : lsRebuild);
      break;
    default:
      // Asking for normal here leaves the state at rebuild; normal is reached through
      // CompleteBulk.
      ChangeState(target == lsInvalid ? lsInvalid : lsRebuild);
      break;
  }
}

void TAbstractLockingIndex::EnterDeferred(TProgressFn progress, void* argument) {
  FChangeLog = FContainer->OpenVirtualFile(0);
  FTouchedRecords = OpenBitsIn(FContainer, 0);
  bool entered = false;
  try {
    entered = LockHook(true, progress, argument);
  } catch (...) {
    DropLogObjects();
    throw;
  }
  // A hook that declines, as the default one does, leaves the index in its previous state with the
  // new log objects discarded.
  if (!entered) {
    DropLogObjects();
    return;
  }
  ChangeState(lsDeferred);
}

void TAbstractLockingIndex::LeaveDeferred(TProgressFn progress, void* argument) {
  BeginBulk();
  // Set again here because an override of BeginBulk need not set the flag, and the gates rely on
  // it.
  FBulk = true;
  bool replayed = false;
  try {
    replayed = LockHook(false, progress, argument);
  } catch (...) {
    GiveUpBulk();
    try {
      EraseContents(lsRebuild);
    } catch (...) {
      // If erasing fails too, the state is still forced to rebuild, and the hook's own exception
      // is the one that propagates.
      FLockState = lsRebuild;
      FModified = true;
    }
    throw;
  }
  if (!replayed) {
    // The logged changes are lost, so the contents may hold stale keys; the
    // rebuild only adds, so it starts from empty contents.
    GiveUpBulk();
    EraseContents(lsRebuild);
    return;
  }
  CompleteBulk(progress, argument);  // a failure erases the log objects with the contents
  EraseLockObjects();
}

void TAbstractLockingIndex::GiveUpBulk() {
  try {
    AbandonBulk();
  } catch (...) {
    // The index is given up either way.
  }
  FBulk = false;
}

void TAbstractLockingIndex::StartBulk() {
  OrbGuard guard;
  BeginBulk();
  FBulk = true;
}

void TAbstractLockingIndex::CompleteBulk(TProgressFn progress, void* argument) {
  OrbGuard guard;
  bool finished = false;
  // The exception is held so that the flag is cleared and the contents are erased first, then
  // rethrown. A plain false result takes the same path to the invalid state but raises nothing.
  std::exception_ptr failure;
  try {
    finished = FinishBulk(progress, argument);
  } catch (...) {
    failure = std::current_exception();
  }
  FBulk = false;
  if (finished) {
    ChangeState(lsNormal);
    return;
  }
  EraseContents(lsInvalid);
  if (failure) std::rethrow_exception(failure);
}

void TAbstractLockingIndex::EraseContents(uint8_t target) {
  FBulk = false;
  Erase();
  EraseLockObjects();
  // Set directly rather than through ChangeState, since the erased contents count as a
  // modification even when the state stays the same.
  FLockState = target;
  FModified = true;
}

// Assigns the state without marking the index modified, as loading changes nothing that needs
// saving. Log objects are opened only for a deferred packet, and if either fails to open both are
// released.
void TAbstractLockingIndex::LoadLockWord(int32_t word) {
  FreeLockObjects();
  FLockWord = word;
  if (word == 0) {
    FLockState = lsNormal;
    return;
  }
  if (word == kLockWordInvalid) {
    FLockState = lsInvalid;
    return;
  }
  if (word == kLockWordRebuild) {
    FLockState = lsRebuild;
    return;
  }
  uint8_t packet[kLockPacketSize];
  ReadHeader(word, kLockPacketSize, packet);
  if (packet[0] > lsRebuild) OrbErrorFmt("Invalid lock state: %d", packet[0]);
  FLockState = packet[0];
  if (FLockState != lsDeferred) return;
  try {
    FChangeLog = FContainer->OpenVirtualFile(Get32(packet + 1));
    FTouchedRecords = OpenBitsIn(FContainer, Get32(packet + 5));
  } catch (...) {
    FreeLockObjects();
    throw;
  }
}

int32_t TAbstractLockingIndex::SaveLockWord() {
  if (IsLockPacket(FLockWord)) {
    FContainer->FreePacket(FLockWord);
    // Cleared at once, so a failing Commit or NewPacket below cannot leave the word pointing at a
    // freed packet.
    FLockWord = 0;
  }
  switch (FLockState) {
    case lsInvalid:
      FLockWord = kLockWordInvalid;
      break;
    case lsRebuild:
      FLockWord = kLockWordRebuild;
      break;
    case lsDeferred: {
      if (!FChangeLog || !FTouchedRecords) OrbError("Deferred index without its change log");
      uint8_t packet[kLockPacketSize];
      packet[0] = lsDeferred;
      Put32(packet + 1, FChangeLog->Commit());
      Put32(packet + 5, FTouchedRecords->Commit());
      FLockWord = FContainer->NewPacket(kLockPacketSize, packet);
      break;
    }
    default:
      FLockWord = 0;
      break;
  }
  return FLockWord;
}

bool TAbstractLockingIndex::LockObjectsModified() {
  return (FChangeLog && FChangeLog->NeedsSave()) ||
         (FTouchedRecords && FTouchedRecords->NeedsSave());
}

void TAbstractLockingIndex::FreeLockObjects() {
  FChangeLog.reset();
  FTouchedRecords.reset();
}

void TAbstractLockingIndex::DropLogObjects() {
  // Moving both into locals empties the fields first, so they are null even if an erase below
  // throws.
  OrbPtr<TVirtualFileV02> log = std::move(FChangeLog);
  OrbPtr<TBitArrayV01> touched = std::move(FTouchedRecords);
  if (log) {
    // A header written by an earlier save goes with the file.
    int32_t address = log->Address();
    EraseAndFree(log.release());
    if (address != 0) FContainer->FreePacket(address);
  }
  EraseAndFree(touched.release());
}

void TAbstractLockingIndex::EraseLockObjects() {
  DropLogObjects();
  if (IsLockPacket(FLockWord)) {
    FContainer->FreePacket(FLockWord);
    FLockWord = 0;
    // The stored word would still name the freed packet, so the index has to be saved again.
    FModified = true;
  }
}

void TAbstractLockingIndex::EraseLockState() {
  EraseLockObjects();
  ChangeState(lsInvalid);
}

// ---------------------------------------------------------------------------
// TAbstractBaseIndex

bool TAbstractBaseIndex::OrderRecords(TAbstractBitArray&, TAbstractVFile&, TMapFn, void*, int32_t) {
  OrbError(std::string("Cannot order with: ") + ClassName());
}

void TAbstractBaseIndex::UpdateRecord(int32_t, const uint8_t*, const uint8_t*) {
  NotImplemented(this);
}

void TAbstractBaseIndex::GateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                                    const TValueList& oldValues) {
  OrbGuard guard;
  TValueList none;
  if (FBulk) {
    // During a bulk load old values are withheld, so this path only adds keys.
    UpdateValues(nRec, fieldType, newValues, none);
    return;
  }
  switch (FLockState) {
    case lsNormal:
      UpdateValues(nRec, fieldType, newValues, oldValues);
      break;
    case lsDeferred:
      // Only a record's first change removes keys. If record 7 goes from A to B to C, the first
      // call marks it and removes A; the second returns here, because B was never added.
      if (!Touch(nRec)) return;
      if (oldValues.Count > 0) UpdateValues(nRec, fieldType, none, oldValues);
      break;
    default:
      break;
  }
}

void TAbstractBaseIndex::GateRecord(int32_t nRec, const uint8_t* oldRecord,
                                    const uint8_t* newRecord) {
  OrbGuard guard;
  if (FBulk || FLockState == lsNormal) {
    UpdateRecord(nRec, oldRecord, newRecord);
    return;
  }
  // Touch comes before the oldRecord test, so a newly inserted record is marked too and its later
  // changes remove nothing.
  if (FLockState == lsDeferred && Touch(nRec) && oldRecord) UpdateRecord(nRec, oldRecord, nullptr);
}

// Returns true just once per record while its bit stays set, marking it as a side effect.
bool TAbstractBaseIndex::Touch(int32_t nRec) {
  if (!FTouchedRecords) OrbError("Deferred index without its touched records");
  if (FTouchedRecords->Get(nRec)) return false;
  FTouchedRecords->Put(nRec, true);
  return true;
}

}  // namespace orb
