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
  // Reads the first byte of [from, from + bytes), a range in the view, and
  // the byte after it, then CheckRead: a part of a read-only file that was
  // cut off raises the read error here, before its bytes are used. A file
  // shrinks from its end, so when the byte after the range is still in it,
  // so is the whole range; the range's own bytes would not do, since a file
  // cut inside a memory page reads as zeros up to that page's end without a
  // fault. At the end of the view the range's last byte stands in. A failed
  // medium may also lose a page inside the range: the copy that reads it
  // sees zeros and the check that follows it raises the read error.
  void Touch(const uint8_t* from, int64_t bytes) const {
    if (FGuard < 0) return;
    const uint8_t* after = from + bytes;
    if (after == FView + FMappedSize) --after;
    static_cast<void>(*static_cast<const volatile uint8_t*>(from));
    static_cast<void>(*static_cast<const volatile uint8_t*>(after));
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
};

}  // namespace orb
