// Read-only containers whose file is cut short, emptied or holed while they
// are open: every read gives the engine's read error instead of a bus error
// that kills the process, other containers read on, and closing works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/map_guard.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/orb_lock.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"
#include "engine/storage/virtual_file.h"

// The guard needs the program's own bus error handler; AddressSanitizer lets
// it in unless it is told to handle the signal alone (handle_sigbus=2).
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "handle_sigbus=1";
}

namespace orb {
namespace {

using namespace ::orb::test_util;  // NOLINT(google-build-using-namespace)

constexpr int kFiles = 6;
constexpr int32_t kFileBytes = 5 * kChunkSize - 1000;  // four whole-page chunks and a shared one
constexpr int kFirstFileParam = 10;
constexpr int kSmallPackets = 40;
constexpr int kFirstPacketParam = 100;

std::string ReadError(const std::string& path) {
  return "Cannot read file \"" + path + "\": " + std::strerror(EIO);
}

// True when another thread can take the engine lock.
bool EngineLockIsFree() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread([done] {
    OrbLock();
    OrbUnlock();
    done->set_value();
  }).detach();
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

std::unique_ptr<TPacketContainerV01> Open(const std::string& path, int32_t mode) {
  return std::make_unique<TPacketContainerV01>(
      0, std::make_unique<TMapFilePageDevice>(kPageSize, mode, path), nullptr);
}

// Changes the file through a descriptor of its own, as another process would.
void CutTo(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

void PunchHole(const std::string& path, off_t from, off_t bytes) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, bytes), 0);
  ::close(fd);
}

class VanishingMediaTest : public TempDirTest {
 protected:
  // A closed container of kFiles virtual files (header addresses in
  // parameters 10..) and small packets (addresses in parameters 100..).
  void Write(const std::string& path) {
    std::mt19937 rng(7);
    files_.clear();
    packets_.clear();
    auto c = Open(path, 6);
    for (int i = 0; i < kSmallPackets; ++i) {
      packets_.push_back(RandomBytes(rng, 200));
      c->SetParam(kFirstPacketParam + i, c->NewPacket(200, packets_.back().data()));
    }
    for (int i = 0; i < kFiles; ++i) {
      files_.push_back(RandomBytes(rng, kFileBytes));
      OrbPtr<TVirtualFileV02> f = c->OpenVirtualFile(0);
      f->Write(0, files_.back().data(), kFileBytes);
      c->SetParam(kFirstFileParam + i, f->Commit());
    }
    pages_ = c->PageCount();
  }

  // The first page of a file's chunks.
  static int32_t FirstPageOf(TAbstractPacketContainer& c, int i) {
    OrbPtr<TVirtualFileV02> f = c.OpenVirtualFile(c.GetParam(kFirstFileParam + i));
    return PacketPage(f->Chunks()[0] & ~kOwnedMark);
  }

  static Bytes ReadFile(TAbstractPacketContainer& c, int i) {
    OrbPtr<TVirtualFileV02> f = c.OpenVirtualFile(c.GetParam(kFirstFileParam + i));
    Bytes bytes(static_cast<size_t>(f->Size()));
    f->Read(0, bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }

  // Every kind of read of the container, each expected to raise `message`.
  void ExpectEveryReadFails(TPacketContainerV01& c, const std::string& message) {
    for (int i = kFiles - 1; i >= 0; --i) {
      SCOPED_TRACE(i);
      EXPECT_ORB_ERROR(ReadFile(c, i), message);
    }
    const int32_t file = c.GetParam(kFirstFileParam);
    EXPECT_ORB_ERROR(c.OpenVirtualFile(file)->GetInt(3), message);
    EXPECT_ORB_ERROR(c.OpenVirtualFile(file)->ReadStr(9), message);
    uint8_t buffer[200];
    const int32_t packet = c.GetParam(kFirstPacketParam);
    EXPECT_ORB_ERROR(c.ReadPacket(packet, 200, buffer), message);
    EXPECT_ORB_ERROR(c.ReadPacketOrZero(packet, 200, buffer), message);
    EXPECT_ORB_ERROR(TPacketLock(&c, packet, false), message);
    EXPECT_ORB_ERROR(c.PageUsed(2), message);
    EXPECT_TRUE(EngineLockIsFree());
  }

  std::vector<Bytes> files_;
  std::vector<Bytes> packets_;
  int32_t pages_ = 0;
};

TEST_F(VanishingMediaTest, CutFileGivesTheReadErrorAndOthersReadOn) {
  const std::string other = Path("other.db1");
  Write(other);
  auto intact = Open(other, 0);
  const std::string path = Path("book.db1");
  Write(path);
  // Cuts at, and inside, the first chunk page of the middle file.
  const off_t middle = off_t{FirstPageOf(*Open(path, 0), kFiles / 2)} * kPageSize;
  struct Case {
    const char* name;
    off_t cut;
  };
  const Case cases[] = {
      {"at a page", middle},
      {"inside a page's first memory page", middle + 100},
      {"inside a page's second memory page", middle + 5000},
      {"to the first page", kPageSize},
      {"to nothing", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Write(path);
    auto c = Open(path, 0);
    EXPECT_EQ(ReadFile(*c, 0), files_[0]);  // pages in use before the cut
    OrbPtr<TVirtualFileV02> f = c->OpenVirtualFile(c->GetParam(kFirstFileParam + kFiles / 2));
    CutTo(path, tc.cut);
    // The first read after the cut needs only the cut page.
    Bytes chunk(kChunkSize);
    EXPECT_ORB_ERROR(f->Read(0, chunk.data(), kChunkSize), ReadError(path));
    f.reset();
    ExpectEveryReadFails(*c, ReadError(path));
    c.reset();  // closing a lost container
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadFile(*intact, i), files_[i]);
    intact->CheckRead();
  }
  // The lost mappings are released: a new container on a whole file reads.
  Write(path);
  auto again = Open(path, 0);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadFile(*again, i), files_[i]);
}

