// A file mapped into memory as one view, growing in steps, for the
// file-backed page device. A read-only file's mapping is guarded (map_guard.h):
// reads of a part that vanished see zeros and Touch/CheckRead raise the read
// error.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/map_guard.h"

namespace orb {

class TMapFile {
 public:
  // access: 0 read-only (file must exist, shared for reading), 1 or 2
  // read-write (opened or created, exclusive), 3 temporary (read-write,
  // exclusive, removed when closed). Errors carry the system's message.
  TMapFile(const std::string& fileName, int access);
  ~TMapFile();
  TMapFile(const TMapFile&) = delete;
  TMapFile& operator=(const TMapFile&) = delete;

  void SetSize(int64_t bytes);
  int64_t GetSize() const { return FSize; }
  void SetGrowStep(int64_t bytes) { FGrowStep = bytes < 0 ? 0 : bytes; }
  uint8_t* GetView() const;
  bool ReadOnly() const { return FReadOnly; }
  // Removes the file on close when this object created it.
  void DiscardIfCreated() { FDiscard = FCreated; }
  const std::string& FileName() const { return FFileName; }
  // Reads one byte of every memory page of [from, from + bytes], a range in
  // the view, then CheckRead: a part of a read-only file that vanished
  // raises the read error here, before its bytes are used. The byte after
  // the range is read too (when the view holds it): a file cut inside a
  // memory page reads as zeros up to that page's end without a fault.
  void Touch(const uint8_t* from, int64_t bytes) const {
    if (FGuard < 0) return;
    const uint8_t* last = from + bytes < FView + FMappedSize ? from + bytes : from + bytes - 1;
    for (const uint8_t* p = from; p < last; p += FMemoryPage)
      static_cast<void>(*static_cast<const volatile uint8_t*>(p));
    static_cast<void>(*static_cast<const volatile uint8_t*>(last));
    CheckRead();
  }
  // Raises "Cannot read file ..." when a read of the mapping failed since the
  // file was opened (the file was cut short or its medium failed).
  void CheckRead() const {
    if (AnyMappingLost()) RaiseIfLost();
  }

  static constexpr int64_t kMinGrow = 2 * 1024 * 1024;

 private:
  int64_t MappingFor(int64_t size) const;
  void Reserve(int64_t from, int64_t bytes, int64_t restore);
  void Map();
  void Unmap();
  void RaiseIfLost() const;

  uint8_t* FView = nullptr;
  int64_t FSize = 0;
  int64_t FMappedSize = 0;
  int64_t FGrowStep = 0;
  std::string FFileName;
  bool FReadOnly;
  bool FTemporary;
  bool FCreated = false;
  bool FDiscard = false;
  int FHandle = -1;
  int FGuard = -1;  // slot of the guarded read-only mapping
  int64_t FMemoryPage = 4096;
};

}  // namespace orb
