/*
 * Shows a picture in a frameless window during startup and hides it again on a timeout, a left
 * click or a key press reported by the main window. The caller drives the order: ShowAndPaint
 * first, then MainWindowShown, which starts the countdown. Hiding does not destroy the window, so
 * TitleForm keeps returning it until the destructor runs.
 */
#include "app/frm_title.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "app/artwork.h"

namespace zor::app {

namespace {

constexpr int kWidth = 201;
constexpr int kHeight = 343;
constexpr int kCloseInterval = 2000;

TtitleForm* g_titleForm = nullptr;

}  // namespace

TtitleForm::TtitleForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("titleForm"));
  setFixedSize(kWidth, kHeight);

  imgTitle = new QLabel(this);
  imgTitle->setObjectName(QStringLiteral("imgTitle"));
  imgTitle->setGeometry(0, 0, kWidth, kHeight);
  imgTitle->setScaledContents(true);
  imgTitle->setPixmap(SplashPicture());
  imgTitle->setCursor(Qt::PointingHandCursor);
  imgTitle->installEventFilter(this);

  CloseTimer = new QTimer(this);
  CloseTimer->setObjectName(QStringLiteral("CloseTimer"));
  CloseTimer->setInterval(kCloseInterval);
  CloseTimer->setSingleShot(true);
  connect(CloseTimer, &QTimer::timeout, this, &TtitleForm::CloseTimerTimer);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // With an available area of 1920 x 1040 at the origin the centre is (959, 519), so the window
    // goes to (859, 348).
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }
  // The first living instance is the registered one; a second leaves the pointer alone, and its
  // destructor does too.
  if (!g_titleForm) g_titleForm = this;
}

TtitleForm::~TtitleForm() {
  if (g_titleForm == this) g_titleForm = nullptr;
}

void TtitleForm::ShowAndPaint() {
  show();
  repaint();
  // Pending window system events are handled here without waiting for the main event loop. User
  // input stays queued, so a click cannot hide the splash during this call.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TtitleForm::MainWindowShown() {
  if (isVisible()) CloseTimer->start();
}

void TtitleForm::MainWindowKeyPressed() {
  if (!isVisible()) return;
  CloseTimer->stop();
  hide();
}

bool TtitleForm::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested before the cast, which is valid only for mouse events.
  if (watched == imgTitle && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    imgTitleClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TtitleForm::CloseTimerTimer() {
  CloseTimer->stop();
  hide();
}

void TtitleForm::imgTitleClick() {
  CloseTimer->stop();
  hide();
}

TtitleForm* TitleForm() {
  return g_titleForm;
}

}  // namespace zor::app
