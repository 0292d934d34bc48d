/*
 * Implements growable byte files whose content lies in chunk packets, listed by a header that
 * holds the size and one entry per chunk. TAbstractVFile builds inserting, deleting, copying,
 * integers and strings from Size, Read, Write and Truncate. TVirtualFileV02 supplies those four
 * over the container: ranges are split at chunk boundaries, and a chunk changed in part goes
 * through a buffer and StoreChunk. An entry of 0 is a hole that reads as zeros, and the owned mark
 * decides whether a packet may be changed or freed. Load must run before FSize or FChunks is used.
 */
#include "engine/storage/virtual_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractVFile, TOrbObject, -1)
ORB_CLASS_DEFINE(TVirtualFileV02, TAbstractVFile, 52)

namespace {
constexpr int32_t kMovePiece = 1024;
// Rounds up: 20010 bytes give (20010 + 8191) / 8192 = 3 chunks, and 0 bytes give 0.
int32_t ChunksFor(int32_t size) {
  return (size + kChunkSize - 1) / kChunkSize;
}

// Copies a locked chunk packet into an 8192-byte buffer, zeros after it;
// returns its length.
int32_t CopyChunk(const TPacketLock& lock, uint8_t* buffer) {
  // A packet longer than a chunk is cut to 8192 bytes so that the copy stays inside the buffer.
  int32_t length = std::min(lock.Length(), kChunkSize);
  if (length > 0) std::memcpy(buffer, lock.Data(), static_cast<size_t>(length));
  std::memset(buffer + length, 0, static_cast<size_t>(kChunkSize - length));
  return length;
}
}  // namespace

// ---------------------------------------------------------------------------
// Operations built on Read and Write

void TAbstractVFile::Append(const void* data, int32_t count) {
  // Held across both calls, so the end that Size finds is still the end when Write runs.
  OrbGuard guard;
  Write(Size(), data, count);
}

void TAbstractVFile::PutInt(int32_t index, int32_t value) {
  // Computed in 64 bits because index * 4 can exceed int32_t. Index 4186112 gives position
  // 16744448 and end 16744452, which is past the limit and is the number reported.
  int64_t position = static_cast<int64_t>(index) * 4;
  if (position < 0 || position + 4 > kMaxVFileSize)
    OrbErrorFmt("VFile range violation: %d",
                static_cast<int32_t>(std::clamp<int64_t>(position + 4, INT32_MIN, INT32_MAX)));
  Write(static_cast<int32_t>(position), &value, 4);
}

int32_t TAbstractVFile::GetInt(int32_t index) {
  OrbGuard guard;
  // A value that lies only partly inside the file counts as absent and gives 0. Passing this test
  // also means that index * 4 fits in int32_t.
  if (index < 0 || static_cast<int64_t>(Size()) < static_cast<int64_t>(index) * 4 + 4) return 0;
  int32_t value;
  Read(index * 4, &value, 4);
  return value;
}

void TAbstractVFile::Insert(int32_t position, const void* data, int32_t count) {
  OrbGuard guard;
  MakeRoom(position, count);
  Write(position, data, count);
}

void TAbstractVFile::Delete(int32_t position, int32_t count) {
  OrbGuard guard;
  int32_t size = Size();
  if (position < 0 || count <= 0 || position >= size) return;
  count = std::min(count, size - position);
  uint8_t piece[kMovePiece];
  // The tail moves down front to back, so no byte is overwritten before it is read. With size
  // 5000, position 1000 and count 500, pieces are read at 1500, 2524, 3548 and 4572 and written
  // 500 lower; then the file is cut to 4500.
  for (int32_t from = position + count; from < size; from += kMovePiece) {
    int32_t n = std::min(kMovePiece, size - from);
    Read(from, piece, n);
    Write(from - count, piece, n);
  }
  Truncate(size - count);
}

void TAbstractVFile::InsertFile(int32_t position, TAbstractVFile& other) {
  OrbGuard guard;
  int32_t n = other.Size();
  MakeRoom(position, n);
  CopyFrom(other, position, n, 0);
}

void TAbstractVFile::CopyFrom(TAbstractVFile& other, int32_t destination, int32_t count,
                              int32_t source) {
  OrbGuard guard;
  uint8_t piece[kMovePiece];
  for (int32_t done = 0; done < count; done += kMovePiece) {
    int32_t n = std::min(kMovePiece, count - done);
    other.Read(source + done, piece, n);
    Write(destination + done, piece, n);
  }
}

void TAbstractVFile::AssignFrom(TAbstractVFile& other) {
  OrbGuard guard;
  Truncate(0);
  CopyFrom(other, 0, other.Size(), 0);
}

