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
    cache_.reset();
    container_.reset();
  }
  void Place(int32_t rec, uint32_t point) {
    orb::TValueList list, none;
    list.Add(reinterpret_cast<const uint8_t*>(&point));
    cache_->UpdateValues(rec, orb::ftLong, list, none);
  }
  static std::vector<int32_t> Members(const TBitIDRef& set) {
    orb::TAbstractBitArray& bits = orb::BitsOf(*set);
    std::vector<int32_t> out(static_cast<size_t>(bits.Count()));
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
  std::vector<uint32_t> points(6001, 0);
  for (int32_t rec = 1; rec <= 6000; ++rec) {
    if (rec % 9 == 0) continue;
    const uint32_t x = 900 + random() % 200;
    const uint32_t y = 900 + random() % 200;
    points[static_cast<size_t>(rec)] = x | y << 16;
  }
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

}  // namespace
}  // namespace zor
