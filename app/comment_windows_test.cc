/*
 * Drives the comment window and the settings window without a user, by calling their click
 * methods, clicking buttons and sending key events. The results are checked in the widgets, in the
 * store, in the bytes of the comment file and in the stored settings. The tests start from a
 * comment file with one comment, for firm 500, already opened by a store that the forms refer to.
 * Message boxes arrive in Messages as text, and hooks stand in for the file dialog, the running of
 * the comment form and a failing disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/comments.h"
#include "app/comments_test_fixture.h"
#include "app/frm_cmt.h"
#include "app/frm_setup.h"
#include "platform/cp1251.h"
#include "platform/settings.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Members;
using testing_support::ReadText;
using testing_support::TEnvGuard;
using testing_support::WriteText;

// Reads the stored setting directly, past the store, so the tests see what was really saved. The
// default is empty, so a missing value and a stored empty string look the same.
std::string Setting(const char* name) {
  std::string value;
  RegistryString(kRegistryKey, name, "", value);
  return value;
}

// sendEvent delivers the key at once, without an event loop, so its effect can be checked on the
// next line. The event carries no text, which suits keys such as Esc, Tab and Return but not typed
// characters.
void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// Gives each test an open store on a fresh c.rmk. Stores owns the store; store_ only points to it.
class CommentWindowTest : public testing_support::TCommentBookTest {
 protected:
  void SetUp() override {
    TCommentBookTest::SetUp();
    WriteText(Path("c.rmk"), "[Company]\r\n500=old text\r\n");
    Stores.push_back(std::make_unique<TCommentStore>());
    store_ = Stores.back().get();
    // The name is set directly and not through LoadCommentSettings, so stored settings play no
    // part in the start state.
    store_->SetCommentFileName(Path("c.rmk"));
    ASSERT_TRUE(store_->OpenCommentFile(false));
  }
  void TearDown() override {
    // Both hooks are static and outlive a test. They may hold references to locals of the finished
    // test, so they are cleared here.
    SetCommentFormRunner(nullptr);
    TsetupForm::SetBrowseHook(nullptr);
    TCommentBookTest::TearDown();
  }

  // The form shown for a firm, as EditFirmComment would show it.
  std::unique_ptr<TCommentForm> Show(int32_t firmId) {
    auto form = std::make_unique<TCommentForm>(*store_);
    // The ID has to be set before show, because showing the form is what loads the firm's key and
    // text.
    form->FirmId = firmId;
    form->show();
    return form;
  }

  TCommentStore* store_ = nullptr;
};

TEST_F(CommentWindowTest, LayoutAndShowing) {
  auto form = Show(500);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Комментарий к фирме (организации) ..."));
  EXPECT_EQ(form->size(), QSize(557, 63));
  EXPECT_EQ(form->Memo->size(), QSize(473, 63));
  EXPECT_EQ(form->btnSave->text(), QStringLiteral("Сохранить"));
  EXPECT_EQ(form->btnClear->text(), QStringLiteral("Очистить"));
  EXPECT_EQ(form->Key, "500");
  EXPECT_EQ(form->OldText, "old text");
  EXPECT_EQ(form->Memo->toPlainText(), QStringLiteral("old text"));
  // "old text" has 8 characters, so the cursor stands at its end and typing continues the comment.
  EXPECT_EQ(form->Memo->textCursor().position(), 8);
  EXPECT_FALSE(form->Saved);
  // Sample text for the picture only; it is never saved, as the file check at the end confirms.
  form->Memo->setPlainText(QStringLiteral("Звонить после 18:00, спросить Ивана"));
  ASSERT_TRUE(form->grab().save(QString(ZOR_SCREENSHOT_DIR) + "/comment_window.png"));

  // At most 255 characters, also when pasted.
  form->Memo->setPlainText(QString(300, QChar(0x0416)));
  // Of the 300 characters set, the first 255 fit.
  EXPECT_EQ(form->Memo->toPlainText().size(), TCommentForm::kMaxLength);
  // Clear only empties the memo; Esc closes without saving.
  form->btnClearClick();
  EXPECT_TRUE(form->Memo->toPlainText().isEmpty());
  EXPECT_TRUE(form->isVisible());
  PressKey(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->Saved);
  EXPECT_EQ(ReadText(Path("c.rmk")), "[Company]\r\n500=old text\r\n");
}

TEST_F(CommentWindowTest, TheLimitRefusesWhatIsTypedBeyondItAndKeepsTheRest) {
  auto form = Show(501);
  QString full;
  // A repeating alphabet shows which characters were lost or moved; a run of one letter would hide
  // it.
  for (int i = 0; i < TCommentForm::kMaxLength; ++i) full += QChar('a' + i % 26);
  form->Memo->setPlainText(full);
  ASSERT_EQ(form->Memo->toPlainText(), full);
  // A key typed at the start of a full memo is refused; the end stays.
  QTextCursor cursor = form->Memo->textCursor();
  cursor.setPosition(0);
  form->Memo->setTextCursor(cursor);
  // Built by hand instead of with PressKey, because the memo inserts the text an event carries.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("X"));
  QApplication::sendEvent(form->Memo, &press);
  EXPECT_EQ(form->Memo->toPlainText(), full);
  // A paste in the middle keeps as much of the pasted text as fits, and the tail.
  form->Memo->setPlainText(full.left(250));
  cursor.setPosition(100);
  form->Memo->setTextCursor(cursor);
  form->Memo->insertPlainText(QStringLiteral("0123456789"));
  // The memo holds 250 characters and takes 5 more, so "01234" goes in at 100 and "56789" is
  // dropped. The cursor ends at 100 + 5 = 105 and the tail stays whole.
  EXPECT_EQ(form->Memo->toPlainText(), full.left(100) + "01234" + full.mid(100, 150));
  EXPECT_EQ(form->Memo->textCursor().position(), 105);
  // Deleting is always possible.
  form->Memo->textCursor().deletePreviousChar();
  EXPECT_EQ(form->Memo->toPlainText().size(), TCommentForm::kMaxLength - 1);

  // A longer comment stored by hand is shown whole and kept when saved unchanged.
  const std::string longText(300, 'w');
  // The file is changed behind the store's back, so RefreshForQuery must read it again before the
  // form can show the long comment.
  WriteText(Path("c.rmk"), "[Company]\r\n500=" + longText + "\r\n");
  store_->RefreshForQuery();
  auto other = Show(500);
  EXPECT_EQ(other->Memo->toPlainText().toStdString(), longText);
  // The text equals what was loaded, so nothing is written; a save that cut it to the limit would
  // show in the file below.
  other->btnSaveClick();
  EXPECT_FALSE(other->Saved);
  EXPECT_EQ(ReadText(Path("c.rmk")), "[Company]\r\n500=" + longText + "\r\n");
}

TEST_F(CommentWindowTest, EnterSavesTheNormalisedText) {
  auto form = Show(501);
  EXPECT_EQ(form->Memo->toPlainText(), QString());
  form->Memo->setPlainText(QStringLiteral("  Два  слова,   три\tпробела "));
  // The key goes to the memo, which has the focus while typing: Return there must save and not
  // insert a line break.
  PressKey(form->Memo, Qt::Key_Return);
  EXPECT_TRUE(form->Saved);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  // The outer spaces are trimmed. The two spaces after the first word are an even run and vanish,
  // the three after the comma leave one, and the single tab becomes a space.
  EXPECT_EQ(store_->CommentOf(501), u8"Дваслова, три пробела"_cp);
  // Record 3 belongs to firm 501 in the test book, so saving must also mark it in the set of
  // commented records.
  EXPECT_TRUE(store_->IsCommented(3));
  EXPECT_EQ(ReadText(Path("c.rmk")), "[Company]\r\n500=old text\r\n501=" +
                                         std::string(u8"Дваслова, три пробела"_cp) + "\r\n");
}

TEST_F(CommentWindowTest, UnchangedTextWritesNothingAndEmptyTextDeletes) {
  // Every write replaces the file, so an untouched file keeps its inode.
  const auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(Path("c.rmk").c_str(), &status), 0);
    return status.st_ino;
  };
  const auto before = inode();
  auto form = Show(500);
  // The tab and two spaces form a run of three, which leaves one space; the outer blanks are
  // trimmed.
  form->Memo->setPlainText(QStringLiteral("  old\t  text\n"));  // normalises to "old text"
  form->btnSaveClick();
  EXPECT_FALSE(form->Saved);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(inode(), before);

  // Showing the same form again loads the stored text anew and drops what was typed before.
  form->show();
  EXPECT_EQ(form->Memo->toPlainText(), QStringLiteral("old text"));
  // Blanks alone normalise to the empty string, which deletes the key; the section header stays in
  // the file.
  form->Memo->setPlainText(QStringLiteral(" \t "));
  form->btnSaveClick();
  EXPECT_TRUE(form->Saved);
  EXPECT_EQ(ReadText(Path("c.rmk")), "[Company]\r\n");
  EXPECT_EQ(Members(store_->CommentedFirms()), std::set<int32_t>{});
}

TEST_F(CommentWindowTest, AWriteErrorKeepsTheWindowOpen) {
  auto form = Show(500);
  // The hook throws after the temporary file is complete but before the rename, so c.rmk keeps its
  // old contents.
  TAtomicFile::SetBeforeReplaceHook(
      [](const std::string&) { throw std::runtime_error("disk gone"); });
  form->Memo->setPlainText(QStringLiteral("new"));
  form->btnSaveClick();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->Saved);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], QStringLiteral("Ошибка!|Ошибка записи комментария в файл ") +
                             QString::fromStdString(Path("c.rmk")) + QStringLiteral(" !"));
  // The store changes its copy in memory only after the file was written, so the failed save
  // leaves the old comment there too.
  EXPECT_EQ(store_->CommentOf(500), "old text");
  TAtomicFile::SetBeforeReplaceHook(nullptr);
  // The window still holds the typed text, so the same click succeeds once the error is gone.
  form->btnSaveClick();
  EXPECT_TRUE(form->Saved);
  EXPECT_EQ(store_->CommentOf(500), "new");
}

TEST_F(CommentWindowTest, EditFirmCommentReturnsTheSavedFlag) {
  int runs = 0;
  // The runner takes the place of running the dialog and plays the user: it shows the form, types
  // and saves.
  SetCommentFormRunner([&](TCommentForm& form) {
    ++runs;
    form.show();
    EXPECT_EQ(form.FirmId, 501);
    form.Memo->setPlainText(QStringLiteral("first"));
    form.btnSaveClick();
  });
  EXPECT_TRUE(EditFirmComment(nullptr, *store_, 501));
  EXPECT_FALSE(EditFirmComment(nullptr, *store_, 501));  // the same text again
  // Both calls got as far as the form, so the second false comes from the unchanged text and not
  // from a refusal beforehand.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(store_->CommentOf(501), "first");
}

TEST_F(CommentWindowTest, SettingsWindowDefaultButtonAndSaving) {
  // The default file name is derived from HOME, so HOME is pointed at the test folder before the
  // form is made.
  TEnvGuard home("HOME", dir_);
  const QString fallback = QString::fromStdString(dir_ + "/zordata/!.rmk");
  TsetupForm form(*store_);
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Установки программы ..."));
  EXPECT_EQ(form.size(), QSize(580, 59));
  EXPECT_EQ(form.gbCommentPath->title(), QStringLiteral(" Файл комметариев ... "));
  EXPECT_EQ(form.btnDefault->text(), QStringLiteral("По умолчанию"));
  EXPECT_EQ(
      form.checkCommentUpdate->text(),
      QStringLiteral("Обновлять при поиске с комментариями (при общем сетевом доступе к файлу)"));
  EXPECT_TRUE(form.btnSave->isDefault());
  // The long text is not cut.
  EXPECT_LE(form.checkCommentUpdate->sizeHint().width(), form.checkCommentUpdate->width());
  EXPECT_TRUE(form.edtCommentFile->isReadOnly());
  EXPECT_EQ(form.edtCommentFile->text(), QString::fromStdString(Path("c.rmk")));
  EXPECT_FALSE(form.checkCommentUpdate->isChecked());
  EXPECT_TRUE(form.btnDefault->isEnabled());
  ASSERT_TRUE(form.grab().save(QString(ZOR_SCREENSHOT_DIR) + "/settings_window.png"));

  // The default in another letter case counts as the default.
  form.edtCommentFile->setText(fallback.toUpper());
  // The whole path is in capitals here, folders included. Only the comparison is tested; no file
  // of that name is opened.
  EXPECT_FALSE(form.btnDefault->isEnabled());
  form.edtCommentFile->setText(fallback + "x");
  EXPECT_TRUE(form.btnDefault->isEnabled());
  form.btnDefaultClick();
  EXPECT_EQ(form.edtCommentFile->text(), fallback);
  EXPECT_FALSE(form.btnDefault->isEnabled());

  // Browsing puts the chosen name in the box.
  QString askedTitle, askedFilter;
  // The hook returns a name as the file dialog would. That file does not exist yet, and Save has
  // to cope with it.
  TsetupForm::SetBrowseHook([&](const QString& title, const QString& filter, const QString&) {
    askedTitle = title;
    askedFilter = filter;
    return QString::fromStdString(Path("chosen.rmk"));
  });
  form.edtCommentFileButton->click();
  EXPECT_EQ(askedTitle, QStringLiteral("Файл комментариев ..."));
  EXPECT_EQ(askedFilter, QStringLiteral("Файл комментариев (*.rmk)"));
  EXPECT_EQ(form.edtCommentFile->text(), QString::fromStdString(Path("chosen.rmk")));

  form.checkCommentUpdate->setChecked(true);
  form.btnSave->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(store_->CommentFileName(), Path("chosen.rmk"));
  EXPECT_TRUE(store_->UpdateForQueryByComment());
  // A file that does not exist yet still counts as open when its folder can be written to.
  EXPECT_EQ(store_->CommentState(), TCommentStore::csOpen);
  EXPECT_EQ(store_->CommentOf(500), "");  // the new file has no comments
  EXPECT_EQ(Setting(kCommentFileValue), Path("chosen.rmk"));
  EXPECT_EQ(Setting(kUpdateForQueryValue), "1");

  // Unticked is stored as the empty string.
  form.show();
  // The box is set again from the store when the form is shown, so the tick saved before must come
  // back.
  EXPECT_TRUE(form.checkCommentUpdate->isChecked());
  form.checkCommentUpdate->setChecked(false);
  form.btnSaveClick();
  EXPECT_EQ(Setting(kUpdateForQueryValue), "");
  EXPECT_FALSE(store_->UpdateForQueryByComment());
}

TEST_F(CommentWindowTest, TheBrowseButtonWorksFromTheKeyboard) {
  TsetupForm form(*store_);
  form.show();
  // Keyboard focus belongs to the active window; without this the focus checks below would have
  // nothing to look at.
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(form.edtCommentFile->hasFocus());
  int browsed = 0;
  TsetupForm::SetBrowseHook([&](const QString&, const QString&, const QString&) {
    ++browsed;
    return QString::fromStdString(Path("typed.rmk"));
  });
  // Tab from the file box reaches the button, Space presses it.
  PressKey(form.edtCommentFile, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form.edtCommentFileButton);
  // A Qt button is pressed by Space going down and clicks when it comes up, so both events are
  // needed.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(form.edtCommentFileButton, &press);
  QApplication::sendEvent(form.edtCommentFileButton, &release);
  EXPECT_EQ(browsed, 1);
  EXPECT_EQ(form.edtCommentFile->text(), QString::fromStdString(Path("typed.rmk")));
}

TEST_F(CommentWindowTest, SettingsThatCannotBeAppliedKeepTheWindow) {
  TsetupForm form(*store_);
  form.show();
  // Several folders are missing here. OpenCommentFile creates only the last one, so the parent is
  // lacking and opening fails.
  const std::string unreachable = Path("no/such/folder/c.rmk");
  TsetupForm::SetBrowseHook([&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(unreachable);
  });
  form.edtCommentFileButton->click();
  form.btnSaveClick();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0], QStringLiteral("Ошибка!|Ошибка открытия файла комментариев ") +
                             QString::fromStdString(unreachable) + QStringLiteral("!"));
  // The new name is in effect, the comment file closed.
  EXPECT_EQ(store_->CommentFileName(), unreachable);
  EXPECT_EQ(store_->CommentState(), TCommentStore::csClosed);
  // Failing to open also empties the set, so marks from the former file do not linger.
  EXPECT_EQ(store_->CommentedFirms().Count(), 0);
}

}  // namespace
}  // namespace zor::app
