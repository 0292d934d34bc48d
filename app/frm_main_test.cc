/*
 * Tests the start screen through its labels, handlers and window events. MainFormTest replaces the
 * error box and the yes/no question with hooks that record caption and text, so no test waits for
 * a user, and TUrlRecorder does the same for addresses opened through the desktop. A test usually
 * gets its form from OpenForm, drives it by mouse, key or direct call, and then compares the
 * recorded lists. The form lives in form_, which TearDown destroys before it removes the hooks.
 */
#include "app/frm_main.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/artwork.h"
#include "app/comments.h"
#include "app/frm_title.h"
#include "app/services.h"
#include "app/shell_fixture.h"
#include "engine/storage/orb_error.h"
#include "platform/cp1251.h"
#include "platform/settings.h"

namespace zor::app {

// Collects the URLs the desktop is asked to open.
class TUrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit TUrlRecorder(const QStringList& schemes) : FSchemes(schemes) {
    // The slot is found by its name at run time, so Open has to remain a slot that takes a QUrl.
    for (const QString& scheme : FSchemes) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  ~TUrlRecorder() override {
    // URL handlers belong to the whole process, so each registration is withdrawn here and does
    // not reach into the next test.
    for (const QString& scheme : FSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }
  std::vector<QUrl> Urls;

 public slots:
  void Open(const QUrl& url) { Urls.push_back(url); }

 private:
  QStringList FSchemes;
};

namespace {

class MainFormTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SetErrorSink([this](const QString& caption, const QString& text) {
      errors_.push_back(caption + " | " + text);
    });
    SetQuestionHook([this](const QString& caption, const QString& text) {
      questions_.push_back(caption + " | " + text);
      // Read at the moment of the question, so a test can change its answer between two attempts
      // to close.
      return answer_;
    });
  }
  void TearDown() override {
    // The form goes while the hooks and the data of ShellTest are still in place.
    form_.reset();
    SetErrorSink(nullptr);
    SetQuestionHook(nullptr);
    ShellTest::TearDown();
  }

  TmainZor2003Form& OpenForm() {
    form_ = std::make_unique<TmainZor2003Form>(WriteStandardData());
    EXPECT_TRUE(form_->DataOpened());
    return *form_;
  }
  // Shows the form and waits until it is the active window.
  void ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    // Activation is asynchronous, so the test has to wait for it. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
  }

  std::unique_ptr<TmainZor2003Form> form_;
  std::vector<QString> errors_;
  std::vector<QString> questions_;
  bool answer_ = false;
};

// Caption and text as the question hook joins them; the title is spelled out here, so a change of
// ApplicationTitle shows up too.
const QString kCloseQuestion =
    QStringLiteral("ЗОР 2004 (февраль 2004) | Вы хотите покинуть программу ?");

