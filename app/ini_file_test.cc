/*
 * Checks the ini reader and writer against real files in a temporary folder, comparing whole files
 * byte by byte so that an unwanted change to any other line shows up. Reading is tried on damaged,
 * overlong and non-regular input. Writing is tried for the place of new lines, duplicates, refused
 * names, a failure just before the replacement, and links. Many tests also look at the cache after
 * a write, as it must match the file without a reload.
 */
#include "app/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/atomic_file.h"
#include "engine/storage/test_util.h"
#include "platform/cp1251.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF visible to the comparisons. A file that cannot be opened reads as an
// empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Files in the folder other than the given one (temporary files left behind).
int OtherFiles(const std::string& folder, const std::string& keep) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != keep) ++n;
  return n;
}

class IniFileTest : public orb::test_util::TempDirTest {
 protected:
  void TearDown() override {
    // The hook is static and would otherwise fire in later tests, with references to locals that
    // no longer exist.
    TAtomicFile::SetBeforeReplaceHook(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(IniFileTest, DamagedFileReadsWhatCanBeRead) {
  const std::string longLine(TIniFile::kMaxLineLength + 10, 'x');
  std::string junk;
  // All byte values in one line: LF is replaced by "j", as it would split the junk in two.
  for (int i = 0; i < 256; ++i) junk += static_cast<char>(i == '\n' ? 'j' : i);
  // The junk contains "=" and so parses as a value, but like the orphan it stands before any
  // header and is dropped. [COMPANY] continues [ company ], so 7 and 8 are added while the second
  // lines of 1 and 2 are ignored.
  const std::string text = "orphan=before any section\n" + junk + "\n[ company ]\r\n" +
                           "1=one\r\n" + "2 = two  \n" + "1=duplicate\n" + "; 3=comment\n" +
                           "no equals sign\n" + "=no name\n" + "4=" + longLine + "\n" +
                           "5=after long\n" + "[Other]\n6=six\n" + "[COMPANY]\n" + "7=again\n" +
                           "2=late duplicate\n" + "8=last line without end";
  WriteText(Path("c.rmk"), text);
  const TIniFile ini(Path("c.rmk"));

  EXPECT_EQ(ini.ReadString("Company", "1"), "one");
  EXPECT_EQ(ini.ReadString("company", "2"), "two");
  EXPECT_FALSE(ini.ValueExists("Company", "3"));
  EXPECT_FALSE(ini.ValueExists("Company", "4"));  // the line above the limit
  EXPECT_EQ(ini.ReadString("Company", "5"), "after long");
  EXPECT_EQ(ini.ReadString("Company", "8"), "last line without end");
  EXPECT_EQ(ini.ReadString("Other", "6"), "six");
  // Name 6 exists in another section only, which must not count.
  EXPECT_EQ(ini.ReadString("Company", "6", "none"), "none");
  EXPECT_EQ(ini.ReadString("Missing", "1", "none"), "none");
  const std::vector<std::string> names{"1", "2", "5", "7", "8"};
  EXPECT_EQ(ini.ReadSection("Company"), names);
}

TEST_F(IniFileTest, AnOverlongLineAtEveryBufferBoundaryIsSkippedAndKept) {
  // Lines just at, just above and far above the limit, with both line ends.
  const size_t limit = TIniFile::kMaxLineLength;
  // The reader's buffer is as large as the limit, so each of these lines crosses at least one
  // refill. limit + 1 with a lone LF still fits the room kept for CR LF and has to be caught by
  // the later length check.
  for (const size_t length : {limit, limit + 1, limit + 2, 3 * limit + 7}) {
    for (const std::string end : {"\n", "\r\n"}) {
      SCOPED_TRACE(testing::Message() << length << (end.size() == 2 ? " CR LF" : " LF"));
      // "9=" takes two bytes, which makes the whole line exactly length bytes long.
      const std::string line = "9=" + std::string(length - 2, 'v');
      const std::string text = "[Company]" + end + line + end + "1=a" + end;
      WriteText(Path("c.rmk"), text);
      TIniFile ini(Path("c.rmk"));
      EXPECT_EQ(ini.ValueExists("Company", "9"), length <= limit);
      EXPECT_EQ(ini.ReadString("Company", "1"), "a");
      ini.WriteString("Company", "2", "b");
      // Even a line that was skipped on reading must be copied unchanged. The added line ends in
      // CR LF whatever the file uses.
      EXPECT_EQ(ReadText(Path("c.rmk")), text + "2=b\r\n");
    }
  }
}

TEST_F(IniFileTest, WritesChangeOneLineAndKeepEverythingElse) {
  // Stands ahead of [Company], so every write in this test has to carry more than 128 KiB of
  // unread bytes across.
  const std::string longLine = "junk" + std::string(TIniFile::kMaxLineLength * 2, '\x01');
  const std::string head = "; my notes\n[Other]\nx=1\n" + longLine + "\n[Company]\r\n";
  // Mixed line ends, two blank lines after the section and no line end after the last line: each
  // must survive the edits.
  WriteText(Path("c.rmk"), head + "10=old\r\n20=keep\n\n\n[Tail]\ny=2");
  TIniFile ini(Path("c.rmk"));

  // A new name goes after the last line of the section, before its blank lines.
  ini.WriteString("company", "30", "new");
  EXPECT_EQ(ReadText(Path("c.rmk")), head + "10=old\r\n20=keep\n30=new\r\n\n\n[Tail]\ny=2");
  // Replacing keeps the place.
  ini.WriteString("Company", "10", "changed");
  EXPECT_EQ(ReadText(Path("c.rmk")), head + "10=changed\r\n20=keep\n30=new\r\n\n\n[Tail]\ny=2");
  ini.DeleteKey("Company", "20");
  EXPECT_EQ(ReadText(Path("c.rmk")), head + "10=changed\r\n30=new\r\n\n\n[Tail]\ny=2");
  // A missing section is appended, after a line end for the unterminated last line.
  ini.WriteString("New", "k", "v");
  EXPECT_EQ(ReadText(Path("c.rmk")),
            head + "10=changed\r\n30=new\r\n\n\n[Tail]\ny=2\r\n[New]\r\nk=v\r\n");
  // The cache is what the file now holds.
  EXPECT_EQ(ini.ReadString("Other", "x"), "1");
  // This line had no line end when it was first read, and the appended section must not have run
  // into it.
  EXPECT_EQ(ini.ReadString("Tail", "y"), "2");
  EXPECT_EQ(ini.ReadString("Company", "10"), "changed");
  // Name 20 is gone and 30 is present without a call to Reload.
  EXPECT_EQ(ini.ReadSection("Company"), (std::vector<std::string>{"10", "30"}));
}

TEST_F(IniFileTest, DuplicatesGoWithTheWriteAndDeleteRemovesEveryLine) {
  const std::string text = "[Company]\n5=first\n5=second\n[Other]\n5=other\n[company]\n5=third\n";
  WriteText(Path("c.rmk"), text);
  TIniFile ini(Path("c.rmk"));
  EXPECT_EQ(ini.ReadString("Company", "5"), "first");
  ini.WriteString("Company", "5", "only");
  // The new line takes the place of the first one. "second" and, in the later [company], "third"
  // disappear, while the same name in [Other] and the emptied header stay.
  EXPECT_EQ(ReadText(Path("c.rmk")), "[Company]\n5=only\r\n[Other]\n5=other\n[company]\n");

  WriteText(Path("c.rmk"), text);
  // The file was restored behind the object's back, so the cache still holds "only" until it is
  // read again.
  ini.Reload();
  ini.DeleteKey("COMPANY", "5");
  EXPECT_EQ(ReadText(Path("c.rmk")), "[Company]\n[Other]\n5=other\n[company]\n");
  EXPECT_FALSE(ini.ValueExists("Company", "5"));
}

TEST_F(IniFileTest, MissingFileIsEmptyAndCreatedByTheFirstWriteOnly) {
  TIniFile ini(Path("new.rmk"));
  EXPECT_TRUE(ini.ReadSection("Company").empty());
  // With no line to drop, the deletion returns before the commit, so no empty file appears.
  ini.DeleteKey("Company", "1");
  EXPECT_FALSE(fs::exists(Path("new.rmk")));
  ini.WriteString("Company", "1", u8"Привет"_cp);
  // Six letters, six bytes: the text is stored in code page 1251, not in UTF-8.
  EXPECT_EQ(ReadText(Path("new.rmk")), "[Company]\r\n1=\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
  EXPECT_EQ(OtherFiles(dir_, "new.rmk"), 0);

  // A folder in the file's place cannot be read.
  fs::create_directory(Path("dir.rmk"));
  EXPECT_THROW(TIniFile{Path("dir.rmk")}, std::system_error);
}

TEST_F(IniFileTest, OnlyRegularFilesAreReadOrReplaced) {
  // A pipe would block the opening and a device could be endless; neither is
  // replaced by a regular file either.
  ASSERT_EQ(::mkfifo(Path("pipe.rmk").c_str(), 0644), 0);
  EXPECT_THROW(TIniFile{Path("pipe.rmk")}, std::system_error);
  EXPECT_THROW(TIniFile{"/dev/zero"}, std::system_error);
  // The writer refuses the pipe in its constructor, and the folder check below shows that no
  // temporary file remains.
  EXPECT_THROW(TAtomicFile{Path("pipe.rmk")}, std::system_error);
  EXPECT_TRUE(fs::is_fifo(Path("pipe.rmk")));
  EXPECT_EQ(OtherFiles(dir_, "pipe.rmk"), 0);
}

TEST_F(IniFileTest, NamesAndValuesThatCannotBeReadBackAreRefused) {
  WriteText(Path("c.rmk"), "[Company]\n1=a\n");
  TIniFile ini(Path("c.rmk"));
  struct TCase {
    std::string Section, Name, Value;
  };
  // Each entry would read back differently or not at all. In the last one, "x=" and 65536 bytes
  // make a line of 65538, which the reader would skip.
  const TCase cases[] = {
      {"Company", "", "v"},
      {"Company", "a=b", "v"},
      {"Company", "[x", "v"},
      {"Company", ";x", "v"},
      {"Company", " x", "v"},
      {"Company", "x", "line\nbreak"},
      {"Company", "x", "cr\rhere"},
      {"Company", "x", " padded"},
      {"Company", "x", std::string("n\0l", 3)},
      {"", "x", "v"},
      {"Com]pany", "x", "v"},
      {"Company", "x", std::string(TIniFile::kMaxLineLength, 'v')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Section + "/" + c.Name);
    EXPECT_THROW(ini.WriteString(c.Section, c.Name, c.Value), std::invalid_argument);
  }
  // None of the refused calls may have changed the file.
  EXPECT_EQ(ReadText(Path("c.rmk")), "[Company]\n1=a\n");
}

TEST_F(IniFileTest, CrashBeforeTheRenameLeavesTheOldFile) {
  const std::string text = "[Company]\r\n1=one\r\n2=two\r\n";
  WriteText(Path("c.rmk"), text);
  TIniFile ini(Path("c.rmk"));
  std::string seenTemp;
  // Throwing from the hook stands in for a crash between writing the temporary file and the
  // rename.
  TAtomicFile::SetBeforeReplaceHook([&](const std::string& temp) {
    seenTemp = temp;
    // The new contents are complete on disk at this point.
    EXPECT_EQ(ReadText(temp), "[Company]\r\n1=one\r\n2=two\r\n3=three\r\n");
    throw std::runtime_error("power cut");
  });
  EXPECT_THROW(ini.WriteString("Company", "3", "three"), std::runtime_error);
  // The temporary file must lie in the target's folder, because a rename cannot cross file
  // systems.
  EXPECT_EQ(fs::path(seenTemp).parent_path(), fs::path(dir_));
  EXPECT_EQ(ReadText(Path("c.rmk")), text);
  EXPECT_EQ(OtherFiles(dir_, "c.rmk"), 0);
  // The cache must not show a value that never reached the file.
  EXPECT_FALSE(ini.ValueExists("Company", "3"));
  EXPECT_EQ(ini.ReadString("Company", "2"), "two");
}

// The write puts a new file in place of the old one, so the mode has to be carried over, and the
// link itself must not be what gets replaced.
TEST_F(IniFileTest, ReplacingKeepsPermissionsAndFollowsLinks) {
  WriteText(Path("real.rmk"), "[Company]\n1=a\n");
  ASSERT_EQ(::chmod(Path("real.rmk").c_str(), 0640), 0);
  fs::create_symlink(Path("real.rmk"), Path("link.rmk"));
  TIniFile ini(Path("link.rmk"));
  ini.WriteString("Company", "2", "b");
  EXPECT_TRUE(fs::is_symlink(Path("link.rmk")));
  EXPECT_EQ(ReadText(Path("real.rmk")), "[Company]\n1=a\n2=b\r\n");
  struct stat status {};
  ASSERT_EQ(::stat(Path("real.rmk").c_str(), &status), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace zor::app
