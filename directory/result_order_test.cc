/*
 * Checks the firm and address orders against books written for the purpose: a test stores firms or
 * addresses, opens the book, runs an order on a state or straight on an order file, and compares
 * the record numbers that come out with a hand-made or computed list. The fixture class writes the
 * book, keeps it open in book_ and releases it on teardown. The data sits on the edges of the
 * distance key: equal distances, keys between 2^31 and 2^32, keys beyond 32 bits, firms without an
 * address and numbers without a record.
 */
#include "directory/result_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "directory/testing/fixture.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"

namespace zor {
namespace {

using orb::TBitIDRef;

// nRec is the record number the firm is stored under and the number that orders must return. An
// address of 0 means the firm has none, and SortFirmsByDistance then measures to point 0.
struct Firm {
  int32_t nRec;
  int32_t rubric;
  int32_t orderByAddr;
  int32_t address;
};
// x and y run from 0 to 65535 and are stored packed in one value. The firm order ignores
// coordType; the address order adds it to the key.
struct Address {
  int32_t nRec;
  int32_t x, y;
  int32_t coordType;
};

// Firms 1..9 (rubric, address order, address) and their addresses around
// the centre (100, 100).
const Firm kFirms[] = {
    {1, 30, 5, 1}, {2, 10, 3, 2}, {3, 20, 5, 3}, {4, 10, 1, 4}, {5, 40, 2, 0},
    {6, 20, 4, 5}, {7, 30, 6, 6}, {8, 30, 7, 7}, {9, 10, 8, 8},
};
// Firms 7 and 8 lie at 10000 + 4281739225 = 4281749225, which still fits an unsigned key but would
// be negative as a signed one and sort first. Firms 6 and 9 both saturate to 4294967295, so the
// nearer address 8 gains firm 9 nothing.
const Address kFirmAddresses[] = {
    {1, 103, 104, 0},      // 25
    {2, 100, 95, 0},       // 25
    {3, 100, 100, 0},      // 0
    {4, 90, 100, 0},       // 100
    {5, 65535, 65535, 0},  // 2 * 65435^2: beyond 32 bits
    {6, 0, 65535, 0},      // 100^2 + 65435^2: above 2^31, below 2^32
    {7, 65535, 0, 0},      // the same
    {8, 65535, 65534, 0},  // nearer than 5, also beyond 32 bits
};

// The Coords field takes a signed value, so only the bit pattern counts: the point (65535, 65535)
// is stored as -1 and cast back to unsigned when the distance is computed.
int32_t Packed(int32_t x, int32_t y) {
  return static_cast<int32_t>(PackPoint(x, y));
}

class ResultOrderTest : public fixture::DirectoryTest {
 protected:
  // Writes a book with the firms and addresses and opens it read-only.
  void OpenBook(const std::vector<Firm>& firms, const std::vector<Address>& addresses) {
    const std::string base = Path("zor0");
    fixture::WriteBook(base, [&](TvntContext& b) {
      for (const Address& a : addresses) {
        TRecordBuilder(*b.dbAddress)
            .Set("ID", a.nRec)
            .Set("Coords", Packed(a.x, a.y))
            .Set("coordType", a.coordType)
            .Store(a.nRec);
      }
      for (const Firm& f : firms) {
        TRecordBuilder(*b.dbCompany)
            .Set("ID", 1000 + f.nRec)
            .Set("RubricRec", f.rubric)
            .Set("orderByAddr", f.orderByAddr)
            .Set("addressRec", f.address)
            .Store(f.nRec);
      }
    });
    book_ = orb::OrbNew<TvntContext>(base, 0);
  }
  void OpenFirmBook() {
    OpenBook(std::vector<Firm>(std::begin(kFirms), std::end(kFirms)),
             std::vector<Address>(std::begin(kFirmAddresses), std::end(kFirmAddresses)));
  }
  void TearDown() override {
    book_.reset();
    fixture::DirectoryTest::TearDown();
  }

  static TBitIDRef SetOf(std::initializer_list<int32_t> members) {
    TBitIDRef id = orb::NewBitID();
    for (int32_t m : members) orb::BitsOf(*id).Put(m, true);
    return id;
  }
  static orb::TAbstractBitArray* Bits(const TBitIDRef& id) { return &orb::BitsOf(*id); }
  // Reads the file as it stands, 4 bytes an entry. Unlike Rows it does not make the state fill an
  // empty order.
  static std::vector<int32_t> Entries(orb::TAbstractVFile& file) {
    std::vector<int32_t> out(static_cast<size_t>(orb::IntCount(file)));
    file.Read(0, out.data(), static_cast<int32_t>(out.size() * 4));
    return out;
  }
  static std::vector<int32_t> Rows(TBasicStateHandle& state) {
    std::vector<int32_t> out;
    for (int32_t row = 1; row <= state.Count(); ++row) out.push_back(state.RecordAt(row));
    return out;
  }

