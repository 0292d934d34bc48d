// Shared by the tests of the comments, their windows and the ID lists: a small
// book made current, recorded message boxes, a private settings file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QString>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/atomic_file.h"
#include "app/comments.h"
#include "app/services.h"
#include "directory/current.h"
#include "directory/record_builder.h"
#include "directory/testing/fixture.h"
#include "engine/tables/bit_array.h"

namespace zor::app::testing_support {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::set<int32_t> Members(orb::TAbstractBitArray& bits) {
  std::set<int32_t> out;
  int32_t buffer[256];
  const int32_t n = bits.ListBits(buffer, 256);
  out.insert(buffer, buffer + n);
  return out;
}

// Sets an environment variable for a scope (nullopt: unset) and restores it.
class TEnvGuard {
 public:
  TEnvGuard(const char* name, std::optional<std::string> value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~TEnvGuard() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }
  TEnvGuard(const TEnvGuard&) = delete;
  TEnvGuard& operator=(const TEnvGuard&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// The book "book" of the test folder, current during the test. Firm ID 500
// has records 1 and 2, ID 501 record 3, record 4 has ID 0; streets 1 .. 3 have
// the IDs 7, 40000 and 0, rubrics 1 and 2 the IDs 3 and 65000. Message boxes and
// error boxes are recorded in Messages ("caption|text" for errors).
class TCommentBookTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    DirectoryTest::SetUp();
    Settings.emplace("ZOR_SETTINGS_FILE", Path("settings.ini"));
    fixture::WriteBook(Path("book"), [](TvntContext& b) {
      TRecordBuilder(*b.dbName).Set("ID", 1).Text("name", "Firm").Store(1);
      TRecordBuilder firm(*b.dbCompany);
      const int32_t ids[] = {500, 500, 501, 0};
      for (int32_t r = 1; r <= 4; ++r) firm.Set("ID", ids[r - 1]).Set("nameRec", 1).Store(r);
      TRecordBuilder street(*b.dbStreet);
      street.Set("ID", 7).Text("name", "Short").Store(1);
      street.Set("ID", 40000).Text("name", "High").Store(2);
      street.Set("ID", 0).Text("name", "None").Store(3);
      TRecordBuilder rubric(*b.dbRubric);
      rubric.Set("ID", 3).Store(1);
      rubric.Set("ID", 65000).Store(2);
    });
    Book = orb::OrbNew<TvntContext>(Path("book"), 0);
    SetCurrentContext(Book.get());
    SetErrorSink([this](const QString& caption, const QString& text) {
      Messages.push_back(caption + "|" + text);
    });
    SetMessageHook([this](const QString& text) { Messages.push_back(text); });
  }
  void TearDown() override {
    SetErrorSink(nullptr);
    SetMessageHook(nullptr);
    TAtomicFile::SetBeforeReplaceHook(nullptr);
    Stores.clear();
    SetCurrentContext(nullptr);
    Book.reset();
    Settings.reset();
    DirectoryTest::TearDown();
  }

  std::optional<TEnvGuard> Settings;
  orb::OrbPtr<TvntContext> Book;
  // Stores made by the test, freed before the temporary container closes.
  std::vector<std::unique_ptr<TCommentStore>> Stores;
  std::vector<QString> Messages;
};

}  // namespace zor::app::testing_support
