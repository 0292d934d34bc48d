/*
 * Checks how comment texts are normalised, where the default file lies, and how TCommentStore
 * behaves on real files in a temporary folder. The store tests run on the fixture's book, so a
 * comment saved under a firm ID can be followed into the file, the text map and the set of record
 * numbers. Several tests open more than one store, or change the file behind a store, to pin down
 * when memory and disk may differ. Message boxes land in Messages and settings go to a private
 * file, so no test needs a user or touches real settings.
 */
#include "app/comments.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "app/atomic_file.h"
#include "app/comments_test_fixture.h"
#include "app/services.h"
#include "platform/cp1251.h"
#include "platform/settings.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;

using testing_support::Members;
using testing_support::ReadText;
using testing_support::TEnvGuard;
using testing_support::WriteText;

// The parity of a run decides, counted after control characters have become spaces. In
// "a\r\n\x01x" three of them become three spaces, one pair goes and one space stays; in "a\r\nx"
// the only pair goes and the letters join.
TEST(CommentTextTest, NormalisationDeletesPairsOfSpaces) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", ""},
      {"  \t\r\n ", ""},
      {"plain", "plain"},
      {"  padded\t\n", "padded"},
      {"a b", "a b"},
      {"a  b", "ab"},  // two spaces are deleted, not reduced
      {"a   b", "a b"},
      {"a    b", "ab"},
      {"a     b", "a b"},
      {"a\tb", "a b"},  // control characters become spaces
      {"a\t b", "ab"},
      {"a\r\nx", "ax"},
      {"a\r\n\x01x", "a x"},
      {"a \x1f b", "a b"},
      {"a  b  c   d", "abc d"},
      {"x   ", "x"},
      {"\x7f\xff\x98", "\x7f\xff\x98"},  // DEL and high bytes are text
  };
  for (const auto& c : cases) {
    // PrintToString escapes control characters, so a failing case can be told from the others in
    // the log.
    SCOPED_TRACE(testing::PrintToString(std::string(c.In)));
    EXPECT_EQ(NormalizeComment(c.In), c.Out);
  }
  // The result never keeps a pair of spaces or an edge space.
  EXPECT_EQ(NormalizeComment("  a  \x01  b \x02 "), "a b");
}