  orb::OrbPtr<TvntContext> book_;
};

TEST_F(ResultOrderTest, FirmOrdersByKey) {
  OpenFirmBook();
  struct Case {
    uint8_t key;
    std::vector<int32_t> all;     // firms 1..9
    std::vector<int32_t> subset;  // firms 1, 3, 4, 8
  };
  const Case cases[] = {
      {okNatural, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 3, 4, 8}},
      // Rubrics 10: 2 4 9, 20: 3 6, 30: 1 7 8, 40: 5.
      {okRubric, {2, 4, 9, 3, 6, 1, 7, 8, 5}, {4, 3, 1, 8}},
      // Address order values 1 .. 8, firms 1 and 3 share 5.
      {okAddress, {4, 5, 2, 6, 1, 3, 7, 8, 9}, {4, 1, 3, 8}},
      // 0, 25, 25, 100, 20000 (no address: from the origin), then the far
      // ones; 6 and 9 are both beyond 32 bits and keep their record order.
      {okDistance, {3, 1, 2, 4, 5, 7, 8, 6, 9}, {3, 1, 4, 8}},
  };
  TBitIDRef all = SetOf({1, 2, 3, 4, 5, 6, 7, 8, 9});
  TBitIDRef subset = SetOf({1, 3, 4, 8});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    TBasicStateHandle state;
    OrderFirms(*book_, Bits(all), c.key, 100, 100, &state);
    EXPECT_EQ(Rows(state), c.all);
    EXPECT_EQ(state.OrderFunc(), &FirmOrderFunc);
    // The stored request: byte 5 counts the keys and byte 6 holds the one key. Bytes 1 and 3 are
    // the low bytes of the two 16-bit halves of the centre, each 100.
    EXPECT_EQ(state.OrderSpec()[5], 1);
    EXPECT_EQ(state.OrderSpec()[6], c.key);
    EXPECT_EQ(state.OrderSpec()[1], 100);
    EXPECT_EQ(state.OrderSpec()[3], 100);
    OrderFirms(*book_, Bits(subset), c.key, 100, 100, &state);
    EXPECT_EQ(Rows(state), c.subset);
    // Reordering the state's own set.
    OrderFirms(*book_, &state.Records(), c.key, 100, 100, &state);
    EXPECT_EQ(Rows(state), c.subset);
  }
}

TEST_F(ResultOrderTest, DistanceOrderKeepsRecordOrderOnTies) {
  // Eight firms on four points at equal distance from (50, 50), stored in
  // an order unrelated to their record numbers.
  std::vector<Address> addresses = {{1, 53, 54, 0}, {2, 47, 46, 0}, {3, 54, 47, 0}, {4, 50, 50, 0}};
  std::vector<Firm> firms;
  const int32_t addressOf[] = {2, 4, 1, 3, 4, 2, 3, 1};
  // Firm 8 is stored first, with address 2, and firm 1 last, with address 1, so storage order is
  // the reverse of record order.
  for (int32_t i = 0; i < 8; ++i) firms.push_back({8 - i, 1, 1, addressOf[i]});
  OpenBook(firms, addresses);
  TBitIDRef set = SetOf({1, 2, 3, 4, 5, 6, 7, 8});
  TBasicStateHandle state;
  OrderFirms(*book_, Bits(set), okDistance, 50, 50, &state);
  // Firms 8..1 have addresses 2 4 1 3 4 2 3 1: 0 for firms 4 and 7, 25 for
  // the others.
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{4, 7, 1, 2, 3, 5, 6, 8}));
}

// The key is the squared distance times 8 plus coordType. With types of 0 to 7 the type only
// decides between equal distances: record 3 has key 7 and stays ahead of record 2 with 8, and
// record 6 with 160001 follows the missing record 50 with 160000.
TEST_F(ResultOrderTest, AddressDistanceKeyAddsCoordType) {
  OpenBook({}, {
                   {1, 101, 100, 3},      // 1 * 8 + 3
                   {2, 100, 101, 0},      // 8
                   {3, 100, 100, 7},      // 7
                   {4, 99, 100, 0},       // 8, after 2
                   {5, 65535, 65535, 0},  // beyond 32 bits
                   {6, 0, 0, 1},          // 20000 * 8 + 1
                   {7, 100, 23270, 5},    // 23170^2 * 8 + 5: above 2^31
                   {8, 200, 100, 0},      // 10000 * 8, before 6
               });
  TBitIDRef set = SetOf({1, 2, 3, 4, 5, 6, 7, 8, 50});
  TBasicStateHandle state;
  OrderAddresses(*book_, Bits(set), okDistance, 100, 100, &state);
  // Record 50 does not exist: no point and no coordType, 20000 * 8.
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{3, 2, 4, 1, 8, 50, 6, 7, 5}));
  EXPECT_EQ(state.OrderFunc(), &AddressOrderFunc);

  OrderAddresses(*book_, Bits(set), okNatural, 0, 0, &state);
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 50}));
}

