// Record-ID list files: a set of records of one table of the current book
// kept as their IDs (32-bit little-endian signed integers, no header), so that
// a list saved in one book loads into another wherever the IDs exist.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "engine/tables/bit_array.h"

namespace zor {
class TvntContext;
class TvntTable;
}  // namespace zor

namespace zor::app {

// List kinds: the table and the width of its ID.
enum : int32_t {
  ikFirms = 1,    // dbCompany, 32-bit (".idf")
  ikStreets = 4,  // dbStreet, 16 bits widened with the sign (".ids")
  ikRubrics = 6,  // dbRubric, 16 bits widened with zeros (".idr")
};

// The table of a kind in book; null for other kinds.
TvntTable* IdListTable(TvntContext& book, int32_t kind);

// Writes the IDs of the records of set (record numbers of the kind's table in
// book), in ascending record order; records that cannot be read or have ID 0
// are left out, as is everything for other kinds. The file is replaced in one
// step, so a failure leaves no partial file. Throws std::exception.
void WriteIdList(TvntContext& book, orb::TAbstractBitArray& set, int32_t kind,
                 const std::string& path);
// Adds to set every record of the kind's table whose ID is in the file (IDs
// not in book are skipped; 1 to 3 trailing bytes are ignored; other kinds read
// nothing into the set). A stored negative street ID stands for the 16-bit
// value it was widened from. Only a regular file is read. Throws
// std::exception; the set keeps what was added before the error.
void ReadIdList(TvntContext& book, orb::TAbstractBitArray& set, int32_t kind,
                const std::string& path);

// Asks for the file (ChooseOutput) and writes set from the current book with
// the wait window; errors go to the error box "Ошибка сохранения в файл !".
void SaveIdList(orb::TAbstractBitArray& set, const QString& filter, int32_t kind,
                const QString& defaultExt);
// Asks for the file (ChooseInputFile), empties set first when clearFirst, and
// reads it with the wait window; errors go to the error box "Ошибка чтения
// файла !". False only when no file was chosen.
bool LoadIdList(orb::TAbstractBitArray& set, const QString& filter, bool clearFirst, int32_t kind,
                const QString& defaultExt);

}  // namespace zor::app
