// The comment window: edits the comment of one firm.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QPlainTextEdit;
class QPushButton;

namespace zor::app {

class TCommentStore;

// Single border, system menu only, centred on its parent; client 557 x 63.
class TCommentForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 255;

  explicit TCommentForm(TCommentStore& store, QWidget* parent = nullptr);
  ~TCommentForm() override;

  // Loads the firm's comment into the memo (run when the window is shown).
  void FormShow();
  // Saves the normalised memo text and closes; an unchanged text closes
  // without writing; a write error shows the error box and keeps the window.
  void btnSaveClick();
  void btnClearClick();
  void Esc1Click();

  QPlainTextEdit* Memo = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnClear = nullptr;
  QAction* Esc1 = nullptr;

  // Set by the caller before showing.
  int32_t FirmId = 0;
  // Filled by FormShow: the key text and the stored comment (code page 1251).
  std::string Key;
  std::string OldText;
  // True once a comment was written or deleted.
  bool Saved = false;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Keeps typed and pasted text within kMaxLength: of what was just inserted,
  // only as much as fits stays (the rest of the text is never cut, so a longer
  // stored comment is shown and kept whole).
  void MemoChange();

  TCommentStore& FStore;
  QString FPrevious;       // the memo's text after the last change
  bool FLoading = false;   // the text is set by FormShow
  bool FLimiting = false;  // MemoChange is removing excess text
};

// Shows the window modally (test hook: an injected runner drives it instead).
using TCommentFormRunner = std::function<void(TCommentForm&)>;
void SetCommentFormRunner(TCommentFormRunner runner);
void RunCommentForm(TCommentForm& form);

}  // namespace zor::app
