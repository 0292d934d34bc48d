#include "app/frm_cmt.h"

#include <QAction>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <exception>

#include "app/comments.h"
#include "app/services.h"
#include "platform/cp1251.h"

namespace zor::app {

namespace {

TCommentFormRunner& Runner() {
  static TCommentFormRunner runner;
  return runner;
}

}  // namespace

void SetCommentFormRunner(TCommentFormRunner runner) {
  Runner() = std::move(runner);
}

void RunCommentForm(TCommentForm& form) {
  if (Runner())
    Runner()(form);
  else
    form.exec();
}

TCommentForm::TCommentForm(TCommentStore& store, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      FStore(store) {
  setObjectName(QStringLiteral("CommentForm"));
  setWindowTitle(QStringLiteral("Комментарий к фирме (организации) ..."));
  setFixedSize(557, 63);
  setSizeGripEnabled(false);

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setGeometry(0, 0, 473, 63);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo->setTabChangesFocus(true);
  Memo->installEventFilter(this);
  connect(Memo, &QPlainTextEdit::textChanged, this, &TCommentForm::MemoChange);

  btnSave = new QPushButton(QStringLiteral("Сохранить"), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setGeometry(479, 5, 73, 25);
  btnSave->setAutoDefault(false);
  connect(btnSave, &QPushButton::clicked, this, &TCommentForm::btnSaveClick);

  btnClear = new QPushButton(QStringLiteral("Очистить"), this);
  btnClear->setObjectName(QStringLiteral("btnClear"));
  btnClear->setGeometry(479, 34, 73, 25);
  btnClear->setAutoDefault(false);
  connect(btnClear, &QPushButton::clicked, this, &TCommentForm::btnClearClick);

  Esc1 = new QAction(this);
  Esc1->setObjectName(QStringLiteral("Esc1"));
  Esc1->setShortcut(QKeySequence(Qt::Key_Escape));
  Esc1->setShortcutContext(Qt::WindowShortcut);
  addAction(Esc1);
  connect(Esc1, &QAction::triggered, this, &TCommentForm::Esc1Click);
}

TCommentForm::~TCommentForm() = default;

void TCommentForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TCommentForm::FormShow() {
  Saved = false;
  Key = std::to_string(FirmId);
  OldText = FStore.CommentOf(FirmId);
  Memo->setPlainText(QString::fromUtf8(Cp1251ToUtf8(OldText)));
  Memo->setFocus();
  Memo->moveCursor(QTextCursor::End);
}

bool TCommentForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      btnSaveClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TCommentForm::MemoChange() {
  const QString text = Memo->toPlainText();
  if (text.size() <= kMaxLength) return;
  const int position = std::min<int>(Memo->textCursor().position(), kMaxLength);
  Memo->setPlainText(text.left(kMaxLength));
  QTextCursor cursor = Memo->textCursor();
  cursor.setPosition(position);
  Memo->setTextCursor(cursor);
}

void TCommentForm::btnSaveClick() {
  const std::string text = NormalizeComment(Utf8ToCp1251(Memo->toPlainText().toStdString()));
  if (text == OldText) {
    accept();
    return;
  }
  try {
    FStore.SaveComment(FirmId, text);
  } catch (const std::exception&) {
    ShowError(QStringLiteral("Ошибка!"), QStringLiteral("Ошибка записи комментария в файл ") +
                                             QString::fromUtf8(FStore.CommentFileName()) +
                                             QStringLiteral(" !"));
    return;
  }
  Saved = true;
  accept();
}

void TCommentForm::btnClearClick() {
  Memo->clear();
}

void TCommentForm::Esc1Click() {
  reject();
}

}  // namespace zor::app
