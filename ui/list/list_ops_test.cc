/*
 * Runs the list operations on Qt widgets and compares the outcome with expectations written out by
 * hand. One group of tests gives a state handle a set of record numbers and checks rows, current
 * row and top row. The other writes and opens a small book, makes it the current context, fills a
 * combo box or list box and reads the items back as plain values. Sets are built afresh for each
 * fill, because filling consumes them.
 */
#include "ui/list/list_ops.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPalette>
#include <initializer_list>
#include <string>
#include <vector>

#include "directory/current.h"
#include "directory/state_handle.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "ui/list/cool_list.h"

namespace zor {
namespace {

using orb::BitsOf;
using orb::TBitIDRef;

// Only membership is kept: the order in which the numbers are written has no effect, so {4, 1, 3}
// stands for the same set as {1, 3, 4}.
TBitIDRef SetOf(std::initializer_list<int32_t> members) {
  TBitIDRef set = orb::NewBitID();
  for (const int32_t m : members) BitsOf(*set).Put(m, true);
  return set;
}

// Both ends belong to the set: Range(101, 150) holds 50 records.
TBitIDRef Range(int32_t first, int32_t last) {
  TBitIDRef set = orb::NewBitID();
  for (int32_t m = first; m <= last; ++m) BitsOf(*set).Put(m, true);
  return set;
}

// Expected texts are code page 1251 bytes and widgets return QString, so the bytes go through
// UTF-8 before the comparison.
QString Q(std::string_view cp1251) {
  return QString::fromUtf8(Cp1251ToUtf8(cp1251));
}

class ResultListTest : public fixture::DirectoryTest {};

TEST_F(ResultListTest, RowOfRecordFollowsTheOrder) {
  TBasicStateHandle state;
  TBitIDRef set = SetOf({5, 9, 12});
  state.SetRecords(&BitsOf(*set));
  // Deliberately not ascending: record 5 comes first in the set but second here, so a row counted
  // from the set instead of the order would fail.
  const std::vector<int32_t> order = {12, 5, 9};
  state.Order().Truncate(0);
  // The length is in bytes, 4 for each record number, so three records write 12.
  state.Order().Write(0, order.data(), static_cast<int32_t>(order.size() * 4));
  EXPECT_EQ(RowOfRecord(state, 12), 0);
  EXPECT_EQ(RowOfRecord(state, 5), 1);
  EXPECT_EQ(RowOfRecord(state, 9), 2);
  // A missing record gives the same 0 as the record on the first row; the return value alone
  // cannot tell the two apart.
  for (const int32_t absent : {7, 0, -9, 1 << 30}) EXPECT_EQ(RowOfRecord(state, absent), 0);
}

TEST_F(ResultListTest, ShowResultInListPositionsTheRecord) {
  THyperCoolList list;
  list.SetDefaultRowHeight(20);
  list.resize(300, 130);
  list.show();
  TBasicStateHandle state;
  TBitIDRef set = Range(101, 150);  // record 100 + n at row n - 1
  state.SetRecords(&BitsOf(*set));
  // Any colour other than the palette's highlight would do; the check after the call shows that
  // the selection colour is set back.
  list.SetSelectionColor(Qt::red);

  ShowResultInList(130, list, state);
  EXPECT_EQ(list.RowCount(), 50);
  EXPECT_EQ(list.SelectionColor(), list.palette().color(QPalette::Highlight));
  const int visible = list.VisibleRowCount();
  // The row numbers below rest on these bounds. From row 29 on there are 50 - 29 = 21 rows, so
  // fewer than 20 visible ones leave row 29 free to stand at the top. At least 3 are needed for
  // row 47 to lie within the last visible rows.
  ASSERT_GE(visible, 3);
  ASSERT_LT(visible, 20);
  EXPECT_EQ(list.CurrentRow(), 29);
  EXPECT_EQ(list.TopRow(), 29);  // at the top

  // Near the end the last rows fill the list.
  ShowResultInList(148, list, state);
  EXPECT_EQ(list.CurrentRow(), 47);
  EXPECT_EQ(list.TopRow(), 50 - visible);

  // The first record, record 0 and records not in the result: the first row.
  for (const int32_t recNo : {101, 0, 999, -5}) {
    SCOPED_TRACE(recNo);
    // Moves away from the start before each call, so that zeros afterwards come from the call and
    // not from the previous pass.
    list.SetCurrentRow(20);
    list.SetTopRow(18);
    ShowResultInList(recNo, list, state);
    EXPECT_EQ(list.CurrentRow(), 0);
    EXPECT_EQ(list.TopRow(), 0);
  }

  // -1: a new row count, the position kept.
  list.SetCurrentRow(10);
  list.SetTopRow(7);
  // Row 10 still exists among 30 rows, and from top row 7 there are 23 left, more than the visible
  // count, so neither position has to be corrected.
  TBitIDRef smaller = Range(101, 130);
  state.SetRecords(&BitsOf(*smaller));
  ShowResultInList(-1, list, state);
  EXPECT_EQ(list.RowCount(), 30);
  EXPECT_EQ(list.CurrentRow(), 10);
  EXPECT_EQ(list.TopRow(), 7);

  // A result shorter than the list stays at the top.
  TBitIDRef few = SetOf({3, 4, 5});
  state.SetRecords(&BitsOf(*few));
  ShowResultInList(5, list, state);
  EXPECT_EQ(list.RowCount(), 3);
  EXPECT_EQ(list.CurrentRow(), 2);
  EXPECT_EQ(list.TopRow(), 0);
}

// The fixture book with two more information kinds named in lower case.
void FillListBook(TvntContext& b) {
  // Record 5 gets a howChilds value and record 6 gets none; the dictype case expects brackets
  // around the name of record 6 but not of record 5.
  fixture::FillFixtureBook(b);
  TRecordBuilder type(*b.dbDicType);
  type.Set("ID", 5).Text("name", u8"прочее"_cp).Set("howChilds", 3).Store(5);
  type.Set("ID", 6).Text("name", u8"разное"_cp).Store(6);
}

class FillIdListTest : public fixture::DirectoryTest {
 protected:
  // The order matters: the book must be written before it can be opened, and opened before it can
  // become the current context the names are read from.
  void SetUp() override {
    DirectoryTest::SetUp();
    fixture::WriteBook(Path("book"), FillListBook);
    Book = orb::OrbNew<TvntContext>(Path("book"), 0);
    SetCurrentContext(Book.get());
  }
  // The context is cleared before the book is released, so it does not keep pointing to a book
  // that is gone.
  void TearDown() override {
    SetCurrentContext(nullptr);
    Book.reset();
    DirectoryTest::TearDown();
  }

