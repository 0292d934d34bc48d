/*
 * Checks how sets of record numbers are saved as lists of 32-bit IDs and loaded back, first by
 * direct calls, then through the file dialogs, the wait window and the message boxes. A list holds
 * IDs rather than record numbers, so a load looks each ID up in the book it is given. The fixture
 * supplies the book and one reusable bit array, and tests replace the dialogs with lambdas that
 * must be removed afterwards. The print choice and the conversion of file filters are checked at
 * the end.
 */
#include "app/id_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/comments_test_fixture.h"
#include "app/file_dialogs.h"
#include "app/wait.h"
#include "engine/tables/temp_bits.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Members;
using testing_support::ReadText;
using testing_support::WriteText;

// Builds the expected file bytes: four per value, low byte first, so 500 becomes F4 01 00 00. The
// cast to unsigned comes first so that negative values shift as plain bit patterns; -1 gives four
// FF bytes.
std::string Le(std::initializer_list<int32_t> values) {
  std::string bytes;
  for (const int32_t v : values) {
    const auto u = static_cast<uint32_t>(v);
    bytes += static_cast<char>(u);
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u >> 16);
    bytes += static_cast<char>(u >> 24);
  }
  return bytes;
}

// Each test works on the single array set_, created in SetUp and freed in TearDown before the base
// fixture goes down.
class IdListTest : public testing_support::TCommentBookTest {
 protected:
  void SetUp() override {
    TCommentBookTest::SetUp();
    set_ = orb::NewTempBitArray();
  }
  void TearDown() override {
    // The lambdas installed by the tests capture locals by reference. Those locals are gone when a
    // test ends, so a chooser left in place would reach into dead variables during the next test.
    SetFileChooser(nullptr);
    SetPrintChooser(nullptr);
    SetPrinterCheck(nullptr);
    orb::FreeTempObject(set_);
    TCommentBookTest::TearDown();
  }

  // Replaces the contents of set_ and returns that same object. A second call therefore also
  // changes what an earlier returned reference shows.
  orb::TBitArrayV01& Set(const std::vector<int32_t>& records) {
    set_->Clear();
    for (const int32_t r : records) set_->Put(r, true);
    return *set_;
  }

  orb::OrbPtr<orb::TBitArrayV01> set_;
};

// Records 1 and 2 share ID 500 and record 3 has 501. The set is filled as 4, 3, 1, 2, 99, yet the
// file must read 500, 500, 501: the order comes from the record numbers, and equal IDs are not
// merged.
TEST_F(IdListTest, WritesIdsInRecordOrderWithTheirWidth) {
  const struct {
    int32_t Kind;
    std::vector<int32_t> Records;
    std::string Bytes;
  } cases[] = {
      {ikFirms, {4, 3, 1, 2, 99}, Le({500, 500, 501})},  // ID 0 and missing records left out
      {ikFirms, {4}, ""},                                // only ID 0: an empty file
      {ikStreets, {1, 2, 3}, Le({7, 40000 - 65536})},    // 16 bits widened with the sign
      {ikRubrics, {2, 1}, Le({3, 65000})},               // 16 bits widened with zeros
      {5, {1, 2}, ""},                                   // no table for the kind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.Kind << ", " << c.Bytes.size() << " bytes");
    orb::TBitArrayV01& set = Set(c.Records);
    WriteIdList(*Book, set, c.Kind, Path("list"));
    EXPECT_EQ(ReadText(Path("list")), c.Bytes);
    EXPECT_EQ(set.Count(), static_cast<int32_t>(c.Records.size()));  // the set is kept
  }
}

// In the first case 501 finds record 3, 500 finds record 1 but not its twin 2, and 12345 and -1
// find nothing. The street and rubric cases give the same 16-bit ID in signed and unsigned form,
// e.g. 40000 and -25536, and no record besides 1 and 2 may appear.
TEST_F(IdListTest, ReadsWholeValuesAndSkipsUnknownIds) {
  const struct {
    int32_t Kind;
    std::string Bytes;
    std::set<int32_t> Records;
  } cases[] = {
      {ikFirms, Le({501, 12345, 500, -1}), {1, 3}},  // the first record of ID 500
      {ikFirms, Le({0}), {4}},                       // 0 is looked up like any other ID
      {ikFirms, Le({501}) + "\xF4", {3}},            // 1 to 3 trailing bytes are ignored
      {ikFirms, Le({501}) + "\xF4\x01", {3}},
      {ikFirms, Le({501}) + std::string("\xF4\x01\x00", 3), {3}},
      {ikStreets, Le({40000 - 65536, 7, 40000, 65536 + 7}), {1, 2}},
      {ikRubrics, Le({65000, 65000 - 65536, 3}), {1, 2}},
      {5, Le({1, 2, 3}), {}},
      {ikFirms, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.Kind << ", " << c.Bytes.size() << " bytes");
    WriteText(Path("list"), c.Bytes);
    // The set has to start empty, because loading adds to it and members of the previous case
    // would remain.
    orb::TBitArrayV01& set = Set({});
    ReadIdList(*Book, set, c.Kind, Path("list"));
    EXPECT_EQ(Members(set), c.Records);
  }
  // Loading adds to what the set holds.
  WriteText(Path("list"), Le({501}));
  ReadIdList(*Book, Set({4}), ikFirms, Path("list"));
  EXPECT_EQ(Members(*set_), (std::set<int32_t>{3, 4}));
  // A missing file is an error here, not an empty list.
  EXPECT_THROW(ReadIdList(*Book, *set_, ikFirms, Path("missing")), std::system_error);
}