// A packet pointer handed out before the cut reads zeros, and the check
// that follows the copy raises the read error.
TEST_F(VanishingMediaTest, LockedPacketCutUnderTheReader) {
  const std::string path = Path("book.db1");
  Write(path);
  auto c = Open(path, 0);
  OrbPtr<TVirtualFileV02> last = c->OpenVirtualFile(c->GetParam(kFirstFileParam + kFiles - 1));
  const auto chunk = static_cast<int32_t>(last->Chunks()[0] & ~kOwnedMark);
  Bytes copy(kChunkSize, 0xEE);
  {
    TPacketLock lock(c.get(), chunk, false);
    ASSERT_EQ(lock.Length(), kChunkSize);
    CutTo(path, kPageSize * 2);
    std::memcpy(copy.data(), lock.Data(), kChunkSize);
  }
  EXPECT_EQ(copy, Bytes(kChunkSize, 0));
  EXPECT_ORB_ERROR(c->CheckRead(), ReadError(path));
  EXPECT_ORB_ERROR(last->Read(0, copy.data(), 10), ReadError(path));
  EXPECT_TRUE(EngineLockIsFree());
}

// Holes read as zeros without a fault: damaged data, which raises the
// engine's errors where the format can tell; the rest reads as written.
TEST_F(VanishingMediaTest, HoledFileReadsAsDamagedData) {
  const std::string path = Path("book.db1");
  struct Case {
    const char* name;
    bool punch;  // else cut to the hole's start and lengthen again
  };
  for (const Case& tc : {Case{"punched hole", true}, Case{"cut and lengthened", false}}) {
    SCOPED_TRACE(tc.name);
    Write(path);
    const off_t size = off_t{pages_} * kPageSize;
    auto c = Open(path, 0);
    // The hole takes the pages of the last two files, from their first chunk on.
    const off_t from = off_t{FirstPageOf(*c, kFiles - 2)} * kPageSize;
    ASSERT_GT(from, off_t{FirstPageOf(*c, kFiles - 3)} * kPageSize);
    if (tc.punch) {
      PunchHole(path, from, size - from);
    } else {
      CutTo(path, from);
      CutTo(path, size);
    }
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      Bytes read;
      const std::string error = ErrorOf([&] { read = ReadFile(*c, i); });
      if (i < kFiles - 2) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(read, files_[i]);
      } else {
        EXPECT_NE(read, files_[i]);  // zeros or an error, never the old bytes
      }
    }
    uint8_t buffer[200];
    for (int i = 0; i < kSmallPackets; ++i) {
      EXPECT_EQ(c->ReadPacket(c->GetParam(kFirstPacketParam + i), 200, buffer), 200);
      EXPECT_EQ(Bytes(buffer, buffer + 200), packets_[static_cast<size_t>(i)]);
    }
    c->CheckRead();  // nothing was lost
  }
}

// A view of a two-page memory file that was then emptied: reading it faults.
const volatile uint8_t* EmptiedView() {
  const int fd = ::memfd_create("vanishing", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, kPageSize * 2) != 0) std::abort();
  void* view = ::mmap(nullptr, kPageSize * 2, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::abort();
  ::close(fd);
  return static_cast<const volatile uint8_t*>(view);
}

// A bus error anywhere but in a guarded mapping still ends the process, also
// a signal sent to it; the guarded read before it survives.
TEST(VanishingMediaDeathTest, OtherBusErrorsStillTerminate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto guardedRead = [] {
    const volatile uint8_t* guarded = EmptiedView();
    const int slot = GuardMapping(const_cast<const uint8_t*>(guarded), kPageSize * 2);
    if (slot < 0 || guarded[kPageSize] != 0 || !MappingLost(slot)) std::abort();
    std::fputs("guarded read survived\n", stderr);
  };
  EXPECT_DEATH(
      {
        guardedRead();
        static_cast<void>(EmptiedView()[0]);
        std::fputs("unguarded read survived\n", stderr);
      },
      "guarded read survived");
  EXPECT_DEATH(
      {
        guardedRead();
        std::raise(SIGBUS);
        std::fputs("signal survived\n", stderr);
      },
      "guarded read survived");
}

}  // namespace
}  // namespace orb
