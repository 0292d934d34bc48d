/*
 * Lets the user choose the comment file and one option for it, with the comment store as both
 * source and target of the two values. Each time the program shows the window, the store is copied
 * into the controls. Browsing and the default button change only the text of the file box, whose
 * textChanged signal keeps the default button's state in step. The store is touched only by the
 * save button, which sets both values there, writes them to the settings and reopens the comment
 * file.
 */
#include "app/frm_setup.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <algorithm>
#include <exception>
#include <string>

#include "app/comments.h"
#include "app/file_dialogs.h"
#include "app/services.h"
#include "platform/cp1251.h"
#include "platform/settings.h"

namespace zor::app {

namespace {

// Being a function-local static, the hook is built on first use, and the setter and the browse
// button share this one object. While it is empty, the real file dialog opens.
TsetupForm::TBrowseHook& BrowseHook() {
  static TsetupForm::TBrowseHook hook;
  return hook;
}

// Writes one value; true when the store answered "Ok".
bool WriteSetting(const char* name, const std::string& value) {
  std::string result;
  RegistryString(kRegistryKey, name, value, result, rkCurrentUser, rmWrite);
  return result == "Ok";
}

}  // namespace

void TsetupForm::SetBrowseHook(TBrowseHook hook) {
  BrowseHook() = std::move(hook);
}

TsetupForm::TsetupForm(TCommentStore& store, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), FStore(store) {
  setObjectName(QStringLiteral("setupForm"));
  setWindowTitle(QStringLiteral("Установки программы ..."));
  setFixedSize(580, 59);
  setSizeGripEnabled(false);
  // The window is small: a compact font keeps the long check box text whole.
  QFont compact = font();
  // This only ever shrinks the font: 10 points become 8, while 7 points stay 7.
  compact.setPointSizeF(std::min<qreal>(compact.pointSizeF(), 8.0));
  setFont(compact);

  gbCommentPath = new QGroupBox(QStringLiteral(" Файл комметариев ... "), this);
  gbCommentPath->setObjectName(QStringLiteral("gbCommentPath"));
  gbCommentPath->setGeometry(2, 0, 494, 57);

  edtCommentFile = new QLineEdit(gbCommentPath);
  edtCommentFile->setObjectName(QStringLiteral("edtCommentFile"));
  edtCommentFile->setGeometry(8, 16, 345, 21);
  edtCommentFile->setReadOnly(true);
  connect(edtCommentFile, &QLineEdit::textChanged, this, &TsetupForm::edtCommentFileChange);

  edtCommentFileButton = new QToolButton(gbCommentPath);
  edtCommentFileButton->setObjectName(QStringLiteral("edtCommentFileButton"));
  edtCommentFileButton->setText(QStringLiteral("..."));
  edtCommentFileButton->setGeometry(353, 16, 22, 21);
  // Reached with Tab from the read-only file box, so the keyboard can browse.
  edtCommentFileButton->setFocusPolicy(Qt::TabFocus);
  connect(edtCommentFileButton, &QToolButton::clicked, this,
          &TsetupForm::edtCommentFileButtonClick);

  btnDefault = new QPushButton(QStringLiteral("По умолчанию"), gbCommentPath);
  btnDefault->setObjectName(QStringLiteral("btnDefault"));
  btnDefault->setGeometry(381, 14, 101, 25);
  // Push buttons in a dialog are auto-default in Qt, so with the focus here Enter would press this
  // button instead of btnSave.
  btnDefault->setAutoDefault(false);
  connect(btnDefault, &QPushButton::clicked, this, &TsetupForm::btnDefaultClick);

  checkCommentUpdate = new QCheckBox(
      QStringLiteral("Обновлять при поиске с комментариями (при общем сетевом доступе к файлу)"),
      gbCommentPath);
  checkCommentUpdate->setObjectName(QStringLiteral("checkCommentUpdate"));
  // The text stands left of the box.
  checkCommentUpdate->setLayoutDirection(Qt::RightToLeft);
  // The geometry has to be set before the loop below, which compares the width the text needs with
  // this width of 486.
  checkCommentUpdate->setGeometry(4, 38, 486, 17);
  // Narrower letters where the font at hand is too wide for the long text.
  for (QFont small = checkCommentUpdate->font();
       checkCommentUpdate->sizeHint().width() > checkCommentUpdate->width() &&
       small.pointSizeF() > 6.0;) {
    // The size hint follows the new font, so the width is measured again on each pass. Starting
    // from 8 points there are at most four steps: 7.5, 7, 6.5 and 6.
    small.setPointSizeF(small.pointSizeF() - 0.5);
    checkCommentUpdate->setFont(small);
  }

  btnSave = new QPushButton(QStringLiteral("Сохранить"), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setGeometry(500, 17, 75, 25);
  btnSave->setDefault(true);
  connect(btnSave, &QPushButton::clicked, this, &TsetupForm::btnSaveClick);
}

TsetupForm::~TsetupForm() = default;

void TsetupForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, for example when a minimized window is
  // restored. Refilling the controls then would throw away edits not yet saved.
  if (!event->spontaneous()) FormShow();
}

void TsetupForm::FormShow() {
  edtCommentFile->setText(QString::fromUtf8(FStore.CommentFileName()));
  checkCommentUpdate->setChecked(FStore.UpdateForQueryByComment());
  // The text box signals only a real change, so when it already holds the same name the button
  // state has to be set by this direct call.
  edtCommentFileChange();
  edtCommentFile->setFocus();
}

void TsetupForm::edtCommentFileChange() {
  const QString fallback = QString::fromUtf8(DefaultCommentFile());
  btnDefault->setEnabled(edtCommentFile->text().compare(fallback, Qt::CaseInsensitive) != 0);
}

void TsetupForm::btnDefaultClick() {
  edtCommentFile->setText(QString::fromUtf8(DefaultCommentFile()));
  btnDefault->setEnabled(false);
}

void TsetupForm::edtCommentFileButtonClick() {
  const QString title = QStringLiteral("Файл комментариев ...");
  const QString filter = QtFilter(QStringLiteral("Файл комментариев (*.rmk)|*.rmk"));
  const QString current = edtCommentFile->text();
  QString chosen;
  if (BrowseHook()) {
    chosen = BrowseHook()(title, filter, current);
  } else {
    QFileDialog dialog(this, title, QFileInfo(current).absolutePath(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile admits a name that does not exist yet. A name typed without an extension gets the
    // default one, so notes becomes notes.rmk.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("rmk"));
    dialog.selectFile(current);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      chosen = dialog.selectedFiles().constFirst();
  }
  // An empty result means the choice was cancelled, and the current name stays.
  if (!chosen.isEmpty()) edtCommentFile->setText(chosen);
}

void TsetupForm::btnSaveClick() {
  const std::string fileName = edtCommentFile->text().toStdString();
  // OpenCommentFile gets no name as an argument, so the store must hold the new one before that
  // call. A later failure does not roll these two values back.
  FStore.SetCommentFileName(fileName);
  FStore.SetUpdateForQueryByComment(checkCommentUpdate->isChecked());
  bool ok = false;
  try {
    // A name the store cannot hold unchanged is not written.
    bool convertible = true;
    // The name is UTF-8 up to here, while the setting is kept in code page 1251.
    const std::string stored = Utf8ToCp1251(fileName, &convertible);
    bool written = convertible && WriteSetting(kCommentFileValue, stored);
    // A checked box is stored as 1 and an unchecked one as an empty string. This write is tried
    // whatever became of the name.
    if (WriteSetting(kUpdateForQueryValue, checkCommentUpdate->isChecked() ? "1" : ""))
      written = true;
    // The comment file is reopened only when at least one of the two values was written.
    ok = written && FStore.OpenCommentFile(true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) {
    accept();
    return;
  }
  ShowError(QStringLiteral("Ошибка!"), QStringLiteral("Ошибка открытия файла комментариев ") +
                                           QString::fromUtf8(fileName) + QStringLiteral("!"));
}

}  // namespace zor::app