TEST_F(MainFormTest, LayoutOfTheStartScreen) {
  TmainZor2003Form& form = OpenForm();
  EXPECT_EQ(MainForm(), &form);
  EXPECT_EQ(form.objectName(), "mainZor2003Form");
  EXPECT_EQ(form.windowTitle(), ApplicationTitle());
  // A fixed size means that minimum and maximum are equal, so both are checked.
  EXPECT_EQ(form.minimumSize(), QSize(612, 428));
  EXPECT_EQ(form.maximumSize(), QSize(612, 428));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form.imgFull->geometry(), QRect(0, 0, 612, 428));

  struct TArea {
    THotLabel* Label;
    QRect Place;
    QString Hint;
    const char* Hover;
  };
  // The places are written as numbers and not taken from HotAreaRect, so a shifted area is
  // noticed. The two site labels adjoin: lblVantor is 171 wide from 0, and lblZor starts at 171.
  // Their hints are the built-in addresses, which requires a settings store without either value.
  const TArea areas[] = {
      {form.lblQuery, {478, 77, 118, 46}, QStringLiteral("Поиск организаций"), "imgQuery"},
      {form.lblMap, {478, 127, 118, 46}, QStringLiteral("Карты и схемы"), "imgMap"},
      {form.lblFoto, {478, 177, 118, 46}, QStringLiteral("Фотоальбом"), "imgFoto"},
      {form.lblPhCod, {478, 227, 118, 46}, QStringLiteral("Справочная информация"), "ImgPhCod"},
      {form.lblSetup, {478, 316, 118, 46}, QStringLiteral("Установки"), "imgSetup"},
      {form.lblExit, {478, 366, 118, 46}, QStringLiteral("Выход"), "imgExit"},
      {form.lblZor, {171, 394, 301, 24}, ProductSite(), "imgZor"},
      {form.lblVantor, {0, 394, 171, 24}, MakerSite(), "imgVantor"},
      {form.lblAbout, {13, 10, 158, 226}, QStringLiteral("О программе ..."), nullptr},
  };
  for (const TArea& area : areas) {
    // Names the area in the message of any check that fails in this pass.
    SCOPED_TRACE(area.Label->objectName().toStdString());
    EXPECT_EQ(area.Label->geometry(), area.Place);
    EXPECT_EQ(area.Label->toolTip(), area.Hint);
    QLabel* hover = form.HoverOf(area.Label);
    if (!area.Hover) {
      EXPECT_EQ(hover, nullptr);
      continue;
    }
    ASSERT_NE(hover, nullptr);
    EXPECT_EQ(hover->objectName(), area.Hover);
    EXPECT_EQ(hover->geometry(), area.Place);
    // The form is not shown yet, so isVisible would be false for any child; isVisibleTo tells
    // whether the image would appear together with the form.
    EXPECT_FALSE(hover->isVisibleTo(&form));
    EXPECT_FALSE(hover->pixmap().isNull());
  }
  // Windows that do not exist yet leave their labels without action.
  for (THotLabel* label : {form.lblQuery, form.lblMap, form.lblFoto, form.lblPhCod})
    EXPECT_FALSE(label->Available()) << label->objectName().toStdString();
  // These three need no window from outside and work from the start.
  for (THotLabel* label : {form.lblExit, form.lblZor, form.lblVantor}) {
    EXPECT_TRUE(label->Available()) << label->objectName().toStdString();
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  }
  EXPECT_EQ(form.Help->text(), QStringLiteral("Вызов справки ..."));
  EXPECT_EQ(form.Help->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_TRUE(errors_.empty());

  // The form must be active, or the hover images for the second screenshot would stay hidden.
  ShowActive(form);
  form.grab().save(QStringLiteral(ZOR_SCREENSHOT_DIR) + "/main_window.png");
  // An available label and one whose window does not exist yet.
  form.LabelMouseEnter(form.lblExit);
  // LabelMouseEnter does not ask for availability, so lblQuery shows its greyed picture next to
  // the normal one of lblExit.
  form.LabelMouseEnter(form.lblQuery);
  form.grab().save(QStringLiteral(ZOR_SCREENSHOT_DIR) + "/main_window_hover.png");
  // Destroying the form must also clear the pointer behind MainForm.
  form_.reset();
  EXPECT_EQ(MainForm(), nullptr);
}

TEST_F(MainFormTest, HoverImageOnlyWhileTheWindowIsActive) {
  TmainZor2003Form& form = OpenForm();
  // Not shown, so not active.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // sendEvent delivers at once, through enterEvent and OnEnter to LabelMouseEnter. lblSetup has no
  // window here, which does not matter for hovering.
  QApplication::sendEvent(form.lblSetup, &enter);
  EXPECT_FALSE(form.imgSetup->isVisibleTo(&form));

  ShowActive(form);
  QApplication::sendEvent(form.lblSetup, &enter);
  EXPECT_TRUE(form.imgSetup->isVisible());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(form.lblSetup, &leave);
  EXPECT_FALSE(form.imgSetup->isVisible());

  // Another window is active.
  QWidget other;
  other.resize(100, 100);
  ShowActive(other);
  // Without this precondition the checks below would prove nothing about an inactive form.
  ASSERT_FALSE(form.isActiveWindow());
  QApplication::sendEvent(form.lblExit, &enter);
  EXPECT_FALSE(form.imgExit->isVisible());
  form.LabelMouseEnter(form.lblZor);
  EXPECT_FALSE(form.imgZor->isVisible());
}

