// Shared operations of the record lists: loading a result into a list and
// positioning it, the row of a record, and filling combo boxes, list boxes
// and check lists with the names of a set of records of the current book.
#pragma once

#include <qnamespace.h>

#include <cstdint>
#include <string>
#include <string_view>

class QComboBox;
class QListWidget;

namespace orb {
class TAbstractBitArray;
}

namespace zor {

class TBasicStateHandle;
class THyperCoolList;

// 0 when recNo <= 0 or the record is not in the result; else its position
// in the result's order minus 1.
int32_t RowOfRecord(TBasicStateHandle& state, int32_t recNo);

// Sets the list's row count from the result and moves to the record recNo
// (shown at the top when possible); recNo 0 moves to the first row, -1 only
// repaints and keeps the position.
void ShowResultInList(int32_t recNo, THyperCoolList& list, TBasicStateHandle& state);

// The record number FillIdList attaches to each item (an int).
inline constexpr int kIdListRole = Qt::UserRole;

// Fills the items with the names of the set's records (ascending) in the
// current book's table of `kind`: "region", "street", "rubric", "map"
// (description), "dictype" (marked as a group or a kind of its own), "dic";
// any other kind gives empty texts with record number 0. The set is consumed
// (null counts as empty). With firstItem not empty and a set that is not
// empty, firstItem (record 0) comes first. Returns the index of the item of
// selectRec (when > 0), else 0.
int32_t FillIdList(std::string_view kind, orb::TAbstractBitArray* set, QComboBox& items,
                   int32_t selectRec, const std::string& firstItem = {});
// The same for a list box; with checkList every item can be ticked, and the
// items whose record numbers are in the comma-separated tickedRecs are.
int32_t FillIdList(std::string_view kind, orb::TAbstractBitArray* set, QListWidget& items,
                   int32_t selectRec, const std::string& tickedRecs = {}, bool checkList = false,
                   const std::string& firstItem = {});

}  // namespace zor
