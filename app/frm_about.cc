/*
 * Shows a fixed-size modal dialog with one picture and, on a double click at a small spot, lays a
 * second picture over it. Mouse events of the two child widgets pass through eventFilter, which
 * turns them into calls of the click handlers and consumes them. The second picture starts
 * TimerOff when it appears; a left click on it and the timer's timeout both end in HideImgAll.
 */
#include "app/frm_about.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

#include "app/artwork.h"

namespace zor::app {

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 399;
constexpr int kTimerOffInterval = 7000;

}  // namespace

TaboutForm::TaboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("aboutForm"));
  setWindowTitle(QStringLiteral("О программе ..."));
  setModal(true);
  setFixedSize(kWidth, kHeight);

  imgBig = new QLabel(this);
  imgBig->setObjectName(QStringLiteral("imgBig"));
  imgBig->setGeometry(0, 0, kWidth, kHeight);
  imgBig->setScaledContents(true);
  imgBig->setPixmap(AboutPicture());

  lblAll = new QWidget(this);
  lblAll->setObjectName(QStringLiteral("lblAll"));
  lblAll->setGeometry(158, 121, 10, 10);
  lblAll->installEventFilter(this);

  imgAll = new QLabel(this);
  imgAll->setObjectName(QStringLiteral("imgAll"));
  imgAll->setGeometry(5, 12, 230, 197);
  imgAll->setScaledContents(true);
  imgAll->setPixmap(AboutHiddenPicture());
  imgAll->hide();
  imgAll->installEventFilter(this);

  TimerOff = new QTimer(this);
  TimerOff->setObjectName(QStringLiteral("TimerOff"));
  TimerOff->setInterval(kTimerOffInterval);
  connect(TimerOff, &QTimer::timeout, this, &TaboutForm::TimerOffTimer);
}

bool TaboutForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lblAll && event->type() == QEvent::MouseButtonDblClick) {
    lblAllDblClick();
    return true;
  }
  if (watched == imgAll && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    imgAllClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TaboutForm::lblAllDblClick() {
  imgAll->show();
  // The spot at 158,121 lies inside the picture's area, so while the picture is up it covers
  // lblAll and takes the clicks there.
  imgAll->raise();
  TimerOff->start();
}

void TaboutForm::imgAllClick() {
  HideImgAll();
}

void TaboutForm::TimerOffTimer() {
  HideImgAll();
}

void TaboutForm::HideImgAll() {
  // The timer is a repeating one: without the stop it would keep firing every 7 seconds with the
  // picture already hidden.
  TimerOff->stop();
  imgAll->hide();
}

}  // namespace zor::app