// A slash is added only when the home path lacks one, and a closing quote moves behind the file
// name. A HOME that is just a quote ends up with one at both ends.
TEST(CommentTextTest, DefaultFileFollowsTheHomeFolder) {
  const struct {
    const char* Home;
    const char* Path;
  } cases[] = {
      {"/home/user", "/home/user/zordata/!.rmk"},
      {"/home/user/", "/home/user/zordata/!.rmk"},
      {"", "zordata/!.rmk"},
      {"/home/my user\"", "/home/my user/zordata/!.rmk\""},
      {"/home/user/\"", "/home/user/zordata/!.rmk\""},
      {"\"", "\"/zordata/!.rmk\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Home);
    // The guard lives for one round, so HOME is back to its former value before the next case sets
    // it.
    TEnvGuard home("HOME", c.Home);
    EXPECT_EQ(DefaultCommentFile(), c.Path);
    EXPECT_EQ(DefaultCommentFile("commentfile"), c.Path);
    // The name is matched by case: the spelling of the settings value, "CommentFile", gives no
    // path.
    EXPECT_EQ(DefaultCommentFile("CommentFile"), "");
    EXPECT_EQ(DefaultCommentFile("other"), "");
  }
  TEnvGuard noHome("HOME", std::nullopt);
  const passwd* account = ::getpwuid(::getuid());
  // The fallback "/" keeps expected non-empty, which the call of back() below relies on. It
  // already ends in a slash, so it would give "/zordata/!.rmk".
  std::string expected = account && account->pw_dir && *account->pw_dir ? account->pw_dir : "/";
  if (expected.back() != '/') expected += '/';
  EXPECT_EQ(DefaultCommentFile(), expected + "zordata/!.rmk");
}

// Stores made through OpenStore belong to the fixture's Stores, so TearDown frees them before it
// releases the book.
class CommentStoreTest : public testing_support::TCommentBookTest {
 protected:
  // A store on the comment file, opened.
  TCommentStore& OpenStore(const std::string& file) {
    // The vector holds pointers, so a reference returned earlier stays valid when a test opens
    // further stores.
    Stores.push_back(std::make_unique<TCommentStore>());
    TCommentStore& store = *Stores.back();
    store.SetCommentFileName(file);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(store.OpenCommentFile(false));
    return store;
  }

  void WriteSetting(const char* name, const std::string& value) {
    std::string result;
    // In write mode the outcome comes back in result, "Ok" for success.
    RegistryString(kRegistryKey, name, value, result, rkCurrentUser, rmWrite);
    ASSERT_EQ(result, "Ok");
  }
};

TEST_F(CommentStoreTest, SettingsReadOnlyTheExactOneAsOn) {
  // With HOME in the test folder, the default file and its new folder stay inside it.
  TEnvGuard home("HOME", dir_);
  {
    // Nothing stored: the default file (its folder is created) and the option off.
    TCommentStore store;
    store.LoadCommentSettings();
    EXPECT_EQ(store.CommentFileName(), dir_ + "/zordata/!.rmk");
    EXPECT_FALSE(store.UpdateForQueryByComment());
    EXPECT_EQ(store.CommentState(), TCommentStore::csOpen);
    EXPECT_TRUE(fs::is_directory(dir_ + "/zordata"));
  }
  const struct {
    const char* Value;
    bool On;
  } options[] = {{"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}};
  for (const auto& option : options) {
    SCOPED_TRACE(option.Value);
    WriteSetting(kUpdateForQueryValue, option.Value);
    // The settings store holds the path in code page 1251, while the store hands it out as UTF-8;
    // the Cyrillic name proves the conversion on loading.
    WriteSetting(kCommentFileValue, Utf8ToCp1251(Path("комментарии.rmk")));
    TCommentStore store;
    store.LoadCommentSettings();
    EXPECT_EQ(store.UpdateForQueryByComment(), option.On);
    EXPECT_EQ(store.CommentFileName(), Path("комментарии.rmk"));
    // The file does not exist yet, but its folder does, and that is enough to open.
    EXPECT_EQ(store.CommentState(), TCommentStore::csOpen);
  }
}

TEST_F(CommentStoreTest, FolderIsCreatedOneLevelOnly) {
  TCommentStore& store = OpenStore(Path("one/c.rmk"));
  EXPECT_EQ(store.CommentState(), TCommentStore::csOpen);
  EXPECT_TRUE(fs::is_directory(Path("one")));

  // Reusing the open store shows that a failed opening also closes what was open before: "two" and
  // "levels" are both missing, so neither is made.
  store.SetCommentFileName(Path("two/levels/c.rmk"));
  EXPECT_FALSE(store.OpenCommentFile(true));
  EXPECT_EQ(store.CommentState(), TCommentStore::csClosed);
  EXPECT_FALSE(fs::exists(Path("two")));
  EXPECT_EQ(store.CommentOf(500), "");
  EXPECT_FALSE(EditFirmComment(nullptr, store, 500));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], QStringLiteral("Ошибка открытия файла комментариев '") +
                             QString::fromStdString(Path("two/levels/c.rmk")) +
                             QStringLiteral(".cmt' !"));
  // The store still holds the file object of the first opening, so it is the state that must stop
  // the save.
  EXPECT_THROW(store.SaveComment(500, "x"), std::runtime_error);
}

// Only 500 is both a canonical key and the ID of a firm here, and it marks records 1 and 2. Record
// 4 has ID 0, so it would be marked if the key "0" were accepted.
TEST_F(CommentStoreTest, CommentedFirmsAreEveryRecordOfTheKeysThatAreIds) {
  WriteText(Path("c.rmk"),
            "[Company]\r\n500=first\r\nabc=letters\r\n0=zero\r\n-501=minus\r\n007=zeros\r\n"
            "99999999999=too big\r\n4=no such firm\r\n[Other]\r\n501=other section\r\n");
  TCommentStore& store = OpenStore(Path("c.rmk"));
  EXPECT_EQ(Members(store.CommentedFirms()), (std::set<int32_t>{1, 2}));
  EXPECT_TRUE(store.IsCommented(2));
  EXPECT_FALSE(store.IsCommented(3));
  EXPECT_FALSE(store.IsCommented(0));
  // As the firm rows see it.
  const TFirmComments& rows = store;
  EXPECT_EQ(rows.CommentOf(500), "first");
  EXPECT_TRUE(rows.IsCommented(1));
  EXPECT_EQ(store.CommentOf(501), "");
  // "007" is dropped, not read as 7.
  EXPECT_EQ(store.CommentOf(7), "");

  // Another book: the same file marks its records.
  SetCurrentContext(nullptr);
  // Changing the current book does not touch the set by itself; each change needs this call.
  // Without a book the set is left empty.
  store.ReloadCommentedFirms();
  EXPECT_EQ(store.CommentedFirms().Count(), 0);
  SetCurrentContext(Book.get());
  store.ReloadCommentedFirms();
  EXPECT_EQ(store.CommentedFirms().Count(), 2);
}

// The set holds record numbers, not IDs: saving 501 adds record 3, saving 500 adds records 1 and
// 2. New keys go to the end of the section, hence 501 before 500 in the file.
TEST_F(CommentStoreTest, SavingAndDeletingFollowTheFirmRecords) {
  TCommentStore& store = OpenStore(Path("c.rmk"));
  store.SaveComment(501, std::string(u8"Хорошая фирма"_cp));
  EXPECT_EQ(Members(store.CommentedFirms()), std::set<int32_t>{3});
  store.SaveComment(500, "two records");
  EXPECT_EQ(Members(store.CommentedFirms()), (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(ReadText(Path("c.rmk")),
            "[Company]\r\n501=" + std::string(u8"Хорошая фирма"_cp) + "\r\n500=two records\r\n");
  // An empty text removes the key and both records of the firm, but leaves the other key alone.
  store.SaveComment(500, "");
  EXPECT_EQ(Members(store.CommentedFirms()), std::set<int32_t>{3});
  EXPECT_EQ(store.CommentOf(500), "");
  EXPECT_EQ(ReadText(Path("c.rmk")),
            "[Company]\r\n501=" + std::string(u8"Хорошая фирма"_cp) + "\r\n");
  EXPECT_EQ(store.CommentOf(501), u8"Хорошая фирма"_cp);
}

// Both stores read the file before either saves, so neither has the other's comment in memory.
// Nothing is lost only because each save reads the file again before changing it.
TEST_F(CommentStoreTest, TwoWritersOnOneFileLoseNothing) {
  WriteText(Path("shared.rmk"), "[Company]\r\n1=kept\r\n");
  TCommentStore& first = OpenStore(Path("shared.rmk"));
  TCommentStore& second = OpenStore(Path("shared.rmk"));
  first.SaveComment(500, "from the first");
  second.SaveComment(501, "from the second");
  first.SaveComment(2, "first again");

  TCommentStore& fresh = OpenStore(Path("shared.rmk"));
  EXPECT_EQ(fresh.CommentOf(1), "kept");
  EXPECT_EQ(fresh.CommentOf(500), "from the first");
  EXPECT_EQ(fresh.CommentOf(501), "from the second");
  EXPECT_EQ(fresh.CommentOf(2), "first again");
  // IDs 1 and 2 belong to no firm of this book; records 1 and 2 are here because of ID 500.
  EXPECT_EQ(Members(fresh.CommentedFirms()), (std::set<int32_t>{1, 2, 3}));

  // The first writer sees the other's comment after the refresh before a search.
  EXPECT_EQ(first.CommentOf(501), "");
  // The first store's last save kept 501 in the file without taking it into memory. The refresh
  // works although the option is off in this store, so testing the option is up to the caller.
  first.RefreshForQuery();
  EXPECT_EQ(first.CommentOf(501), "from the second");
  EXPECT_TRUE(first.IsCommented(3));
}

TEST_F(CommentStoreTest, CrashDuringASaveLeavesTheOldFileAndState) {
  const std::string text = "[Company]\r\n500=old\r\n";
  WriteText(Path("c.rmk"), text);
  TCommentStore& store = OpenStore(Path("c.rmk"));
  // The hook runs when the new content is ready but the old file still stands. TearDown removes
  // it.
  TAtomicFile::SetBeforeReplaceHook(
      [](const std::string&) { throw std::runtime_error("killed before the rename"); });
  EXPECT_THROW(store.SaveComment(501, "new"), std::runtime_error);
  EXPECT_THROW(store.SaveComment(500, ""), std::runtime_error);
  EXPECT_EQ(ReadText(Path("c.rmk")), text);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  // Memory follows the file only after the replacement, so neither the failed addition nor the
  // failed deletion shows.
  EXPECT_EQ(store.CommentOf(500), "old");
  EXPECT_EQ(store.CommentOf(501), "");
  EXPECT_EQ(Members(store.CommentedFirms()), (std::set<int32_t>{1, 2}));
}

TEST_F(CommentStoreTest, AFileThatCannotBeWrittenIsReadOnly) {
  // Permission bits do not stop the superuser, so the file would open as writable.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes every file";
  WriteText(Path("c.rmk"), "[Company]\r\n500=old\r\n");
  ASSERT_EQ(::chmod(Path("c.rmk").c_str(), 0444), 0);
  TCommentStore& store = OpenStore(Path("c.rmk"));
  EXPECT_EQ(store.CommentState(), TCommentStore::csReadOnly);
  EXPECT_EQ(store.CommentOf(500), "old");
  // Reading still works, but the command stops at the message and opens no window.
  EXPECT_FALSE(EditFirmComment(nullptr, store, 500));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], QStringLiteral("Файл комментариев '") +
                             QString::fromStdString(Path("c.rmk")) +
                             QStringLiteral(".cmt'доступен только для чтения !"));
}

TEST_F(CommentStoreTest, AWritableFileInAFolderThatCannotBeWrittenIsReadOnly) {
  // Each write puts a new file in the folder, so the folder must be writable too.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes every folder";
  ASSERT_TRUE(fs::create_directory(Path("locked")));
  WriteText(Path("locked/c.rmk"), "[Company]\r\n500=old\r\n");
  // The file itself is writable by everyone, which leaves the folder as the only reason for
  // csReadOnly.
  ASSERT_EQ(::chmod(Path("locked/c.rmk").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
  TCommentStore& store = OpenStore(Path("locked/c.rmk"));
  EXPECT_EQ(store.CommentState(), TCommentStore::csReadOnly);
  EXPECT_EQ(store.CommentOf(500), "old");
  EXPECT_FALSE(EditFirmComment(nullptr, store, 500));
  EXPECT_EQ(Messages.size(), 1u);
  // Files in the folder cannot be deleted until it is writable again. The checks since the lock
  // are not fatal, so this line is reached.
  ASSERT_EQ(::chmod(Path("locked").c_str(), 0755), 0);
}

}  // namespace
}  // namespace zor::app