// Street records 1 and 2 are saved as IDs 7 and 40000. The other book has 7 at record 5 and lacks
// 40000, so only record 5 is set. Firm IDs 500 and 501 likewise end up as record 2 alone.
TEST_F(IdListTest, AListSavedInOneBookLoadsIntoAnother) {
  fixture::WriteBook(Path("other"), [](TvntContext& b) {
    TRecordBuilder street(*b.dbStreet);
    street.Set("ID", 9).Store(1);
    street.Set("ID", 7).Store(5);  // 40000 is missing here
    TRecordBuilder firm(*b.dbCompany);
    firm.Set("ID", 501).Store(2);
  });
  WriteIdList(*Book, Set({1, 2}), ikStreets, Path("streets.ids"));
  WriteIdList(*Book, Set({1, 3}), ikFirms, Path("firms.idf"));
  orb::OrbPtr<TvntContext> other = orb::OrbNew<TvntContext>(Path("other"), 0);
  ReadIdList(*other, Set({}), ikStreets, Path("streets.ids"));
  EXPECT_EQ(Members(*set_), std::set<int32_t>{5});
  ReadIdList(*other, Set({}), ikFirms, Path("firms.idf"));
  EXPECT_EQ(Members(*set_), std::set<int32_t>{2});
  // And a saved street list loads back to the same records.
  ReadIdList(*Book, Set({}), ikStreets, Path("streets.ids"));
  EXPECT_EQ(Members(*set_), (std::set<int32_t>{1, 2}));
}

TEST_F(IdListTest, AFailedWriteLeavesNoPartialFile) {
  WriteText(Path("list"), Le({1, 2, 3}));
  TAtomicFile::SetBeforeReplaceHook(
      [](const std::string&) { throw std::runtime_error("disk full"); });
  EXPECT_THROW(WriteIdList(*Book, Set({1}), ikFirms, Path("list")), std::runtime_error);
  EXPECT_EQ(ReadText(Path("list")), Le({1, 2, 3}));
  // With the hook still set, the next write could fail with the hook's plain runtime_error instead
  // of the system_error that the bad folder has to cause.
  TAtomicFile::SetBeforeReplaceHook(nullptr);
  EXPECT_THROW(WriteIdList(*Book, Set({1}), ikFirms, Path("no/folder/list")), std::system_error);
  // Folders missing from the path are not created on the way.
  EXPECT_FALSE(fs::exists(Path("no")));
  // A pipe chosen as the file stays a pipe.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0644), 0);
  EXPECT_THROW(WriteIdList(*Book, Set({1}), ikFirms, Path("pipe")), std::system_error);
  EXPECT_TRUE(fs::is_fifo(Path("pipe")));
}

