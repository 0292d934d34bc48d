/*
 * Implements streams that share one explicit position, FPosition, which Read and Write advance and
 * SetSize pulls back to the new end. Read may return fewer bytes than asked at the end of the
 * data, and ReadBuffer and WriteBuffer turn such a shortfall into an error. The file stream passes
 * FPosition to pread and pwrite, so the descriptor's own offset plays no part.
 */
#include "engine/storage/streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/storage/fault_injection.h"
#include "engine/storage/orb_error.h"

namespace orb {

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count > 0 && Read(buffer, count) != count) OrbError("Stream read error");
}

void TStream::WriteBuffer(const void* data, int32_t count) {
  if (count > 0 && Write(data, count) != count) OrbError("Stream write error");
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  // Seek sets no upper limit, so the position can lie beyond the end; that reads as end of data.
  if (count <= 0 || FPosition >= Size()) return 0;
  int64_t n = std::min<int64_t>(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* data, int32_t count) {
  if (count <= 0) return 0;
  // Growing zero-fills any gap left by a Seek: with size 10, position 20 and count 4, the size
  // becomes 24 and bytes 10 to 19 are zero.
  if (FPosition + count > Size()) FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, data, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

void TMemoryStream::SetSize(int64_t size) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  FPosition = std::min(FPosition, Size());
}

TFileStream::TFileStream(const std::string& fileName) : FFileName(fileName) {
  // O_EXCL makes creation fail when the name exists, so an existing file is never taken over.
  FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (FHandle < 0)
    OrbErrorFmt("Cannot create file \"%s\": %s", fileName.c_str(), std::strerror(errno));
  ::flock(FHandle, LOCK_EX | LOCK_NB);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::pread(FHandle, buffer, static_cast<size_t>(count), FPosition);
  while (n < 0 && errno == EINTR);
  if (n < 0) OrbErrorFmt("Cannot read file \"%s\": %s", FFileName.c_str(), std::strerror(errno));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* data, int32_t count) {
  int32_t done = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  while (done < count) {
    ssize_t n = FaultInjection::Fails(TFileOp::kWrite)
                    ? -1
                    : ::pwrite(FHandle, p + done, static_cast<size_t>(count - done), FPosition);
    // A signal arrived before anything was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A write that moves nothing is reported as a full disk; continuing instead could loop
    // forever.
    if (n <= 0)
      OrbErrorFmt("Cannot write file \"%s\": %s", FFileName.c_str(),
                  std::strerror(n < 0 ? errno : ENOSPC));
    done += static_cast<int32_t>(n);
    // Advances after each piece, so a later failure leaves the position just behind the bytes
    // already written.
    FPosition += n;
  }
  return done;
}

int64_t TFileStream::Size() {
  struct stat st;
  if (::fstat(FHandle, &st) != 0)
    OrbErrorFmt("Cannot read file \"%s\": %s", FFileName.c_str(), std::strerror(errno));
  return st.st_size;
}

void TFileStream::SetSize(int64_t size) {
  if (FaultInjection::Fails(TFileOp::kResize) ||
      ::ftruncate(FHandle, std::max<int64_t>(size, 0)) != 0)
    OrbErrorFmt("Cannot write file \"%s\": %s", FFileName.c_str(), std::strerror(errno));
  FPosition = std::min(FPosition, std::max<int64_t>(size, 0));
}

TTempFileStream::~TTempFileStream() {
  if (FHandle >= 0) {
    ::close(FHandle);
    // The base destructor runs next and closes any handle that is not negative; -1 prevents a
    // second close of a number that may by then belong to another file.
    FHandle = -1;
    ::unlink(FFileName.c_str());
  }
}

}  // namespace orb
