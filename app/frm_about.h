// The about window with its hidden picture.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

namespace zor::app {

// Dialog "О программе ...", client 240 x 399. A double click on the invisible
// spot lblAll shows imgAll for 7 seconds or until it is clicked.
class TaboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TaboutForm(QWidget* parent = nullptr);

  QLabel* imgBig = nullptr;
  QWidget* lblAll = nullptr;   // 10 x 10 at 158,121, draws nothing
  QLabel* imgAll = nullptr;    // 230 x 197 at 5,12, hidden
  QTimer* TimerOff = nullptr;  // 7000 ms, idle until started

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void lblAllDblClick();
  void imgAllClick();
  void TimerOffTimer();
  void HideImgAll();
};

}  // namespace zor::app
