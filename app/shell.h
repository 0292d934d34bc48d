// The data side of the main window: where the program and its data live, the
// three books and the reference base, the current book, the comment store and
// the texts every firm list shares. Holds no widget.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

#include "directory/book_context.h"
#include "directory/reference.h"

namespace zor {

// The one reference base; set and freed by TZorShell (null otherwise).
extern TphContext* ReferenceContext;

}  // namespace zor

namespace zor::app {

class TCommentStore;

// "ЗОР 2004 (февраль 2004)": the application title and the main window's caption.
QString ApplicationTitle();

constexpr int kBookSlots = 3;
constexpr uint8_t kNoBookSlot = 255;

// The book number of a slot (0 -> 0, 1 -> 1, 2 -> 2); std::out_of_range above 2.
uint8_t BookNumberOfSlot(uint8_t slot);
// The display title of a book number (code page 1251); std::out_of_range above 5.
std::string BookTitle(uint8_t bookNumber);

// The labels of the twelve fields of a firm row, one per line (code page
// 1251, 77 characters).
std::string_view RecordTemplateText();

// Where the program and its data live. Folders end in '/'.
struct TDataLocation {
  std::string ExeDir;   // the folder of the program file
  std::string DataDir;  // ExeDir + "DATA/" (any letter case), or the --data folder
};
// ExeDir from the running program; DataDir from `dataOption` when not empty,
// else the "DATA" folder beside the program.
TDataLocation LocateData(const QString& dataOption);
// The same for a given program folder (with or without the trailing '/').
TDataLocation LocateDataIn(const std::string& exeDir, const std::string& dataOption);

// The name `name` inside `folder` (ending in '/'), letter case ignored when
// the exact name does not exist; folder + name when nothing matches.
std::string FileInFolder(const std::string& folder, const std::string& name);

// Opens the data, keeps the current book and frees everything in order.
class TZorShell {
 public:
  TZorShell();
  // Frees the reference base, the books (slot 0, 1, 2), the comment store and
  // the temporary container, in this order.
  ~TZorShell();
  TZorShell(const TZorShell&) = delete;
  TZorShell& operator=(const TZorShell&) = delete;

  // The opening sequence: sets the number format, opens the temporary
  // container in memory, the three books and the reference base read-only,
  // selects slot 0, then loads the comment settings and opens the comment
  // file. Any failure leaves DataOpened() false and shows only the error
  // "Ошибка открытия данных !" captioned `caption`, after `beforeError` ran
  // (when given). Call once.
  bool Open(const TDataLocation& location, const QString& caption,
            const std::function<void()>& beforeError = nullptr);

  // Makes the book of `slot` current. False, changing nothing, when the slot
  // has no book (or is above 2) or is current already; false also when
  // reloading the commented firms fails (the new book stays current then).
  bool SelectBook(uint8_t slot);

  TvntContext* Book(uint8_t slot) const;
  bool DataOpened() const { return FDataOpened; }
  uint8_t CurrentBookSlot() const { return FCurrentBookSlot; }
  uint8_t CurrentBookNumber() const { return FCurrentBookNumber; }
  // The titles of slots 0, 1, 2 joined by CR LF (code page 1251).
  const std::string& BookTitleList() const { return FBookTitleList; }
  // The same as a list of display texts.
  QStringList BookTitles() const;
  const std::string& RecordTemplate() const { return FRecordTemplate; }
  const std::string& ExeDir() const { return FLocation.ExeDir; }
  const std::string& DataDir() const { return FLocation.DataDir; }
  // The comment store; null until the data opened.
  TCommentStore* Comments() const { return FComments.get(); }

 private:
  void OpenData();
  void FreeData();

  TDataLocation FLocation;
  std::array<orb::OrbPtr<TvntContext>, kBookSlots> FBooks;
  orb::OrbPtr<TphContext> FReference;
  std::unique_ptr<TCommentStore> FComments;
  bool FTempOpened = false;  // this shell opened the temporary container
  bool FDataOpened = false;
  uint8_t FCurrentBookSlot = kNoBookSlot;
  uint8_t FCurrentBookNumber = 0;
  std::string FBookTitleList;
  std::string FRecordTemplate;
};

}  // namespace zor::app
