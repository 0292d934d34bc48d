/*
 * Runs the save, open and print dialogs and reduces each outcome to a string, where an empty one
 * means that there is nothing to go on with. Every dialog first looks for a test hook and uses it
 * instead of the window. File requests go through one function that remembers the last folder,
 * while print requests work on one shared printer, which keeps the user's choices for the code
 * that prints next.
 */
#include "app/file_dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringList>
#include <memory>

#include "app/services.h"

namespace zor::app {

namespace {

// An empty function means that the real dialog or printer query is used.
struct THooks {
  TFileChooser FileChooser;
  TPrintChooser PrintChooser;
  TPrinterCheck PrinterCheck;
};

THooks& Hooks() {
  static THooks hooks;
  return hooks;
}

// The folder the last dialog chose a file in, for the next one.
QString& LastFolder() {
  static QString folder;
  return folder;
}

// Takes off one leading dot, so ".txt" and "txt" both reach the dialog, or the hook, as "txt".
QString StripDot(const QString& ext) {
  return ext.startsWith('.') ? ext.mid(1) : ext;
}

QString RunFileDialog(const TFileRequest& request) {
  // A hook's answer returns at once and leaves the remembered folder as it was.
  if (Hooks().FileChooser) return Hooks().FileChooser(request);
  QFileDialog dialog(DialogOwner(), request.Title, LastFolder(), request.Filter);
  dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The caller decides about overwriting or appending.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setDefaultSuffix(request.DefaultExt);
  dialog.setSizeGripEnabled(true);
  // Cancelling also keeps the remembered folder.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  QString chosen = dialog.selectedFiles().constFirst();
  LastFolder() = QFileInfo(chosen).absolutePath();
  return chosen;
}

}  // namespace

QString QtFilter(const QString& filter) {
  if (filter.trimmed().isEmpty()) return {};
  const QStringList parts = filter.split('|');
  QStringList result;
  // Parts are taken in twos, description then patterns; a last description without a partner gets
  // "*".
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    const QString patterns = i + 1 < parts.size() ? parts[i + 1].trimmed() : QStringLiteral("*");
    // A wholly empty pair is skipped: "A|*.a|||B|*.b" gives two filters, not three.
    if (description.isEmpty() && patterns.isEmpty()) continue;
    // Qt separates patterns by spaces, so "*.a;*.b" becomes "*.a *.b".
    const QString qtPatterns = patterns.split(';', Qt::SkipEmptyParts).join(' ');
    if (description.endsWith(')') && description.contains('('))
      result << description;
    else
      result << QStringLiteral("%1 (%2)").arg(description, qtPatterns);
  }
  return result.join(QStringLiteral(";;"));
}

// Gives access to the pointer without creating a printer, so that the clean-up routine can empty
// it.
std::unique_ptr<QPrinter>& PrinterSlot() {
  static std::unique_ptr<QPrinter> printer;
  return printer;
}

QPrinter& SharedPrinter() {
  if (!PrinterSlot()) {
    PrinterSlot() = std::make_unique<QPrinter>();
    // Freed with the application object, before the printing system goes.
    qAddPostRoutine([] { PrinterSlot().reset(); });
  }
  return *PrinterSlot();
}

void SetFileChooser(TFileChooser chooser) {
  Hooks().FileChooser = std::move(chooser);
}
void SetPrintChooser(TPrintChooser chooser) {
  Hooks().PrintChooser = std::move(chooser);
}
void SetPrinterCheck(TPrinterCheck check) {
  Hooks().PrinterCheck = std::move(check);
}

QString ChooseOutput(bool toFile, const QString& filter, const QString& defaultExt) {
  if (toFile)
    return RunFileDialog(
        {true, QStringLiteral("Сохранить как ..."), QtFilter(filter), StripDot(defaultExt)});
  // Asked before SharedPrinter(), so no printer object is made when there is nothing to print on.
  const bool havePrinter =
      Hooks().PrinterCheck ? Hooks().PrinterCheck() : !QPrinterInfo::availablePrinters().isEmpty();
  if (!havePrinter) {
    ShowError(QStringLiteral("Ошибка печати !"), QStringLiteral("У Вас нет устройства печати !"));
    return {};
  }
  bool confirmed = false;
  if (Hooks().PrintChooser) {
    confirmed = Hooks().PrintChooser(SharedPrinter());
  } else {
    QPrintDialog dialog(&SharedPrinter(), DialogOwner());
    confirmed = dialog.exec() == QDialog::Accepted;
  }
  // "ok" only marks consent and is not a file name; the settings are in SharedPrinter().
  return confirmed ? QStringLiteral("ok") : QString();
}

QString ChooseInputFile(const QString& filter, const QString& defaultExt) {
  const QString chosen = RunFileDialog(
      {false, QStringLiteral("Загрузить ..."), QtFilter(filter), StripDot(defaultExt)});
  if (chosen.isEmpty()) return {};
  const QFileInfo info(chosen);
  // A hook can return any name, so the check is made here too; a folder counts as no choice.
  return info.exists() && !info.isDir() ? chosen : QString();
}

}  // namespace zor::app
