/*
 * Holds one temporary container for the process and creates scratch files and streams from it.
 * Each function declared for callers here takes an OrbGuard before it touches the shared pointer.
 * NewTempVirtualFile needs an earlier OpenTempContainer and raises an error without it, whereas
 * CreateTempStream falls back to memory.
 */
#include "engine/storage/temp_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"

namespace orb {

namespace {
std::unique_ptr<TPacketContainerV01>& Temp() {
  static std::unique_ptr<TPacketContainerV01> container;
  return container;
}
}  // namespace

void OpenTempContainer(const std::string& prefix) {
  OrbGuard guard;
  RegisterStorageClasses();
  auto& temp = Temp();
  if (temp) OrbErrorFmt("Temporary container allready opened: %s", temp->GetFileName().c_str());
  try {
    std::unique_ptr<TAbstractPageDevice> device;
    if (prefix.empty())
      device = std::make_unique<TMemoryPageDevice>(kPageSize);
    else
      device = std::make_unique<TMapFilePageDevice>(kPageSize, 3, prefix);
    // The shared pointer is set only once construction has succeeded, so after a failure it is
    // still null and another open can be tried.
    temp = std::make_unique<TPacketContainerV01>(0, std::move(device), nullptr);
  } catch (const EOrbError&) {
    OrbError("Error opening temp file: " + prefix);
  }
}

void CloseTempContainer() {
  OrbGuard guard;
  Temp().reset();
}

TAbstractPacketContainer* TempContainer() {
  OrbGuard guard;
  // Ownership stays here, so the returned pointer is dead after CloseTempContainer.
  return Temp().get();
}

OrbPtr<TVirtualFileV02> NewTempVirtualFile() {
  OrbGuard guard;
  if (!Temp()) OrbError("The temporary container is not opened");
  return Temp()->OpenVirtualFile(0);
}

std::unique_ptr<TStream> CreateTempStream(const std::string& name, bool deleteOnClose) {
  OrbGuard guard;
  std::string base = Temp() ? Temp()->GetFileName() : std::string();
  // An empty name covers both cases without a file: no open container, and one that reports no
  // file name.
  if (base.empty()) return std::make_unique<TMemoryStream>();
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 65534);
  for (int attempt = 0; attempt < 65535 * 4; ++attempt) {
    char digits[5];
    // Draws end at 65534, which prints as FFFE, so four digits and the terminator fit the five
    // bytes.
    std::snprintf(digits, sizeof digits, "%04X", draw(random));
    std::string fileName = base + "_orb_" + name + digits + ".tmp";
    struct stat st;
    // Only ENOENT shows that the name is free; an existing file or another stat error leads to a
    // new draw.
    if (::stat(fileName.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (deleteOnClose) return std::make_unique<TTempFileStream>(fileName);
    return std::make_unique<TFileStream>(fileName);
  }
  OrbErrorFmt("Cannot create a temporary stream for \"%s\"", name.c_str());
}

}  // namespace orb