  // A copy of what an item shows, detached from the widget, so that whole lists compare in one
  // expectation.
  struct TItem {
    QString Text;
    int Rec;
    int Check;  // -1: no check box, else Qt::CheckState
    bool operator==(const TItem&) const = default;
  };
  // GoogleTest finds this function by argument-dependent lookup and prints a failing item as
  // text/record/check instead of raw bytes.
  friend void PrintTo(const TItem& item, std::ostream* os) {
    *os << item.Text.toStdString() << "/" << item.Rec << "/" << item.Check;
  }
  static std::vector<TItem> Items(const QListWidget& list) {
    std::vector<TItem> out;
    for (int i = 0; i < list.count(); ++i) {
      const QListWidgetItem* item = list.item(i);
      // checkState() reports Unchecked also for an item without a check box; only the presence of
      // the role's data separates -1 from an unticked box.
      const bool checkable = item->data(Qt::CheckStateRole).isValid();
      out.push_back({item->text(), item->data(kIdListRole).toInt(),
                     checkable ? static_cast<int>(item->checkState()) : -1});
    }
    return out;
  }
  static std::vector<TItem> Items(const QComboBox& combo) {
    std::vector<TItem> out;
    for (int i = 0; i < combo.count(); ++i)
      out.push_back({combo.itemText(i), combo.itemData(i, kIdListRole).toInt(), -1});
    return out;
  }

