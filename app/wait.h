// The shared wait window that long operations show: a message line, an
// optional progress bar, an optional status panel with an abort button.
#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QString;

namespace zor::app {

// Frameless, always on top, centred on the screen, client width 236. Created
// once (CreateWaitForm) and driven through the free functions below.
class TwaitForm : public QWidget {
  Q_OBJECT

 public:
  explicit TwaitForm(QWidget* parent = nullptr);
  ~TwaitForm() override;

  // Sets the message line, resets the progress position and Aborted, picks the
  // controls and the height (45 with abort, 32 with progress only, else 24),
  // shows the window without activating it, paints it at once and sets the
  // busy cursor.
  void ShowWait(const QString& text, bool withProgress, bool withAbort);
  // Puts text into the status panel and lets pending events run, so that a
  // click on btnAbort is seen.
  void SetWaitStatus(const QString& text);
  // Hides the window and restores the cursor; harmless when not shown.
  void CloseWait();

  QFrame* Panel = nullptr;  // the raised panel filling the window
  QLabel* PanelSay = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QLabel* lblStat = nullptr;
  QPushButton* btnAbort = nullptr;
  // False whenever the window is shown, true once btnAbort was pressed.
  bool Aborted = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void btnAbortClick();
  void RestoreCursor();
  void CentreOnScreen();

  bool cursorPushed_ = false;  // this window pushed the one override cursor
};

// Creates the one wait window (owned by parent) or returns the existing one.
TwaitForm* CreateWaitForm(QWidget* parent);
// The wait window, or nullptr before it was created.
TwaitForm* WaitForm();

// The services of the wait window; ShowWait creates the window when needed.
void ShowWait(const QString& text, bool withProgress, bool withAbort);
void SetWaitStatus(const QString& text);
// True once the abort button was pressed since the last ShowWait.
bool Aborted();
void CloseWait();
// The progress bar the caller drives (maximum, position); creates the window
// when needed.
QProgressBar* WaitProgressBar();

// Shows the wait window for its lifetime and closes it on every path, also
// when an exception leaves the scope.
class TWaitGuard {
 public:
  TWaitGuard(const QString& text, bool withProgress = false, bool withAbort = false);
  ~TWaitGuard();
  TWaitGuard(const TWaitGuard&) = delete;
  TWaitGuard& operator=(const TWaitGuard&) = delete;
};

}  // namespace zor::app