TEST_F(ResultOrderTest, AddressDistanceOrderOfManyRecords) {
  // 2000 stored addresses at random points; the set also holds 8000 numbers
  // without records, so that the sort spills several runs and the order
  // takes many blocks.
  std::mt19937 rng(7);
  std::vector<Address> addresses;
  for (int32_t n = 1; n <= 2000; ++n) {
    addresses.push_back({n, static_cast<int32_t>(rng() % 3000), static_cast<int32_t>(rng() % 3000),
                         static_cast<int32_t>(rng() % 8)});
  }
  OpenBook({}, addresses);
  TBitIDRef set = orb::NewBitID();
  orb::BitsOf(*set).PutRange(1, 10000, true);

  std::vector<std::tuple<int64_t, int32_t>> expected;
  for (int32_t n = 1; n <= 10000; ++n) {
    int64_t x = 0, y = 0, type = 0;
    if (n <= 2000) {
      x = addresses[n - 1].x;
      y = addresses[n - 1].y;
      type = addresses[n - 1].coordType;
    }
    // The same key as the sort builds, here in 64 bits. The greatest possible one is (1500^2 +
    // 2299^2) * 8 + 7 = 60283215, so none saturates and the two orders agree exactly. The 8000
    // missing records share 2740000 * 8 = 21920000 and are ordered by number.
    expected.emplace_back(((x - 1500) * (x - 1500) + (y - 700) * (y - 700)) * 8 + type, n);
  }
  std::sort(expected.begin(), expected.end());

  TBasicStateHandle state;
  OrderAddresses(*book_, Bits(set), okDistance, 1500, 700, &state);
  const std::vector<int32_t> rows = Entries(state.Order());
  // 10000 entries are nine blocks of 1024 and one of 784 padded with zeros to a full block; the
  // count is right only if the padding is cut off afterwards.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i], std::get<1>(expected[i])) << i;
  }
}

TEST_F(ResultOrderTest, OrderFunctionsWriteTheOrderFile) {
  OpenFirmBook();
  TBitIDRef set = SetOf({2, 5, 9});
  orb::OrbPtr<orb::TVirtualFileV02> order = orb::NewTempVirtualFile();
  // Longer than the single block of 1024 entries that three records take, so old values would
  // remain behind the result if the file were not truncated.
  const std::vector<int32_t> stale(3000, 77);
  order->Write(0, stale.data(), static_cast<int32_t>(stale.size() * 4));
  SortFirmsByDistance(*book_, *Bits(set), *order, PackPoint(100, 100));
  EXPECT_EQ(Entries(*order), (std::vector<int32_t>{2, 5, 9}));

  TOrderSpec request;
  request.SetKeys(std::string(1, static_cast<char>(okRubric)));
  FirmOrderFunc(book_.get(), request, *Bits(set), *order);
  EXPECT_EQ(Entries(*order), (std::vector<int32_t>{2, 9, 5}));

  // An empty set leaves an empty order.
  TBitIDRef empty = orb::NewBitID();
  SortAddressesByDistance(*book_, *Bits(empty), *order, 0);
  EXPECT_EQ(order->Size(), 0);
  orb::FreeTempObject(order);
}

TEST_F(ResultOrderTest, InvalidRequests) {
  OpenFirmBook();
  TBitIDRef set = SetOf({1, 2});
  TBasicStateHandle state;
  // The key is checked in the order function, after SetRecords has run, so a failed call still
  // leaves the new set in the state, without an order.
  for (uint8_t key : std::initializer_list<uint8_t>{4, 5, 255}) {
    EXPECT_ORB_ERROR(OrderFirms(*book_, Bits(set), key, 0, 0, &state), "Invalid order type");
  }
  for (uint8_t key : std::initializer_list<uint8_t>{okRubric, okAddress, 4}) {
    EXPECT_ORB_ERROR(OrderAddresses(*book_, Bits(set), key, 0, 0, &state), "Invalid order type");
  }

  // Nothing happens without a set or a state.
  OrderFirms(*book_, Bits(set), okNatural, 0, 0, &state);
  TBitIDRef other = SetOf({7});
  OrderFirms(*book_, nullptr, okNatural, 0, 0, &state);
  OrderFirms(*book_, Bits(other), okNatural, 0, 0, nullptr);
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{1, 2}));

  // A centre outside the map units leaves the state as it was.
  for (auto [x, y] : {std::pair{65536, 0}, std::pair{0, 65536}, std::pair{-1, 0}}) {
    // PackPoint throws before the state is touched, so firm 7 must not appear in the rows checked
    // afterwards.
    EXPECT_THROW(OrderFirms(*book_, Bits(other), okDistance, x, y, &state), orb::EOrbError);
    EXPECT_THROW(OrderAddresses(*book_, Bits(other), okDistance, x, y, &state), orb::EOrbError);
  }
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{1, 2}));
  OrderFirms(*book_, Bits(other), okDistance, 65535, 65535, &state);
  EXPECT_EQ(Rows(state), (std::vector<int32_t>{7}));
}

}  // namespace
}  // namespace zor
