// The program: the splash, the main window (which opens the data), the other
// windows once the data opened, and the message loop.
//
// Options: --data DIR  the data folder (default: "DATA" beside the program).
// With ZOR_TEST_NONMODAL=1 in the environment, error boxes are written to the
// standard error stream instead of being shown (for unattended runs).
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/comments.h"
#include "app/frm_about.h"
#include "app/frm_main.h"
#include "app/frm_setup.h"
#include "app/frm_title.h"
#include "app/services.h"
#include "app/shell.h"
#include "app/wait.h"

namespace {

void PrintError(const QString& caption, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
               text.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zor::app;

  // 1. The application object.
  QApplication app(argc, argv);
  // The toolkit's own texts (dialog buttons, file dialogs) in Russian, where
  // the translation is installed.
  QTranslator toolkitTexts;
  if (toolkitTexts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&toolkitTexts);
  }

  QCommandLineParser parser;
  const QCommandLineOption dataOption(QStringLiteral("data"),
                                      QStringLiteral("The folder of the books and maps."),
                                      QStringLiteral("DIR"));
  parser.addOption(dataOption);
  parser.addHelpOption();
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "%s\n", parser.errorText().toLocal8Bit().constData());
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::fprintf(stdout, "%s", parser.helpText().toLocal8Bit().constData());
    return 0;
  }
  if (qgetenv("ZOR_TEST_NONMODAL") == "1") SetErrorSink(PrintError);

  // 2. The splash, shown and painted before the data opens.
  auto splash = std::make_unique<TtitleForm>();
  splash->ShowAndPaint();

  // 3. The application title (it captions the main window and the boxes).
  QCoreApplication::setApplicationName(ApplicationTitle());

  // 4. The main window; its creation opens the data.
  auto mainForm = std::make_unique<TmainZor2003Form>(LocateData(parser.value(dataOption)));
  if (!mainForm->DataOpened()) {
    // The error box was the only thing shown.
    mainForm.reset();
    splash.reset();
    return 1;
  }

  // 5. The other windows, once, in this order; they live until the end and
  // go before the main window, which owns the data.
  std::vector<QWidget*> windows;
  windows.push_back(CreateWaitForm(mainForm.get()));
  auto* aboutForm = new TaboutForm(mainForm.get());
  windows.push_back(aboutForm);
  mainForm->SetAboutWindow(aboutForm);
  // Here, in this order, come the search window, the map window, the window
  // of addresses around a point, the notebook, the reference-information
  // window, the selection-lists window, the output window and the photo
  // album; the main window opens them through SetWindowActions.
  // The comment window is made by EditFirmComment for each use.
  if (TCommentStore* comments = mainForm->Shell().Comments()) {
    auto* setupForm = new TsetupForm(*comments, mainForm.get());
    windows.push_back(setupForm);
    mainForm->SetSetupWindow(setupForm);
  }

  mainForm->show();
  const int status = app.exec();

  // The windows go in reverse order of creation, then the main window with
  // the data; the splash is freed last.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) delete *it;
  mainForm.reset();
  splash.reset();
  return status;
}
