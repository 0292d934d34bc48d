/*
 * Checks the record builder against the real tables of a book. The tests write through field names
 * and look at the raw buffer through the offset constants, so names, declarations and constants
 * have to agree. They cover numbers, texts and reals, then refused calls, and finally a stored
 * record that is read back and found through an index. The fixture opens a book for each test.
 */
#include "directory/record_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "directory/book_context.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "engine/tables/word_index.h"

namespace zor {
namespace {

class RecordBuilderTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the book is opened in its path, and TearDown goes the
    // other way round.
    DirectoryTest::SetUp();
    book_ = orb::OrbNew<TvntContext>(Path("zor0"), 6);
  }
  void TearDown() override {
    book_.reset();
    DirectoryTest::TearDown();
  }
  orb::OrbPtr<TvntContext> book_;
};

// Bytes of a little-endian number.
uint64_t Number(const uint8_t* at, int32_t bytes) {
  uint64_t v = 0;
  // Starts at the last byte, the most significant one: the bytes 1, 2 give 2 * 256 + 1 = 513.
  for (int32_t i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

TEST_F(RecordBuilderTest, NumbersLandAtTheirElements) {
  using namespace book::company;
  // One call of Set and the bytes it should leave. Element counts from 1 as in the builder, while
  // the Element() helper behind Offset counts from 0, so element 3 goes with Element(2).
  struct TCase {
    const char* Field;
    int64_t Value;
    int32_t Element;
    int32_t Offset;  // of the value
    int32_t Bytes;
    int32_t CountOffset;  // -1: no array
  };
  // The high element numbers reach the end of their arrays: 32 for PhFax and 64 for Dic, where 33
  // and 65 are refused in a later test. The spelling phfax.NUMBER also shows that the lookup
  // ignores case.
  const TCase cases[] = {
      {"ID", 7, 1, kID, 4, -1},
      {"parentID", -2, 1, kParentID, 4, -1},
      {"addressRec", 0xFFFFFFFF, 1, kAddressRec, 4, -1},  // unsigned 32 bits fit
      {"regionRec", 255, 1, kRegionRec, 1, -1},
      {"postcodeRec", 65535, 1, kPostcodeRec, 2, -1},
      {"PhFax.numberType", 2, 1, kPhFax.Element(0) + kPhNumberType, 1, kPhFax.Offset - 1},
      {"phfax.NUMBER", 1234567, 3, kPhFax.Element(2) + kPhNumber, 4, kPhFax.Offset - 1},
      {"PhFax.descriptRec", 9, 32, kPhFax.Element(31) + kPhDescriptRec, 2, kPhFax.Offset - 1},
      {"Url.descriptRec", 4, 10, kUrl.Element(9) + kLinkDescriptRec, 2, kUrl.Offset - 1},
      {"Dic", 513, 64, kDic.Element(63), 2, kDic.Offset - 1},
      {"TimeDic", 3, 2, kTimeDic.Element(1), 2, kTimeDic.Offset - 1},
      {"DicRemark.typeRec", 5, 4, kDicRemark.Element(3) + kRemarkTypeRec, 1, kDicRemark.Offset - 1},
      {"Metro.Direct", 8, 16, kMetro.Element(15) + kMetroDirect, 1, kMetro.Offset - 1},
      {"orderByAddr", 123456, 1, kOrderByAddr, 4, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    // A fresh builder for each case, so that the expected buffer holds nothing but this one value
    // and its count.
    TRecordBuilder firm(*book_->dbCompany);
    std::vector<uint8_t> expected(static_cast<size_t>(kSize), 0);
    for (int32_t i = 0; i < c.Bytes; ++i)
      expected[static_cast<size_t>(c.Offset + i)] = static_cast<uint8_t>(c.Value >> (8 * i));
    // Only one element is set, so the count equals its number even though the elements before it
    // are still zero.
    if (c.CountOffset >= 0) expected[static_cast<size_t>(c.CountOffset)] = c.Element;
    firm.Set(c.Field, c.Value, c.Element);
    // Comparing the whole record also catches bytes written outside the field.
    EXPECT_EQ(std::vector<uint8_t>(firm.Data(), firm.Data() + kSize), expected);
  }
}

TEST_F(RecordBuilderTest, TextsRealsAndCounts) {
  using namespace book::company;
  TRecordBuilder firm(*book_->dbCompany);
  // A later element raises the count; an earlier one leaves it.
  firm.Text("PhFax.numberadd", "12-34", 3).Text("PhFax.numberadd", "^5", 1);
  EXPECT_EQ(kPhFax.Count(firm.Data()), 3);
  EXPECT_EQ(GetStr(firm.Data(), kPhFax.Element(2) + kPhNumberadd, kPhNumberaddSlot), "12-34");
  EXPECT_EQ(GetStr(firm.Data(), kPhFax.Element(0) + kPhNumberadd, kPhNumberaddSlot), "^5");
  // Texts are cut to the slot; a shorter one clears the rest of the slot.
  firm.Text("remark", std::string(300, 'x'));
  EXPECT_EQ(GetStr(firm.Data(), kRemark, 256), std::string(255, 'x'));
  firm.Text("remark", "ab");
  EXPECT_EQ(firm.Data()[kRemark], 2);
  // The length byte and the two letters take offsets 0 to 2, so offset 3 would still hold an x if
  // the slot were not cleared.
  EXPECT_EQ(firm.Data()[kRemark + 3], 0);
  firm.Text("remark", std::string_view());  // an empty view without data clears the text
  EXPECT_EQ(firm.Data()[kRemark], 0);
  EXPECT_EQ(firm.Data()[kRemark + 1], 0);
  firm.Text("PhFax.numberadd", std::string(40, '7'), 2);
  EXPECT_EQ(GetStr(firm.Data(), kPhFax.Element(1) + kPhNumberadd, kPhNumberaddSlot),
            std::string(20, '7'));
  EXPECT_EQ(firm.Data()[kPhFax.Element(1) + kPhDescriptRec], 0);  // nothing past the slot

  TRecordBuilder map(*book_->dbMap);
  // Both fields are 8 bytes wide and take either call; one is read back as a double, the other as
  // a signed integer.
  map.Real("scaleX", 1.5).Set("scaleY", -3);
  EXPECT_EQ(GetF64(map.Data(), book::map::kScaleX), 1.5);
  EXPECT_EQ(static_cast<int64_t>(Number(map.Data() + book::map::kScaleY, 8)), -3);

  // Clearing must also reset the array counts, so the whole buffer is compared with zeros.
  firm.Clear();
  EXPECT_EQ(std::vector<uint8_t>(firm.Data(), firm.Data() + kSize),
            std::vector<uint8_t>(static_cast<size_t>(kSize), 0));
}

// Runs every refused call on one builder and compares the whole buffer after each, so a partial
// write would show up at the case that made it.
TEST_F(RecordBuilderTest, RefusedValuesChangeNothing) {
  TRecordBuilder firm(*book_->dbCompany);
  // Leaves the PhFax count at 2. The refused -1 for element 3 would show as a count of 3 if the
  // element were claimed before the value was checked.
  firm.Set("PhFax.number", 1, 2);
  const std::vector<uint8_t> before(firm.Data(), firm.Data() + book::company::kSize);
  struct TCase {
    const char* What;
    std::function<void()> Call;
  };
  // Numbers are tried just outside their limits: 256 and -1 for a byte, 65536 for a word, 2^32 and
  // -2^31 - 1 for a long.
  const TCase cases[] = {
      {"unknown field", [&] { firm.Set("noSuchField", 1); }},
      {"unknown text field", [&] { firm.Text("PhFax.nothing", "a"); }},
      {"group itself", [&] { firm.Set("PhFax", 1); }},
      {"element 0", [&] { firm.Set("PhFax.number", 1, 0); }},
      {"element 33", [&] { firm.Set("PhFax.number", 1, 33); }},
      {"element 65 of Dic", [&] { firm.Set("Dic", 1, 65); }},
      {"element 2 of a plain field", [&] { firm.Set("ID", 1, 2); }},
      {"element 2 of a text", [&] { firm.Text("remark", "a", 2); }},
      {"byte 256", [&] { firm.Set("regionRec", 256); }},
      {"byte -1", [&] { firm.Set("PhFax.numberType", -1, 3); }},
      {"word 65536", [&] { firm.Set("Dic", 65536, 3); }},
      {"long 2^32", [&] { firm.Set("ID", int64_t{1} << 32); }},
      {"long below -2^31", [&] { firm.Set("ID", -(int64_t{1} << 31) - 1); }},
      {"number into a text", [&] { firm.Set("remark", 1); }},
      {"text into a number", [&] { firm.Text("ID", "1"); }},
      {"real into a long", [&] { firm.Real("ID", 1.0); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_THROW(c.Call(), std::invalid_argument);
    EXPECT_EQ(std::vector<uint8_t>(firm.Data(), firm.Data() + book::company::kSize), before);
  }
  // The message names the field.
  try {
    firm.Set("noSuchField", 1);
    // Reached only if Set does not throw; without it the test would pass silently in that case.
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("noSuchField"), std::string::npos) << e.what();
  }
}

TEST_F(RecordBuilderTest, StoreIndexesAndClears) {
  TRecordBuilder firm(*book_->dbCompany);
  firm.Set("ID", 4711).Set("nameRec", 3).Set("PhFax.number", 5551234, 2).Store(8);
  // Store has already zeroed the builder's own buffer, so the checks below read the record back
  // through the table.
  EXPECT_EQ(firm.Data()[book::company::kID], 0);
  int32_t nRec = 0;
  ASSERT_TRUE(book_->dbCompany->FindByID(4711, nRec));
  EXPECT_EQ(nRec, 8);
  ASSERT_TRUE(book_->dbCompany->Read(8));
  const uint8_t* record = book_->dbCompany->Buffer();
  EXPECT_EQ(GetI32(record, book::company::kNameRec), 3);
  // Only element 2 was set, yet the count covers the empty element 1 as well.
  EXPECT_EQ(book::company::kPhFax.Count(record), 2);
  EXPECT_EQ(GetI32(record, book::company::kPhFax.Element(1) + book::company::kPhNumber), 5551234);
  // A stored record is indexed at once.
  TBitIDRef found = book_->strCompanyPhone->SearchWord("5551234", orb::smExact, nullptr, nullptr);
  // Stops the test on a null result, which the next line would dereference.
  ASSERT_TRUE(found);
  EXPECT_TRUE(orb::BitsOf(*found).Get(8));
}

}  // namespace
}  // namespace zor
