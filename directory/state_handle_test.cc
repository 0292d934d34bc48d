/*
 * Drives state handles through their public calls and compares the set, the subset, the order file
 * and the texts with expected lists. Small sets are built as temporary bit sets, and WriteOrder
 * puts rows straight into the order file, which allows sequences, repeated records and negative
 * entries that the set alone would not produce. Two order functions stand in for real ones: one
 * writes the records backwards and notes its arguments, the other fails halfway. Entries reads the
 * file as it is, whereas Rows goes through RecordAt and can fill it.
 */
#include "directory/state_handle.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "directory/testing/fixture.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"

namespace zor {
namespace {

using orb::TBitIDRef;

class StateHandleTest : public fixture::DirectoryTest {
 protected:
  static TBitIDRef SetOf(std::initializer_list<int32_t> members) {
    TBitIDRef id = orb::NewBitID();
    for (int32_t m : members) orb::BitsOf(*id).Put(m, true);
    return id;
  }
  static orb::TAbstractBitArray* Bits(const TBitIDRef& id) { return &orb::BitsOf(*id); }

  static std::vector<int32_t> Members(orb::TAbstractBitArray& bits) {
    std::vector<int32_t> out(static_cast<size_t>(bits.Count()));
    out.resize(static_cast<size_t>(bits.ListBits(out.data(), static_cast<int32_t>(out.size()))));
    return out;
  }
  static std::vector<int32_t> Entries(orb::TAbstractVFile& file) {
    std::vector<int32_t> out(static_cast<size_t>(orb::IntCount(file)));
    file.Read(0, out.data(), static_cast<int32_t>(out.size() * 4));
    return out;
  }
  static void WriteOrder(TBasicStateHandle& state, const std::vector<int32_t>& entries) {
    // Without this a shorter list would keep the tail of the previous one.
    state.Order().Truncate(0);
    state.Order().Write(0, entries.data(), static_cast<int32_t>(entries.size() * 4));
  }
  // Rows 1.. as RecordAt answers them.
  static std::vector<int32_t> Rows(TBasicStateHandle& state) {
    std::vector<int32_t> out;
    for (int32_t row = 1; row <= state.Count(); ++row) out.push_back(state.RecordAt(row));
    return out;
  }
};

TEST_F(StateHandleTest, OrderSpecFields) {
  TOrderSpec request;
  // Stored low byte first, 03 00 FE FF in bytes 1 to 4. The top bit is set, so the value also has
  // to survive the signed 32-bit write and read.
  request.SetCenter(0xFFFE0003u);
  request.SetKeys(std::string(1, '\x03'));
  EXPECT_EQ(request.Bytes[0], 0);
  EXPECT_EQ(request.Bytes[1], 0x03);
  EXPECT_EQ(request.Bytes[4], 0xFF);
  EXPECT_EQ(request.Center(), 0xFFFE0003u);
  EXPECT_EQ(request.Bytes[5], 1);
  EXPECT_EQ(request.Keys(), std::string(1, '\x03'));

  request.SetKeys(std::string(40, 'k'));
  EXPECT_EQ(request.Bytes[5], 32);
  EXPECT_EQ(request.Keys(), std::string(32, 'k'));
  request.SetKeys("");
  EXPECT_EQ(request.Keys(), "");
  EXPECT_EQ(request.Bytes[6], 0);
  // A damaged length byte is read as at most 32 keys.
  request.Bytes[5] = 200;
  EXPECT_EQ(request.Keys().size(), 32u);
}

TEST_F(StateHandleTest, OrderIsFilledOnFirstRowRequest) {
  TBasicStateHandle state;
  EXPECT_EQ(state.Count(), 0);
  EXPECT_EQ(state.RecordAt(1), 0);
  EXPECT_EQ(state.RowOf(1), -1);

  TBitIDRef set = SetOf({40, 7, 300000, 12, 9});
  state.SetRecords(Bits(set));
  EXPECT_EQ(state.Count(), 5);
  // Count answers from the set and must not fill the order; the RecordAt call below does.
  EXPECT_EQ(state.Order().Size(), 0);
  EXPECT_EQ(state.RecordAt(1), 7);
  EXPECT_EQ(state.Count(), 5);
  EXPECT_EQ(Entries(state.Order()), (std::vector<int32_t>{7, 9, 12, 40, 300000}));
  EXPECT_EQ(state.RecordAt(5), 300000);
  // The range check comes before 1 is subtracted, so INT_MIN cannot overflow.
  for (int32_t row : {0, -1, 6, INT_MIN, INT_MAX}) EXPECT_EQ(state.RecordAt(row), 0) << row;

  EXPECT_EQ(state.RowOf(12), 3);
  EXPECT_EQ(state.RowOf(300000), 5);
  EXPECT_EQ(state.RowOf(8), -1);
  // The first of repeated entries answers.
  WriteOrder(state, {9, 7, -9, 9});
  EXPECT_EQ(state.RowOf(9), 1);
  // Entries are compared as stored, so -9 is found in its own right, not as record 9.
  EXPECT_EQ(state.RowOf(-9), 3);
  EXPECT_EQ(state.Count(), 4);
}

// The scan reads 1024 entries at a time. Row 1025 is the first entry of the second block, 3000 the
// last of a short third block of 952, and 3001 is missed only after the whole file was read.
TEST_F(StateHandleTest, RowOfScansLongOrders) {
  TBasicStateHandle state;
  TBitIDRef set = orb::NewBitID();
  orb::BitsOf(*set).PutRange(1, 3000, true);
  state.SetRecords(Bits(set));
  EXPECT_EQ(state.RowOf(1), 1);
  EXPECT_EQ(state.RowOf(1025), 1025);
  EXPECT_EQ(state.RowOf(3000), 3000);
  EXPECT_EQ(state.RowOf(3001), -1);
}

TEST_F(StateHandleTest, CombineKeepsSubSetInsideRecords) {
  TBasicStateHandle state;
  TBitIDRef first = SetOf({1, 2, 3, 4, 5});
  state.SetRecords(Bits(first));
  state.SubSet().Put(2, true);
  state.SubSet().Put(4, true);
  state.FindText = "abc";
  // Fills the order, so that the check for an empty file after Combine means something.
  EXPECT_EQ(state.RecordAt(1), 1);

  TBitIDRef other = SetOf({4, 5, 6});
  state.Combine(Bits(other), orb::boAnd);
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(Members(state.SubSet()), (std::vector<int32_t>{4}));
  EXPECT_EQ(state.Order().Size(), 0);
  EXPECT_EQ(state.FindText, "");
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{4, 5}));

