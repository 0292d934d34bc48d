// The settings window: the comment file and the option of re-reading it
// before comment-restricted searches.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zor::app {

class TCommentStore;

// Dialog border, centred on its parent; client 580 x 59.
class TsetupForm : public QDialog {
  Q_OBJECT

 public:
  explicit TsetupForm(TCommentStore& store, QWidget* parent = nullptr);
  ~TsetupForm() override;

  // Fills the controls from the store (run when the window is shown).
  void FormShow();
  // Enables btnDefault exactly when the name differs from the default file
  // name, ignoring letter case.
  void edtCommentFileChange();
  void btnDefaultClick();
  // Applies and stores the settings and reopens the comment file; closes on
  // success, else shows the error box (the new settings stay in effect).
  void btnSaveClick();
  // The browse button of the file box.
  void edtCommentFileButtonClick();

  QGroupBox* gbCommentPath = nullptr;
  QLineEdit* edtCommentFile = nullptr;
  QToolButton* edtCommentFileButton = nullptr;
  QPushButton* btnDefault = nullptr;
  QCheckBox* checkCommentUpdate = nullptr;
  QPushButton* btnSave = nullptr;

  // Test hook for the browse dialog: gets the title, the filter and the
  // current name, returns the chosen name ("" when cancelled).
  using TBrowseHook =
      std::function<QString(const QString& title, const QString& filter, const QString& current)>;
  static void SetBrowseHook(TBrowseHook hook);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TCommentStore& FStore;
};

}  // namespace zor::app
