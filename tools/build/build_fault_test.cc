// zor-build under write faults: a full disk at every write-class operation of
// a build that replaces a book, also while it completes the replacement an
// interrupted build left; a real small file system that fills up; an output
// folder that cannot be written. After each fault the previous book is
// byte-identical and opens with nothing else left, or, once the replacement
// is recorded, no context opens the part-replaced files and completing them
// gives the new book; the error names the book or the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/build/book_fault_fixture.h"

namespace zor::source {
namespace {

namespace fs = std::filesystem;
using orb::FaultInjection;
using orb::TFileOp;
using testing_support::TBookBytes;
using testing_support::TFolder;

class BuildFaultTest : public testing_support::TBookFaultTest {
 protected:
  // Builds with the n-th operation failing with ENOSPC; the message raised
  // ("" when none) and whether the replacement was left recorded.
  std::string FailingBuild(const std::string& source, int64_t n, bool& incomplete) {
    incomplete = false;
    FaultInjection::FailWriteAt(n, ENOSPC);
    std::string message;
    try {
      Build(source, Out());
    } catch (const TReplacementIncomplete& e) {
      incomplete = true;
      message = e.what();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(FaultInjection::Injected(), 1);
    FaultInjection::Off();
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    if (IsScratch(message))
      ++scratchFaults_;
    else
      EXPECT_NE(message.find(Out()), std::string::npos) << message;
    return message;
  }
  // Reading the source sets up its record types in a scratch book of the
  // temporary folder; every other message names the book.
  static bool IsScratch(const std::string& message) {
    return message.rfind(
               "Cannot open file \"" + fs::temp_directory_path().string() + "/zor-schema-", 0) == 0;
  }
  // The operations of a fault-free build from the current state.
  std::vector<TFileOp> TraceOf(const std::string& source) {
    FaultInjection::FailWriteAt(0, 0);
    Build(source, Out());
    std::vector<TFileOp> trace = FaultInjection::Trace();
    FaultInjection::Off();
    return trace;
  }

  int scratchFaults_ = 0;
};

std::string Describe(size_t n, TFileOp op) {
  return "operation " + std::to_string(n) + " (" + orb::FileOpName(op) + ")";
}

TEST_F(BuildFaultTest, FullDiskAtEveryOperationOfAReplacingBuild) {
  PutBook(Old);
  const std::vector<TFileOp> trace = TraceOf(NewSource());
  ExpectBook(New);
  // Growing the three files, syncing them, the journal, three renames.
  ASSERT_GE(trace.size(), 12u);
  int kept = 0, recorded = 0;
  for (size_t n = 1; n <= trace.size(); ++n) {
    SCOPED_TRACE(Describe(n, trace[n - 1]));
    PutBook(Old);
    bool incomplete = false;
    const std::string message = FailingBuild(NewSource(), static_cast<int64_t>(n), incomplete);
    if (incomplete) {
      ++recorded;
      EXPECT_NE(message.find("running zor-build for " + Out() + " again completes"),
                std::string::npos)
          << message;
      ExpectPendingThenComplete(New);
    } else {
      ++kept;
      if (!IsScratch(message)) {
        EXPECT_EQ(message.rfind(Out() + ".db1, .db2, .db3: cannot write the new files: ", 0), 0u)
            << message;
      }
      ExpectBook(Old);
    }
  }
  // The scratch book's three files; faults after the journal is in place:
  // its folder sync, the three renames, the folder sync after them and the
  // journal's removal.
  EXPECT_EQ(scratchFaults_, 3);
  EXPECT_EQ(recorded, 6);
  EXPECT_EQ(kept + recorded, static_cast<int>(trace.size()));
  RecordProperty("faults", static_cast<int>(trace.size()));
  RecordProperty("previous_book_kept", kept);
  RecordProperty("recorded_then_completed", recorded);
}

TEST_F(BuildFaultTest, FullDiskWhileCompletingAnInterruptedReplacement) {
  // The state a build leaves when it stops between the renames of .db1 and
  // .db2: the journal, the new .db1 in place, the new .db2 and .db3 waiting.
  PutBook(Old);
  const std::vector<TFileOp> build = TraceOf(NewSource());
  int64_t secondBookRename = 0;
  for (size_t i = 0, renames = 0; i < build.size() && !secondBookRename; ++i)
    if (build[i] == TFileOp::kRename && ++renames == 3) secondBookRename = int64_t(i) + 1;
  ASSERT_GT(secondBookRename, 0);
  PutBook(Old);
  bool incomplete = false;
  FailingBuild(NewSource(), secondBookRename, incomplete);
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(orb::test_util::ReadAll(Out() + ".db1"), New[0]);
  EXPECT_EQ(orb::test_util::ReadAll(Out() + ".db2"), Old[1]);
  const TFolder interrupted = Snapshot();

  // The next build (back to the old source) completes the replacement first.
  const std::vector<TFileOp> trace = TraceOf(OldSource());
  ExpectBook(Old);
  int stillPending = 0, completedThenKept = 0, completedThenRecorded = 0;
  for (size_t n = 1; n <= trace.size(); ++n) {
    SCOPED_TRACE(Describe(n, trace[n - 1]));
    Restore(interrupted);
    bool incomplete = false;
    const std::string message = FailingBuild(OldSource(), static_cast<int64_t>(n), incomplete);
    if (message.find("cannot complete the interrupted replacement") != std::string::npos) {
      // Still recorded, still completable.
      ++stillPending;
      ExpectPendingThenComplete(New);
    } else if (incomplete) {
      ++completedThenRecorded;
      ExpectPendingThenComplete(Old);
    } else {
      ++completedThenKept;
      ExpectBook(New);
    }
  }
  // Two renames, the folder sync and the journal's removal complete it.
  EXPECT_EQ(stillPending, 4);
  EXPECT_EQ(completedThenRecorded, 6);
  EXPECT_GT(completedThenKept, 0);
  RecordProperty("faults", static_cast<int>(trace.size()));
  RecordProperty("still_recorded_then_completed", stillPending);
  RecordProperty("completed_then_previous_kept", completedThenKept);
  RecordProperty("completed_then_recorded_then_completed", completedThenRecorded);
}

TEST_F(BuildFaultTest, OneBuildAtATimePerBook) {
  PutBook(Old);
  {
    const TBookLock running(Out());
    try {
      Build(NewSource(), Out());
      ADD_FAILURE() << "a second build ran";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), Out() + ": another zor-build is writing this book");
    }
    EXPECT_EQ(BytesOf(Out()), Old);
  }
  ExpectBook(Old);
  Build(NewSource(), Out());
  ExpectBook(New);
}

// ---------------------------------------------------------------------------
// The executable on a real full disk and in a folder it cannot write.

struct TRun {
  int Status = -1;
  std::string Err;
};

// Runs zor-build book SRC OUTBASE in a child process (stderr to errFile).
int RunBuild(const std::string& source, const std::string& base, const std::string& errFile) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(orb::test_util::kChildCannotSetUp);
    ::execl(ZOR_BUILD_EXE, ZOR_BUILD_EXE, "-q", "book", source.c_str(), base.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(orb::test_util::kChildCannotSetUp);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(BuildFaultTest, RealFullDiskFailsWithTheErrorAndKeepsTheBook) {
  // A tmpfs of the size holds the previous book; the new build reserves the
  // space of each file as it opens it (the mapping's first step of 2 MiB).
  struct TCase {
    int Mib;
    const char* FullAt;  // the file whose reservation fails; null: it fits
  };
  const TCase cases[] = {{1, ".db1"}, {3, ".db2"}, {5, ".db3"}, {16, nullptr}};
  const std::string disk = Path("disk"), after = Path("after");
  fs::create_directory(disk);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Mib) + " MiB");
    fs::remove_all(after);
    fs::create_directory(after);
    const int status = orb::test_util::RunInChild([&] {
      if (!orb::test_util::MountSmallDisk(disk, size_t(c.Mib) << 20))
        return orb::test_util::kChildCannotSetUp;
      for (int i = 0; i < 3; ++i)
        orb::test_util::WriteAll(disk + "/book" + testing_support::kBookExtensions[i], Old[i]);
      const int result = RunBuild(NewSource(), disk + "/book", after + "/stderr");
      // What the disk holds, copied out before it goes with the child.
      for (const std::string& name : orb::test_util::FolderNames(disk))
        orb::test_util::WriteAll(after + "/" + name, orb::test_util::ReadAll(disk + "/" + name));
      return result;
    });
    if (status == orb::test_util::kChildCannotSetUp) GTEST_SKIP() << "no user namespaces here";
    const std::string err = ReadText(after + "/stderr");
    fs::remove(after + "/stderr");
    const TBookBytes left = BytesOf(after + "/book");
    if (c.FullAt) {
      EXPECT_EQ(status, 1);
      const std::string start = "zor-build: error: " + disk +
                                "/book.db1, .db2, .db3: cannot write the new files: Cannot open " +
                                "file \"" + disk + "/.book.partial-";
      const std::string end =
          std::string(c.FullAt) + "\" - " + std::strerror(ENOSPC) + "; nothing written\n";
      EXPECT_EQ(err.rfind(start, 0), 0u) << err;
      EXPECT_TRUE(err.size() > end.size() && err.substr(err.size() - end.size()) == end) << err;
      EXPECT_EQ(left, Old);
    } else {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(err, "");
      EXPECT_EQ(left, New);
    }
    EXPECT_EQ(orb::test_util::FolderNames(after), BookNames());
  }
}

