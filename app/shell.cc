/*
 * Finds the data folder, then opens and frees what the main window works on. Open runs OpenData,
 * whose last step, SelectBook(0), decides whether the opening succeeded; the comment store is made
 * only after that, and its failure leaves the books usable. A throw half-way leaves the members
 * filled so far in place until the destructor calls FreeData. ReferenceContext and the current
 * context point to objects the shell owns, so FreeData clears them before the objects go.
 */
#include "app/shell.h"

#include <sys/stat.h>

#include <clocale>
#include <exception>
#include <stdexcept>

#include <QCoreApplication>
#include <QLocale>

#include "app/comments.h"
#include "app/services.h"
#include "directory/current.h"
#include "directory/orb_base.h"
#include "engine/storage/path_case.h"
#include "engine/storage/temp_storage.h"
#include "platform/cp1251.h"

namespace zor {

TphContext* ReferenceContext = nullptr;

}  // namespace zor

namespace zor::app {

namespace {

constexpr uint8_t kBookNumberOfSlot[kBookSlots] = {0, 1, 2};

// Indexed by book number, not by slot: the three slots reach only the first three titles.
constexpr std::string_view kBookTitles[6] = {
    u8"Город: организации и фирмы"_cp,   u8"Пригород: организации и фирмы"_cp,
    u8"Область: организации и фирмы"_cp, u8"Государственные учреждения"_cp,
    u8"Промышленность и транспорт"_cp,   u8"Торговля и услуги"_cp,
};

// A line's position is its field number: three empty lines for fields 0 to 2, "метро" for field 3,
// an empty line for field 10 and "*" for field 11.
constexpr std::string_view kRecordTemplate =
    u8"\r\n\r\n\r\nметро\r\n  т.\r\n  ф\r\n  e-mail\r\n  web-стр.\r\n  инфо:\r\n"
    u8"  время работы:\r\n\r\n*\r\n"_cp;

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString ApplicationTitle() {
  return QStringLiteral("ЗОР 2004 (февраль 2004)");
}

uint8_t BookNumberOfSlot(uint8_t slot) {
  if (slot >= kBookSlots) throw std::out_of_range("book slot out of range");
  return kBookNumberOfSlot[slot];
}

std::string BookTitle(uint8_t bookNumber) {
  if (bookNumber >= std::size(kBookTitles)) throw std::out_of_range("book number out of range");
  return std::string(kBookTitles[bookNumber]);
}

std::string_view RecordTemplateText() {
  return kRecordTemplate;
}

std::string FileInFolder(const std::string& folder, const std::string& name) {
  return orb::FindNoCase(folder + name);
}

TDataLocation LocateDataIn(const std::string& exeDir, const std::string& dataOption) {
  TDataLocation location;
  location.ExeDir = WithSlash(exeDir);
  if (!dataOption.empty()) {
    location.DataDir = WithSlash(dataOption);
  } else {
    // Media copied from other systems may spell the folder "data" or "Data".
    const std::string data = FileInFolder(location.ExeDir, "DATA");
    // The name found may belong to a plain file, hence the folder test. With no folder at all the
    // path still ends in "DATA/", and the failure shows only when the books are opened.
    location.DataDir = WithSlash(IsFolder(data) ? data : location.ExeDir + "DATA");
  }
  return location;
}

TDataLocation LocateData(const QString& dataOption) {
  return LocateDataIn(QCoreApplication::applicationDirPath().toStdString(),
                      dataOption.toStdString());
}

TZorShell::TZorShell() : FRecordTemplate(kRecordTemplate) {}

TZorShell::~TZorShell() {
  FreeData();
}

void TZorShell::FreeData() {
  if (FReference) {
    // Cleared only when it points to this shell's base, so a pointer set elsewhere survives.
    if (ReferenceContext == FReference.get()) ReferenceContext = nullptr;
    FReference.reset();
  }
  for (auto& book : FBooks) {
    if (book && CurrentContext() == book.get()) SetCurrentContext(nullptr);
    book.reset();
  }
  // The commented firms are a temporary bit array: they go before the
  // temporary container that holds them.
  FComments.reset();
  if (FTempOpened) {
    orb::CloseTempContainer();
    FTempOpened = false;
  }
}

TvntContext* TZorShell::Book(uint8_t slot) const {
  return slot < kBookSlots ? FBooks[slot].get() : nullptr;
}

QStringList TZorShell::BookTitles() const {
  QStringList titles;
  for (uint8_t slot = 0; slot < kBookSlots; ++slot)
    titles << QString::fromStdString(Cp1251ToUtf8(BookTitle(BookNumberOfSlot(slot))));
  return titles;
}

void TZorShell::OpenData() {
  RegisterDirectoryClasses();
  orb::OpenTempContainer("");
  // Set before the first book is opened, so that FreeData closes the container even when a book
  // fails.
  FTempOpened = true;
  // A throw at one slot ends the loop: with zor1 missing, slot 0 holds its book while slots 1 and
  // 2 stay null, even if zor2 exists.
  for (uint8_t slot = 0; slot < kBookSlots; ++slot) {
    FBooks[slot] = orb::OrbNew<TvntContext>(
        FLocation.DataDir + "zor" + std::to_string(BookNumberOfSlot(slot)), 0);
  }
  FBookTitleList.clear();
  for (uint8_t slot = 0; slot < kBookSlots; ++slot) {
    if (slot > 0) FBookTitleList += "\r\n";
    FBookTitleList += BookTitle(BookNumberOfSlot(slot));
  }
  FReference = orb::OrbNew<TphContext>(FLocation.DataDir + "info", 0);
  ReferenceContext = FReference.get();
  // The comment store does not exist yet, so this first selection reloads no commented firms.
  FDataOpened = SelectBook(0);
}

bool TZorShell::Open(const TDataLocation& location, const QString& caption,
                     const std::function<void()>& beforeError) {
  FLocation = location;
  // Numbers are read and written with a point whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
  FRecordTemplate = std::string(kRecordTemplate);
  try {
    OpenData();
  } catch (const std::exception&) {
    // Whatever failed, the user sees only the error box below.
  }
  if (FDataOpened) {
    try {
      // The store is assigned before its settings load, so Comments() is not null when only the
      // loading throws.
      FComments = std::make_unique<TCommentStore>();
      FComments->LoadCommentSettings();
    } catch (const std::exception&) {
      // Comments stay unavailable; the books are usable without them.
    }
  } else {
    if (beforeError) beforeError();
    ShowError(caption, QStringLiteral("Ошибка открытия данных !"));
  }
  return FDataOpened;
}

bool TZorShell::SelectBook(uint8_t slot) {
  // FCurrentBookSlot starts as kNoBookSlot (255), which is why slot 0 counts as a change during
  // the opening.
  if (slot >= kBookSlots || !FBooks[slot] || slot == FCurrentBookSlot) return false;
  try {
    // The book becomes current before the commented firms are reloaded, and a throw from the
    // reload does not switch it back.
    SetCurrentContext(FBooks[slot].get());
    FCurrentBookSlot = slot;
    FCurrentBookNumber = BookNumberOfSlot(slot);
    if (FComments) FComments->ReloadCommentedFirms();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zor::app
