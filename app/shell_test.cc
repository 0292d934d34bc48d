/*
 * Checks the shell on three levels: its fixed texts and path rules, the opening and freeing of
 * real fixture data, and the built program run as a separate process. The opening tests write
 * books into a test folder, let a TZorShell open them, and look at the globals again after the
 * shell's block has ended, because the destructor does the freeing. Error boxes go to a
 * TErrorRecorder, since a modal box would block the run. The temporary container is shared by the
 * process, so the tests close theirs before the shell opens its own.
 */
#include "app/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/comments.h"
#include "app/services.h"
#include "app/shell_fixture.h"
#include "directory/current.h"
#include "engine/storage/temp_storage.h"
#include "platform/cp1251.h"

namespace zor::app {
namespace {

using testing::ShellTest;

struct TShownError {
  QString Caption;
  QString Text;
};

// Records the error boxes for the lifetime of the object.
class TErrorRecorder {
 public:
  // The sink is global and captures this object, so the destructor must remove it before the
  // vector goes. Two recorders alive at once would not nest: the later one takes all errors, and
  // the end of either restores the real box.
  TErrorRecorder() {
    SetErrorSink([this](const QString& caption, const QString& text) {
      Errors.push_back({caption, text});
    });
  }
  ~TErrorRecorder() { SetErrorSink(nullptr); }
  std::vector<TShownError> Errors;
};

QString Utf(std::string_view cp1251) {
  return QString::fromStdString(Cp1251ToUtf8(cp1251));
}

const QString kOpenError = QStringLiteral("Ошибка открытия данных !");

// ---------------------------------------------------------------------------
// Texts and tables

TEST(ShellTexts, RecordTemplateHasTheTwelveFieldLabels) {
  const std::string_view text = RecordTemplateText();
  // Counts bytes in code page 1251, where a Cyrillic letter takes one; in UTF-8 the same text
  // would be longer.
  EXPECT_EQ(text.size(), 77u);
  // Keeps size() - 2 below from wrapping around on a shorter text.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // Every line ends in CR LF; the lines are the labels of fields 0 .. 11.
  QStringList labels = Utf(text).split(QStringLiteral("\r\n"));
  // The CR LF that ends the text makes split return one extra empty item; taking it off leaves
  // exactly the twelve labels.
  ASSERT_EQ(labels.takeLast(), QString());
  const QStringList expected = {"",
                                "",
                                "",
                                QStringLiteral("метро"),
                                "  т.",
                                "  ф",
                                "  e-mail",
                                QStringLiteral("  web-стр."),
                                QStringLiteral("  инфо:"),
                                QStringLiteral("  время работы:"),
                                "",
                                "*"};
  EXPECT_EQ(labels, expected);
  // This shell is never opened: the constructor alone sets the template.
  TZorShell shell;
  EXPECT_EQ(shell.RecordTemplate(), text);
}

TEST(ShellTexts, BookNumbersAndTitles) {
  for (uint8_t slot = 0; slot < kBookSlots; ++slot) EXPECT_EQ(BookNumberOfSlot(slot), slot);
  EXPECT_THROW(BookNumberOfSlot(3), std::out_of_range);
  EXPECT_THROW(BookNumberOfSlot(255), std::out_of_range);
  std::vector<std::string> titles;
  // Goes past the three slots on purpose, as BookTitle accepts the numbers 0 to 5.
  for (uint8_t number = 0; number <= 5; ++number) {
    titles.push_back(BookTitle(number));
    EXPECT_FALSE(titles.back().empty()) << int(number);
  }
  EXPECT_THROW(BookTitle(6), std::out_of_range);
  // std::unique drops only neighbouring duplicates, so the titles are sorted first.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(std::unique(titles.begin(), titles.end()), titles.end()) << "titles repeat";
  EXPECT_EQ(ApplicationTitle(), QStringLiteral("ЗОР 2004 (февраль 2004)"));
}

TEST(ShellTexts, DataLocation) {
  struct TCase {
    const char* ExeDir;
    const char* Option;
    const char* Data;
  };
  // The first two rows need no folder on disk: when none is found, LocateDataIn falls back to the
  // "DATA" spelling. An explicit option is not looked up; it only gets its closing slash.
  const TCase cases[] = {
      {"/opt/zor/", "", "/opt/zor/DATA/"},
      {"/opt/zor", "", "/opt/zor/DATA/"},
      {"/opt/zor/", "/media/cd/data", "/media/cd/data/"},
      {"/opt/zor/", "/media/cd/data/", "/media/cd/data/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.ExeDir) + " | " + c.Option);
    const TDataLocation location = LocateDataIn(c.ExeDir, c.Option);
    EXPECT_EQ(location.ExeDir, "/opt/zor/");
    EXPECT_EQ(location.DataDir, c.Data);
  }
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(ShellTest, MissingDataShowsOnlyTheOpeningError) {
  // With no container left open here, the check after the block sees only what the shell did with
  // its own.
  orb::CloseTempContainer();
  TErrorRecorder recorder;
  {
    TZorShell shell;
    EXPECT_FALSE(shell.Open(LocateDataIn(exeDir_, ""), ApplicationTitle()));
    EXPECT_FALSE(shell.DataOpened());
    // Opening zor0 throws before OpenData reaches SelectBook, so the slot keeps its initial value.
    EXPECT_EQ(shell.CurrentBookSlot(), kNoBookSlot);
    EXPECT_EQ(shell.Comments(), nullptr);
    EXPECT_EQ(ReferenceContext, nullptr);
    EXPECT_EQ(CurrentContext(), nullptr);
    EXPECT_FALSE(shell.SelectBook(0));
    ASSERT_EQ(recorder.Errors.size(), 1u);
    EXPECT_EQ(recorder.Errors[0].Caption, ApplicationTitle());
    EXPECT_EQ(recorder.Errors[0].Text, kOpenError);
  }
  EXPECT_EQ(orb::TempContainer(), nullptr);
}

TEST_F(ShellTest, AnyMissingBaseFailsTheOpening) {
  struct TCase {
    const char* Books[3];
    const char* Info;
    int Opened;  // books left open until the shell goes
  };
  // Books open in slot order and the reference base last, so Opened is the index of the first
  // missing base. In the second row zor2 is on disk, yet only slot 0 is filled.
  const TCase cases[] = {
      {{nullptr, "zor1", "zor2"}, "info", 0},
      {{"zor0", nullptr, "zor2"}, "info", 1},
      {{"zor0", "zor1", nullptr}, "info", 2},
      {{"zor0", "zor1", "zor2"}, nullptr, 3},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(n);
    // A folder for each case (data0 to data3) keeps the files of one from completing the next.
    const std::string data = Path("data" + std::to_string(n++)) + "/";
    orb::CloseTempContainer();
    // The fixture data is written with this container open; WriteData then closes it, and the
    // shell opens another.
    orb::OpenTempContainer("");
    WriteData(data, c.Books, c.Info);
    TErrorRecorder recorder;
    {
      TZorShell shell;
      EXPECT_FALSE(shell.Open(LocateDataIn(exeDir_, data), ApplicationTitle()));
      for (uint8_t slot = 0; slot < kBookSlots; ++slot)
        EXPECT_EQ(shell.Book(slot) != nullptr, slot < c.Opened) << int(slot);
      // A slot without a book cannot be selected; nothing was selected yet.
      EXPECT_EQ(CurrentContext(), nullptr);
      // In the last case every slot has a book and only the reference base is missing. Selecting a
      // slot there would succeed, so there is no empty slot to try.
      if (c.Opened < kBookSlots) {
        EXPECT_FALSE(shell.SelectBook(static_cast<uint8_t>(c.Opened)));
      }
      ASSERT_EQ(recorder.Errors.size(), 1u);
      EXPECT_EQ(recorder.Errors[0].Text, kOpenError);
    }
    EXPECT_EQ(orb::TempContainer(), nullptr);
    EXPECT_EQ(ReferenceContext, nullptr);
  }
}

TEST_F(ShellTest, OpensTheFixtureDataAndFreesItInOrder) {
  const TDataLocation location = WriteStandardData();
  TErrorRecorder recorder;
  // Numbers use a point even when the user's locale has a comma.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  {
    TZorShell shell;
    ASSERT_TRUE(shell.Open(location, ApplicationTitle()));
    EXPECT_TRUE(recorder.Errors.empty());
    EXPECT_EQ(shell.ExeDir(), exeDir_);
    EXPECT_EQ(shell.DataDir(), exeDir_ + "DATA/");
    EXPECT_EQ(shell.CurrentBookSlot(), 0);
    EXPECT_EQ(shell.CurrentBookNumber(), 0);
    for (uint8_t slot = 0; slot < kBookSlots; ++slot) ASSERT_NE(shell.Book(slot), nullptr);
    EXPECT_EQ(shell.Book(0)->Base(), exeDir_ + "DATA/zor0");
    EXPECT_EQ(shell.Book(2)->Base(), exeDir_ + "DATA/zor2");
    // An out-of-range slot gives null here, whereas BookNumberOfSlot throws for it.
    EXPECT_EQ(shell.Book(3), nullptr);
    EXPECT_EQ(CurrentContext(), shell.Book(0));
    ASSERT_NE(ReferenceContext, nullptr);
    EXPECT_NE(orb::TempContainer(), nullptr);
    // The comment settings were loaded and the comment file opened.
    ASSERT_NE(shell.Comments(), nullptr);
    // ShellTest::SetUp wrote this path to the private settings file, so finding it here proves
    // that the settings were read.
    EXPECT_EQ(shell.Comments()->CommentFileName(), Path("comments/!.rmk"));
    EXPECT_EQ(shell.Comments()->CommentState(), TCommentStore::csOpen);

    EXPECT_EQ(shell.BookTitleList(), BookTitle(0) + "\r\n" + BookTitle(1) + "\r\n" + BookTitle(2));
    // The list is converted as a whole on one side and title by title on the other; both must give
    // the same text.
    EXPECT_EQ(shell.BookTitles().join(QStringLiteral("\r\n")), Utf(shell.BookTitleList()));

    // Qt and the C library each keep their own number format, so both are checked; the German
    // locale set above would give "1,5".
    EXPECT_EQ(QLocale().toString(1.5), QStringLiteral("1.5"));
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  }
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(ReferenceContext, nullptr);
  EXPECT_EQ(CurrentContext(), nullptr);
  EXPECT_EQ(orb::TempContainer(), nullptr);
}

TEST_F(ShellTest, SelectBookSwitchesOnlyToAnotherOpenSlot) {
  const TDataLocation location = WriteStandardData();
  TZorShell shell;
  ASSERT_TRUE(shell.Open(location, ApplicationTitle()));
  ASSERT_NE(shell.Comments(), nullptr);
  // Used again after the book changes, so the test relies on a reload refilling this same array
  // instead of replacing it.
  orb::TAbstractBitArray& commented = shell.Comments()->CommentedFirms();
  // A mark that only a rebuild of the commented firms would remove.
  constexpr int32_t kMark = 0x123456;
  commented.Put(kMark, true);

  // Refused before the reload, so the mark must survive.
  EXPECT_FALSE(shell.SelectBook(0));  // current already
  EXPECT_TRUE(commented.Get(kMark)) << "the commented firms were rebuilt";
  EXPECT_FALSE(shell.SelectBook(3));
  // The value 255 is refused by the range test, though it also stands for "nothing selected".
  EXPECT_FALSE(shell.SelectBook(kNoBookSlot));
  EXPECT_EQ(shell.CurrentBookSlot(), 0);
  EXPECT_EQ(CurrentContext(), shell.Book(0));

  EXPECT_TRUE(shell.SelectBook(2));
  EXPECT_EQ(shell.CurrentBookSlot(), 2);
  EXPECT_EQ(shell.CurrentBookNumber(), 2);
  EXPECT_EQ(CurrentContext(), shell.Book(2));
  EXPECT_FALSE(commented.Get(kMark)) << "the commented firms were not rebuilt";

  EXPECT_FALSE(shell.SelectBook(2));
  EXPECT_TRUE(shell.SelectBook(0));
  EXPECT_EQ(CurrentContext(), shell.Book(0));
}

TEST_F(ShellTest, DataNamesAreFoundInAnyLetterCase) {
  // A copy from other media: "Data/ZOR0.DB1", "INFO.DB2", "README.DOC".
  const std::string data = exeDir_ + "Data/";
  WriteData(data, {"zor0", "zor1", "zor2"});
  // A file renamed during the walk may turn up again; its name is upper-case by then, and renaming
  // it to itself changes nothing.
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    std::string name = entry.path().filename().string();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::rename(entry.path(), data + name);
  }
  std::ofstream(exeDir_ + "README.DOC") << "help";

  const TDataLocation location = LocateDataIn(exeDir_, "");
  EXPECT_EQ(location.DataDir, data);
  // A match returns the spelling on disk; without one, the name comes back as it was asked for.
  EXPECT_EQ(FileInFolder(exeDir_, "readme.doc"), exeDir_ + "README.DOC");
  EXPECT_EQ(FileInFolder(exeDir_, "nothing.doc"), exeDir_ + "nothing.doc");

  TErrorRecorder recorder;
  TZorShell shell;
  // The shell still asks for "zor0" and "info", so this succeeds only if the storage ignores
  // letter case as well.
  EXPECT_TRUE(shell.Open(location, ApplicationTitle()));
  EXPECT_TRUE(recorder.Errors.empty());
}

// ---------------------------------------------------------------------------
// The program itself

TEST(ShellProgram, MissingDataEndsWithTheErrorOnly) {
  QProcess zor;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Makes the program write the error to standard error; a real box would wait for a click until
  // the time limit below ran out.
  env.insert(QStringLiteral("ZOR_TEST_NONMODAL"), QStringLiteral("1"));
  zor.setProcessEnvironment(env);
  zor.start(QStringLiteral(ZOR_EXE_PATH),
            {QStringLiteral("--data"), QStringLiteral("/nonexistent/zor-data")});
  ASSERT_TRUE(zor.waitForFinished(60000)) << "the program did not end";
  EXPECT_EQ(zor.exitStatus(), QProcess::NormalExit);
  // The value main returns when the data did not open.
  EXPECT_EQ(zor.exitCode(), 1);
  const QString errors = QString::fromLocal8Bit(zor.readAllStandardError());
  EXPECT_EQ(errors.count(kOpenError), 1) << errors.toStdString();
  // PrintError writes the caption, a colon and a space, then the text, so this checks both parts
  // of the box.
  EXPECT_TRUE(errors.contains(ApplicationTitle() + QStringLiteral(": ") + kOpenError))
      << errors.toStdString();
  EXPECT_TRUE(zor.readAllStandardOutput().isEmpty());
}

TEST(ShellProgram, UnknownOptionIsRefused) {
  QProcess zor;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The application object is created before the options are parsed, so a platform that needs no
  // display is required even here. ZOR_TEST_NONMODAL is not, as main returns 2 before any window
  // or error box.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  zor.setProcessEnvironment(env);
  zor.start(QStringLiteral(ZOR_EXE_PATH), {QStringLiteral("--no-such-option")});
  ASSERT_TRUE(zor.waitForFinished(60000));
  EXPECT_EQ(zor.exitCode(), 2);
  EXPECT_TRUE(zor.readAllStandardError().contains("no-such-option"));
}

}  // namespace
}  // namespace zor::app