void TAbstractVFile::WriteStr(int32_t position, const std::string& text) {
  if (text.size() > 255) OrbErrorFmt("String of %zu bytes is longer than 255", text.size());
  // One length byte and at most 255 text bytes fill this exactly.
  uint8_t buffer[256];
  buffer[0] = static_cast<uint8_t>(text.size());
  std::memcpy(buffer + 1, text.data(), text.size());
  Write(position, buffer, static_cast<int32_t>(text.size()) + 1);
}

std::string TAbstractVFile::ReadStr(int32_t position) {
  OrbGuard guard;
  uint8_t length = 0;
  Read(position, &length, 1);
  std::string text(length, '\0');
  if (length) Read(position + 1, text.data(), length);
  return text;
}

void TAbstractVFile::MakeRoom(int32_t position, int32_t count) {
  OrbGuard guard;
  if (count <= 0) return;
  uint8_t piece[kMovePiece];
  int32_t end = Size();
  // The tail moves up from its end, because going forward would overwrite bytes not yet read. With
  // size 3000 and position 500, pieces start at 1976, 952 and 500. A position at or past the end
  // moves nothing.
  while (end > position) {
    int32_t n = std::min(kMovePiece, end - position);
    end -= n;
    Read(end, piece, n);
    Write(end + count, piece, n);
  }
}

// ---------------------------------------------------------------------------
// TVirtualFileV02

void TVirtualFileV02::LoadFrom(int32_t address) {
  OrbGuard guard;
  if (FDeferLoad) {
    // The construction's load of a deferred file waits for the first use.
    FDeferLoad = false;
    // Address 0 means there is no header to read, so the file is empty and nothing stays pending.
    FLoadPending = address != 0;
    FAddress = address;
    FSize = 0;
    FChunks.clear();
    return;
  }
  FSize = 0;
  FChunks.clear();
  FLoadPending = false;
  if (address == 0) return;
  TPacketLock lock(FContainer, address, false);
  int32_t length = lock.Length();
  int32_t size = 0;
  if (length >= 8) std::memcpy(&size, lock.Data(), 4);
  // The length must match the size exactly: 20010 bytes need 3 entries, so (3 + 1) * 4 = 16 bytes.
  // The limit is tested before ChunksFor runs, so its rounding cannot overflow.
  if (length < 8 || length % 4 != 0 || size <= 0 || size > kMaxVFileSize ||
      length != (ChunksFor(size) + 1) * 4)
    OrbError("Not VirtualFile20 or corrupted...");
  // The entries stay in a local until CheckRead returns; if it raises, the file keeps size 0 and
  // no chunks.
  std::vector<uint32_t> chunks(static_cast<size_t>(ChunksFor(size)));
  std::memcpy(chunks.data(), lock.Data() + 4, chunks.size() * 4);
  FContainer->CheckRead();
  FChunks = std::move(chunks);
  FSize = size;
}

void TVirtualFileV02::Load() {
  if (!FLoadPending) return;
  FLoadPending = false;
  try {
    LoadFrom(FAddress);
  } catch (...) {
    // Without this, the next use after a failure would see an empty file instead of the error.
    FLoadPending = true;
    throw;
  }
}

const std::vector<uint32_t>& TVirtualFileV02::Chunks() {
  OrbGuard guard;
  Load();
  return FChunks;
}

void TVirtualFileV02::SaveTo(int32_t& address) {
  OrbGuard guard;
  Load();
  // The old header goes first and the address becomes 0, which is also the result for an empty
  // file.
  if (address != 0) {
    FContainer->FreePacket(address);
    address = 0;
  }
  if (FSize == 0) return;
  std::vector<uint32_t> header(FChunks.size() + 1);
  header[0] = static_cast<uint32_t>(FSize);
  std::copy(FChunks.begin(), FChunks.end(), header.begin() + 1);
  address = FContainer->NewPacket(static_cast<int32_t>(header.size() * 4), header.data());
}

void TVirtualFileV02::EraseData(int32_t) {
  // Frees the owned chunks and refuses on a read-only file; the header packet is not touched here.
  Truncate(0);
}

void TVirtualFileV02::FreeData() {
  // Drops only the state in memory; no packet in the container is freed.
  FChunks.clear();
  FSize = 0;
  FLoadPending = false;
}