TEST_F(MainFormTest, LabelsOpenTheirWindowsOnlyOnceGiven) {
  TmainZor2003Form& form = OpenForm();
  ShowActive(form);
  // No window yet: a click does nothing.
  QTest::mouseClick(form.lblQuery, Qt::LeftButton);
  // Direct calls are refused just as the mouse click is, since Click itself checks availability.
  form.lblMap->Click();
  form.lblFoto->Click();
  form.lblPhCod->Click();
  form.lblSetup->Click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.lblQuery->cursor().shape(), Qt::ArrowCursor);

  std::vector<std::string> opened;
  bool mapReady = false;
  // Starts as true, so that false at the end proves that ShowMap ran and found the form hidden.
  bool visibleDuringMap = true;
  TWindowActions actions;
  actions.ShowSearch = [&] {
    opened.push_back("search");
    // Imitates the search window, which hides the start screen; lblQueryClick has to bring it
    // back.
    form.hide();
  };
  actions.PrepareMap = [&] {
    opened.push_back("prepare");
    // Captured by reference: the first attempt is refused, and the second succeeds once the test
    // sets mapReady.
    return mapReady;
  };
  actions.ShowMap = [&] {
    opened.push_back("map");
    visibleDuringMap = form.isVisible();
    // btnMapClick catches this and still calls ShowAgain.
    throw std::runtime_error("map window failed");
  };
  actions.ShowAlbum = [&] { opened.push_back("album"); };
  actions.ShowReference = [&] { opened.push_back("reference"); };
  form.SetWindowActions(actions);
  for (THotLabel* label : {form.lblQuery, form.lblMap, form.lblFoto, form.lblPhCod})
    EXPECT_TRUE(label->Available()) << label->objectName().toStdString();

  // The album and the reference window hide the hover image first.
  form.LabelMouseEnter(form.lblFoto);
  ASSERT_TRUE(form.imgFoto->isVisible());
  form.lblFoto->Click();
  EXPECT_FALSE(form.imgFoto->isVisible());
  form.LabelMouseEnter(form.lblPhCod);
  form.lblPhCod->Click();
  EXPECT_FALSE(form.ImgPhCod->isVisible());
  // A map that cannot be prepared opens nothing and keeps the window.
  form.LabelMouseEnter(form.lblMap);
  form.lblMap->Click();
  EXPECT_TRUE(form.isVisible());
  // Unlike the album and the reference area, the map area leaves its hover image alone.
  EXPECT_TRUE(form.imgMap->isVisible());
  // The search window hides the start screen; it comes back afterwards.
  QTest::mouseClick(form.lblQuery, Qt::LeftButton);
  EXPECT_TRUE(form.isVisible());
  // The map window is shown with the start screen hidden, which comes back
  // also when the map window fails.
  mapReady = true;
  form.lblMap->Click();
  EXPECT_FALSE(visibleDuringMap);
  EXPECT_TRUE(form.isVisible());
  // The first "prepare" has no "map" after it because the preparation returned false; the second
  // one leads on to the map window. The clicks made before SetWindowActions left no entry.
  EXPECT_EQ(opened, (std::vector<std::string>{"album", "reference", "prepare", "search", "prepare",
                                              "map"}));
}

