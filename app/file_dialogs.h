// The shared save, open and print dialogs that the windows use for their
// output and input files.
#pragma once

#include <QString>
#include <functional>

class QPrinter;

namespace zor::app {

// A filter in the form "Text|*.txt|All files|*.*" as Qt's
// "Text (*.txt);;All files (*.*)". A description that already shows its
// patterns in brackets is kept as it is; an odd last description stands
// alone ("All" -> "All (*)").
QString QtFilter(const QString& filter);

// toFile: the save dialog "Сохранить как ..." with the filter and the default
// extension (added to a name typed without one); the chosen file name, or ""
// when cancelled (an existing file is not questioned). Otherwise: with no
// printer the error box "Ошибка печати !" and ""; else the print dialog on
// SharedPrinter() and "ok" when confirmed, else "".
QString ChooseOutput(bool toFile, const QString& filter, const QString& defaultExt);
// The open dialog "Загрузить ..."; the chosen name only when that file exists.
QString ChooseInputFile(const QString& filter, const QString& defaultExt);

// The printer the print dialog set up, for the callers that print after it.
QPrinter& SharedPrinter();

// Test hooks (an empty function restores the dialog).
struct TFileRequest {
  bool Save = false;
  QString Title;
  QString Filter;  // Qt's form
  QString DefaultExt;
};
// Returns the chosen name, "" for cancel.
using TFileChooser = std::function<QString(const TFileRequest& request)>;
void SetFileChooser(TFileChooser chooser);
// Returns true when the print dialog was confirmed.
using TPrintChooser = std::function<bool(QPrinter& printer)>;
void SetPrintChooser(TPrintChooser chooser);
// Whether the system has a printer.
using TPrinterCheck = std::function<bool()>;
void SetPrinterCheck(TPrinterCheck check);

}  // namespace zor::app
