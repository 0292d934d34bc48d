/*
 * Serves numbered pages of one fixed size, either from separate heap buffers or from a mapped
 * file. The file device chooses and opens its file in the constructor, then works out the page
 * count from the file size on each call, so no separate count can drift from the file. GetPage in
 * both devices raises an error for an index outside the current range.
 */
#include "engine/storage/page_device.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/storage/map_file.h"
#include "engine/storage/orb_error.h"

namespace orb {

void TMemoryPageDevice::SetPageCount(int32_t count) {
  if (count < 0) OrbErrorFmt("TMemoryPageDevice.SetPageCount: invalid new page count (%d)", count);
  size_t n = static_cast<size_t>(count);
  if (n < FPages.size()) {
    FPages.resize(n);
  } else {
    // Adds one buffer per missing page, with its bytes left uninitialised. Existing pages keep
    // their addresses, because the vector moves just the owning pointers.
    while (FPages.size() < n)
      FPages.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(FPageSize)]));
  }
}

uint8_t* TMemoryPageDevice::GetPage(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FPages.size())
    OrbErrorFmt("TMemoryPageDevice.GetPage: page index (%d) out of range", index);
  return FPages[static_cast<size_t>(index)].get();
}

namespace {
bool FileExists(const std::string& name) {
  struct stat st;
  // A stat failure other than ENOENT counts as existing, so a name that cannot be examined is
  // passed over.
  return ::stat(name.c_str(), &st) == 0 || errno != ENOENT;
}
}  // namespace

TMapFilePageDevice::TMapFilePageDevice(int32_t pageSize, int32_t mode, const std::string& fileName)
    : TAbstractPageDevice(mode != 0, pageSize) {
  int access = mode & 3;
  bool startEmpty = (mode & 4) != 0;
  // Emptying needs write access, so mode 4 (access 0) becomes access 2, while mode 7 stays a
  // temporary file.
  if (startEmpty && access != 3) access = 2;
  if (access == 3) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 256 && !FFile; ++i) {
      std::string name = fileName;
      // The two hex digits of i: 26 gives '1' here and 'A' below, hence the suffix "1A".
      name += kHex[i >> 4];
      name += kHex[i & 15];
      if (FileExists(name)) continue;
      try {
        FFile = std::make_unique<TMapFile>(name, 3);
      } catch (const EOrbError&) {
        // Taken meanwhile or not creatable: try the next name.
      }
    }
    if (!FFile) OrbErrorFmt("Cannot open temp file: \"%sXX\"", fileName.c_str());
  } else {
    FFile = std::make_unique<TMapFile>(fileName, access);
  }
  if (startEmpty) FFile->SetSize(0);
}

TMapFilePageDevice::~TMapFilePageDevice() {
  // A writable file is closed at whole pages: a partial tail is not part of any page.
  if (FCanWrite) FFile->SetSize(int64_t{TMapFilePageDevice::GetPageCount()} * FPageSize);
}

int32_t TMapFilePageDevice::GetPageCount() {
  // Division drops a partial last page: 20000 bytes at 8192 per page count as 2 pages.
  int64_t n = FFile->GetSize() / FPageSize;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

void TMapFilePageDevice::SetPageCount(int32_t count) {
  if (count < 0) count = 0;
  FFile->SetSize(static_cast<int64_t>(count) * FPageSize);
}

// In a 20000-byte file with 8192-byte pages, index 1 needs 16384 bytes and passes, while index 2
// needs 24576 and raises the error.
uint8_t* TMapFilePageDevice::GetPage(int32_t index) {
  // Same test as index < GetPageCount(), without a division.
  if (index < 0 || (int64_t{index} + 1) * FPageSize > FFile->GetSize())
    OrbErrorFmt("Page index out of range: %d", index);
  uint8_t* page = FFile->GetView() + static_cast<int64_t>(index) * FPageSize;
  if (!FCanWrite) FFile->Touch(page, FPageSize);
  return page;
}

void TMapFilePageDevice::CheckRead() {
  FFile->CheckRead();
}

std::string TMapFilePageDevice::FileName() const {
  return FFile->FileName();
}

void TMapFilePageDevice::SetGrowStep(int64_t bytes) {
  FFile->SetGrowStep(bytes);
}

void TMapFilePageDevice::Discard() {
  FFile->DiscardIfCreated();
}

}  // namespace orb