TEST_F(MainFormTest, ExceptionsOfTheOpenedWindowsBecomeErrorBoxes) {
  TmainZor2003Form& form = OpenForm();
  ShowActive(form);
  TWindowActions actions;
  actions.ShowAlbum = [] { throw std::runtime_error("album failed"); };
  actions.ShowSearch = [&form] {
    form.hide();  // as the search window does
    // The message is in code page 1251, so the expected text below also checks the conversion in
    // ErrorText.
    throw orb::EOrbError(std::string(u8"Ошибка чтения"_cp));
  };
  // Thrown before the form hides and outside the try block of btnMapClick, so it reaches the error
  // box. The return type is spelled out because the body returns nothing it could be deduced from.
  actions.PrepareMap = []() -> bool { throw std::runtime_error("no map set"); };
  // lblMap becomes available only when both map actions are set, so an empty one is needed for the
  // click to get through.
  actions.ShowMap = [] {};
  form.SetWindowActions(actions);
  QTest::mouseClick(form.lblFoto, Qt::LeftButton);
  form.lblQuery->Click();
  form.lblMap->Click();
  EXPECT_EQ(errors_, (std::vector<QString>{ApplicationTitle() + " | album failed",
                                           ApplicationTitle() + QStringLiteral(" | Ошибка чтения"),
                                           ApplicationTitle() + " | no map set"}));
  // The start screen came back from the failed search window.
  EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, SettingsAndAboutAreShownModally) {
  TmainZor2003Form& form = OpenForm();
  ShowActive(form);
  // The dialogs are children of the form but live on the stack: they go at the end of the test,
  // before form_, and leave its list of children, so it does not delete them.
  QDialog setup(&form);
  QDialog about(&form);
  form.SetSetupWindow(&setup);
  form.SetAboutWindow(&about);
  EXPECT_TRUE(form.lblSetup->Available());
  EXPECT_TRUE(form.lblAbout->Available());

  std::vector<std::string> seen;
  QTimer closer;
  closer.setSingleShot(true);
  QDialog* shown = nullptr;
  const char* shownName = "";
  // exec blocks the test until the dialog closes, so the checks and the closing run from this
  // timer inside the dialog's own event loop.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // The name is recorded only if the expected dialog is the modal one, so a wrong or missing
    // window leaves a gap in seen.
    if (QApplication::activeModalWidget() == shown) seen.push_back(shownName);
    if (form.imgSetup->isVisible()) seen.push_back("hover left visible");
    shown->reject();
  });
  const auto closeWhenShown = [&](QDialog& dialog, const char* name) {
    shown = &dialog;
    shownName = name;
    // Started before the click, because the code after the click does not run until the dialog is
    // closed.
    closer.start(0);
  };
  // The image is lit first, so that the timer can tell whether lblSetupClick put it out before
  // opening the dialog.
  form.LabelMouseEnter(form.lblSetup);
  closeWhenShown(setup, "setup");
  QTest::mouseClick(form.lblSetup, Qt::LeftButton);
  closeWhenShown(about, "about");
  QTest::mouseClick(form.lblAbout, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "about"}));
}

TEST_F(MainFormTest, HelpOpensTheReadmeOnlyWhenItExists) {
  TmainZor2003Form& form = OpenForm();
  // A window shortcut such as F1 works only in the active window.
  ShowActive(form);
  TUrlRecorder urls({QStringLiteral("file")});
  QTest::keyClick(&form, Qt::Key_F1);
  form.HelpClick();
  EXPECT_TRUE(urls.Urls.empty());
  EXPECT_TRUE(errors_.empty());

  // The mixed case checks that the file is found whatever its spelling and that the URL carries
  // the name on disk. The temporary stream closes at the end of the statement, so the file is
  // there before the key press.
  std::ofstream(exeDir_ + "ReadMe.DOC") << "help";
  QTest::keyClick(&form, Qt::Key_F1);
  ASSERT_EQ(urls.Urls.size(), 1u);
  EXPECT_EQ(urls.Urls[0], QUrl::fromLocalFile(QString::fromStdString(exeDir_ + "ReadMe.DOC")));
  EXPECT_TRUE(errors_.empty());

  // A program folder whose name code page 1251 cannot spell.
  const std::string other = Path("Programme-\xC3\xA9") + "/";
  std::filesystem::create_directories(other);
  std::ofstream(other + "readme.doc") << "help";
  TDataLocation location = LocateDataIn(other, "");
  // Only the program folder changes; the data still comes from the first folder, so it can be
  // opened.
  location.DataDir = exeDir_ + "DATA/";
  // Reset first, or the assignment would build the second form while the old one still exists.
  form_.reset();
  form_ = std::make_unique<TmainZor2003Form>(location);
  ASSERT_TRUE(form_->DataOpened());
  // Called directly, since this form is not shown and F1 would not reach it.
  form_->HelpClick();
  ASSERT_EQ(urls.Urls.size(), 2u);
  EXPECT_EQ(urls.Urls[1].toLocalFile().toStdString(), other + "readme.doc");
}

