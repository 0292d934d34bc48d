// The main window: the start screen, one picture with nine hot areas that open
// the other windows. Its creation opens the data (TZorShell), which it owns.
#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "app/shell.h"

class QAction;
class QDialog;
class QLabel;

namespace zor::app {

// Settings store value names of the two web addresses (without "http://")
// under kRegistryKey; an empty value gives the built-in address.
inline constexpr const char* kProductSiteValue = "ProductSite";
inline constexpr const char* kMakerSiteValue = "MakerSite";

// A transparent hot area acting as a button: clicks and mouse enter/leave go
// to the callbacks. An unavailable area ignores clicks and shows the arrow
// cursor.
class THotLabel : public QWidget {
 public:
  THotLabel(const QString& name, const QString& hint, QWidget* parent);

  std::function<void()> OnClick;
  std::function<void()> OnEnter;
  std::function<void()> OnLeave;

  bool Available() const { return FAvailable; }
  void SetAvailable(bool available);
  // What a click does (also the keyboard-free path the tests drive); an error
  // raised by the action is shown in the error box.
  void Click();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool FAvailable = true;
  bool FPressed = false;
};

// The windows the main window opens that are made elsewhere; a label whose
// window is not given stays unavailable.
struct TWindowActions {
  std::function<void()> ShowSearch;     // the search window, modally
  std::function<bool()> PrepareMap;     // readies the map window; false: nothing opens
  std::function<void()> ShowMap;        // the map window, modally
  std::function<void()> ShowAlbum;      // the photo album, opened empty and modally
  std::function<void()> ShowReference;  // the reference information, modally
};

class TmainZor2003Form : public QWidget {
 public:
  // Creates the window and runs the opening sequence of the data; when it
  // fails, the error box has been shown and DataOpened() is false.
  explicit TmainZor2003Form(const TDataLocation& location, QWidget* parent = nullptr);
  ~TmainZor2003Form() override;

  TZorShell& Shell() { return FShell; }
  bool DataOpened() const { return FShell.DataOpened(); }

  // The windows opened from here.
  void SetWindowActions(TWindowActions actions);
  void SetAboutWindow(QDialog* about);
  void SetSetupWindow(QDialog* setup);

  // Web address of lblZor or lblVantor (code page 1251, without "http://").
  std::string SiteAddress(const THotLabel* label) const;

  // Event handlers.
  void lblQueryClick();
  void btnMapClick();
  void lblFotoClick();
  void lblPhCodClick();
  void lblSetupClick();
  void lblExitClick();
  void lblVantorClick(THotLabel* label);  // lblZor and lblVantor
  void lblAboutClick();
  // Opens ExeDir + "readme.doc" when it exists (any letter case); else nothing.
  void HelpClick();
  // Shows the label's hover image only while this window is active.
  void LabelMouseEnter(THotLabel* label);
  void LabelMouseLeave(THotLabel* label);
  // The hover image of a label (null for lblAbout).
  QLabel* HoverOf(const THotLabel* label) const;

  QLabel* imgFull = nullptr;
  THotLabel* lblQuery = nullptr;
  THotLabel* lblMap = nullptr;
  THotLabel* lblFoto = nullptr;
  THotLabel* lblPhCod = nullptr;
  THotLabel* lblSetup = nullptr;
  THotLabel* lblExit = nullptr;
  THotLabel* lblZor = nullptr;
  THotLabel* lblVantor = nullptr;
  THotLabel* lblAbout = nullptr;
  QLabel* imgQuery = nullptr;
  QLabel* imgMap = nullptr;
  QLabel* imgFoto = nullptr;
  QLabel* ImgPhCod = nullptr;
  QLabel* imgSetup = nullptr;
  QLabel* imgExit = nullptr;
  QLabel* imgZor = nullptr;
  QLabel* imgVantor = nullptr;
  QAction* Help = nullptr;  // "Вызов справки ...", F1

 protected:
  void showEvent(QShowEvent* event) override;     // FormShow
  void keyPressEvent(QKeyEvent* event) override;  // FormKeyDown
  void closeEvent(QCloseEvent* event) override;

 private:
  THotLabel* AddLabel(const QString& name, const QString& hint, QLabel** hover);
  void UpdateAvailability();
  void HideHover(THotLabel* label);
  void ShowModal(QDialog* dialog);
  // Back from the search or map window: shown and active again.
  void ShowAgain();

  TZorShell FShell;
  TWindowActions FActions;
  QDialog* FAbout = nullptr;
  QDialog* FSetup = nullptr;
  bool FCentred = false;
};

// The one main window while it exists, else nullptr.
TmainZor2003Form* MainForm();

}  // namespace zor::app
