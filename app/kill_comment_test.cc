// A process writing the comment file killed with SIGKILL: right before each
// file operation of its writes, and after random delays in a long run of
// writes. The file is always exactly what some number of whole writes made of
// the previous one; a temporary file a kill leaves is never taken for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/fault_test_util.h"
#include "engine/storage/test_util.h"

namespace zor::app {
namespace {

const char kPrevious[] = "[Company]\r\n500=old text\r\n[Other]\r\nx=y\r\n";
constexpr long kFirstId = 1000;

// The file after m saves: new names go after the last line of the section.
std::string AfterSaves(long m) {
  std::string text = "[Company]\r\n500=old text\r\n";
  for (long id = kFirstId; id < kFirstId + m; ++id)
    text += std::to_string(id) + "=comment " + std::to_string(id) + "\r\n";
  return text + "[Other]\r\nx=y\r\n";
}

std::string ReadText(const std::string& path) {
  const orb::test_util::Bytes bytes = orb::test_util::ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

// The saves the file holds, or -1 when it is no state a run of whole saves gives.
long SavesIn(const std::string& text) {
  long m = 0;
  for (size_t at = text.find("=comment "); at != std::string::npos;
       at = text.find("=comment ", at + 1))
    ++m;
  return text == AfterSaves(m) ? m : -1;
}

class KillCommentTest : public orb::test_util::TempDirTest {
 protected:
  std::string File() const { return Path("c.rmk"); }

  pid_t Start(long count, long killAt) {
    const std::string file = File(), first = std::to_string(kFirstId), n = std::to_string(count),
                      at = std::to_string(killAt);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(ZOR_KILL_COMMENT_CHILD, ZOR_KILL_COMMENT_CHILD, file.c_str(), first.c_str(),
              n.c_str(), at.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  }
  static int Wait(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
  }
  // Removes the temporary files killed writes left; how many there were.
  int RemoveLeftovers() {
    int left = 0;
    for (const std::string& name : orb::test_util::FolderNames(dir_)) {
      if (name == "c.rmk") continue;
      EXPECT_EQ(name.rfind("c.rmk.tmp", 0), 0u) << name;
      std::filesystem::remove(Path(name));
      ++left;
    }
    return left;
  }
};

bool Killed(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(KillCommentTest, KilledBeforeEachOperationOfTwoWrites) {
  // Each save: the write of the temporary file, its sync, the rename.
  for (long killAt = 1; killAt <= 7; ++killAt) {
    SCOPED_TRACE("killed before operation " + std::to_string(killAt));
    orb::test_util::WriteAll(File(),
                             orb::test_util::Bytes(kPrevious, kPrevious + sizeof kPrevious - 1));
    const int status = Wait(Start(2, killAt));
    if (killAt <= 6) {
      EXPECT_TRUE(Killed(status));
      EXPECT_EQ(ReadText(File()), AfterSaves((killAt - 1) / 3));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(ReadText(File()), AfterSaves(2));
    }
    // Killed with its temporary file made: it stays, under its own name.
    EXPECT_EQ(RemoveLeftovers(), killAt <= 6 ? 1 : 0);
  }
}

TEST_F(KillCommentTest, KilledAfterRandomDelays) {
  std::mt19937 random(20240614);
  std::uniform_int_distribution<int> delay(0, 300000);
  constexpr int kKills = 15;
  long saves = 0;
  int leftovers = 0;
  for (int k = 0; k < kKills; ++k) {
    const int wait = delay(random);
    SCOPED_TRACE("killed after " + std::to_string(wait) + " us");
    orb::test_util::WriteAll(File(),
                             orb::test_util::Bytes(kPrevious, kPrevious + sizeof kPrevious - 1));
    const pid_t child = Start(1000000, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(wait));
    ::kill(child, SIGKILL);
    EXPECT_TRUE(Killed(Wait(child)));
    const long m = SavesIn(ReadText(File()));
    EXPECT_GE(m, 0) << "not a state of whole saves";
    saves += std::max(m, 0L);
    leftovers += RemoveLeftovers();
  }
  RecordProperty("kills", kKills);
  RecordProperty("whole_saves_found", static_cast<int>(saves));
  RecordProperty("temporary_files_left", leftovers);
}

}  // namespace
}  // namespace zor::app