  state.Combine(Bits(other), orb::boOr);
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(Members(state.SubSet()), (std::vector<int32_t>{4}));
  state.Combine(nullptr, orb::boAnd);
  EXPECT_EQ(state.Count(), 0);
  EXPECT_EQ(state.SubSet().Count(), 0);

  // A new result replaces the set and drops the marks.
  state.SetRecords(Bits(first));
  state.SubSet().Put(3, true);
  state.FindText = "x";
  state.SetRecords(Bits(other));
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(state.SubSet().Count(), 0);
  EXPECT_EQ(state.FindText, "");
  // Its own set keeps its members.
  state.SetRecords(&state.Records());
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{4, 5, 6}));
  state.SetRecords(nullptr);
  EXPECT_EQ(state.Count(), 0);
}

TEST_F(StateHandleTest, DeleteRowsRemovesRecordsAndShiftsTheRest) {
  // Rows are 0-based, and ranges are clamped to the list: -5..1 becomes 0..1 and removes 50 and
  // 10, 3..100 becomes 3..4, while 5..9 and -9..-1 have no row left and change nothing.
  struct Case {
    int32_t first, last;
    std::vector<int32_t> rows;
  };
  // The list 50, 10, 40, 20, 30 (not ascending: the order is kept).
  const Case cases[] = {
      {2, 2, {50, 10, 20, 30}},
      {0, 0, {10, 40, 20, 30}},
      {4, 4, {50, 10, 40, 20}},
      {1, 3, {50, 30}},
      {0, 4, {}},
      {3, 1, {50, 10, 40, 20, 30}},
      {-5, 1, {40, 20, 30}},
      {3, 100, {50, 10, 40}},
      {5, 9, {50, 10, 40, 20, 30}},
      {-9, -1, {50, 10, 40, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    TBasicStateHandle state;
    TBitIDRef set = SetOf({10, 20, 30, 40, 50});
    state.SetRecords(Bits(set));
    WriteOrder(state, {50, 10, 40, 20, 30});
    // Marks every record, so the subset has to shrink exactly as the set does.
    state.SubSet().Combine(Bits(set), orb::boOr);
    state.FindText = "find";
    state.DeleteRows(c.first, c.last);
    EXPECT_EQ(Entries(state.Order()), c.rows);
    std::vector<int32_t> sorted = c.rows;
    std::sort(sorted.begin(), sorted.end());
    if (!c.rows.empty()) {
      EXPECT_EQ(state.Count(), static_cast<int32_t>(c.rows.size()));
      EXPECT_EQ(Members(state.Records()), sorted);
    } else {
      // An empty order alone is not enough: with members left in the set, the next row request
      // would fill the list again.
      EXPECT_EQ(state.Records().Count(), 0);
    }
    EXPECT_EQ(Members(state.SubSet()), sorted);
    const bool changed = c.rows.size() != 5;
    // A call that removes no row returns before the text is cleared.
    EXPECT_EQ(state.FindText, changed ? "" : "find");
  }
}

TEST_F(StateHandleTest, DeleteRowsOnAnUnfilledOrderUsesAscendingRows) {
  TBasicStateHandle state;
  TBitIDRef set = SetOf({3, 1, 2});
  state.SetRecords(Bits(set));
  // The order file is still empty here; it is filled with 1, 2, 3 first, so row 0 is record 1.
  state.DeleteRows(0, 0);
  EXPECT_EQ(Entries(state.Order()), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{2, 3}));
}

TEST_F(StateHandleTest, DeleteRowsHandsOverToTheNextOccurrence) {
  TBasicStateHandle state;
  TBitIDRef set = SetOf({3, 5, 7});
  state.SetRecords(Bits(set));
  WriteOrder(state, {5, 3, -5, 7, -3, -5});

  // Record 5 leaves with row 0, the first -5 becomes 5 and brings it back, and the last -5 stays
  // negative because 5 is in the set again.
  state.DeleteRows(0, 0);
  EXPECT_EQ(Entries(state.Order()), (std::vector<int32_t>{3, 5, 7, -3, -5}));
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{3, 5, 7}));

  // Records 3 and 5 both leave; the -3 and -5 behind them take over.
  state.DeleteRows(0, 1);
  EXPECT_EQ(Entries(state.Order()), (std::vector<int32_t>{7, 3, 5}));
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{3, 5, 7}));

  // Removing a further occurrence keeps the record.
  WriteOrder(state, {3, -3, 5});
  // Row 1 holds -3, and a negative entry takes no record out of the set. Record 7 has no row in
  // this list and stays in the set too.
  state.DeleteRows(1, 1);
  EXPECT_EQ(Entries(state.Order()), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{3, 5, 7}));

  // Entries that are no record numbers are moved unchanged.
  WriteOrder(state, {7, 0, INT_MIN, -3});
  state.DeleteRows(0, 0);
  // 0 is no record, and the smallest value negates to 2147483648, above the record limit; -3 stays
  // because record 3 never left the set.
  EXPECT_EQ(Entries(state.Order()), (std::vector<int32_t>{0, INT_MIN, -3}));
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{3, 5}));
}

