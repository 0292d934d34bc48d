/*
 * Checks the two ways of finding packed map points inside a circle: the scan over an integer cache
 * and the point list kept in memory. The fixture gives each test an empty cache over a memory
 * container, Place fills it record by record, and Members turns a result set into record numbers
 * that can be compared. The scan is held against a plain loop over the same points, and the kept
 * list is then held against the scan.
 */
#include "directory/radius.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "directory/orb_base.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/sorted_index.h"
#include "engine/tables/temp_bits.h"

namespace zor {
namespace {

using orb::OrbNew;
using orb::OrbPtr;

class RadiusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterDirectoryClasses();
    orb::OpenTempContainer("");
  }
  void SetUp() override {
    container_ = std::make_unique<orb::TPacketContainerV01>(
        0, std::make_unique<orb::TMemoryPageDevice>(), nullptr);
    cache_ = OrbNew<orb::TIntCasheV01>(1, 0, container_.get());
  }
  void TearDown() override {
    // The cache was created with a raw pointer to the container, so it is released first.
    cache_.reset();
    container_.reset();
  }
  // A point carries x in its low 16 bits and y in its high 16 bits; (1000, 1000) is 1000 | 1000 <<
  // 16.
  void Place(int32_t rec, uint32_t point) {
    orb::TValueList list, none;
    list.Add(reinterpret_cast<const uint8_t*>(&point));
    cache_->UpdateValues(rec, orb::ftLong, list, none);
  }
  static std::vector<int32_t> Members(const TBitIDRef& set) {
    orb::TAbstractBitArray& bits = orb::BitsOf(*set);
    std::vector<int32_t> out(static_cast<size_t>(bits.Count()));
    // Cutting the list to the number ListBits returns leaves no unfilled zeros at its end.
    out.resize(static_cast<size_t>(bits.ListBits(out.data(), static_cast<int32_t>(out.size()))));
    return out;
  }

  std::unique_ptr<orb::TPacketContainerV01> container_;
  OrbPtr<orb::TIntCasheV01> cache_;
};

TEST_F(RadiusTest, EveryRecordOfALargeCacheIsTestedOnce) {
  // Records on both sides of the windows the cache is read in, one without a
  // position, and scattered records around them.
  std::mt19937 random(11);
  // Indexed by record number, so entry 0 stays unused and 6001 entries cover records 1 to 6000.
  std::vector<uint32_t> points(6001, 0);
  for (int32_t rec = 1; rec <= 6000; ++rec) {
    if (rec % 9 == 0) continue;
    const uint32_t x = 900 + random() % 200;
    const uint32_t y = 900 + random() % 200;
    points[static_cast<size_t>(rec)] = x | y << 16;
  }
  // These five lie exactly on the centre, so even radius 0 has hits; the size check at the end of
  // the radius loop relies on them.
  for (int32_t rec : {2048, 2049, 4096, 4097, 6000})
    points[static_cast<size_t>(rec)] = 1000 | 1000u << 16;
  points[4098] = 0;
  for (int32_t rec = 1; rec <= 6000; ++rec)
    if (points[static_cast<size_t>(rec)] != 0) Place(rec, points[static_cast<size_t>(rec)]);
  ASSERT_EQ(cache_->EntryCount(), 6001);

  for (int32_t r : {0, 10, 60, 150}) {
    SCOPED_TRACE(r);
    std::vector<int32_t> expected;
    for (int32_t rec = 1; rec <= 6000; ++rec) {
      const uint32_t p = points[static_cast<size_t>(rec)];
      if (p == 0) continue;
      // Offsets run from -100 to 99, so no squared distance exceeds 20000, and radius 150 (22500)
      // must find every placed record.
      const int32_t dx = static_cast<int32_t>(p & 0xFFFF) - 1000;
      const int32_t dy = static_cast<int32_t>(p >> 16) - 1000;
      if (dx * dx + dy * dy <= r * r) expected.push_back(rec);
    }
    const TBitIDRef found = PointsInRadius(*cache_, 1000, 1000, r, 7);
    EXPECT_EQ(found->GetTag(), 7);
    EXPECT_EQ(Members(found), expected);
    EXPECT_GE(expected.size(), 5u);
  }
}

TEST_F(RadiusTest, KeptPointsFindWhatTheCacheScanFinds) {
  // Points on the map's edges, many in one row and one column, records
  // without a position, and scattered points over the whole map.
  std::mt19937 random(5);
  // Records are numbered in placing order: (0, 0) is record 1, (0, 1) is 2 and (1, 0) is 5, as the
  // last check expects.
  int32_t rec = 0;
  for (uint32_t x : {0u, 1u, 65534u, 65535u})
    for (uint32_t y : {0u, 1u, 65534u, 65535u}) Place(++rec, x | y << 16);
  for (uint32_t x = 0; x < 200; ++x) Place(++rec, (30000 + x * 7) | 30000u << 16);
  for (uint32_t y = 0; y < 200; ++y) Place(++rec, 30000u | (30000 + y * 7) << 16);
  rec += 5;  // records without a position
  for (int32_t i = 0; i < 5000; ++i) Place(++rec, (random() & 0xFFFF) | (random() & 0xFFFF) << 16);
  // Built only after all points are placed, since it keeps its own list of them.
  const TPointIndex kept(*cache_);

  const struct {
    int32_t X, Y, R;
  } cases[] = {
      {30000, 30000, 0},
      {30000, 30000, 1},
      {30000, 30000, 700},
      {30500, 30500, 1000},
      {0, 0, 1},
      {65535, 65535, 2},
      {0, 65535, 40000},
      {32768, 32768, 46340},
      {32768, 32768, 46341},  // r² overflows
      {30000, 30000, -700},
      {-5, -5, 10},
      {70000, 70000, 5000},
      {INT32_MAX, 0, 1000},
      {INT32_MIN, INT32_MIN, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y) + " r " + std::to_string(c.R));
    const TBitIDRef expected = PointsInRadius(*cache_, c.X, c.Y, c.R, 3);
    const TBitIDRef found = kept.InRadius(c.X, c.Y, c.R, 3);
    EXPECT_EQ(found->GetTag(), 3);
    EXPECT_EQ(Members(found), Members(expected));
  }
  // Steps of 7 put 101 points of the row and 101 of the column within 700, so the comparison above
  // was not between empty sets.
  EXPECT_GT(Members(kept.InRadius(30000, 30000, 700, 3)).size(), 150u);
  // The point (0, 0) packs to 0, which means no position.
  EXPECT_EQ(Members(kept.InRadius(0, 0, 1, 3)), (std::vector<int32_t>{2, 5}));
}

}  // namespace
}  // namespace zor
