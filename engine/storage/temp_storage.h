// The process-wide temporary container, in memory or in a file removed on
// close, in which query results, scratch files and sort files live.
#pragma once

#include <memory>
#include <string>

#include "engine/storage/orb_object.h"
#include "engine/storage/streams.h"
#include "engine/storage/virtual_file.h"

namespace orb {

// With a prefix, a temporary file prefix + two hex digits; without, memory.
void OpenTempContainer(const std::string& prefix);
void CloseTempContainer();
// The open temporary container, or null.
TAbstractPacketContainer* TempContainer();

OrbPtr<TVirtualFileV02> NewTempVirtualFile();

// Erases and frees a temporary object, ignoring errors, and clears the reference.
template <class T>
void FreeTempObject(OrbPtr<T>& object) {
  T* o = object.release();
  try {
    EraseAndFree(o);
  } catch (const std::exception&) {
    // The object is gone either way; its packets may stay behind.
  }
}

// A scratch stream: a file named after the temporary container when that is
// file-backed (removed on close when asked), else memory.
std::unique_ptr<TStream> CreateTempStream(const std::string& name, bool deleteOnClose);

}  // namespace orb
