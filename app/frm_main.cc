/*
 * Runs the start screen: transparent THotLabel areas lie over one background picture and pass
 * their clicks to the handlers of TmainZor2003Form. The constructor builds the areas and then
 * opens the data through FShell; the windows to open are handed over later by the Set methods,
 * which call UpdateAvailability so that an area without its window ignores clicks. A mouse click
 * ends in THotLabel::Click, which checks availability and turns a standard exception of a handler
 * into an error box. Show and key events are also passed to the splash window while there is one.
 */
#include "app/frm_main.h"

#include <sys/stat.h>

#include <exception>

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include "app/artwork.h"
#include "app/comments.h"
#include "app/frm_title.h"
#include "app/services.h"
#include "engine/storage/orb_error.h"
#include "platform/cp1251.h"
#include "platform/settings.h"
#include "platform/shell_open.h"

namespace zor::app {

namespace {

constexpr int kClientWidth = 612;
constexpr int kClientHeight = 428;

TmainZor2003Form* gMainForm = nullptr;

// Engine messages are code page 1251; other messages are UTF-8.
QString ErrorText(const std::exception& error) {
  if (dynamic_cast<const orb::EOrbError*>(&error))
    return QString::fromStdString(Cp1251ToUtf8(error.what()));
  return QString::fromUtf8(error.what());
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts; a missing path or a folder
  // gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The hover picture of a label whose window does not exist yet: grey and pale.
QPixmap Greyed(const QPixmap& picture) {
  // A null picture has no pixels to convert or paint on, so it goes back unchanged.
  if (picture.isNull()) return picture;
  QImage grey = picture.toImage().convertToFormat(QImage::Format_Grayscale8);
  QImage pale(grey.size(), QImage::Format_RGB32);
  pale.fill(Qt::white);
  QPainter painter(&pale);
  // Each pixel becomes 55 % grey picture and 45 % white: black ends at about 115 of 255, and white
  // stays 255.
  painter.setOpacity(0.55);
  painter.drawImage(0, 0, grey);
  painter.end();
  return QPixmap::fromImage(pale);
}

}  // namespace

TmainZor2003Form* MainForm() {
  return gMainForm;
}

// THotLabel ---------------------------------------------------------------

THotLabel::THotLabel(const QString& name, const QString& hint, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setToolTip(hint);
  // Without a system background the widget paints nothing, so the picture below it stays visible.
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(Qt::PointingHandCursor);
}

void THotLabel::SetAvailable(bool available) {
  FAvailable = available;
  setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void THotLabel::Click() {
  // The check sits here and not in the mouse handlers, so a direct call of Click obeys it too.
  if (!FAvailable || !OnClick) return;
  // An error the opened window did not handle is reported here: it must not
  // leave the event handler.
  try {
    OnClick();
  } catch (const std::exception& error) {
    ShowError(ApplicationTitle(), ErrorText(error));
  }
}

void THotLabel::mousePressEvent(QMouseEvent* event) {
  // Pressing another button clears the flag, so a left press followed by a right press no longer
  // ends in a click.
  FPressed = event->button() == Qt::LeftButton;
  event->accept();
}

void THotLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A click is a left press and release inside the area, as for a button.
  const bool click =
      FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared before Click, whose action may run a modal window and return much later.
  FPressed = false;
  event->accept();
  if (click) Click();
}

void THotLabel::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (OnEnter) OnEnter();
}

void THotLabel::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (OnLeave) OnLeave();
}

// TmainZor2003Form ----------------------------------------------------------

