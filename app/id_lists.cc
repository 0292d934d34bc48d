/*
 * Converts between a set of record numbers, which mean something only within one book, and a file
 * of record IDs. Saving walks the set, reads each record and writes its ID; loading looks each ID
 * up in the table and sets the bit of the record found. SaveIdList and LoadIdList wrap these two
 * steps with the file choice, the wait window and the error box, and work on the current book.
 * WriteIdList and ReadIdList take the book as an argument and report failure by throwing.
 */
#include "app/id_lists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/atomic_file.h"
#include "app/file_dialogs.h"
#include "app/services.h"
#include "app/wait.h"
#include "directory/book_context.h"
#include "directory/book_layout.h"
#include "directory/current.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor::app {

namespace {

// The ID of the record in the table's buffer, widened by the kind's rule.
int32_t RecordId(TvntTable& table, int32_t kind) {
  // The buffer holds the record last read, so the caller must have had a successful Read on this
  // table just before.
  const uint8_t* record = table.Buffer();
  switch (kind) {
    case ikFirms:
      return GetI32(record, book::company::kID);
    case ikStreets:
      return GetI16(record, book::street::kID);
    case ikRubrics:
      return GetU16(record, book::rubric::kID);
    default:
      return 0;
  }
}

// Engine messages are code page 1251; system messages are UTF-8.
QString ErrorText(const std::exception& error) {
  if (dynamic_cast<const orb::EOrbError*>(&error))
    return QString::fromUtf8(Cp1251ToUtf8(error.what()));
  return QString::fromUtf8(error.what());
}

// The exception is thrown inside the callers' try blocks, so a missing book ends in their error
// box.
TvntContext& CurrentBook() {
  TvntContext* book = CurrentContext();
  if (!book) throw std::runtime_error("No book is open");
  return *book;
}

}  // namespace

TvntTable* IdListTable(TvntContext& book, int32_t kind) {
  switch (kind) {
    case ikFirms:
      return book.dbCompany;
    case ikStreets:
      return book.dbStreet;
    case ikRubrics:
      return book.dbRubric;
    default:
      return nullptr;
  }
}

void WriteIdList(TvntContext& book, orb::TAbstractBitArray& set, int32_t kind,
                 const std::string& path) {
  TAtomicFile file(path);
  if (TvntTable* table = IdListTable(book, kind)) {
    // A copy is walked and emptied piece by piece; the caller's set stays.
    orb::OrbPtr<orb::TBitArrayV01> rest = orb::TempCopyOfBits(&set);
    // The temporary copy is released on every way out, including an exception from Read or Write.
    struct TFree {
      orb::OrbPtr<orb::TBitArrayV01>& Bits;
      ~TFree() { orb::FreeTempObject(Bits); }
    } freeRest{rest};
    constexpr int32_t kPiece = 32;
    int32_t records[kPiece];
    std::string bytes;
    while (true) {
      const int32_t n = rest->ListBits(records, kPiece);
      if (n <= 0) break;
      for (int32_t i = 0; i < n; ++i) {
        // A successful Read also loads the record into the table buffer, from which RecordId takes
        // the ID.
        if (records[i] <= 0 || !table->Read(records[i])) continue;
        const int32_t id = RecordId(*table, kind);
        if (id == 0) continue;
        const auto value = static_cast<uint32_t>(id);
        // The bytes are split by shifts, so the file is little-endian on any machine. Street ID
        // 40000 is read as the signed value -25536 and written as 40 9C FF FF in hexadecimal.
        const char le[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                            static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
        bytes.append(le, 4);
      }
      file.Write(bytes);
      bytes.clear();
      // Clearing the span just listed makes the next ListBits call move on to later records;
      // without it the loop would get the same piece again and never end.
      rest->PutRange(records[0], records[n - 1], false);
    }
  }
  // Committing comes last, so an exception above leaves before the target is replaced. For an
  // unknown kind the loop is skipped and an empty file is committed.
  file.Commit();
}

void ReadIdList(TvntContext& book, orb::TAbstractBitArray& set, int32_t kind,
                const std::string& path) {
  // Only a regular file is read: a pipe would block the opening and a device
  // may never end.
  int fd = -1;
  do {
    // O_NONBLOCK keeps the opening of a pipe from waiting for a writer. The type is then checked
    // on the open descriptor, so it belongs to the very file that will be read.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } closeFile{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
  if (!S_ISREG(status.st_mode))
    throw std::system_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, std::generic_category(),
                            "Not a regular file: " + path);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open " + path);

  TvntTable* table = IdListTable(book, kind);
  std::vector<unsigned char> buffer(64 * 1024);
  size_t held = 0;  // bytes of an incomplete value carried to the next read
  while (true) {
    // At most 3 bytes are carried over, so there is always room left in the buffer and a result of
    // 0 can only mean the end of the file.
    const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "Cannot read " + path);
    if (n == 0) break;  // 1 to 3 bytes still held are ignored
    const size_t total = held + static_cast<size_t>(n);
    // With 10 bytes in the buffer, 8 are decoded as two IDs and 2 are held for the next read.
    const size_t whole = total / 4 * 4;
    for (size_t at = 0; table && at < whole; at += 4) {
      int32_t id = static_cast<int32_t>(static_cast<uint32_t>(buffer[at]) |
                                        static_cast<uint32_t>(buffer[at + 1]) << 8 |
                                        static_cast<uint32_t>(buffer[at + 2]) << 16 |
                                        static_cast<uint32_t>(buffer[at + 3]) << 24);
      // Street IDs are 16-bit numbers written widened with their sign.
      if (kind == ikStreets && id < 0 && id >= -32768) id += 65536;
      int32_t nRec = 0;
      if (table->FindByID(id, nRec) && nRec > 0) set.Put(nRec, true);
    }
    held = total - whole;
    // When fewer than 4 bytes are present, whole is 0 and source and destination coincide, which
    // memmove permits.
    std::memmove(buffer.data(), buffer.data() + whole, held);
  }
}

void SaveIdList(orb::TAbstractBitArray& set, const QString& filter, int32_t kind,
                const QString& defaultExt) {
  const QString path = ChooseOutput(true, filter, defaultExt);
  if (path.isEmpty()) return;
  try {
    // The guard lives inside the try block, so it is destroyed before the handler shows the error
    // box.
    TWaitGuard wait(QStringLiteral("Идет сохранение в файл ..."));
    WriteIdList(CurrentBook(), set, kind, path.toStdString());
  } catch (const std::exception& error) {
    ShowError(QStringLiteral("Ошибка сохранения в файл !"), ErrorText(error));
  }
}

bool LoadIdList(orb::TAbstractBitArray& set, const QString& filter, bool clearFirst, int32_t kind,
                const QString& defaultExt) {
  const QString path = ChooseInputFile(filter, defaultExt);
  if (path.isEmpty()) return false;
  try {
    // Clearing waits until a file has been chosen, so cancelling leaves the set as it was. If
    // reading then fails, the former contents are already gone.
    if (clearFirst) set.Clear();
    TWaitGuard wait(QStringLiteral("Идет загрузка файла ..."));
    ReadIdList(CurrentBook(), set, kind, path.toStdString());
  } catch (const std::exception& error) {
    ShowError(QStringLiteral("Ошибка чтения файла !"), ErrorText(error));
  }
  return true;
}

}  // namespace zor::app