TEST_F(BuildFaultTest, UnwritableFoldersChangeNothing) {
  // Root ignores folder permissions: the child then runs as an unprivileged
  // user, who needs to reach the folders.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string locked = Path("locked"), errFile = Path("stderr");
  fs::create_directory(locked);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  struct TCase {
    const char* What;
    mode_t OutMode;
    const char* TempFolder;
    std::string Message;
  };
  const TCase cases[] = {
      {"output folder", 0555, nullptr,
       OutDir() + ": cannot create files in the output folder: " + std::strerror(EACCES)},
      // The scratch book of the record types goes to the temporary folder.
      {"temporary folder", 0777, "locked", "cannot create a scratch folder in " + locked},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    PutBook(Old);
    ASSERT_EQ(::chmod(OutDir().c_str(), c.OutMode), 0);
    const int status = orb::test_util::RunInChild([&] {
      const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || ::fchmod(fd, 0666) != 0 || !orb::test_util::DropRoot())
        return orb::test_util::kChildCannotSetUp;
      ::close(fd);
      if (c.TempFolder) ::setenv("TMPDIR", Path(c.TempFolder).c_str(), 1);
      return RunBuild(NewSource(), Out(), errFile);
    });
    ::chmod(OutDir().c_str(), 0755);
    ASSERT_NE(status, orb::test_util::kChildCannotSetUp);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadText(errFile), "zor-build: error: " + c.Message + "; nothing written\n");
    ExpectBook(Old);
  }
}

}  // namespace
}  // namespace zor::source