TmainZor2003Form::TmainZor2003Form(const TDataLocation& location, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  // Set before the data is opened, so MainForm already finds the form during the opening sequence.
  gMainForm = this;
  setObjectName(QStringLiteral("mainZor2003Form"));
  setWindowTitle(ApplicationTitle());
  setFixedSize(kClientWidth, kClientHeight);
  setFocusPolicy(Qt::StrongFocus);

  // Created first, so the background lies below the sibling widgets that are made after it.
  imgFull = new QLabel(this);
  imgFull->setObjectName(QStringLiteral("imgFull"));
  imgFull->setGeometry(0, 0, kClientWidth, kClientHeight);
  imgFull->setPixmap(MainBackground());

  lblQuery = AddLabel(QStringLiteral("lblQuery"), QStringLiteral("Поиск организаций"), &imgQuery);
  lblMap = AddLabel(QStringLiteral("lblMap"), QStringLiteral("Карты и схемы"), &imgMap);
  lblFoto = AddLabel(QStringLiteral("lblFoto"), QStringLiteral("Фотоальбом"), &imgFoto);
  lblPhCod =
      AddLabel(QStringLiteral("lblPhCod"), QStringLiteral("Справочная информация"), &ImgPhCod);
  lblSetup = AddLabel(QStringLiteral("lblSetup"), QStringLiteral("Установки"), &imgSetup);
  lblExit = AddLabel(QStringLiteral("lblExit"), QStringLiteral("Выход"), &imgExit);
  lblZor = AddLabel(QStringLiteral("lblZor"), QString(), &imgZor);
  lblVantor = AddLabel(QStringLiteral("lblVantor"), QString(), &imgVantor);
  lblAbout = AddLabel(QStringLiteral("lblAbout"), QStringLiteral("О программе ..."), nullptr);
  imgQuery->setObjectName(QStringLiteral("imgQuery"));
  imgMap->setObjectName(QStringLiteral("imgMap"));
  imgFoto->setObjectName(QStringLiteral("imgFoto"));
  ImgPhCod->setObjectName(QStringLiteral("ImgPhCod"));
  imgSetup->setObjectName(QStringLiteral("imgSetup"));
  imgExit->setObjectName(QStringLiteral("imgExit"));
  imgZor->setObjectName(QStringLiteral("imgZor"));
  imgVantor->setObjectName(QStringLiteral("imgVantor"));

  lblQuery->OnClick = [this] { lblQueryClick(); };
  lblMap->OnClick = [this] { btnMapClick(); };
  lblFoto->OnClick = [this] { lblFotoClick(); };
  lblPhCod->OnClick = [this] { lblPhCodClick(); };
  lblSetup->OnClick = [this] { lblSetupClick(); };
  lblExit->OnClick = [this] { lblExitClick(); };
  lblZor->OnClick = [this] { lblVantorClick(lblZor); };
  lblVantor->OnClick = [this] { lblVantorClick(lblVantor); };
  lblAbout->OnClick = [this] { lblAboutClick(); };
  // SiteAddress compares its argument with lblZor, so the tooltips can be set only after the
  // labels are assigned.
  lblZor->setToolTip(QString::fromStdString(Cp1251ToUtf8(SiteAddress(lblZor))));
  lblVantor->setToolTip(QString::fromStdString(Cp1251ToUtf8(SiteAddress(lblVantor))));

  // The hidden menu: its one item is reached through its shortcut only.
  Help = new QAction(QStringLiteral("Вызов справки ..."), this);
  Help->setObjectName(QStringLiteral("Help"));
  Help->setShortcut(QKeySequence(Qt::Key_F1));
  Help->setShortcutContext(Qt::WindowShortcut);
  connect(Help, &QAction::triggered, this, [this] { HelpClick(); });
  addAction(Help);

  // No window has been given yet: this turns off the six areas that need one, while lblExit,
  // lblZor and lblVantor keep their default of being available.
  UpdateAvailability();
  // The splash stays on top of other windows: it goes before the error box,
  // which would lie under it.
  FShell.Open(location, windowTitle(), [] {
    if (TtitleForm* splash = TitleForm()) splash->hide();
  });
}

TmainZor2003Form::~TmainZor2003Form() {
  // A form created later has already taken over the pointer; destroying the older one must not
  // clear it.
  if (gMainForm == this) gMainForm = nullptr;
}

