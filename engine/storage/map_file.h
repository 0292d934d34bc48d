// A file mapped into memory as one view, growing in steps, for the
// file-backed page device.
#pragma once

#include <cstdint>
#include <string>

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

  static constexpr int64_t kMinGrow = 2 * 1024 * 1024;

 private:
  int64_t MappingFor(int64_t size) const;
  void Reserve(int64_t from, int64_t bytes, int64_t restore);
  void Map();
  void Unmap();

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
};

}  // namespace orb
