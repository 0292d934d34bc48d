/*
 * Checks FindNoCase on real files in a fresh temporary folder, and that a read-only TMapFile open
 * finds a file stored in another case. Asked and expected paths both go through Path, so they
 * differ only below that folder. The file system must tell letter case apart, because one test
 * keeps two names that differ in nothing else.
 */
#include "engine/storage/path_case.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/storage/map_file.h"
#include "engine/storage/test_util.h"

namespace orb {
namespace {

class PathCaseTest : public test_util::TempDirTest {
 protected:
  void Touch(const std::string& name, const std::string& content = "x") {
    // An ofstream creates no folders, so the parents have to exist before the file is opened.
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << content;
  }
};

TEST_F(PathCaseTest, RepairsEveryComponent) {
  Touch("DATA/Foto/12.JPG");
  Touch("DATA/ZOR0.DB1");
  struct Case {
    const char* asked;
    const char* found;
  } cases[] = {
      {"DATA/ZOR0.DB1", "DATA/ZOR0.DB1"},  // exact
      {"data/zor0.db1", "DATA/ZOR0.DB1"},  // every component repaired
      {"DATA/foto/12.jpg", "DATA/Foto/12.JPG"}, {"DATA/foto", "DATA/Foto"},
      {"data/missing.db1", "data/missing.db1"},  // no match: unchanged
      {"DATA/zor0.db1x", "DATA/zor0.db1x"},      // a longer name is no match
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindNoCase(Path(c.asked)), Path(c.found)) << c.asked;
  }
}

TEST_F(PathCaseTest, PrefersTheExactNameThenByteOrder) {
  Touch("d/Book.db1", "upper");
  Touch("d/book.db1", "lower");
  // Byte order alone would pick "Book.db1" here, so this shows that the exact name wins.
  EXPECT_EQ(FindNoCase(Path("d/book.db1")), Path("d/book.db1"));
  EXPECT_EQ(FindNoCase(Path("d/BOOK.db1")), Path("d/Book.db1"));  // 'B' < 'b'
}

TEST_F(PathCaseTest, ReadOnlyOpenFindsAFileInAnotherCase) {
  Touch("DATA/INFO.DB1", std::string(8192, 'a'));
  TMapFile file(Path("data/info.db1"), 0);
  EXPECT_EQ(file.GetSize(), 8192);
  EXPECT_ORB_ERROR(TMapFile(Path("DATA/missing.db1"), 0), "No such file or directory");
}

}  // namespace
}  // namespace orb
