#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/frm_about.h"
#include "app/frm_title.h"
#include "app/wait.h"

namespace zor::app {
namespace {

QString Shot(const char* name) {
  return QStringLiteral(ZOR_SCREENSHOT_DIR) + "/" + name;
}

// Every test leaves the wait window closed and no override cursor behind.
class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateWaitForm(nullptr);
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  }
  void TearDown() override {
    CloseWait();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(WaitForm()->isVisible());
  }
};

TEST_F(WaitTest, HeightAndControlsFollowTheFlags) {
  struct Case {
    bool progress;
    bool abort;
    int height;
  };
  const Case cases[] = {{false, false, 24}, {true, false, 32}, {false, true, 45}, {true, true, 45}};
  QList<QImage> shots;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "progress " << c.progress << " abort " << c.abort);
    WaitProgressBar()->setValue(7);
    ShowWait(QStringLiteral("Вывод данных ..."), c.progress, c.abort);
    TwaitForm* form = WaitForm();
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(236, c.height));
    EXPECT_EQ(form->PanelSay->text(), QStringLiteral("Вывод данных ..."));
    EXPECT_EQ(form->PanelSay->isVisible(), true);
    EXPECT_EQ(form->ProgressBar->value(), 0);
    EXPECT_EQ(form->ProgressBar->isVisible(), c.progress);
    EXPECT_EQ(form->btnAbort->isVisible(), c.abort);
    EXPECT_EQ(form->lblStat->isVisible(), c.abort);
    EXPECT_EQ(form->btnAbort->text(), QStringLiteral("Прервать"));
    // Every visible control lies inside the window, and none overlaps another
    // except the bar that runs along the foot of the status panel.
    QList<QWidget*> shown;
    for (QWidget* w : {static_cast<QWidget*>(form->PanelSay), static_cast<QWidget*>(form->lblStat),
                       static_cast<QWidget*>(form->btnAbort)}) {
      if (!w->isVisible()) continue;
      EXPECT_TRUE(form->rect().contains(w->geometry())) << w->objectName().toStdString();
      for (QWidget* other : shown) EXPECT_FALSE(w->geometry().intersects(other->geometry()));
      shown << w;
    }
    if (c.progress) {
      EXPECT_TRUE(form->rect().contains(form->ProgressBar->geometry()));
      EXPECT_FALSE(form->ProgressBar->geometry().intersects(form->PanelSay->geometry()));
      if (c.abort) {
        EXPECT_FALSE(form->ProgressBar->geometry().intersects(form->btnAbort->geometry()));
      }
    }
    if (c.abort) {
      // The abort button sits at the bottom right.
      EXPECT_GE(form->btnAbort->geometry().right(), 230);
      EXPECT_GE(form->btnAbort->geometry().bottom(), 40);
    }
    form->ProgressBar->setMaximum(10);
    form->ProgressBar->setValue(4);
    if (c.abort) form->lblStat->setText(QStringLiteral("120 : 80 -> 300"));
    shots << form->grab().toImage();
    CloseWait();
    EXPECT_FALSE(form->isVisible());
  }
  QImage sheet(236 + 16, 24 + 32 + 45 + 45 + 5 * 8, QImage::Format_RGB32);
  sheet.fill(QColor(90, 90, 90));
  QPainter painter(&sheet);
  int y = 8;
  for (const QImage& shot : shots) {
    painter.drawImage(8, y, shot);
    y += shot.height() + 8;
  }
  painter.end();
  EXPECT_TRUE(sheet.save(Shot("wait.png")));
}

TEST_F(WaitTest, AbortedIsResetOnShowAndSetByTheButton) {
  ShowWait(QStringLiteral("Вывод данных ..."), false, true);
  EXPECT_FALSE(Aborted());
  QTest::mouseClick(WaitForm()->btnAbort, Qt::LeftButton);
  EXPECT_TRUE(Aborted());
  ShowWait(QStringLiteral("Вывод данных ..."), false, true);
  EXPECT_FALSE(Aborted());
}

TEST_F(WaitTest, SetWaitStatusLetsAQueuedClickOnAbortRun) {
  ShowWait(QStringLiteral("Вывод данных ..."), false, true);
  QPushButton* button = WaitForm()->btnAbort;
  const QPointF at = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(at);
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                      Qt::LeftButton, Qt::LeftButton, {}));
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                      Qt::LeftButton, Qt::NoButton, {}));
  EXPECT_FALSE(Aborted());
  SetWaitStatus(QStringLiteral("10 -> 300"));
  EXPECT_TRUE(Aborted());
  EXPECT_EQ(WaitForm()->lblStat->text(), QStringLiteral("10 -> 300"));
}

TEST_F(WaitTest, AbortCanBeClickedWhileAModalWindowIsOpen) {
  QDialog dialog;
  dialog.setModal(true);
  dialog.show();
  ShowWait(QStringLiteral("Вывод данных ..."), false, true);
  TwaitForm* form = WaitForm();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  const QPoint at = form->btnAbort->geometry().center();
  // Through the window system, where input to blocked windows is dropped.
  QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, at);
  SetWaitStatus(QString());
  EXPECT_TRUE(Aborted());
  CloseWait();
  dialog.hide();
}

