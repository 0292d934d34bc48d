#include "engine/storage/map_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/storage/fault_injection.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/path_case.h"

namespace orb {

namespace {
// Reports a failed system call with the system's own message.
[[noreturn]] void SystemError() {
  OrbError(std::strerror(errno));
}
}  // namespace

TMapFile::TMapFile(const std::string& fileName, int access)
    : FFileName(fileName), FReadOnly(access == 0), FTemporary(access == 3) {
  int fd;
  if (FReadOnly) {
    // O_NOATIME keeps a read-only open from touching the file; it is refused
    // for files the user does not own, so fall back without it.
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    // Books copied from other media may carry their names in any letter case.
    if (fd < 0 && errno == ENOENT) {
      const int saved = errno;
      const std::string found = FindNoCase(fileName);
      if (found != fileName) {
        fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
        if (fd < 0 && errno == EPERM) fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
      } else {
        errno = saved;
      }
    }
  } else {
    // Open an existing file, else create it (a temporary file is always new);
    // a file made here is removed again when opening fails or the owner
    // discards it.
    const int flags = O_RDWR | O_CLOEXEC;
    fd = FTemporary ? -1 : ::open(fileName.c_str(), flags);
    if (fd < 0 && (FTemporary || errno == ENOENT)) {
      fd = ::open(fileName.c_str(), flags | O_CREAT | O_EXCL, 0644);
      FCreated = fd >= 0;
    }
  }
  if (fd < 0) SystemError();
  FHandle = fd;
  try {
    // Readers share the file; a writer holds it alone.
    if (::flock(fd, (FReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) OrbError("The file is in use by another process");
      // A reader goes on without the lock where the file system has none.
      if (!FReadOnly) SystemError();
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) SystemError();
    if (!S_ISREG(st.st_mode)) {
      OrbError("Not a regular file");
    }
    FSize = st.st_size;
    Map();
  } catch (...) {
    ::close(fd);
    if (FCreated) ::unlink(fileName.c_str());
    throw;
  }
}

TMapFile::~TMapFile() {
  Unmap();
  if (!FReadOnly) {
    // Remove the mapping slack so the file ends exactly at its logical size.
    if (::ftruncate(FHandle, FSize) != 0) {
      // Nothing more can be done in a destructor; the data up to FSize is intact.
    }
  }
  ::close(FHandle);
  if (FTemporary || FDiscard) ::unlink(FFileName.c_str());
}

int64_t TMapFile::MappingFor(int64_t size) const {
  return size + (FGrowStep > kMinGrow ? FGrowStep : kMinGrow);
}

// Makes the file `bytes` long with the disk space from `from` on reserved,
// so that a full disk fails here with an error and not later as a fault on a
// write into the mapping. On failure the file is cut back to `restore` bytes.
void TMapFile::Reserve(int64_t from, int64_t bytes, int64_t restore) {
  int rc = FaultInjection::Fails(TFileOp::kResize) ? errno
           : ::ftruncate(FHandle, bytes) == 0      ? ::posix_fallocate(FHandle, from, bytes - from)
                                                   : errno;
  if (rc != 0) {
    if (::ftruncate(FHandle, restore) != 0) {
      // The file keeps the longer length; its contents up to FSize are intact.
    }
    errno = rc;
    SystemError();
  }
}

void TMapFile::Map() {
  if (FReadOnly) {
    if (FSize == 0) OrbErrorFmt("File opened in ReadOnly mode is empty: %s", FFileName.c_str());
    FMappedSize = FSize;
  } else {
    FMappedSize = MappingFor(FSize);
    Reserve(0, FMappedSize, FSize);
  }
  void* view = ::mmap(nullptr, static_cast<size_t>(FMappedSize),
                      FReadOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, FHandle, 0);
  if (view == MAP_FAILED) {
    FMappedSize = 0;
    SystemError();
  }
  FView = static_cast<uint8_t*>(view);
  if (FReadOnly) FGuard = GuardMapping(FView, static_cast<size_t>(FMappedSize));
}

void TMapFile::Unmap() {
  UnguardMapping(FGuard);
  FGuard = -1;
  if (FView) ::munmap(FView, static_cast<size_t>(FMappedSize));
  FView = nullptr;
  FMappedSize = 0;
}

void TMapFile::SetSize(int64_t bytes) {
  if (FReadOnly) OrbError("File is ReadOnly");
  if (bytes < 0) bytes = 0;
  if (bytes > FMappedSize) {
    // Grow the mapping in place or move it; the old view stays valid on failure.
    int64_t mapped = MappingFor(bytes);
    Reserve(FMappedSize, mapped, FMappedSize);
    void* view = ::mremap(FView, static_cast<size_t>(FMappedSize), static_cast<size_t>(mapped),
                          MREMAP_MAYMOVE);
    if (view == MAP_FAILED) {
      int rc = errno;
      if (::ftruncate(FHandle, FMappedSize) != 0) {
        // As above: only the length is off.
      }
      errno = rc;
      SystemError();
    }
    FView = static_cast<uint8_t*>(view);
    FMappedSize = mapped;
  }
  FSize = bytes;
}

void TMapFile::RaiseIfLost() const {
  if (MappingLost(FGuard))
    OrbErrorFmt("Cannot read file \"%s\": %s", FFileName.c_str(), std::strerror(EIO));
}

uint8_t* TMapFile::GetView() const {
  if (!FView) OrbErrorFmt("File map pointer is NULL for file \"%s\"", FFileName.c_str());
  return FView;
}

}  // namespace orb