// 1001 rows against blocks of 256: the 290 removed ones are read as 256 + 34, and the 701 behind
// them move as 256 + 256 + 189.
TEST_F(StateHandleTest, DeleteRowsShiftsLongOrdersBlockByBlock) {
  TBasicStateHandle state;
  TBitIDRef set = orb::NewBitID();
  orb::BitsOf(*set).PutRange(1, 1000, true);
  state.SetRecords(Bits(set));
  std::vector<int32_t> order;
  for (int32_t i = 1000; i >= 1; --i) order.push_back(i);
  order.push_back(-500);  // a second occurrence far behind the removed rows
  WriteOrder(state, order);

  // Rows 10..299 hold records 990 .. 701; 500 is removed at row 500.
  state.DeleteRows(10, 299);
  // Ten rows are left before record 700, so 500 now sits at row 10 + 200 = 210. Removing it turns
  // the -500 at the end into 500.
  state.DeleteRows(210, 210);
  std::vector<int32_t> expected;
  for (int32_t i = 1000; i >= 1; --i) {
    if ((i <= 990 && i >= 701) || i == 500) continue;
    expected.push_back(i);
  }
  expected.push_back(500);
  EXPECT_EQ(state.RecordAt(211), 499);
  EXPECT_EQ(Entries(state.Order()), expected);
  EXPECT_EQ(state.Count(), 1000 - 290);
  EXPECT_EQ(state.Records().Count(), 1000 - 290);
  EXPECT_TRUE(state.Records().Get(500));
  EXPECT_FALSE(state.Records().Get(701));
}

struct OrderCall {
  int calls = 0;
  std::string keys;
  uint32_t center = 0;
  int32_t setCount = 0;
};

// Follows what the state expects of an order function: it only reads the set, empties the file
// before writing, and notes what it was given in the OrderCall behind context.
void ReverseOrder(void* context, const TOrderSpec& request, orb::TAbstractBitArray& set,
                  orb::TAbstractVFile& order) {
  auto& call = *static_cast<OrderCall*>(context);
  ++call.calls;
  call.keys = request.Keys();
  call.center = request.Center();
  call.setCount = set.Count();
  std::vector<int32_t> members(static_cast<size_t>(set.Count()));
  set.ListBits(members.data(), set.Count());
  order.Truncate(0);
  for (auto it = members.rbegin(); it != members.rend(); ++it) order.Append(&*it, 4);
}