TEST_F(WaitTest, OnlySetWaitStatusLetsTimersRun) {
  // A timer of another window (adverts, blinking) must not tick inside the
  // operation that shows the wait window.
  int ticks = 0;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  ShowWait(QStringLiteral("Поиск ..."), false, false);
  ShowWait(QStringLiteral("Вывод данных ..."), true, true);
  EXPECT_EQ(ticks, 0);
  SetWaitStatus(QStringLiteral("1"));
  EXPECT_GT(ticks, 0);
}

TEST_F(WaitTest, ShowsWhileItsOwnerIsHidden) {
  // The search and map windows hide the main window, which owns the wait
  // window, while they run their searches.
  QWidget owner;
  TwaitForm form(&owner);
  form.ShowWait(QStringLiteral("Поиск ..."), false, false);
  EXPECT_TRUE(form.isVisible());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  form.CloseWait();
}

TEST_F(WaitTest, CursorStaysBalanced) {
  ShowWait(QStringLiteral("Поиск ..."), false, false);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Showing again while shown (also with other flags) pushes nothing more.
  ShowWait(QStringLiteral("Сортировка ..."), false, true);
  ShowWait(QStringLiteral("Сортировка ..."), true, false);
  CloseWait();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Closing when not shown pops nobody else's cursor.
  QApplication::setOverrideCursor(Qt::CrossCursor);
  CloseWait();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
  QApplication::restoreOverrideCursor();

  // Closing the window itself restores the cursor too.
  ShowWait(QStringLiteral("Поиск ..."), false, false);
  WaitForm()->close();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WaitTest, GuardClosesWhenAnExceptionUnwinds) {
  try {
    TWaitGuard wait(QStringLiteral("Идет сохранение в файл ..."));
    EXPECT_TRUE(WaitForm()->isVisible());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    throw std::runtime_error("disk full");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(WaitForm()->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(TitleFormTest, TimerKeyAndClickClose) {
  TtitleForm form;
  EXPECT_EQ(TitleForm(), &form);
  EXPECT_EQ(form.size(), QSize(201, 343));
  EXPECT_EQ(form.imgTitle->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_FALSE(form.CloseTimer->isActive());
  EXPECT_EQ(form.CloseTimer->interval(), 2000);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);

  // The main window shown while the splash is hidden starts nothing.
  form.MainWindowShown();
  EXPECT_FALSE(form.CloseTimer->isActive());

  form.ShowAndPaint();
  ASSERT_TRUE(form.isVisible());
  EXPECT_TRUE(form.grab().save(Shot("splash.png")));
  form.MainWindowShown();
  EXPECT_TRUE(form.CloseTimer->isActive());
  form.CloseTimer->setInterval(1);  // let the first tick come at once
  form.CloseTimer->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000));
  EXPECT_FALSE(form.CloseTimer->isActive());

  // A key in the main window closes it at once.
  form.ShowAndPaint();
  form.MainWindowShown();
  form.MainWindowKeyPressed();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.CloseTimer->isActive());
  // Once closed, keys and showings of the main window change nothing.
  form.MainWindowKeyPressed();
  form.MainWindowShown();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.CloseTimer->isActive());

  // A click on the picture closes it.
  form.ShowAndPaint();
  QTest::mouseClick(form.imgTitle, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
}

TEST(AboutFormTest, HiddenPictureShowsOnDoubleClickAndHidesOnTickOrClick) {
  TaboutForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("О программе ..."));
  EXPECT_EQ(form.size(), QSize(240, 399));
  EXPECT_EQ(form.imgBig->geometry(), QRect(0, 0, 240, 399));
  EXPECT_EQ(form.lblAll->geometry(), QRect(158, 121, 10, 10));
  EXPECT_EQ(form.imgAll->geometry(), QRect(5, 12, 230, 197));
  EXPECT_EQ(form.TimerOff->interval(), 7000);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_FALSE(form.imgAll->isVisible());
  EXPECT_FALSE(form.TimerOff->isActive());
  EXPECT_TRUE(form.grab().save(Shot("about.png")));

  // A single click on the spot does nothing; a double click shows the picture.
  QTest::mouseClick(form.lblAll, Qt::LeftButton);
  EXPECT_FALSE(form.imgAll->isVisible());
  QTest::mouseDClick(form.lblAll, Qt::LeftButton);
  EXPECT_TRUE(form.imgAll->isVisible());
  EXPECT_TRUE(form.TimerOff->isActive());
  EXPECT_TRUE(form.grab().save(Shot("about_hidden.png")));
  QTest::mouseClick(form.imgAll, Qt::LeftButton);
  EXPECT_FALSE(form.imgAll->isVisible());
  EXPECT_FALSE(form.TimerOff->isActive());

  // The tick hides it too.
  QTest::mouseDClick(form.lblAll, Qt::LeftButton);
  ASSERT_TRUE(form.imgAll->isVisible());
  form.TimerOff->setInterval(1);
  form.TimerOff->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.imgAll->isVisible(); }, 2000));
  EXPECT_FALSE(form.TimerOff->isActive());

  // Esc closes the window.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace zor::app
