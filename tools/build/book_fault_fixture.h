// Shared by the fault and kill tests of zor-build: a previous book in
// out/book, built from a small generated source, and the reference bytes of
// the book the small test source gives; checks of what a fault left.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "directory/book_context.h"
#include "directory/book_files.h"
#include "directory/testing/fixture.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/fault_test_util.h"
#include "engine/storage/test_util.h"
#include "engine/tables/temp_bits.h"
#include "tools/source/book_build.h"
#include "tools/source/book_commit.h"
#include "tools/synth/synth.h"

namespace zor::source::testing_support {

namespace fs = std::filesystem;
using TBookBytes = std::array<orb::test_util::Bytes, 3>;
// A folder's files and their bytes.
using TFolder = std::map<std::string, orb::test_util::Bytes>;

inline const char* const kBookExtensions[] = {".db1", ".db2", ".db3"};

class TBookFaultTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    fs::create_directories(OutDir());
    synth::TSynthOptions options;
    options.Firms = 40;
    options.Seed = 3;
    synth::WriteSource(OldSource(), options);
    Build(OldSource(), Path("old"));
    Build(NewSource(), Path("new"));
    Old = BytesOf(Path("old"));
    New = BytesOf(Path("new"));
    ASSERT_NE(Old, New);
  }
  void TearDown() override {
    orb::FaultInjection::Off();
    DirectoryTest::TearDown();
  }

  std::string OutDir() const { return Path("out"); }
  std::string Out() const { return Path("out/book"); }
  std::string OldSource() const { return Path("old-src"); }
  static std::string NewSource() { return ZOR_FAULT_SMALL_SOURCE; }

  // Builds in this process; raises what the build raises.
  static void Build(const std::string& source, const std::string& base) {
    TBuildRequest request;
    request.Source = source;
    request.OutBase = base;
    const TBuildReport report = BuildFromSource(request);
    if (!report.Errors.Empty()) throw std::runtime_error(report.Errors.Messages().front());
  }
  static TBookBytes BytesOf(const std::string& base) {
    TBookBytes bytes;
    for (int i = 0; i < 3; ++i) bytes[i] = orb::test_util::ReadAll(base + kBookExtensions[i]);
    return bytes;
  }
  static std::vector<std::string> BookNames() { return {"book.db1", "book.db2", "book.db3"}; }

  TFolder Snapshot() const {
    TFolder folder;
    for (const std::string& name : orb::test_util::FolderNames(OutDir()))
      folder[name] = orb::test_util::ReadAll(OutDir() + "/" + name);
    return folder;
  }
  void Restore(const TFolder& folder) const {
    fs::remove_all(OutDir());
    fs::create_directories(OutDir());
    for (const auto& [name, bytes] : folder) orb::test_util::WriteAll(OutDir() + "/" + name, bytes);
  }
  void PutBook(const TBookBytes& bytes) const {
    TFolder folder;
    for (int i = 0; i < 3; ++i) folder[BookNames()[i]] = bytes[i];
    Restore(folder);
  }

  // Opens a book read-only and counts its firms; the engine's message when
  // it cannot be opened.
  static std::string OpenError(const std::string& base, int32_t* firms = nullptr) {
    try {
      orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(base, 0);
      if (firms) *firms = orb::BitsOf(*book->dbCompany->AllRecords()).Count();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string RefusalOf(const std::string& base) const {
    return "Cannot open \"" + base +
           "\": its files are being replaced, or their replacement was interrupted (running "
           "zor-build for it again completes it)";
  }

  // The book in out/ is exactly `expected`, opens, and nothing else is left.
  void ExpectBook(const TBookBytes& expected) const {
    EXPECT_EQ(BytesOf(Out()), expected);
    EXPECT_EQ(orb::test_util::FolderNames(OutDir()), BookNames());
    int32_t firms = 0;
    EXPECT_EQ(OpenError(Out(), &firms), "");
    EXPECT_GT(firms, 0);
  }
  // A replacement is recorded but unfinished: no context opens the files, and
  // completing it (as the next build does first) gives `expected`.
  void ExpectPendingThenComplete(const TBookBytes& expected) const {
    EXPECT_TRUE(fs::exists(CommitJournalPath(Out())));
    EXPECT_EQ(OpenError(Out()), RefusalOf(Out()));
    {
      const TBookLock lock(Out());
      EXPECT_TRUE(CompleteUnfinishedReplacement(Out()));
    }
    ExpectBook(expected);
  }

  TBookBytes Old, New;
};

}  // namespace zor::source::testing_support
