/*
 * Lets the user edit one firm's comment in a memo and writes the result to a TCommentStore. The
 * caller sets FirmId and runs the form; showing it loads the text through FormShow, and Enter or
 * the save button hands it to btnSaveClick. The store holds code page 1251 and the memo Unicode,
 * so the text is converted in both directions. Between loading and saving, MemoChange compares
 * each new text with FPrevious to limit what is inserted.
 */
#include "app/frm_cmt.h"

#include <QAction>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/comments.h"
#include "app/services.h"
#include "platform/cp1251.h"

namespace zor::app {

namespace {

// The runner is a function-local static, so it exists from the first call whatever the order of
// static initialisation; while it is empty the form runs through exec.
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
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window; loading again then would discard unsaved edits.
  if (!event->spontaneous()) FormShow();
}

void TCommentForm::FormShow() {
  Saved = false;
  Key = std::to_string(FirmId);
  OldText = FStore.CommentOf(FirmId);
  // setPlainText emits textChanged, so MemoChange runs inside the next call; the flag makes it
  // record the text without limiting it.
  FLoading = true;
  Memo->setPlainText(QString::fromUtf8(Cp1251ToUtf8(OldText)));
  FLoading = false;
  FPrevious = Memo->toPlainText();
  Memo->setFocus();
  Memo->moveCursor(QTextCursor::End);
}

bool TCommentForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter saves instead of breaking the line; returning true keeps the key from the memo.
      btnSaveClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TCommentForm::MemoChange() {
  if (FLimiting) return;
  const QString text = Memo->toPlainText();
  const QString previous = std::exchange(FPrevious, text);
  if (FLoading || text.size() <= kMaxLength) return;
  // The inserted part lies between the prefix and the suffix the text shares
  // with the previous one.
  const qsizetype shorter = std::min(text.size(), previous.size());
  qsizetype prefix = 0;
  while (prefix < shorter && text[prefix] == previous[prefix]) ++prefix;
  qsizetype suffix = 0;
  // The suffix must not overlap the prefix. When "aa" becomes "aaa" the prefix takes 2, which
  // leaves 0 for the suffix, so the last character counts as the inserted one.
  while (suffix < shorter - prefix &&
         text[text.size() - 1 - suffix] == previous[previous.size() - 1 - suffix])
    ++suffix;
  const qsizetype insertedEnd = text.size() - suffix;
  // Example: 10 characters pasted at position 100 into 250 give 260, with prefix 100, suffix 150
  // and insertedEnd 110; excess is min(5, 10) = 5, so 105 to 110 is removed and 255 remain.
  const qsizetype excess = std::min(text.size() - kMaxLength, insertedEnd - prefix);
  // Deleting from a stored comment longer than the limit inserts nothing, so the text stays as it
  // is although it is still too long.
  if (excess <= 0) return;
  qsizetype from = insertedEnd - excess;
  if (from > 0 && text[from - 1].isHighSurrogate()) --from;  // never half a character
  // Removing the text emits textChanged again; the flag makes that nested call return at once,
  // which is why FPrevious is refreshed below.
  FLimiting = true;
  QTextCursor cursor(Memo->document());
  cursor.setPosition(static_cast<int>(from));
  cursor.setPosition(static_cast<int>(insertedEnd), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  FLimiting = false;
  Memo->setTextCursor(cursor);
  FPrevious = Memo->toPlainText();
}

void TCommentForm::btnSaveClick() {
  const std::string text = NormalizeComment(Utf8ToCp1251(Memo->toPlainText().toStdString()));
  // The normalised text is compared, so edits that normalise back to OldText write nothing and
  // leave Saved false.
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
  // Only the memo is emptied; the store changes when the empty text is saved.
  Memo->clear();
}

void TCommentForm::Esc1Click() {
  reject();
}

}  // namespace zor::app
