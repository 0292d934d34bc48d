/*
 * Fills combo boxes and list widgets with the texts of a set of book records, and moves a result
 * list to the row of a record. Both FillIdList overloads clear their widget and give FillItems a
 * callback that adds one item; FillItems walks the set and gets each text from ItemText, which
 * reads the current book. The record number travels with each item as its data, 0 meaning no
 * record. Separately, ShowResultInList positions the list with the zero-based row from
 * RowOfRecord.
 */
#include "ui/list/list_ops.h"

#include <QComboBox>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPalette>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <functional>

#include "directory/book_context.h"
#include "directory/book_layout.h"
#include "directory/current.h"
#include "directory/record_view.h"
#include "directory/state_handle.h"
#include "engine/tables/bit_array.h"
#include "platform/cp1251.h"
#include "ui/list/cool_list.h"

namespace zor {

namespace {

using TableMember = TvntTable* TvntContext::*;

// Where the item text of a kind is read from.
struct TIdKind {
  std::string_view Name;
  TableMember Table;
  int32_t Offset;
  int32_t Slot;
};

// Kind names are matched exactly, case included.
constexpr TIdKind kKinds[] = {
    {"region", &TvntContext::dbRegion, book::region::kName, book::kSlot71},
    {"street", &TvntContext::dbStreet, book::street::kName, book::kSlot256},
    {"rubric", &TvntContext::dbRubric, book::rubric::kName, book::kSlot256},
    {"map", &TvntContext::dbMap, book::map::kDescript, book::kSlot71},
    {"dictype", &TvntContext::dbDicType, book::dictype::kName, book::kSlot256},
    {"dic", &TvntContext::dbDic, book::dic::kName, book::kSlot256},
};

const TIdKind* FindKind(std::string_view name) {
  for (const TIdKind& kind : kKinds)
    if (kind.Name == name) return &kind;
  return nullptr;
}

// The item text of record rec; empty when it cannot be read. Record numbers
// beyond 24 bits are not read (the table would read the masked record).
std::string ItemText(const TIdKind& kind, int32_t rec) {
  TvntContext* book = CurrentContext();
  if (book == nullptr || rec <= 0 || rec > 0xFFFFFF) return "";
  TvntTable* table = book->*kind.Table;
  if (table == nullptr || !table->Read(rec)) return "";
  const uint8_t* record = table->Buffer();
  std::string text = GetStr(record, kind.Offset, kind.Slot);
  if (kind.Table == &TvntContext::dbDicType) {
    // Kinds named in lower case stand further in; a kind without values of
    // its own is a group and shows in brackets.
    if (!text.empty() && static_cast<uint8_t>(text[0]) >= 224) text = "   " + text;
    // The brackets go around any indent added above: a group "abc" becomes "  [abc]", while a
    // lower-case Cyrillic name with values gets five spaces in all.
    text = GetI32(record, book::dictype::kHowChilds) != 0 ? "  " + text : "  [" + text + "]";
  }
  return text;
}

// Runs add(text, record) for firstItem and each record of the set; returns
// the index of selectRec's item, else 0.
int32_t FillItems(std::string_view kindName, orb::TAbstractBitArray* set, int32_t selectRec,
                  const std::string& firstItem,
                  const std::function<void(const std::string&, int32_t)>& add) {
  if (set == nullptr) return 0;
  int32_t index = 0;
  int32_t result = 0;
  // Tested before the loop so that an empty set gives no items at all, not even firstItem.
  if (!firstItem.empty() && set->First() >= 0) {
    add(firstItem, 0);
    ++index;
  }
  const TIdKind* kind = FindKind(kindName);
  int32_t member = 0;
  while (set->PopFirst(member)) {
    // An unknown kind still adds one blank item per member, with record 0, which selectRec can
    // never match.
    const int32_t rec = kind == nullptr ? 0 : member;
    add(kind == nullptr ? std::string() : ItemText(*kind, rec), rec);
    // The index counts firstItem: with one present and members 3 and 7, selectRec 7 gives 2.
    if (selectRec > 0 && selectRec == rec) result = index;
    ++index;
  }
  return result;
}

QString ToQt(const std::string& text) {
  return QString::fromUtf8(Cp1251ToUtf8(text));
}

}  // namespace

int32_t RowOfRecord(TBasicStateHandle& state, int32_t recNo) {
  if (recNo <= 0) return 0;
  const int32_t row = state.RowOf(recNo);
  // RowOf counts from 1, so 5 becomes 4; 0 means either the first row or a record not found.
  return row <= 0 ? 0 : row - 1;
}

void ShowResultInList(int32_t recNo, THyperCoolList& list, TBasicStateHandle& state) {
  list.SetSelectionColor(list.palette().color(QPalette::Highlight));
  list.SetRowCount(state.Count());
  // -1 refreshes colour and row count but keeps the current row and scroll position.
  if (recNo == -1) {
    list.viewport()->update();
    return;
  }
  const int32_t row = recNo == 0 ? 0 : RowOfRecord(state, recNo);
  if (row == 0) {
    list.SetCurrentRow(0);
    list.SetTopRow(0);
    list.viewport()->update();
    return;
  }
  list.SetCurrentRow(row);
  list.viewport()->update();
  // Stops at the last full page: row 95 of 100 with 20 visible gives top row 80. With fewer rows
  // than fit, the difference is negative and becomes 0.
  list.SetTopRow(std::max(0, std::min(row, list.RowCount() - list.VisibleRowCount())));
}

int32_t FillIdList(std::string_view kind, orb::TAbstractBitArray* set, QComboBox& items,
                   int32_t selectRec, const std::string& firstItem) {
  items.clear();
  return FillItems(kind, set, selectRec, firstItem, [&](const std::string& text, int32_t rec) {
    items.addItem(ToQt(text), QVariant(rec));
  });
}

int32_t FillIdList(std::string_view kind, orb::TAbstractBitArray* set, QListWidget& items,
                   int32_t selectRec, const std::string& tickedRecs, bool checkList,
                   const std::string& firstItem) {
  items.clear();
  // Commas at both ends let whole numbers match, so 1 is not found in ",12,7,"; tickedRecs must
  // contain no spaces.
  const std::string ticked = "," + tickedRecs + ",";
  return FillItems(kind, set, selectRec, firstItem, [&](const std::string& text, int32_t rec) {
    // Passing the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(ToQt(text), &items);
    item->setData(kIdListRole, QVariant(rec));
    if (!checkList) return;
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const bool tick =
        !tickedRecs.empty() && ticked.find("," + std::to_string(rec) + ",") != std::string::npos;
    item->setCheckState(tick ? Qt::Checked : Qt::Unchecked);
  });
}

}  // namespace zor
