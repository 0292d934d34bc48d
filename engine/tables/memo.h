// Memo fields: one virtual file per record, listed by a memo directory.
#pragma once

#include <cstdint>

#include "engine/storage/orb_object.h"
#include "engine/storage/virtual_file.h"
#include "engine/tables/bit_array.h"

namespace orb {

class TAbstractMemo : public TOrbObject {
  ORB_CLASS_DECL(TAbstractMemo);

 public:
  using TOrbObject::TOrbObject;

  // A read-only virtual file on the record's memo (empty if none).
  virtual OrbPtr<TVirtualFileV02> OpenMemo(int32_t nRec) = 0;
  // The memo's virtual file, detached from the record; the caller owns it.
  virtual OrbPtr<TVirtualFileV02> TakeMemo(int32_t nRec) = 0;
  virtual OrbPtr<TVirtualFileV02> NewMemo() = 0;
  // Replaces the record's memo (null removes it); takes the file.
  virtual void SetMemo(int32_t nRec, OrbPtr<TVirtualFileV02> file) = 0;
  virtual bool HasMemo(int32_t nRec) = 0;
  // A temporary copy of the set of records with a memo.
  virtual OrbPtr<TBitArrayV01> MemoRecords() = 0;

  TAbstractMemo* NextMemo() const { return FNextMemo; }
  void SetNextMemo(TAbstractMemo* next) { FNextMemo = next; }

 private:
  TAbstractMemo* FNextMemo = nullptr;
};

class TMemoHndlV01 : public TAbstractMemo {
  ORB_CLASS_DECL(TMemoHndlV01);

 public:
  TMemoHndlV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;

  OrbPtr<TVirtualFileV02> OpenMemo(int32_t nRec) override;
  OrbPtr<TVirtualFileV02> TakeMemo(int32_t nRec) override;
  OrbPtr<TVirtualFileV02> NewMemo() override;
  void SetMemo(int32_t nRec, OrbPtr<TVirtualFileV02> file) override;
  bool HasMemo(int32_t nRec) override;
  OrbPtr<TBitArrayV01> MemoRecords() override;

 private:
  // The memo's virtual-file address for a masked record number (0: none).
  int32_t MemoAddress(int32_t nRec);
  // Erases a memo's virtual file and frees its header packet.
  void EraseMemoFile(int32_t address);
  void RequireWritable();
  void CheckRecord(int32_t nRec);

  OrbPtr<TVirtualFileV02> FDirectory;
  OrbPtr<TBitArrayV01> FRecords;
};

}  // namespace orb
