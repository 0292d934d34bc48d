// The splash window shown while the data opens.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace zor::app {

// Frameless, always on top, centred on the desktop, client 201 x 343: the
// splash picture with the hand cursor. Closing only hides it.
class TtitleForm : public QWidget {
  Q_OBJECT

 public:
  explicit TtitleForm(QWidget* parent = nullptr);
  ~TtitleForm() override;

  // Shows the window and paints it at once (before the main window exists).
  void ShowAndPaint();
  // The main window was shown: starts CloseTimer when the splash is visible.
  void MainWindowShown();
  // A key was pressed in the main window: closes the splash when visible.
  void MainWindowKeyPressed();

  QLabel* imgTitle = nullptr;
  QTimer* CloseTimer = nullptr;  // 2000 ms, single shot, idle until started

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CloseTimerTimer();
  void imgTitleClick();
};

// The splash window while it exists, else nullptr.
TtitleForm* TitleForm();

}  // namespace zor::app