bool TVirtualFileV02::ExportData(intptr_t user, intptr_t& state, TOrbDataProc writer) {
  OrbGuard guard;
  Load();
  int32_t size = FSize;
  // The size goes first so that ImportData knows how many bytes follow; an empty file makes just
  // this one call.
  bool goOn = writer(&size, 4, state, user);
  uint8_t piece[kMovePiece];
  for (int32_t pos = 0; goOn && pos < size; pos += kMovePiece) {
    int32_t n = std::min(kMovePiece, size - pos);
    Read(pos, piece, n);
    goOn = writer(piece, n, state, user);
  }
  return goOn;
}

bool TVirtualFileV02::ImportData(intptr_t user, intptr_t& state, TOrbDataProc reader) {
  OrbGuard guard;
  // The old content goes before the reader is first called, so an import that stops early leaves
  // only the pieces received so far.
  Truncate(0);
  int32_t size = 0;
  bool goOn = reader(&size, 4, state, user);
  if (goOn) CheckRange(size);
  uint8_t piece[kMovePiece];
  for (int32_t pos = 0; goOn && pos < size; pos += kMovePiece) {
    int32_t n = std::min(kMovePiece, size - pos);
    goOn = reader(piece, n, state, user);
    if (goOn) Append(piece, n);
  }
  return goOn;
}

int32_t TVirtualFileV02::Size() {
  OrbGuard guard;
  Load();
  return FSize;
}

void TVirtualFileV02::CheckRange(int64_t value) {
  // The limit itself passes, since callers check sizes and end positions, not the index of a byte.
  if (value < 0 || value > kMaxVFileSize)
    OrbErrorFmt("VFile range violation: %d", static_cast<int32_t>(value));
}

void TVirtualFileV02::CheckWritable() {
  if (FReadOnly) OrbErrorFmt("Try to modify ReadOnly %s", ClassName());
}

int32_t TVirtualFileV02::LoadChunk(size_t index, uint8_t* buffer) {
  uint32_t entry = FChunks[index];
  if (entry == 0) {
    // A hole counts as a full chunk, so a later StoreChunk after a partial write stores all 8192
    // bytes.
    std::memset(buffer, 0, kChunkSize);
    return kChunkSize;
  }
  TPacketLock lock(FContainer, static_cast<int32_t>(entry & ~kOwnedMark), false);
  return CopyChunk(lock, buffer);
}

void TVirtualFileV02::StoreChunk(size_t index, const uint8_t* buffer, int32_t length) {
  if (index == FChunks.size()) FChunks.push_back(0);
  uint32_t entry = FChunks[index];
  int32_t address = static_cast<int32_t>(entry & ~kOwnedMark);
  // Only a packet this file owns is replaced. A hole or an entry without the mark gets a new
  // packet, which is then marked as owned.
  if ((entry & kOwnedMark) && address != 0)
    FContainer->ReplacePacket(address, length, buffer);
  else
    address = FContainer->NewPacket(length, buffer);
  FChunks[index] = static_cast<uint32_t>(address) | kOwnedMark;
}