TEST_F(MainFormTest, WebSiteLabelsOpenTheirSettingAddresses) {
  TUrlRecorder urls({QStringLiteral("http")});
  {
    TmainZor2003Form& form = OpenForm();
    QTest::mouseClick(form.lblZor, Qt::LeftButton);
    QTest::mouseClick(form.lblVantor, Qt::LeftButton);
  }
  std::string ok;
  // In write mode the string argument brings back the outcome, which is checked below.
  RegistryString(kRegistryKey, kProductSiteValue, "www.zor-city.example/guide", ok, rkCurrentUser,
                 rmWrite);
  ASSERT_EQ(ok, "Ok");
  // The tooltip is set in the constructor, so a new form is needed to show the changed address; it
  // opens the data that OpenForm wrote before.
  form_.reset();
  form_ = std::make_unique<TmainZor2003Form>(LocateDataIn(exeDir_, ""));
  EXPECT_EQ(form_->lblZor->toolTip(), QStringLiteral("www.zor-city.example/guide"));
  form_->lblZor->Click();
  ASSERT_EQ(urls.Urls.size(), 3u);
  EXPECT_EQ(urls.Urls[0], QUrl(QStringLiteral("http://") + ProductSite()));
  EXPECT_EQ(urls.Urls[1], QUrl(QStringLiteral("http://") + MakerSite()));
  EXPECT_EQ(urls.Urls[2], QUrl(QStringLiteral("http://www.zor-city.example/guide")));
}

TEST_F(MainFormTest, ClosingAsksWhenTheDataIsOpen) {
  TmainZor2003Form& form = OpenForm();
  ShowActive(form);
  answer_ = false;
  QTest::mouseClick(form.lblExit, Qt::LeftButton);
  EXPECT_TRUE(form.isVisible());
  answer_ = true;
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  // The exit area and close() both arrive in closeEvent, so the same question is asked twice,
  // first refused and then accepted.
  EXPECT_EQ(questions_, (std::vector<QString>{kCloseQuestion, kCloseQuestion}));

  // Without data the window closes at once.
  form_.reset();
  // Emptied so that the last check speaks only for the form without data.
  questions_.clear();
  TmainZor2003Form bare(LocateDataIn(Path("empty"), ""));
  EXPECT_FALSE(bare.DataOpened());
  EXPECT_EQ(errors_, (std::vector<QString>{ApplicationTitle() +
                                           QStringLiteral(" | Ошибка открытия данных !")}));
  // The constructor reports the error but does not show the form.
  EXPECT_FALSE(bare.isVisible());
  bare.show();
  EXPECT_TRUE(bare.close());
  EXPECT_TRUE(questions_.empty());
}

TEST_F(MainFormTest, OpeningErrorIsShownWithoutTheSplash) {
  // The splash stays on top: it would cover the error box.
  TtitleForm splash;
  splash.ShowAndPaint();
  std::vector<bool> splashVisible;
  // Replaces the sink of the fixture to note whether the splash is up at the very moment of the
  // error box; a look after the constructor could not tell the order.
  SetErrorSink([&](const QString&, const QString& text) {
    errors_.push_back(text);
    splashVisible.push_back(splash.isVisible());
  });
  TmainZor2003Form bare(LocateDataIn(Path("empty"), ""));
  EXPECT_FALSE(bare.DataOpened());
  EXPECT_EQ(errors_, (std::vector<QString>{QStringLiteral("Ошибка открытия данных !")}));
  EXPECT_EQ(splashVisible, (std::vector<bool>{false}));
}

TEST_F(MainFormTest, SplashClosesOnTimerStartOrAnyKey) {
  TtitleForm splash;
  splash.ShowAndPaint();
  TmainZor2003Form& form = OpenForm();
  // Opening the data does not start the timer; showing the form does, through MainWindowShown.
  EXPECT_FALSE(splash.CloseTimer->isActive());
  ShowActive(form);
  EXPECT_TRUE(splash.CloseTimer->isActive());
  // The key goes to the form, whose keyPressEvent passes it on to the splash.
  QTest::keyClick(&form, Qt::Key_A);
  EXPECT_FALSE(splash.isVisible());
  // A key after the splash closed does nothing.
  QTest::keyClick(&form, Qt::Key_Space);
  EXPECT_FALSE(splash.isVisible());
  // The key closes the splash only, not the form.
  EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace zor::app

#include "frm_main_test.moc"