TEST_F(IdListTest, SaveAndLoadThroughTheDialogs) {
  TFileRequest asked;
  QString answer = QString::fromStdString(Path("notebook.idf"));
  // answer is captured by reference, so assigning to it later changes what the next dialog
  // returns; asked keeps the latest request for checking.
  SetFileChooser([&](const TFileRequest& request) {
    asked = request;
    return answer;
  });
  // The wait window is up while the file is written.
  bool waitShown = false;
  TAtomicFile::SetBeforeReplaceHook([&](const std::string&) {
    // The window can only be examined from inside the save, since it is hidden again when
    // SaveIdList returns. A failed ASSERT_NE leaves just this lambda, and waitShown then stays
    // false.
    const TwaitForm* wait = WaitForm();
    ASSERT_NE(wait, nullptr);
    waitShown = wait->isVisible() && !wait->ProgressBar->isVisible() &&
                !wait->btnAbort->isVisible() &&
                wait->PanelSay->text() == QStringLiteral("Идет сохранение в файл ...");
  });
  SaveIdList(Set({1, 3}), QStringLiteral("Записная книжка (*.idf)|*.idf"), ikFirms,
             QStringLiteral("idf"));
  TAtomicFile::SetBeforeReplaceHook(nullptr);
  EXPECT_TRUE(waitShown);
  EXPECT_FALSE(WaitForm()->isVisible());
  EXPECT_TRUE(asked.Save);
  EXPECT_EQ(asked.Title, QStringLiteral("Сохранить как ..."));
  EXPECT_EQ(asked.Filter, QStringLiteral("Записная книжка (*.idf)"));
  EXPECT_EQ(asked.DefaultExt, QStringLiteral("idf"));
  EXPECT_EQ(ReadText(Path("notebook.idf")), Le({500, 501}));

  // The set goes in with record 4 and must come out as 1 and 3 only, so passing true replaces the
  // contents instead of adding. The extension is given as ".idf" and reaches the dialog without
  // its dot.
  EXPECT_TRUE(LoadIdList(Set({4}), QStringLiteral("Записная книжка|*.idf"), true, ikFirms,
                         QStringLiteral(".idf")));
  EXPECT_FALSE(asked.Save);
  EXPECT_EQ(asked.Title, QStringLiteral("Загрузить ..."));
  EXPECT_EQ(asked.DefaultExt, QStringLiteral("idf"));
  EXPECT_EQ(Members(*set_), (std::set<int32_t>{1, 3}));
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(WaitForm()->PanelSay->text(), QStringLiteral("Идет загрузка файла ..."));
  EXPECT_FALSE(WaitForm()->isVisible());

  // Cancelled or a typed name of a missing file: nothing chosen, the set stays.
  for (const QString& none :
       {QString(), QString::fromStdString(Path("missing.idf")), QString::fromStdString(dir_)}) {
    // The third name is an existing folder, which counts as nothing chosen, just like a missing
    // file. The set keeps its two records although true is passed, so it may not be cleared before
    // a usable file is known.
    answer = none;
    EXPECT_EQ(ChooseInputFile(QString(), QString()), QString());
    EXPECT_FALSE(LoadIdList(*set_, QString(), true, ikFirms, QString()));
    EXPECT_EQ(set_->Count(), 2);
  }
  answer = QString();
  SaveIdList(*set_, QString(), ikFirms, QString());
  EXPECT_TRUE(Messages.empty());

  // Errors go to the error boxes.
  answer = QString::fromStdString(Path("no/folder/list.idf"));
  SaveIdList(*set_, QString(), ikFirms, QString());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("Ошибка сохранения в файл !|")));
  EXPECT_TRUE(Messages[0].contains(QStringLiteral("list.idf"))) << Messages[0].toStdString();
  // A file that opens but cannot be read.
  answer = QStringLiteral("/proc/self/mem");
  // The result is true although reading fails: the failure is reported by the message alone, and
  // the set keeps its two records.
  EXPECT_TRUE(LoadIdList(*set_, QString(), false, ikFirms, QString()));
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_TRUE(Messages[1].startsWith(QStringLiteral("Ошибка чтения файла !|")));
  EXPECT_EQ(set_->Count(), 2);
  // An endless device is refused, not read for ever.
  answer = QStringLiteral("/dev/zero");
  EXPECT_TRUE(LoadIdList(*set_, QString(), false, ikFirms, QString()));
  ASSERT_EQ(Messages.size(), 3u);
  EXPECT_TRUE(Messages[2].startsWith(QStringLiteral("Ошибка чтения файла !|")));
  EXPECT_EQ(set_->Count(), 2);
  // The window and the wait cursor must also be gone after the failed loads.
  EXPECT_FALSE(WaitForm()->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The missing printer has to be noticed before the dialog opens, so the chooser only records that
// it was called.
TEST_F(IdListTest, PrintChoiceNeedsAPrinter) {
  SetPrinterCheck([] { return false; });
  bool dialogShown = false;
  SetPrintChooser([&](QPrinter&) { return dialogShown = true; });
  EXPECT_EQ(ChooseOutput(false, QString(), QString()), QString());
  EXPECT_FALSE(dialogShown);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], QStringLiteral("Ошибка печати !|У Вас нет устройства печати !"));

  SetPrinterCheck([] { return true; });
  QPrinter* handed = nullptr;
  SetPrintChooser([&](QPrinter& printer) {
    handed = &printer;
    return true;
  });
  EXPECT_EQ(ChooseOutput(false, QString(), QString()), QStringLiteral("ok"));
  // The dialog must work on the shared printer itself, since settings made on another object would
  // not reach the printing code that uses it.
  EXPECT_EQ(handed, &SharedPrinter());
  SetPrintChooser([](QPrinter&) { return false; });
  // Declining the dialog gives an empty string and, unlike a missing printer, no message.
  EXPECT_EQ(ChooseOutput(false, QString(), QString()), QString());
  EXPECT_EQ(Messages.size(), 1u);
}

// Name and mask alternate between bars. Pairs are joined with ";;", the semicolons inside a mask
// become spaces, a mask already present in the name is not repeated, and a name without a mask
// gets "*".
TEST(FileFilterTest, WindowsFiltersBecomeQtFilters) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", ""},
      {"Text|*.txt", "Text (*.txt)"},
      {"Text|*.txt|All files|*.*", "Text (*.txt);;All files (*.*)"},
      {"Lists (*.ids)|*.ids", "Lists (*.ids)"},
      {"Pictures|*.bmp;*.jpg", "Pictures (*.bmp *.jpg)"},
      {"Odd", "Odd (*)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QtFilter(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}

}  // namespace
}  // namespace zor::app
