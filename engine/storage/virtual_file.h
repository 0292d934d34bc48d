// Virtual files: growable byte arrays of up to 16744448 bytes stored in a
// packet container as 8192-byte chunk packets listed by one header packet.
//
// A file constructed with kDeferredLoad reads its header packet only when it
// is first used; a damaged header raises the engine error then, and again at
// every later use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/orb_object.h"

namespace orb {

constexpr int32_t kChunkSize = 8192;
constexpr int32_t kMaxVFileSize = 2044 * kChunkSize;  // 16744448
constexpr uint32_t kOwnedMark = 0x80000000u;

class TAbstractVFile : public TOrbObject {
  ORB_CLASS_DECL(TAbstractVFile);

 public:
  using TOrbObject::TOrbObject;

  virtual void Read(int32_t position, void* buffer, int32_t count) = 0;
  virtual void Write(int32_t position, const void* data, int32_t count) = 0;
  virtual void Append(const void* data, int32_t count);
  virtual void Truncate(int32_t newSize) = 0;
  virtual int32_t Size() = 0;
  virtual void PutInt(int32_t index, int32_t value);
  virtual int32_t GetInt(int32_t index);
  virtual void Insert(int32_t position, const void* data, int32_t count);
  virtual void Delete(int32_t position, int32_t count);
  virtual void InsertFile(int32_t position, TAbstractVFile& other);
  virtual void CopyFrom(TAbstractVFile& other, int32_t destination, int32_t count, int32_t source);
  virtual void AssignFrom(TAbstractVFile& other);
  // Length-prefixed strings of at most 255 bytes.
  virtual void WriteStr(int32_t position, const std::string& text);
  virtual std::string ReadStr(int32_t position);
  virtual void MakeRoom(int32_t position, int32_t count);
};

class TVirtualFileV02 : public TAbstractVFile {
  ORB_CLASS_DECL(TVirtualFileV02);

 public:
  TVirtualFileV02(uint8_t id, int32_t address, TAbstractPacketContainer* container)
      : TAbstractVFile(id, address, container) {}
  TVirtualFileV02(uint8_t id, int32_t address, TAbstractPacketContainer* container, TDeferredLoad)
      : TAbstractVFile(id, address, container), FDeferLoad(true) {}

  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  bool ExportData(intptr_t user, intptr_t& state, TOrbDataProc writer) override;
  bool ImportData(intptr_t user, intptr_t& state, TOrbDataProc reader) override;

  void Read(int32_t position, void* buffer, int32_t count) override;
  void Write(int32_t position, const void* data, int32_t count) override;
  void Truncate(int32_t newSize) override;
  int32_t Size() override;
  int32_t GetInt(int32_t index) override;

  // The chunk entries as stored (0 = hole, else address | owned mark).
  const std::vector<uint32_t>& Chunks();
  // Whether the header waits to be read at first use.
  bool LoadPending() const { return FLoadPending; }

 private:
  // Reads the header if it is still pending; a failure leaves it pending.
  // Called under the engine lock.
  void Load();
  void CheckRange(int64_t value);
  void CheckWritable();
  // Copies a chunk into an 8192-byte buffer; returns its length (8192 for a hole).
  int32_t LoadChunk(size_t index, uint8_t* buffer);
  void StoreChunk(size_t index, const uint8_t* buffer, int32_t length);

  int32_t FSize = 0;
  std::vector<uint32_t> FChunks;
  bool FDeferLoad = false;
  bool FLoadPending = false;
};

inline int32_t IntCount(TAbstractVFile& file) {
  return file.Size() / 4;
}

}  // namespace orb
