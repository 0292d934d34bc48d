/*
 * Keeps one virtual file per record, found through a directory file of 4-byte addresses indexed by
 * record number, with a bit array beside it of the records that have a memo. Taking or setting a
 * memo updates both and marks the object modified. Saving commits the directory and the bits
 * before writing the header packet that refers to them.
 */
#include "engine/tables/memo.h"

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/tables/locking_index.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractMemo, TOrbObject, -1)
ORB_CLASS_DEFINE(TMemoHndlV01, TAbstractMemo, 15)

namespace {

#pragma pack(push, 1)
struct TMemoHeader {
  int32_t Directory;
  int32_t Records;
};
#pragma pack(pop)
static_assert(sizeof(TMemoHeader) == 8);

// Numbers that differ only outside kRecordMask reach the same memo.
int32_t MaskRecord(int32_t nRec) {
  return nRec & kRecordMask;
}

}  // namespace

TMemoHndlV01::TMemoHndlV01(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractMemo(id, address, container) {}

bool TMemoHndlV01::IsModified() {
  // FreeData leaves both pointers null, so they are tested before use.
  return FModified || (FDirectory && FDirectory->NeedsSave()) ||
         (FRecords && FRecords->NeedsSave());
}

void TMemoHndlV01::LoadFrom(int32_t address) {
  OrbGuard guard;
  TMemoHeader header;
  ReadHeader(address, sizeof header, &header);
  FDirectory = FContainer->OpenVirtualFile(header.Directory);
  // An entry takes 4 bytes, so a size such as 10 cannot be a whole directory.
  if (FDirectory->Size() % 4 != 0) OrbErrorFmt("Memo directory of %s corrupted", ClassName());
  FRecords = OpenBitsIn(FContainer, header.Records);
}

void TMemoHndlV01::SaveTo(int32_t& address) {
  OrbGuard guard;
  TMemoHeader header;
  header.Directory = FDirectory->Commit();
  header.Records = FRecords->Commit();
  FContainer->ReplacePacket(address, sizeof header, &header);
}

void TMemoHndlV01::EraseData(int32_t address) {
  OrbGuard guard;
  // PopFirst empties the set as it goes. The addresses must be read before Truncate wipes the
  // directory.
  int32_t n;
  while (FRecords->PopFirst(n)) EraseMemoFile(MemoAddress(n));
  FRecords->Erase();
  FDirectory->Truncate(0);
  if (address != 0) {
    FContainer->FreePacket(address);
    if (address == FAddress) FAddress = 0;
  }
}

void TMemoHndlV01::FreeData() {
  FDirectory.reset();
  FRecords.reset();
}

int32_t TMemoHndlV01::MemoAddress(int32_t nRec) {
  return nRec == 0 ? 0 : FDirectory->GetInt(nRec);
}

void TMemoHndlV01::EraseMemoFile(int32_t address) {
  if (address == 0) return;
  EraseAndFree(FContainer->OpenVirtualFile(address).release());
  FContainer->FreePacket(address);
}

void TMemoHndlV01::RequireWritable() {
  if (FReadOnly) OrbErrorFmt("ReadOnly: %s", ClassName());
}

void TMemoHndlV01::CheckRecord(int32_t nRec) {
  // Entry 0 is never used, as MemoAddress takes record 0 to mean no memo.
  if (nRec == 0) OrbError("Memo: invalid record number 0");
  // Entry nRec ends at byte nRec * 4 + 4. The sum is done in 64 bits because a large record number
  // would overflow 32.
  if (static_cast<int64_t>(nRec) * 4 + 4 > kMaxVFileSize)
    OrbErrorFmt("VFile range violation: %d", nRec * 4 + 4);
}

OrbPtr<TVirtualFileV02> TMemoHndlV01::OpenMemo(int32_t nRec) {
  OrbGuard guard;
  OrbPtr<TVirtualFileV02> file = FContainer->OpenVirtualFile(MemoAddress(MaskRecord(nRec)));
  // Changes to it would never reach the memo directory.
  bool TOrbObject::*readOnly = &TMemoHndlV01::FReadOnly;
  // Named through TMemoHndlV01, FReadOnly gives a member pointer of TOrbObject, which applies to
  // the file as well.
  file.get()->*readOnly = true;
  return file;
}

OrbPtr<TVirtualFileV02> TMemoHndlV01::TakeMemo(int32_t nRec) {
  OrbGuard guard;
  RequireWritable();
  nRec = MaskRecord(nRec);
  int32_t address = MemoAddress(nRec);
  OrbPtr<TVirtualFileV02> file = FContainer->OpenVirtualFile(address);
  // Only the listing is cleared; the file stays intact, as it now belongs to the caller.
  if (address != 0) FDirectory->PutInt(nRec, 0);
  if (nRec != 0) FRecords->Put(nRec, false);
  SetModified();
  return file;
}

OrbPtr<TVirtualFileV02> TMemoHndlV01::NewMemo() {
  OrbGuard guard;
  return FContainer->OpenVirtualFile(0);
}

void TMemoHndlV01::SetMemo(int32_t nRec, OrbPtr<TVirtualFileV02> file) {
  OrbGuard guard;
  RequireWritable();
  nRec = MaskRecord(nRec);
  CheckRecord(nRec);
  if (file && file->Container() != FContainer) {
    // Only files of this container can be listed: copy the other one.
    OrbPtr<TVirtualFileV02> own = NewMemo();
    own->AssignFrom(*file);
    FreeTempObject(file);
    file = std::move(own);
  }
  int32_t old = MemoAddress(nRec);
  int32_t address = 0;
  if (file) {
    // The new file is committed before the old one is erased, so an error here leaves the old memo
    // listed and whole.
    address = file->Commit();
    file.reset();
  }
  // Setting back a file with the same address must not erase it.
  if (old != 0 && old != address) EraseMemoFile(old);
  // With 4 entries in the directory, removing the memo of record 9 writes nothing, so the
  // directory does not grow just to hold a zero.
  if (address != 0 || nRec < IntCount(*FDirectory)) FDirectory->PutInt(nRec, address);
  FRecords->Put(nRec, address != 0);
  SetModified();
}

bool TMemoHndlV01::HasMemo(int32_t nRec) {
  OrbGuard guard;
  return FRecords->Get(MaskRecord(nRec));
}

OrbPtr<TBitArrayV01> TMemoHndlV01::MemoRecords() {
  OrbGuard guard;
  return TempCopyOfBits(FRecords.get());
}

}  // namespace orb
