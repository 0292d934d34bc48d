// Test support for the shell: a program folder with a data folder holding the
// three fixture books and the fixture reference base, and a private settings
// file whose comment file lies in the test folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/comments.h"
#include "app/shell.h"
#include "directory/testing/fixture.h"
#include "engine/storage/temp_storage.h"
#include "platform/settings.h"

namespace zor::app::testing {

class ShellTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    ::setenv("ZOR_SETTINGS_FILE", Path("settings.ini").c_str(), 1);
    std::string ok;
    RegistryString(kRegistryKey, kCommentFileValue, Path("comments/!.rmk"), ok, rkCurrentUser,
                   rmWrite);
    exeDir_ = Path("prog") + "/";
    std::filesystem::create_directories(exeDir_);
  }
  void TearDown() override {
    ::unsetenv("ZOR_SETTINGS_FILE");
    DirectoryTest::TearDown();
  }

  // Writes the books named (base names in the data folder) and the reference
  // base `info`, then closes the temporary container for the shell to open.
  void WriteData(const std::string& dataDir, const char* const (&books)[3],
                 const char* info = "info") {
    std::filesystem::create_directories(dataDir);
    for (const char* book : books) {
      if (book) fixture::WriteBook(dataDir + book, &fixture::FillFixtureBook);
    }
    if (info) fixture::WriteReference(dataDir + info, &fixture::FillFixtureReference);
    orb::CloseTempContainer();
  }
  // The standard data: DATA/zor0 .. zor2 and DATA/info beside the program.
  TDataLocation WriteStandardData() {
    WriteData(exeDir_ + "DATA/", {"zor0", "zor1", "zor2"});
    return LocateDataIn(exeDir_, "");
  }

  std::string exeDir_;
};

}  // namespace zor::app::testing
