// The write-fault hook of the file layer: the chosen operation of a stream
// or a mapped file fails with the given error, the error names the file, and
// what was written before stays; unarmed, nothing is counted.
#include "engine/storage/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/storage/fault_test_util.h"
#include "engine/storage/map_file.h"
#include "engine/storage/streams.h"
#include "engine/storage/test_util.h"

namespace orb {
namespace {

using test_util::ErrorOf;
using test_util::ReadAll;

class FaultInjectionTest : public test_util::TempDirTest {
 protected:
  TFaultInjectionOff off_;
};

TEST_F(FaultInjectionTest, StreamWriteFailsAtTheChosenOperation) {
  const std::string path = Path("stream");
  const std::string full = "Cannot write file \"" + path + "\": " + std::strerror(ENOSPC);
  {
    TFileStream stream(path);
    // Counting only: every write and resize is seen, none fails.
    FaultInjection::FailWriteAt(0, 0);
    stream.WriteBuffer("abc", 3);
    stream.SetSize(10);
    stream.WriteBuffer("def", 3);
    EXPECT_EQ(FaultInjection::Operations(), 3);
    EXPECT_EQ(FaultInjection::Injected(), 0);
    EXPECT_EQ(FaultInjection::Trace(),
              (std::vector<TFileOp>{TFileOp::kWrite, TFileOp::kResize, TFileOp::kWrite}));

    // The second operation from now fails; the first one's bytes are kept.
    stream.Seek(0);
    FaultInjection::FailWriteAt(2, ENOSPC);
    stream.WriteBuffer("XY", 2);
    EXPECT_EQ(ErrorOf([&] { stream.WriteBuffer("ZZ", 2); }), full);
    EXPECT_EQ(ErrorOf([&] { stream.SetSize(100); }), "");  // the third goes through
    EXPECT_EQ(FaultInjection::Injected(), 1);
    FaultInjection::FailWriteAt(1, EIO);
    EXPECT_EQ(ErrorOf([&] { stream.SetSize(0); }),
              "Cannot write file \"" + path + "\": " + std::strerror(EIO));
    EXPECT_EQ(stream.Size(), 100);

    // Disarmed: nothing is counted any more.
    FaultInjection::Off();
    stream.SetSize(6);
    EXPECT_EQ(FaultInjection::Operations(), 1);
  }
  EXPECT_EQ(ReadAll(path), (test_util::Bytes{'X', 'Y', 'c', 'd', 'e', 'f'}));
}

TEST_F(FaultInjectionTest, MappedFileGrowthFailsAndKeepsItsView) {
  const std::string path = Path("mapped");
  {
    TMapFile file(path, 2);
    file.SetSize(4096);
    std::memset(file.GetView(), 'a', 4096);
    uint8_t* view = file.GetView();
    // Growing past the mapping reserves the space first: a full disk fails
    // there, not later on a write into the mapping.
    FaultInjection::FailWriteAt(1, ENOSPC);
    EXPECT_EQ(ErrorOf([&] { file.SetSize(TMapFile::kMinGrow * 3); }), std::strerror(ENOSPC));
    EXPECT_EQ(FaultInjection::Trace(), std::vector<TFileOp>{TFileOp::kResize});
    EXPECT_EQ(file.GetSize(), 4096);
    EXPECT_EQ(file.GetView(), view);
    view[4095] = 'b';
    // Growing within the mapping needs no new space, so no operation.
    file.SetSize(8192);
    EXPECT_EQ(FaultInjection::Operations(), 1);
    FaultInjection::Off();
    file.SetSize(TMapFile::kMinGrow * 3);
    file.SetSize(4096);
  }
  test_util::Bytes expected(4096, 'a');
  expected.back() = 'b';
  EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(FaultInjectionTest, AnActionRunsBeforeTheChosenOperation) {
  TFileStream stream(Path("stream"));
  std::vector<TFileOp> seen;
  FaultInjection::CallAt(2, [&](TFileOp op) {
    seen.push_back(op);
    EXPECT_EQ(stream.Size(), 1);  // the first write is done, the second not yet
  });
  stream.WriteBuffer("a", 1);
  stream.WriteBuffer("b", 1);
  stream.WriteBuffer("c", 1);
  EXPECT_EQ(seen, std::vector<TFileOp>{TFileOp::kWrite});
  EXPECT_EQ(FaultInjection::Injected(), 0);
  EXPECT_EQ(stream.Size(), 3);
}

// A real file system that fills up: growing a mapped file fails with the
// error before the mapping covers space the disk does not have, so writes
// into the whole view never fault.
TEST_F(FaultInjectionTest, MappedFileOnAFullDiskFailsToGrowWithoutAFault) {
  const std::string disk = Path("disk");
  std::filesystem::create_directory(disk);
  const int status = test_util::RunInChild([&] {
    if (!test_util::MountSmallDisk(disk, 3 * 1024 * 1024)) return test_util::kChildCannotSetUp;
    try {
      TMapFile file(disk + "/mapped", 2);
      file.SetSize(TMapFile::kMinGrow);  // within the first mapping
      std::memset(file.GetView(), 'a', TMapFile::kMinGrow);
      const std::string error = ErrorOf([&] { file.SetSize(2 * TMapFile::kMinGrow); });
      if (error != std::strerror(ENOSPC)) {
        std::fprintf(stderr, "growing on a full disk gave \"%s\"\n", error.c_str());
        return 1;
      }
      std::memset(file.GetView(), 'b', TMapFile::kMinGrow);
      if (file.GetSize() != TMapFile::kMinGrow) return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 3;
    }
    return ReadAll(disk + "/mapped") == test_util::Bytes(TMapFile::kMinGrow, 'b') ? 0 : 4;
  });
  if (status == test_util::kChildCannotSetUp) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orb
