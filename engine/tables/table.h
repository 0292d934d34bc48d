// Record tables: records of one record type addressed by nRec (1 .. 2^24 - 1)
// in one container, with the indexes and memos attached to them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/orb_object.h"
#include "engine/storage/virtual_file.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/progress.h"
#include "engine/tables/record_type.h"
#include "engine/tables/value_list.h"

namespace orb {

class TAbstractBaseIndex;
class TAbstractMemo;

constexpr int32_t kRecordMask = 0xFFFFFF;

class TAbstractBase : public TOrbObject {
  ORB_CLASS_DECL(TAbstractBase);

 public:
  using TOrbObject::TOrbObject;

  // Unpacks record nRec; false (and, without a visitor, a zeroed buffer) when
  // there is none.
  virtual bool ReadRecord(int32_t nRec, uint8_t* buffer, void* argument, TFieldVisitor visitor) = 0;
  // Stores (or, for null, deletes) a record; the buffer is rewritten in its
  // normalised form.
  virtual void StoreRecord(int32_t nRec, uint8_t* buffer) = 0;
  virtual int32_t AddRecord(uint8_t* buffer) = 0;
  virtual void DeleteRecord(int32_t nRec) = 0;
  // Deletes every member of `set`, emptying it.
  virtual void DeleteRecords(TAbstractBitArray& set) = 0;
  // A new temporary set of the record numbers that hold records.
  virtual OrbPtr<TBitArrayV01> ExistingRecords() = 0;
  virtual void RebuildIndexes(TProgressFn progress, void* argument) = 0;
  // Reads record nRec into `buffer` and returns the address of element
  // `element` of the first field with that IndexID; null if none.
  virtual const uint8_t* FieldAddress(int32_t indexID, int32_t element, uint8_t* buffer,
                                      int32_t nRec) = 0;
  virtual bool CountValue(int32_t element, int32_t nRec, TCountValFunc callback, void* argument,
                          void* output) = 0;
  // The first short-string field with that FieldID (-1: any); empty if none.
  virtual std::string ReadString(int32_t nRec, int32_t fieldID) = 0;
  // Feeds the records of `set` into one index as new values.
  virtual void IndexRecords(TAbstractBaseIndex& index, TAbstractBitArray& set) = 0;
  virtual int32_t WriteRecordPacket(int32_t nRec, int32_t oldAddress, int32_t length,
                                    const uint8_t* packed) = 0;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  const TObjType* RecordType() const { return FType.get(); }
  void SetRecordType(std::unique_ptr<TObjType> type);
  int32_t RecordSize() const;

  // The index of exactly class `cls` in chain `id`, created when missing
  // unless noCreate is set or the database is read-only.
  TAbstractBaseIndex* GetIndex(uint8_t id, uint8_t containerId, bool noCreate,
                               const TOrbClass& cls);
  // Links an index; the table owns it from then on.
  void LinkIndex(TAbstractBaseIndex* index);
  // Unlinks an index; ownership passes back to the caller.
  void UnlinkIndex(TAbstractBaseIndex* index);
  void LinkMemo(TAbstractMemo* memo);
  void UnlinkMemo(TAbstractMemo* memo);
  void SetIndexStates(uint8_t state, TProgressFn progress, void* argument);

  TAbstractBaseIndex* IndexChain(uint8_t id) const { return FChains[id]; }
  TAbstractBaseIndex* CountableIndex(uint8_t id) const {
    return id >= 128 ? FCountable[id] : nullptr;
  }
  const std::vector<TAbstractBaseIndex*>& Indexes() const { return FIndexes; }
  TAbstractMemo* Memo(uint8_t id) const { return FMemos[id]; }

 protected:
  ~TAbstractBase() override;
  // Unlinks and frees every memo and index.
  void FreeMembers();
  const TObjType& RequireType() const;
  // The container with that id: this table's own, or one of its list.
  TAbstractPacketContainer* ContainerOf(uint8_t containerId) const;

  // Linking while the object list loads (or in a read-only database) leaves
  // the table unmodified.
  bool FLoading = false;

  std::string FName;
  std::array<TAbstractBaseIndex*, 256> FChains{};
  std::array<TAbstractBaseIndex*, 256> FCountable{};
  std::array<TAbstractMemo*, 256> FMemos{};  // slot 0 heads the chain of all memos
  std::vector<TAbstractBaseIndex*> FIndexes;
  std::unique_ptr<TObjType> FType;
};

class TAbstractBaseV01 : public TAbstractBase {
  ORB_CLASS_DECL(TAbstractBaseV01);

 public:
  TAbstractBaseV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;

  bool ReadRecord(int32_t nRec, uint8_t* buffer, void* argument, TFieldVisitor visitor) override;
  void StoreRecord(int32_t nRec, uint8_t* buffer) override;
  int32_t AddRecord(uint8_t* buffer) override;
  void DeleteRecord(int32_t nRec) override;
  void DeleteRecords(TAbstractBitArray& set) override;
  OrbPtr<TBitArrayV01> ExistingRecords() override;
  void RebuildIndexes(TProgressFn progress, void* argument) override;
  const uint8_t* FieldAddress(int32_t indexID, int32_t element, uint8_t* buffer,
                              int32_t nRec) override;
  bool CountValue(int32_t element, int32_t nRec, TCountValFunc callback, void* argument,
                  void* output) override;
  std::string ReadString(int32_t nRec, int32_t fieldID) override;
  void IndexRecords(TAbstractBaseIndex& index, TAbstractBitArray& set) override;
  int32_t WriteRecordPacket(int32_t nRec, int32_t oldAddress, int32_t length,
                            const uint8_t* packed) override;

  TVirtualFileV02& RecordDirectory() { return *FDirectory; }
  TBitArrayV01& FreeRecords() { return *FFreeRecords; }
  TBitArrayV01& UsedRecords() { return *FUsedRecords; }
  // Directory slots (length / 4).
  int32_t SlotCount();

 private:
  void LoadObjectList();
  // Directory entry of a masked record number; 0 for none.
  int32_t RecordAddress(int32_t nRec);
  // Reads a record packet into `packed`; returns its length.
  int32_t ReadPacketOf(int32_t nRec, int32_t address, std::vector<uint8_t>& packed);
  // ReadRecord with a caller's scratch buffer for the packet.
  bool ReadInto(int32_t nRec, uint8_t* buffer, void* argument, TFieldVisitor visitor,
                std::vector<uint8_t>& packed);
  // Scratch size of a packed record.
  int32_t PackedCapacity() const;

  OrbPtr<TVirtualFileV02> FDirectory;
  OrbPtr<TVirtualFileV02> FSecondFile;
  OrbPtr<TBitArrayV01> FFreeRecords;
  OrbPtr<TBitArrayV01> FUsedRecords;
  OrbPtr<TVirtualFileV02> FObjectList;
  // The packet scratch of ReadRecord, kept between reads; a read from inside
  // a read (a field visitor's) takes a scratch of its own.
  std::vector<uint8_t> FReadScratch;
  bool FReadScratchBusy = false;
};

// Completes a table registered by a context: its name and compiled record type.
void SetupTable(TOrbObject* table, const std::string& name, const TFieldDecl* declaration,
                int32_t expectedSize);

}  // namespace orb