// Places one hot area where HotAreaRect puts its name and, if hover is given, stores a hidden
// image of the same size through it. With a null hover there is no image and no enter or leave
// callback.
THotLabel* TmainZor2003Form::AddLabel(const QString& name, const QString& hint, QLabel** hover) {
  const QRect place = HotAreaRect(name);
  if (hover) {
    *hover = new QLabel(this);
    (*hover)->setGeometry(place);
    (*hover)->setPixmap(HoverImage(name));
    (*hover)->hide();
    // The image lies under its label; the label takes the mouse.
    (*hover)->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  auto* label = new THotLabel(name, hint, this);
  label->setGeometry(place);
  label->raise();
  if (hover) {
    label->OnEnter = [this, label] { LabelMouseEnter(label); };
    label->OnLeave = [this, label] { LabelMouseLeave(label); };
  }
  return label;
}

QLabel* TmainZor2003Form::HoverOf(const THotLabel* label) const {
  if (label == lblQuery) return imgQuery;
  if (label == lblMap) return imgMap;
  if (label == lblFoto) return imgFoto;
  if (label == lblPhCod) return ImgPhCod;
  if (label == lblSetup) return imgSetup;
  if (label == lblExit) return imgExit;
  if (label == lblZor) return imgZor;
  if (label == lblVantor) return imgVantor;
  return nullptr;
}

void TmainZor2003Form::UpdateAvailability() {
  const auto set = [this](THotLabel* label, bool available) {
    label->SetAvailable(available);
    if (QLabel* hover = HoverOf(label)) {
      // The picture is fetched by name each time, because the one on the hover label may already
      // be greyed and could not be turned back.
      const QPixmap picture = HoverImage(label->objectName());
      hover->setPixmap(available ? picture : Greyed(picture));
    }
  };
  set(lblQuery, static_cast<bool>(FActions.ShowSearch));
  set(lblMap, FActions.PrepareMap && FActions.ShowMap);
  set(lblFoto, static_cast<bool>(FActions.ShowAlbum));
  set(lblPhCod, static_cast<bool>(FActions.ShowReference));
  set(lblSetup, FSetup != nullptr);
  set(lblAbout, FAbout != nullptr);
}

void TmainZor2003Form::SetWindowActions(TWindowActions actions) {
  FActions = std::move(actions);
  UpdateAvailability();
}

void TmainZor2003Form::SetAboutWindow(QDialog* about) {
  // Only the pointer is kept: the dialog must stay alive while it is set here, and null makes
  // lblAbout unavailable again.
  FAbout = about;
  UpdateAvailability();
}

void TmainZor2003Form::SetSetupWindow(QDialog* setup) {
  FSetup = setup;
  UpdateAvailability();
}

std::string TmainZor2003Form::SiteAddress(const THotLabel* label) const {
  // Any label other than lblZor gets the maker's address.
  const bool product = label == lblZor;
  std::string value;
  RegistryString(kRegistryKey, product ? kProductSiteValue : kMakerSiteValue, "", value);
  if (!value.empty()) return value;
  // The built-in address is converted so that both ways out return code page 1251.
  return Utf8ToCp1251((product ? ProductSite() : MakerSite()).toStdString());
}

void TmainZor2003Form::HideHover(THotLabel* label) {
  if (QLabel* hover = HoverOf(label)) hover->hide();
}

void TmainZor2003Form::ShowAgain() {
  show();
  activateWindow();
}

void TmainZor2003Form::ShowModal(QDialog* dialog) {
  if (dialog) dialog->exec();
}

void TmainZor2003Form::LabelMouseEnter(THotLabel* label) {
  QLabel* hover = HoverOf(label);
  if (hover && isActiveWindow()) hover->show();
}

void TmainZor2003Form::LabelMouseLeave(THotLabel* label) {
  HideHover(label);
}

void TmainZor2003Form::lblQueryClick() {
  // The handlers are public and can be called without THotLabel::Click, so they check for their
  // window themselves.
  if (!FActions.ShowSearch) return;
  // The search window hides this one while it is open; it comes back also
  // when the search window fails.
  try {
    FActions.ShowSearch();
  } catch (...) {
    // The form is back on screen before the exception travels on to THotLabel::Click and its error
    // box.
    ShowAgain();
    throw;
  }
  ShowAgain();
}

void TmainZor2003Form::btnMapClick() {
  if (!FActions.PrepareMap || !FActions.ShowMap) return;
  // Runs while the form is still visible and outside the try block: false leaves the start screen
  // as it was, and an exception reaches the caller instead of being dropped like one from ShowMap.
  if (!FActions.PrepareMap()) return;
  hide();
  try {
    FActions.ShowMap();
  } catch (const std::exception&) {
    // The map window reports its own errors; the start screen comes back.
  }
  ShowAgain();
}

void TmainZor2003Form::lblFotoClick() {
  if (!FActions.ShowAlbum) return;
  // Put out first, so that the area does not stay lit behind the modal window.
  HideHover(lblFoto);
  FActions.ShowAlbum();
}

void TmainZor2003Form::lblPhCodClick() {
  if (!FActions.ShowReference) return;
  HideHover(lblPhCod);
  FActions.ShowReference();
}

void TmainZor2003Form::lblSetupClick() {
  if (!FSetup) return;
  HideHover(lblSetup);
  ShowModal(FSetup);
}

void TmainZor2003Form::lblExitClick() {
  // close goes through closeEvent, so this area asks the same question as the title bar button.
  close();
}

void TmainZor2003Form::lblVantorClick(THotLabel* label) {
  // The address is read again on each click, so a changed setting works at once, while the tooltip
  // keeps the address found at construction.
  ShellOpen(this, SiteAddress(label), "http://");
}

void TmainZor2003Form::lblAboutClick() {
  ShowModal(FAbout);
}

void TmainZor2003Form::HelpClick() {
  const std::string help = FileInFolder(FShell.ExeDir(), "readme.doc");
  if (!IsRegularFile(help)) return;
  // The URL is built from the native name: the program's folder may hold
  // characters code page 1251 cannot spell.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(help)));
}

void TmainZor2003Form::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever ShowAgain brings the form back; centring only the first time
  // keeps the place the user moved it to.
  if (!FCentred) {
    FCentred = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  if (TtitleForm* splash = TitleForm()) splash->MainWindowShown();
}

void TmainZor2003Form::keyPressEvent(QKeyEvent* event) {
  // The splash is told first, and the key still goes on to the normal handling.
  if (TtitleForm* splash = TitleForm()) splash->MainWindowKeyPressed();
  QWidget::keyPressEvent(event);
}

void TmainZor2003Form::closeEvent(QCloseEvent* event) {
  // The question is asked only while data is open; a form whose data failed to open closes at
  // once.
  if (FShell.DataOpened() &&
      !AskYesNo(windowTitle(), QStringLiteral("Вы хотите покинуть программу ?"))) {
    // Ignoring the event keeps the window open and makes close() return false.
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace zor::app