  orb::OrbPtr<TvntContext> Book;
};

TEST_F(FillIdListTest, ComboBoxWithFirstItemAndSelection) {
  QComboBox combo;
  combo.addItem("old");
  TBitIDRef set = SetOf({4, 1, 3, 99});
  const std::string first(u8"* регион не выбран"_cp);
  // The first item takes index 0 and records 1, 3, 4 and 99 follow in ascending order, so record 3
  // is at index 2.
  EXPECT_EQ(FillIdList("region", &BitsOf(*set), combo, 3, first), 2);
  const std::vector<TItem> expected = {{Q(first), 0, -1},
                                       {Q(u8"Москва"_cp), 1, -1},
                                       {Q(u8"Химки"_cp), 3, -1},
                                       {Q(u8"Мытищи"_cp), 4, -1},
                                       {"", 99, -1}};  // no such record
  EXPECT_EQ(Items(combo), expected);
  EXPECT_EQ(BitsOf(*set).Count(), 0);  // consumed

  // An empty set gets no first item; a record not in the set selects nothing.
  TBitIDRef empty = SetOf({});
  // The combo box still holds the five items of the call above, so a count of 0 also shows that an
  // empty set clears it.
  EXPECT_EQ(FillIdList("region", &BitsOf(*empty), combo, 1, first), 0);
  EXPECT_EQ(combo.count(), 0);
  EXPECT_EQ(FillIdList("region", nullptr, combo, 1, first), 0);
  set = SetOf({1, 2});
  EXPECT_EQ(FillIdList("region", &BitsOf(*set), combo, 3), 0);
  EXPECT_EQ(combo.count(), 2);
  EXPECT_EQ(combo.itemText(1), Q(u8"Зеленоград"_cp));
}

TEST_F(FillIdListTest, KindsAndTheirTexts) {
  QListWidget list;
  struct TCase {
    std::string Kind;
    std::initializer_list<int32_t> Set;
    std::vector<TItem> Expected;
  };
  const TCase cases[] = {
      {"street", {12, 10}, {{Q(u8"Арбат^ ул."_cp), 10, -1}, {Q(u8"Тверская^ ул."_cp), 12, -1}}},
      {"rubric", {9, 7}, {{Q(u8"Аптеки"_cp), 7, -1}, {Q(u8"Больницы"_cp), 9, -1}}},
      {"map", {1, 2}, {{Q(u8"Город"_cp), 1, -1}, {Q(u8"Центр"_cp), 2, -1}}},
      {"dic", {5}, {{Q(u8"Бесплатная"_cp), 5, -1}}},
      // Kinds with values of their own get two blanks, groups brackets; a
      // lower-case name stands three blanks further in.
      {"dictype",
       {1, 2, 5, 6},
       {{Q(u8"  [Услуги]"_cp), 1, -1},
        {Q(u8"  Доставка"_cp), 2, -1},
        {Q(u8"     прочее"_cp), 5, -1},
        {Q(u8"  [   разное]"_cp), 6, -1}}},
      {"nothing", {1, 2}, {{"", 0, -1}, {"", 0, -1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TBitIDRef set = SetOf(c.Set);
    // One list box serves all the cases, so items left from the previous kind would make the
    // comparison fail.
    FillIdList(c.Kind, &BitsOf(*set), list, 0, "1,2,5");  // ticks need a check list
    EXPECT_EQ(Items(list), c.Expected);
  }
}

TEST_F(FillIdListTest, CheckListTicks) {
  QListWidget list;
  TBitIDRef set = SetOf({1, 2, 3, 5});
  // Record 5 is the fourth of the set and the first item shifts it to index 4. The order within
  // "5,2" does not matter, and the first item, with record 0, gets a box that stays unticked.
  EXPECT_EQ(FillIdList("dic", &BitsOf(*set), list, 5, "5,2", true, std::string(u8"* все"_cp)), 4);
  const int on = Qt::Checked, off = Qt::Unchecked;
  std::vector<TItem> expected = {{"* все", 0, off},
                                 {Q(u8"Курьером"_cp), 1, off},
                                 {Q(u8"Почтой"_cp), 2, on},
                                 {Q(u8"Наличными"_cp), 3, off},
                                 {Q(u8"Бесплатная"_cp), 5, on}};
  EXPECT_EQ(Items(list), expected);

  // Whole numbers only: "12" and "50" tick neither 1, 2 nor 5.
  set = SetOf({1, 2, 5});
  EXPECT_EQ(FillIdList("dic", &BitsOf(*set), list, 0, "12,50", true), 0);
  expected = {
      {Q(u8"Курьером"_cp), 1, off}, {Q(u8"Почтой"_cp), 2, off}, {Q(u8"Бесплатная"_cp), 5, off}};
  EXPECT_EQ(Items(list), expected);
}

}  // namespace
}  // namespace zor
