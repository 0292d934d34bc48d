// zor-build killed with SIGKILL: right before each of its file operations
// (a helper that kills itself there, so every window is hit, the one between
// the renames of the three files included), while the next build completes
// what such a kill left, and the real executable after random delays. After
// every kill the previous book is byte-identical and opens, or the
// replacement is recorded, refused by every context and completed by the
// next build into the new book; never a mix of the two.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/build/book_fault_fixture.h"

namespace zor::source {
namespace {

namespace fs = std::filesystem;
using testing_support::TBookBytes;
using testing_support::TFolder;

// Starts a child process running args[0] with args; its standard output
// goes to outFile, its standard error to errFile (none: dropped).
pid_t Start(const std::vector<std::string>& args, const std::string& outFile,
            const std::string& errFile = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return status;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool KilledBySigkill(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class KillBuildTest : public testing_support::TBookFaultTest {
 protected:
  // The helper building source into out/book, killed before operation n
  // (0: not killed); its wait status.
  int RunChild(int64_t n, const std::string& source) {
    return Wait(Start({ZOR_KILL_BUILD_CHILD, std::to_string(n), "-q", "book", source, Out()},
                      Path("child.out"), Path("child.err")));
  }
  // What the next build does first: completes a recorded replacement and
  // removes what killed builds left. True when a replacement was completed.
  bool StartOfNextBuild() {
    const TBookLock lock(Out());
    return CompleteUnfinishedReplacement(Out());
  }
  // The outcome of a kill: "previous", "new" or "recorded" (then completed);
  // every other state fails the test.
  std::string Outcome(const TBookBytes& previous, const TBookBytes& next) {
    if (fs::exists(CommitJournalPath(Out()))) {
      ExpectPendingThenComplete(next);
      return "recorded";
    }
    const TBookBytes bytes = BytesOf(Out());
    EXPECT_TRUE(bytes == previous || bytes == next) << "a mixed book";
    // The book in place opens as it is, whatever a killed build left beside it.
    int32_t firms = 0;
    EXPECT_EQ(OpenError(Out(), &firms), "");
    EXPECT_FALSE(StartOfNextBuild());
    ExpectBook(bytes);
    return bytes == previous ? "previous" : "new";
  }
};

TEST_F(KillBuildTest, KilledBeforeEachFileOperation) {
  PutBook(Old);
  ASSERT_EQ(RunChild(0, NewSource()), 0);
  std::ifstream counted(Path("child.out"));
  int64_t operations = 0;
  counted >> operations;
  ExpectBook(New);
  ASSERT_EQ(operations, 19);

  int previous = 0, recorded = 0;
  TFolder betweenRenames;
  for (int64_t n = 1; n <= operations; ++n) {
    SCOPED_TRACE("killed before operation " + std::to_string(n));
    PutBook(Old);
    ASSERT_TRUE(KilledBySigkill(RunChild(n, NewSource())));
    // Operation 16 renames .db2: the window where .db1 is new and the rest old.
    if (n == 16) {
      EXPECT_EQ(orb::test_util::ReadAll(Out() + ".db1"), New[0]);
      EXPECT_EQ(orb::test_util::ReadAll(Out() + ".db2"), Old[1]);
      betweenRenames = Snapshot();
    }
    const std::string outcome = Outcome(Old, New);
    (outcome == "recorded" ? recorded : previous) += 1;
    EXPECT_NE(outcome, "new");
  }
  // Kills after the journal is in place: before its folder sync, the three
  // renames, the folder sync after them and the journal's removal.
  EXPECT_EQ(recorded, 6);
  RecordProperty("kills", static_cast<int>(operations));
  RecordProperty("previous_book", previous);
  RecordProperty("recorded_then_completed", recorded);

  // Killed again while the next build completes that replacement (two
  // renames, the folder sync and the journal's removal) and right after.
  ASSERT_FALSE(betweenRenames.empty());
  for (int64_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE("next build killed before operation " + std::to_string(n));
    Restore(betweenRenames);
    ASSERT_TRUE(KilledBySigkill(RunChild(n, OldSource())));
    const std::string outcome = Outcome(Old, New);
    EXPECT_EQ(outcome, n <= 4 ? "recorded" : "new");
  }
}

TEST_F(KillBuildTest, WhatTheToolSaysAboutAnUnfinishedReplacement) {
  // The rename of .db2 fails: the new book is complete and recorded.
  PutBook(Old);
  const int status = RunChild(-16, NewSource());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadText(Path("child.err")),
            "zor-build: error: " + Out() + ".db1, .db2, .db3: the new files are complete but not " +
                "all in place (" + Out() + ".db2: " + std::strerror(ENOSPC) +
                "); running zor-build for " + Out() + " again completes the replacement\n");
  EXPECT_EQ(OpenError(Out()), RefusalOf(Out()));
  // The next run completes it first and says so, then builds its own source.
  ASSERT_EQ(Wait(Start({ZOR_BUILD_EXE, "-q", "book", OldSource(), Out()}, Path("out.txt"),
                       Path("child.err"))),
            0);
  EXPECT_EQ(ReadText(Path("child.err")),
            "zor-build: completed the interrupted replacement of " + Out() + ".db1, .db2, .db3\n");
  ExpectBook(Old);
}

TEST_F(KillBuildTest, RealBuildKilledAfterRandomDelays) {
  // A source whose build takes a few hundred milliseconds here.
  synth::TSynthOptions options;
  options.Firms = 300;
  options.Seed = 5;
  synth::WriteSource(Path("big-src"), options);
  PutBook(Old);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start({ZOR_BUILD_EXE, "-q", "book", Path("big-src"), Out()}, Path("out.txt"))), 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  const TBookBytes big = BytesOf(Out());

  std::mt19937 random(20240613);
  std::uniform_int_distribution<int64_t> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
  int counts[4] = {};  // previous, new, recorded, finished before the kill
  constexpr int kKills = 15;
  for (int k = 0; k < kKills; ++k) {
    const int64_t wait = delay(random);
    SCOPED_TRACE("killed after " + std::to_string(wait) + " us");
    PutBook(Old);
    const pid_t child =
        Start({ZOR_BUILD_EXE, "-q", "book", Path("big-src"), Out()}, Path("out.txt"));
    std::this_thread::sleep_for(std::chrono::microseconds(wait));
    ::kill(child, SIGKILL);
    const int status = Wait(child);
    const std::string outcome = Outcome(Old, big);
    if (!KilledBySigkill(status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(outcome, "new");
      ++counts[3];
    } else {
      ++counts[outcome == "previous" ? 0 : outcome == "new" ? 1 : 2];
    }
  }
  RecordProperty("kills", kKills);
  RecordProperty("previous_book", counts[0]);
  RecordProperty("new_book", counts[1]);
  RecordProperty("recorded_then_completed", counts[2]);
  RecordProperty("finished_before_the_kill", counts[3]);
}

}  // namespace
}  // namespace zor::source