void TVirtualFileV02::Read(int32_t position, void* buffer, int32_t count) {
  OrbGuard guard;
  Load();
  if (count <= 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  if (position < 0) OrbErrorFmt("VFile range violation: %d", position);
  // A position past the end gives 0 here, so the whole buffer is zeroed and no chunk is looked up.
  int32_t available = std::max(0, FSize - position);
  if (count > available) {
    std::memset(out + available, 0, static_cast<size_t>(count - available));
    count = available;
  }
  while (count > 0) {
    auto chunk = static_cast<size_t>(position / kChunkSize);
    int32_t offset = position % kChunkSize;
    // Stops at the chunk boundary: 10 bytes at 8190 are read as 2 from chunk 0 and 8 from chunk 1.
    int32_t n = std::min(kChunkSize - offset, count);
    uint32_t entry = FChunks[chunk];
    if (entry == 0) {
      std::memset(out, 0, static_cast<size_t>(n));
    } else {
      TPacketLock lock(FContainer, static_cast<int32_t>(entry & ~kOwnedMark), false);
      if (lock.Length() < offset + n) OrbError("Virtual file corrupted");
      std::memcpy(out, lock.Data() + offset, static_cast<size_t>(n));
    }
    out += n;
    position += n;
    count -= n;
  }
  FContainer->CheckRead();
}

void TVirtualFileV02::Write(int32_t position, const void* data, int32_t count) {
  OrbGuard guard;
  Load();
  // All checks come before the first change, so a refused write leaves the size and the chunks as
  // they were.
  CheckRange(position);
  CheckRange(static_cast<int64_t>(position) + count);
  if (count < 0) OrbErrorFmt("VFile range violation: %d", count);
  CheckWritable();
  // Close a gap after the end: whole chunks as holes, the rest as zeros.
  while (FSize < position) {
    // From size 0 to position 20000 this adds two holes up to 16384, then writes 3616 zeros. The
    // nested Write starts at FSize, so it finds no gap of its own.
    if (FSize % kChunkSize == 0 && position - FSize >= kChunkSize) {
      FChunks.push_back(0);
      FSize += kChunkSize;
      FModified = true;
    } else {
      static const uint8_t kZeros[kChunkSize] = {};
      int32_t end = std::min(position, (FSize / kChunkSize + 1) * kChunkSize);
      Write(FSize, kZeros, end - FSize);
    }
  }
  // An empty write past the end has still extended the file to its position by now.
  if (count == 0) return;
  FModified = true;
  FSize = std::max(FSize, position + count);
  const auto* in = static_cast<const uint8_t*>(data);
  uint8_t buffer[kChunkSize];
  while (count > 0) {
    auto chunk = static_cast<size_t>(position / kChunkSize);
    int32_t offset = position % kChunkSize;
    int32_t n = std::min(kChunkSize - offset, count);
    int32_t length = 0;
    bool loaded = false;
    if (chunk < FChunks.size() && (FChunks[chunk] & kOwnedMark) &&
        (FChunks[chunk] & ~kOwnedMark) != 0) {
      // An owned chunk long enough for the bytes is changed in place; a
      // shorter one is copied from the same lock and stored below.
      const auto address = static_cast<int32_t>(FChunks[chunk] & ~kOwnedMark);
      // Locked with true, unlike the reads, because bytes are changed through it. The lock is
      // released before StoreChunk replaces the packet.
      TPacketLock lock(FContainer, address, true);
      if (lock.Length() >= offset + n) {
        std::memcpy(lock.Data() + offset, in, static_cast<size_t>(n));
        in += n;
        position += n;
        count -= n;
        continue;
      }
      if (n < kChunkSize) length = CopyChunk(lock, buffer);
      loaded = true;
    }
    // A full overwrite needs no old bytes. A chunk not yet in the list starts at offset 0, because
    // the gap is closed, so nothing in front of the new bytes is left unset.
    if (!loaded && n < kChunkSize && chunk < FChunks.size()) length = LoadChunk(chunk, buffer);
    // Keeps the old tail: 3 bytes at offset 10 of a 5000-byte chunk leave it at 5000, while at
    // offset 4999 they make it 5002.
    length = std::max(length, offset + n);
    std::memcpy(buffer + offset, in, static_cast<size_t>(n));
    StoreChunk(chunk, buffer, length);
    in += n;
    position += n;
    count -= n;
  }
}

void TVirtualFileV02::Truncate(int32_t newSize) {
  OrbGuard guard;
  Load();
  CheckRange(newSize);
  CheckWritable();
  if (newSize >= FSize) return;
  FModified = true;
  size_t keep = static_cast<size_t>(ChunksFor(newSize));
  // The last kept chunk is stored again at its new length; a cut to 5000 leaves a 5000-byte
  // packet. A cut on a boundary rewrites nothing.
  if (newSize % kChunkSize != 0) {
    uint8_t buffer[kChunkSize];
    size_t last = keep - 1;
    LoadChunk(last, buffer);
    StoreChunk(last, buffer, newSize % kChunkSize);
  }
  for (size_t i = keep; i < FChunks.size(); ++i) {
    uint32_t entry = FChunks[i];
    if ((entry & kOwnedMark) && (entry & ~kOwnedMark) != 0)
      FContainer->FreePacket(static_cast<int32_t>(entry & ~kOwnedMark));
  }
  FChunks.resize(keep);
  FSize = newSize;
}

int32_t TVirtualFileV02::GetInt(int32_t index) {
  OrbGuard guard;
  Load();
  if (index < 0 || static_cast<int64_t>(FSize) < static_cast<int64_t>(index) * 4 + 4) return 0;
  // A chunk holds 8192 / 4 = 2048 integers and none crosses a boundary, so one lock is enough.
  // Index 2049 is chunk 1, offset 4.
  uint32_t entry = FChunks[static_cast<size_t>(index / 2048)];
  if (entry == 0) return 0;
  TPacketLock lock(FContainer, static_cast<int32_t>(entry & ~kOwnedMark), false);
  int32_t offset = (index % 2048) * 4;
  if (lock.Length() < offset + 4) OrbError("Virtual file corrupted");
  int32_t value;
  std::memcpy(&value, lock.Data() + offset, 4);
  FContainer->CheckRead();
  return value;
}

}  // namespace orb
