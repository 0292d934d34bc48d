/*
 * Drives a single always-on-top window that long operations show while they keep the event loop
 * from running. The free functions forward to one form held in a static pointer, and each show
 * lays the controls out again for the given flags, pushes a busy cursor and paints at once. A
 * running operation has to call SetWaitStatus now and then, because that is where a click gets
 * delivered, and then poll Aborted. Hiding, closing or destroying the form ends in RestoreCursor,
 * which pops the cursor at most once.
 */
#include "app/wait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace zor::app {

namespace {

constexpr int kClientWidth = 236;
constexpr int kHeightWithAbort = 45;
constexpr int kHeightWithProgress = 32;
constexpr int kHeightPlain = 24;

// The QPointer turns null when an owner deletes the form, so the isNull tests stay valid and a
// later call can build a new one.
QPointer<TwaitForm>& Instance() {
  static QPointer<TwaitForm> form;
  return form;
}

// A window created without an owner is freed with the application object.
void FreeOwnerlessForm() {
  if (!Instance().isNull() && !Instance()->parent()) delete Instance().data();
}

TwaitForm* EnsureForm() {
  if (Instance().isNull()) {
    CreateWaitForm(nullptr);
    // If an owned form has died, this can run again and register the routine twice; the second run
    // then finds a null pointer and does nothing.
    qAddPostRoutine(FreeOwnerlessForm);
  }
  return Instance().data();
}

}  // namespace

TwaitForm::TwaitForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("waitForm"));
  // Typing in the window that started the operation keeps its focus.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);

  Panel = new QFrame(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  Panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel->setLineWidth(1);

  PanelSay = new QLabel(Panel);
  PanelSay->setObjectName(QStringLiteral("PanelSay"));
  PanelSay->setAlignment(Qt::AlignCenter);
  PanelSay->setGeometry(1, 1, 234, 17);

  ProgressBar = new QProgressBar(Panel);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 100);

  lblStat = new QLabel(Panel);
  lblStat->setObjectName(QStringLiteral("lblStat"));
  lblStat->setFrameStyle(QFrame::Box | QFrame::Plain);
  lblStat->setLineWidth(1);
  lblStat->setIndent(4);

  btnAbort = new QPushButton(QStringLiteral("Прервать"), Panel);
  btnAbort->setObjectName(QStringLiteral("btnAbort"));
  btnAbort->setFocusPolicy(Qt::NoFocus);
  connect(btnAbort, &QPushButton::clicked, this, &TwaitForm::btnAbortClick);

  setFixedSize(kClientWidth, kHeightPlain);
  Panel->setGeometry(0, 0, kClientWidth, kHeightPlain);
}

TwaitForm::~TwaitForm() {
  // The base destructor can no longer reach the hideEvent override, so a form destroyed while
  // shown has to pop its cursor here.
  RestoreCursor();
}

void TwaitForm::ShowWait(const QString& text, bool withProgress, bool withAbort) {
  // Input to the other windows is blocked while an abortable operation lets
  // events run; modality only changes while hidden.
  const Qt::WindowModality modality = withAbort ? Qt::ApplicationModal : Qt::NonModal;
  // This hide() pops the cursor through hideEvent; the push further down puts it back, so the
  // depth stays at one.
  if (isVisible() && windowModality() != modality) hide();
  setWindowModality(modality);

  PanelSay->setText(text);
  ProgressBar->setValue(0);
  ProgressBar->setVisible(withProgress);
  lblStat->setVisible(withAbort);
  btnAbort->setVisible(withAbort);
  lblStat->clear();

  const int height =
      withAbort ? kHeightWithAbort : (withProgress ? kHeightWithProgress : kHeightPlain);
  setFixedSize(kClientWidth, height);
  Panel->setGeometry(0, 0, kClientWidth, height);
  // With abort the top is 45 - 2 - 25 = 18, right below the message line, which ends at row 17. At
  // the smaller heights the result is meaningless, but both controls are hidden then.
  btnAbort->setGeometry(kClientWidth - 3 - 75, height - 2 - 25, 75, 25);
  lblStat->setGeometry(4, height - 2 - 25, 150, 23);
  if (withAbort && withProgress) {
    // No room for a row of its own: the bar runs along the foot of the status
    // panel, the status text above it.
    lblStat->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label spans rows 18 to 40 and the bar rows 36 to 38. The bar was created before the
    // label, so without raise() it would lie underneath.
    ProgressBar->setGeometry(lblStat->x() + 3, lblStat->y() + 18, 144, 3);
    ProgressBar->raise();
  } else {
    lblStat->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ProgressBar->setGeometry(8, 20, 220, 6);
  }

  Aborted = false;
  // Must follow setFixedSize, since the position is worked out from the current width and height.
  CentreOnScreen();
  if (!cursorPushed_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorPushed_ = true;
  }
  show();
  repaint();
  // Lets the window system map and paint the window; timers and input wait
  // for SetWaitStatus or the end of the operation.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                  QEventLoop::X11ExcludeTimers);
}

void TwaitForm::SetWaitStatus(const QString& text) {
  lblStat->setText(text);
  // Handlers of any kind may run before this returns, so Aborted can have changed by then.
  QCoreApplication::processEvents();
}

void TwaitForm::CloseWait() {
  hide();
  RestoreCursor();  // also when the window was hidden already
}

void TwaitForm::closeEvent(QCloseEvent* event) {
  event->accept();
  RestoreCursor();
}

void TwaitForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system while the operation may still be running, so
  // the busy cursor stays.
  if (!event->spontaneous()) RestoreCursor();
}

void TwaitForm::btnAbortClick() {
  // Only records the request; the operation itself must notice it and stop.
  Aborted = true;
}

void TwaitForm::RestoreCursor() {
  if (!cursorPushed_) return;
  cursorPushed_ = false;
  QApplication::restoreOverrideCursor();
}

void TwaitForm::CentreOnScreen() {
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // For an area of 1920 x 1040 at the origin and a height of 45: (959, 519) - (118, 22) = (841,
  // 497).
  move(area.center() - QPoint(width() / 2, height() / 2));
}

TwaitForm* CreateWaitForm(QWidget* parent) {
  // Once a form exists, parent is ignored and the first owner remains.
  if (Instance().isNull()) Instance() = new TwaitForm(parent);
  return Instance().data();
}

TwaitForm* WaitForm() {
  return Instance().data();
}

void ShowWait(const QString& text, bool withProgress, bool withAbort) {
  EnsureForm()->ShowWait(text, withProgress, withAbort);
}

void SetWaitStatus(const QString& text) {
  EnsureForm()->SetWaitStatus(text);
}

bool Aborted() {
  TwaitForm* form = WaitForm();
  return form && form->Aborted;
}

void CloseWait() {
  if (TwaitForm* form = WaitForm()) form->CloseWait();
}

QProgressBar* WaitProgressBar() {
  // A maximum set before ShowWait survives it; a position does not.
  return EnsureForm()->ProgressBar;
}

TWaitGuard::TWaitGuard(const QString& text, bool withProgress, bool withAbort) {
  ShowWait(text, withProgress, withAbort);
}

TWaitGuard::~TWaitGuard() {
  // There is only one form, so the end of an inner guard also closes the window of an outer one.
  CloseWait();
}

}  // namespace zor::app