TEST_F(StateHandleTest, ApplyOrderCallsTheOrderFunction) {
  TBasicStateHandle state;
  TBitIDRef set = SetOf({4, 8, 2});
  state.SetRecords(Bits(set));
  TOrderSpec request;
  request.SetCenter(0x00050006u);
  request.SetKeys(std::string(1, '\x03'));
  request.Bytes[37] = 0xAB;

  // Keys are given but no function is installed, so the call fails and the stored request stays
  // zero.
  EXPECT_ORB_ERROR(state.ApplyOrder(request), "Cannot order state: order function expected");
  EXPECT_EQ(state.OrderSpec(), (std::array<uint8_t, 38>{}));

  OrderCall call;
  state.SetOrderFunc(&ReverseOrder, &call);
  state.ApplyOrder(request);
  EXPECT_EQ(call.calls, 1);
  EXPECT_EQ(call.keys, std::string(1, '\x03'));
  EXPECT_EQ(call.center, 0x00050006u);
  EXPECT_EQ(call.setCount, 3);
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{8, 4, 2}));
  std::array<uint8_t, 38> expected = request.Bytes;
  expected[37] = 0;  // the 38th byte is not taken over
  EXPECT_EQ(state.OrderSpec(), expected);

  // Without keys the natural order, whatever function is installed.
  TOrderSpec natural;
  natural.SetCenter(7);
  state.ApplyOrder(natural);
  // The call count has not moved: without keys the state exports its set itself.
  EXPECT_EQ(call.calls, 1);
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{2, 4, 8}));
  EXPECT_EQ(state.OrderSpec()[1], 7);
  EXPECT_EQ(state.OrderSpec()[5], 0);

  // Ordering an empty result leaves an empty order.
  state.SetRecords(nullptr);
  state.ApplyOrder(natural);
  EXPECT_EQ(state.Order().Size(), 0);
  EXPECT_EQ(state.Count(), 0);
}

// Writes part of an order and fails.
void FailingOrder(void*, const TOrderSpec&, orb::TAbstractBitArray&, orb::TAbstractVFile& order) {
  const int32_t partial[] = {8, 4};
  order.Truncate(0);
  // Leaves two of three rows in the file, which the state must drop.
  order.Write(0, partial, sizeof partial);
  orb::OrbError("order failed");
}

TEST_F(StateHandleTest, FailedOrderLeavesTheStateUnordered) {
  TBasicStateHandle state;
  TBitIDRef set = SetOf({4, 8, 2});
  state.SetRecords(Bits(set));
  state.SetOrderFunc(&FailingOrder, nullptr);
  TOrderSpec request;
  request.SetKeys("\x01");
  EXPECT_ORB_ERROR(state.ApplyOrder(request), "order failed");
  EXPECT_EQ(state.Order().Size(), 0);
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{2, 4, 8}));
  EXPECT_EQ(state.OrderSpec(), (std::array<uint8_t, 38>{}));
}

TEST_F(StateHandleTest, AssignCopiesTheSavedState) {
  TBasicStateHandle saved;
  TBitIDRef set = SetOf({1, 2, 3});
  saved.SetRecords(Bits(set));
  saved.SubSet().Put(2, true);
  // Four rows for three records, so the copied order can be told from one rebuilt from the set.
  WriteOrder(saved, {3, 1, 2, -1});
  saved.Caption = "caption";
  saved.OwnerData[1024] = 9;
  saved.FindText = "find";

  TBasicStateHandle state;
  TBitIDRef old = SetOf({7, 8});
  state.SetRecords(Bits(old));
  state.SubSet().Put(8, true);
  OrderCall call;
  state.SetOrderFunc(&ReverseOrder, &call);
  TOrderSpec request;
  request.SetKeys("\x01");
  state.ApplyOrder(request);
  // Guards the later check: OrderSpec has to be non-zero before Assign can be seen to clear it.
  ASSERT_NE(state.OrderSpec()[5], 0);

  state.Assign(saved);
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Members(state.SubSet()), (std::vector<int32_t>{2}));
  EXPECT_EQ(Entries(state.Order()), (std::vector<int32_t>{3, 1, 2, -1}));
  EXPECT_EQ(state.Caption, "caption");
  EXPECT_EQ(state.OwnerData[1024], 9);
  EXPECT_EQ(state.FindText, "find");
  EXPECT_EQ(state.OrderSpec(), (std::array<uint8_t, 38>{}));
  // The copies are the state's own.
  saved.Records().Put(1, false);
  saved.Order().Truncate(0);
  EXPECT_TRUE(state.Records().Get(1));
  EXPECT_EQ(state.Count(), 4);

  // Assigning a state to itself must not clear its set and order before reading them.
  state.Assign(state);
  EXPECT_EQ(Members(state.Records()), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(state.Count(), 4);
}

}  // namespace
}  // namespace zor
