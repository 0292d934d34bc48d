/*
 * Compiles small hand-written declarations and compares the resulting layouts, error messages and
 * packed bytes with values worked out by hand. The layout tests go through TObjType's constructor
 * alone, while the conversion tests mostly use the PackedRecord fixture, which holds one compiled
 * 54-byte type. Its Sample() record and the constant kSamplePacked are two forms of the same
 * values. Many tests change a byte in one of them and expect a particular error, so the fixture's
 * declaration, the sample, the packed constant and the byte indexes in the case tables must be
 * changed together. Filler bytes and guard areas show whether a conversion touched anything it
 * should have left alone.
 */
#include "engine/tables/record_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/test_util.h"

namespace orb {
namespace {

using test_util::Bytes;
using test_util::ErrorOf;

using Decl = std::vector<TFieldDecl>;

// TObjType receives a bare pointer without a length, so the ftEnd entry is what stops its scan.
// The list is taken by value, which lets a caller pass a braced list or a vector it still needs.
Decl WithEnd(Decl d) {
  d.push_back(FieldDecl(ftEnd, ""));
  return d;
}

TEST(FieldTypes, DefinedCodesAndSizes) {
  const struct {
    uint8_t code;
    int32_t size;
  } defined[] = {{ftEnd, 0},      {ftByte, 1},    {ftWord, 2}, {ftLong, 4},
                 {ftShortStr, 0}, {ftZString, 0}, {ftQuad, 8}, {ftGroup, 0}};
  // The loop below only sees codes that are registered, so a defined code that went missing would
  // pass unnoticed there. Comparing the count with 8 closes that gap.
  int32_t count = 0;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int code = 0; code < 256; ++code) {
    const TFieldTypeInfo* info = FieldTypeInfo(static_cast<uint8_t>(code));
    if (info == nullptr) continue;
    ++count;
    bool found = false;
    for (const auto& d : defined) {
      if (d.code == code) {
        found = true;
        EXPECT_EQ(info->Size, d.size) << code;
      }
    }
    EXPECT_TRUE(found) << "undefined code registered: " << code;
  }
  EXPECT_EQ(count, 8);
}

TEST(FieldDecl, HelperFillsOnlyDeclaredBytes) {
  // The helper takes its arguments in a different order from the struct's members: index id 7,
  // array count 3, size 21, sub-count 2, field id 9. The values differ from one another, so two
  // swapped arguments show up in the byte checks below.
  TFieldDecl d = FieldDecl(ftShortStr, "PhFax.number", 7, 3, 21, 2, 9);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&d);
  EXPECT_EQ(raw[0], ftShortStr);
  EXPECT_EQ(raw[1], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 2), 12), "PhFax.number");
  // The 12 characters occupy bytes 2 to 13, and the rest of the 21-byte Name must be zero rather
  // than leftover memory.
  for (int i = 14; i < 22; ++i) EXPECT_EQ(raw[i], 0) << i;
  EXPECT_EQ(raw[22], 9);   // FieldID
  EXPECT_EQ(raw[23], 7);   // IndexID
  EXPECT_EQ(raw[24], 2);   // SubCount
  EXPECT_EQ(raw[25], 3);   // ArrayCount
  EXPECT_EQ(raw[26], 21);  // Size, little-endian
  EXPECT_EQ(raw[27], 0);
  // These bytes are Offset, Parent and Reserved, which the helper leaves at zero.
  for (int i = 28; i < 34; ++i) EXPECT_EQ(raw[i], 0) << i;
  EXPECT_EQ(FieldName(d), "PhFax.number");
  // Names longer than 20 characters are cut.
  EXPECT_EQ(FieldName(FieldDecl(ftByte, "abcdefghijklmnopqrstuvwxyz")), "abcdefghijklmnopqrst");
}

// Compiled Offset, Size and Parent of every entry, the end entry included.
struct LayoutCase {
  const char* what;
  Decl decl;
  // Also passed to the constructor as the expected size, where 0 switches the comparison off.
  int32_t recordSize;
  // A sub-field's offset counts from the start of its group element, not of the record. The end
  // entry's offset equals the record size.
  std::vector<int32_t> offsets;
  // The size of a single element, without the count byte. For a group it is the sum of its
  // sub-fields' slots, and for the end entry it is 0.
  std::vector<int32_t> sizes;
  // The number of the enclosing group's entry, counted from 1, with 0 for a top-level field.
  std::vector<int32_t> parents;
};

// A top-level array or group with more than one element has a count byte just before its Offset.
// With a byte, a long array of 2 and a byte, the count sits at 1, the longs at 2 to 9 and the last
// byte at 10, giving 11. The 32-element group has elements of 1 + 2 + 4 + 21 + 2 = 30 bytes, so
// they fill 2 to 961 and y lands at 962. Arrays inside a group get no count byte: g.a takes 3 * 2
// = 6 bytes from offset 0, and g.z follows at 6.
TEST(RecordLayout, OffsetsSizesAndParents) {
  const LayoutCase cases[] = {
      {"only the end entry", WithEnd({}), 0, {0}, {0}, {0}},
      {"long with ArrayCount 0 and 1",
       WithEnd({FieldDecl(ftLong, "a", 1, 0), FieldDecl(ftLong, "b", 2, 1)}),
       8,
       {0, 4, 8},
       {4, 4, 0},
       {0, 0, 0}},
      {"long array of 2 has a count byte before it",
       WithEnd(
           {FieldDecl(ftByte, "a", 1), FieldDecl(ftLong, "b", 2, 2), FieldDecl(ftByte, "c", 3)}),
       11,
       {0, 2, 10, 11},
       {1, 4, 1, 0},
       {0, 0, 0, 0}},
      {"all plain types",
       WithEnd({FieldDecl(ftByte, "b"), FieldDecl(ftWord, "w"), FieldDecl(ftLong, "l"),
                FieldDecl(ftQuad, "q")}),
       15,
       {0, 1, 3, 7, 15},
       {1, 2, 4, 8, 0},
       {0, 0, 0, 0, 0}},
      {"strings take their slot and are never arrays",
       WithEnd({FieldDecl(ftShortStr, "s", 1, 3, 10), FieldDecl(ftZString, "z", 2, 5, 7),
                FieldDecl(ftByte, "b", 3)}),
       18,
       {0, 10, 17, 18},
       {10, 7, 1, 0},
       {0, 0, 0, 0}},
      {"group of 32 elements",
       WithEnd({FieldDecl(ftByte, "x", 1), FieldDecl(ftGroup, "PhFax", 0, 32, 0, 5),
                FieldDecl(ftByte, "PhFax.kind", 2), FieldDecl(ftWord, "PhFax.code", 3),
                FieldDecl(ftLong, "PhFax.number", 4), FieldDecl(ftShortStr, "PhFax.text", 5, 0, 21),
                FieldDecl(ftWord, "PhFax.flags", 6), FieldDecl(ftByte, "y", 7)}),
       1 + 1 + 960 + 1,
       {0, 2, 0, 1, 3, 7, 28, 962, 963},
       {1, 30, 1, 2, 4, 21, 2, 1, 0},
       {0, 0, 2, 2, 2, 2, 2, 0, 0}},
      {"group of one element has no count byte; sub-field arrays take their slots",
       WithEnd({FieldDecl(ftGroup, "g", 0, 1, 0, 2), FieldDecl(ftWord, "g.a", 1, 3),
                FieldDecl(ftZString, "g.z", 2, 0, 5), FieldDecl(ftByte, "b", 3)}),
       12,
       {0, 0, 6, 11, 12},
       {11, 2, 5, 1, 0},
       {0, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TObjType type(c.decl.data(), c.recordSize);
    EXPECT_EQ(type.RecordSize(), c.recordSize);
    ASSERT_EQ(type.Fields().size(), c.offsets.size());
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      const TFieldDecl& f = type.Fields()[i];
      // The braces copy the member into a temporary. The struct is packed, so Offset may be
      // misaligned, and the macro takes its arguments by reference.
      EXPECT_EQ(int32_t{f.Offset}, c.offsets[i]) << "entry " << i + 1;
      EXPECT_EQ(int32_t{f.Size}, c.sizes[i]) << "entry " << i + 1;
      EXPECT_EQ(int32_t{f.Parent}, c.parents[i]) << "entry " << i + 1;
      // A declared ArrayCount of 0 is compiled to at least 1, so code that multiplies by it needs
      // no special case for single values.
      EXPECT_GE(int32_t{f.ArrayCount}, 1) << "entry " << i + 1;
    }
    // The maximum covers the types compiled so far in the whole process, so an earlier case may
    // already have raised it above this one.
    EXPECT_GE(MaxRecordSize(), c.recordSize);
  }
}

TEST(RecordLayout, CompilationLeavesTheDeclarationUnchanged) {
  Decl d = WithEnd({FieldDecl(ftLong, "a", 1, 2), FieldDecl(ftGroup, "g", 0, 0, 0, 1),
                    FieldDecl(ftByte, "g.b", 2)});
  Decl before = d;
  TObjType type(d.data(), 0);
  // Comparing raw bytes is valid because the packed struct has no padding. It proves that
  // compilation filled in its own copy of the entries.
  EXPECT_EQ(std::memcmp(d.data(), before.data(), d.size() * sizeof(TFieldDecl)), 0);
  // The array takes a count byte plus 2 * 4 bytes, and the one-element group adds a single byte
  // without a count: 9 + 1 = 10.
  EXPECT_EQ(type.RecordSize(), 10);
}

TEST(RecordLayout, MaxRecordSizeFollowsTheLargestType) {
  Decl d = WithEnd({FieldDecl(ftShortStr, "s", 1, 0, 40000), FieldDecl(ftZString, "t", 2, 0, 777)});
  // The slots add up to 40000 + 777 = 40777, which is also more than a signed 16-bit size could
  // hold.
  TObjType type(d.data(), 40777);
  EXPECT_GE(MaxRecordSize(), 40777);
  int32_t before = MaxRecordSize();
  Decl small = WithEnd({FieldDecl(ftByte, "b")});
  // A one-byte type must not lower the maximum, which only ever grows.
  TObjType other(small.data(), 1);
  EXPECT_EQ(MaxRecordSize(), before);
}

// A declaration of `count` byte fields before its end entry.
Decl ManyFields(int count) {
  Decl d;
  // The entries share one name and leave both ids at 0. Compilation accepts such repeats, so only
  // the number of entries matters to the tests that use this.
  for (int i = 0; i < count; ++i) d.push_back(FieldDecl(ftByte, "f"));
  return WithEnd(d);
}

// Each case breaks one rule and expects the message that belongs to it. An expected size of 0
// skips the size comparison, so only the first case can fail on that. In its message the computed
// size comes first and the expected one second.
TEST(RecordLayout, DeclarationErrors) {
  const struct {
    const char* what;
    Decl decl;
    int32_t expected;
    std::string message;
  } cases[] = {
      {"size differs from the expected", WithEnd({FieldDecl(ftLong, "a")}), 5,
       "TYPE SIZE INVALID: 4, but not 5"},
      {"field ids repeat",
       WithEnd({FieldDecl(ftByte, "a", 0, 0, 0, 0, 7), FieldDecl(ftByte, "b", 0, 0, 0, 0, 7)}), 0,
       "Field ID 7 used more then one time"},
      {"a sub-field repeats a top-level field id",
       WithEnd({FieldDecl(ftByte, "a", 0, 0, 0, 0, 200), FieldDecl(ftGroup, "g", 0, 0, 0, 1),
                FieldDecl(ftByte, "g.b", 0, 0, 0, 0, 200)}),
       0, "Field ID 200 used more then one time"},
      {"top-level index ids repeat",
       WithEnd({FieldDecl(ftByte, "a", 3), FieldDecl(ftWord, "b", 3)}), 0,
       "Field with IndexID 3 used more then one time"},
      {"string of size 0", WithEnd({FieldDecl(ftShortStr, "s", 1)}), 0, "CHAR FIELD SIZE = 0"},
      {"zero-terminated string of size 0", WithEnd({FieldDecl(ftZString, "s", 1)}), 0,
       "CHAR FIELD SIZE = 0"},
      {"sub-field string of size 0",
       WithEnd({FieldDecl(ftGroup, "g", 0, 0, 0, 1), FieldDecl(ftShortStr, "g.s", 1)}), 0,
       "CHAR FIELD SIZE = 0"},
      {"group runs into the end entry",
       WithEnd({FieldDecl(ftGroup, "g", 0, 0, 0, 2), FieldDecl(ftByte, "g.a", 1)}), 0,
       "RECORD WITHOUT END"},
      {"group inside a group",
       WithEnd({FieldDecl(ftGroup, "g", 0, 0, 0, 2), FieldDecl(ftGroup, "g.h", 0, 0, 0, 1),
                FieldDecl(ftByte, "g.h.a", 1)}),
       0, "RECORD IN RECORD !!!"},
      {"type 4", WithEnd({FieldDecl(4, "a")}), 0, "TYPE NOT DEFINED"},
      {"type 5", WithEnd({FieldDecl(5, "a")}), 0, "TYPE NOT DEFINED"},
      {"type 9", WithEnd({FieldDecl(ftByte, "a"), FieldDecl(9, "b")}), 0, "TYPE NOT DEFINED"},
      {"undefined sub-field type",
       WithEnd({FieldDecl(ftGroup, "g", 0, 0, 0, 1), FieldDecl(255, "g.a")}), 0,
       "TYPE NOT DEFINED"},
      {"254 entries before the end", ManyFields(254), 0, "TOO MATCH FIELDS"},
      {"group with sub-fields past entry 254",
       [] {
         Decl d = ManyFields(200);
         // Drops the end entry that ManyFields added, since entries appended after it would not be
         // part of the declaration.
         d.pop_back();
         // The group becomes entry 201 and its 54 sub-fields would take entries 202 to 255, one
         // beyond the limit of 254.
         d.push_back(FieldDecl(ftGroup, "g", 0, 0, 0, 54));
         for (int i = 0; i < 54; ++i) d.push_back(FieldDecl(ftByte, "g.a"));
         return WithEnd(d);
       }(),
       0, "RECORD TOO BIG"},
      {"group filling entry 254 leaves no room for the end",
       [] {
         Decl d = ManyFields(200);
         d.pop_back();
         // With 53 sub-fields the group stops exactly at entry 254, so the group itself fits but
         // the end entry would be number 255. That is why the message differs from the previous
         // case.
         d.push_back(FieldDecl(ftGroup, "g", 0, 0, 0, 53));
         for (int i = 0; i < 53; ++i) d.push_back(FieldDecl(ftByte, "g.a"));
         return WithEnd(d);
       }(),
       0, "TOO MATCH FIELDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_ORB_ERROR(TObjType(c.decl.data(), c.expected), c.message);
  }
}

TEST(RecordLayout, AcceptedEdgesOfTheChecks) {
  // 253 entries before the end entry are the most a declaration holds.
  TObjType full(ManyFields(253).data(), 253);
  // The declaration was a temporary that is gone by now, so this also relies on the type keeping
  // its own copy of the entries.
  EXPECT_EQ(full.Fields().size(), 254u);
  // A group whose last sub-field is entry 253.
  Decl d = ManyFields(200);
  d.pop_back();
  // The group is entry 201 and its 52 sub-fields end at entry 253, which leaves entry 254 for the
  // end.
  d.push_back(FieldDecl(ftGroup, "g", 0, 0, 0, 52));
  for (int i = 0; i < 52; ++i) d.push_back(FieldDecl(ftByte, "g.a", 1));
  d = WithEnd(d);
  // 200 plain bytes plus one group element of 52 bytes give 252. A group that is not an array adds
  // no count byte.
  TObjType grouped(d.data(), 252);
  EXPECT_EQ(grouped.RecordSize(), 252);
  // Sub-fields may share an IndexID, and groups' own IndexIDs are not checked.
  Decl shared = WithEnd({FieldDecl(ftGroup, "g", 5, 0, 0, 2), FieldDecl(ftByte, "g.a", 5),
                         FieldDecl(ftByte, "g.b", 5), FieldDecl(ftGroup, "h", 5, 0, 0, 1),
                         FieldDecl(ftByte, "h.a", 5)});
  // The expected 3 bytes are two from g and one from h.
  EXPECT_EQ(ErrorOf([&] { TObjType t(shared.data(), 3); }), "");
  // Field id 0 means none and may repeat.
  Decl noIds = WithEnd({FieldDecl(ftByte, "a"), FieldDecl(ftByte, "b")});
  // Both entries leave IndexID at 0 as well, and that is not treated as a repeat either.
  EXPECT_EQ(ErrorOf([&] { TObjType t(noIds.data(), 2); }), "");
}

// A sub-field is found by its full dotted name only: "code" finds nothing, and "number" finds the
// top-level entry 5 rather than PhFax.number. Prefixes and longer names do not match.
TEST(RecordType, FindFieldMatchesAnyLetterCase) {
  Decl d = WithEnd({FieldDecl(ftLong, "ID", 1), FieldDecl(ftGroup, "PhFax", 0, 4, 0, 2),
                    FieldDecl(ftWord, "PhFax.code", 2), FieldDecl(ftLong, "PhFax.number", 3),
                    FieldDecl(ftByte, "number", 4)});
  TObjType type(d.data(), 0);
  const struct {
    const char* name;
    int32_t entry;  // 1-based, 0 = none
  } cases[] = {
      {"PHFAX.NUMBER", 4}, {"phfax.number", 4}, {"PhFax.number", 4},  {"phfax", 2}, {"Id", 1},
      {"NUMBER", 5},       {"PhFax.numbe", 0},  {"PhFax.numberX", 0}, {"", 0},      {"code", 0}};
  for (const auto& c : cases) {
    const TFieldDecl* f = type.FindField(c.name);
    if (c.entry == 0) {
      EXPECT_EQ(f, nullptr) << c.name;
    } else {
      // Compares addresses, not contents. The result points into the type's own Fields(), so it
      // must not be used after the type is gone.
      EXPECT_EQ(f, &type.Fields()[c.entry - 1]) << c.name;
    }
  }
  // Letters outside ASCII are compared as they are.
  Decl cyr = WithEnd({FieldDecl(ftByte, "\xC0\xE1")});
  TObjType cyrType(cyr.data(), 1);
  EXPECT_NE(cyrType.FindField("\xC0\xE1"), nullptr);
  // 0xC0 and 0xE0 differ by 0x20, just as an ASCII capital and its small letter do. Folding that
  // ignored the ASCII range would wrongly match them.
  EXPECT_EQ(cyrType.FindField("\xE0\xE1"), nullptr);
}

// A record with every kind of field: plain, array, both strings, and a group
// array with a string and an array sub-field.
class PackedRecord : public ::testing::Test {
 protected:
  // A group element takes 1 + 5 + 2 * 2 = 10 bytes, so the two elements fill 26 to 45 and Q starts
  // at 46. The expected size of 54 makes construction fail if an edit to the declaration shifts
  // the offsets that the tests rely on.
  PackedRecord()
      : decl_(WithEnd({
            FieldDecl(ftLong, "ID", 1),                 // 0..3
            FieldDecl(ftWord, "Codes", 2, 3),           // count 4, 5..10
            FieldDecl(ftShortStr, "Name", 3, 0, 8),     // 11..18
            FieldDecl(ftZString, "Note", 4, 0, 6),      // 19..24
            FieldDecl(ftGroup, "Ph", 0, 2, 0, 3),       // count 25, 26..
            FieldDecl(ftByte, "Ph.kind", 5),            // +0
            FieldDecl(ftShortStr, "Ph.text", 6, 0, 5),  // +1..5
            FieldDecl(ftWord, "Ph.pair", 7, 2),         // +6..9
            FieldDecl(ftQuad, "Q", 8),                  // 26 + 20 = 46..53
        })),
        type_(decl_.data(), 54) {}

  // Fills the record with values in every slot.
  Bytes Sample() const {
    // The filler 0xAA does not occur in kSamplePacked, so an unused byte that leaked into the
    // packed form would be noticed.
    Bytes r(54, 0xAA);
    const uint8_t id[] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(&r[0], id, 4);
    r[4] = 2;  // two of three codes
    r[5] = 0x01, r[6] = 0x02, r[7] = 0x03, r[8] = 0x04;
    // A short string is a length byte followed by its characters. The rest of the slot, 15 to 18,
    // keeps the filler.
    r[11] = 3, r[12] = 'a', r[13] = 'b', r[14] = 'c';
    std::memcpy(&r[19], "xyz\0", 4);
    r[25] = 1;  // one of two groups
    r[26] = 9;
    r[27] = 2, r[28] = 'p', r[29] = 'q';
    // The first element of Ph.pair in the first group element, at 26 + 6 = 32. The second one at
    // 34 stays filler, because only the first element of an array inside a group is packed.
    r[32] = 0x11, r[33] = 0x22;
    for (int i = 0; i < 8; ++i) r[46 + i] = static_cast<uint8_t>(0xF0 + i);
    return r;
  }

  // The default capacity is far larger than any packed form of this type, so a failure here comes
  // from the record's contents and not from lack of room.
  Bytes Pack(const Bytes& record, int32_t capacity = 1000) const {
    Bytes out(static_cast<size_t>(capacity));
    int32_t n = type_.PackRecord(out.data(), capacity, record.data(), nullptr, nullptr);
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // Must stay declared before type_: members are initialized in declaration order, and type_ is
  // compiled from this vector.
  Decl decl_;
  TObjType type_;
};

const Bytes kSamplePacked = {
    0x78, 0x56, 0x34, 0x12,                          // ID
    2,    0x01, 0x02, 0x03, 0x04,                    // Codes: count, two words
    3,    'a',  'b',  'c',                           // Name
    3,    0,    'x',  'y',  'z',                     // Note
    1,    9,    2,    'p',  'q',  0x11, 0x22,        // Ph: count, kind, text, first pair
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,  // Q
};

struct Visit {
  std::string name;
  int32_t element;
  // Measured from the start of the record, so expected visits can be written down without real
  // addresses.
  int32_t offset;
};

// The argument must point to exactly this pair type, since the cast from void* cannot check it.
// The pair's first member is the start of the record being converted, and subtracting it turns the
// value's address into an offset.
void Collect(const TFieldDecl& field, int32_t element, const uint8_t* value, void* argument) {
  auto* ctx = static_cast<std::pair<const uint8_t*, std::vector<Visit>>*>(argument);
  ctx->second.push_back({FieldName(field), element, static_cast<int32_t>(value - ctx->first)});
}

TEST_F(PackedRecord, PacksPositionallyAndVisitsEveryValue) {
  Bytes record = Sample();
  Bytes out(100, 0);
  std::pair<const uint8_t*, std::vector<Visit>> ctx{record.data(), {}};
  int32_t n = type_.PackRecord(out.data(), 100, record.data(), &ctx, Collect);
  out.resize(static_cast<size_t>(n));
  EXPECT_EQ(out, kSamplePacked);
  // Visits follow declaration order and cover stored elements only, so Codes appears twice
  // although three are declared. The group itself gets no visit, only its sub-fields do. A short
  // string is reported at its length byte, as with Name at 11.
  const std::vector<Visit> expected = {{"ID", 1, 0},       {"Codes", 1, 5},    {"Codes", 2, 7},
                                       {"Name", 1, 11},    {"Note", 1, 19},    {"Ph.kind", 1, 26},
                                       {"Ph.text", 1, 27}, {"Ph.pair", 1, 32}, {"Q", 1, 46}};
  ASSERT_EQ(ctx.second.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ctx.second[i].name, expected[i].name) << i;
    EXPECT_EQ(ctx.second[i].element, expected[i].element) << i;
    EXPECT_EQ(ctx.second[i].offset, expected[i].offset) << i;
  }
}

TEST_F(PackedRecord, UnpackFillsOnlyTheValuesAndVisitsThem) {
  // The buffer is not cleared: bytes of absent elements keep their content.
  Bytes record(54, 0xEE);
  std::pair<const uint8_t*, std::vector<Visit>> ctx{record.data(), {}};
  Bytes packed = kSamplePacked;
  int32_t used = type_.UnpackRecord(packed.data(), static_cast<int32_t>(packed.size()),
                                    record.data(), &ctx, Collect);
  EXPECT_EQ(used, static_cast<int32_t>(packed.size()));
  // Starts from the same filler as the buffer, then receives just the stored values. The third
  // code, the string tails, the second element of Ph.pair and the whole second group element must
  // therefore still read 0xEE.
  Bytes expected(54, 0xEE);
  const uint8_t id[] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(&expected[0], id, 4);
  expected[4] = 2;
  expected[5] = 1, expected[6] = 2, expected[7] = 3, expected[8] = 4;
  expected[11] = 3, expected[12] = 'a', expected[13] = 'b', expected[14] = 'c';
  std::memcpy(&expected[19], "xyz\0", 4);
  expected[25] = 1;
  expected[26] = 9;
  expected[27] = 2, expected[28] = 'p', expected[29] = 'q';
  expected[32] = 0x11, expected[33] = 0x22;
  for (int i = 0; i < 8; ++i) expected[46 + i] = static_cast<uint8_t>(0xF0 + i);
  EXPECT_EQ(record, expected);
  ASSERT_EQ(ctx.second.size(), 9u);
  EXPECT_EQ(ctx.second[2].name, "Codes");
  EXPECT_EQ(ctx.second[2].element, 2);
  EXPECT_EQ(ctx.second[2].offset, 7);
  EXPECT_EQ(ctx.second[7].name, "Ph.pair");
  EXPECT_EQ(ctx.second[7].offset, 32);
  // Extra bytes after the record are left unread.
  packed.push_back(0x55);
  EXPECT_EQ(type_.UnpackRecord(packed.data(), static_cast<int32_t>(packed.size()), record.data(),
                               nullptr, nullptr),
            static_cast<int32_t>(kSamplePacked.size()));
}

TEST_F(PackedRecord, RandomRecordsRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    Bytes r = test_util::RandomBytes(rng, 54);
    // The random bytes are repaired where a value must be valid to pack: at most 3 codes here, a
    // Name length of at most 7 for its slot of 8, and at most 2 groups.
    r[4] = static_cast<uint8_t>(rng() % 4);
    r[11] = static_cast<uint8_t>(rng() % 8);
    // Puts a zero somewhere in bytes 19 to 24, so Note ends within its slot.
    r[19 + rng() % 6] = 0;
    r[25] = static_cast<uint8_t>(rng() % 3);
    // The Ph.text length bytes lie at 27 and 37, one group element of 10 bytes apart, and may be
    // at most 4 in a slot of 5.
    for (int g = 0; g < 2; ++g) r[27 + g * 10] = static_cast<uint8_t>(rng() % 5);
    Bytes packed = Pack(r);
    Bytes back(54, 0);
    ASSERT_EQ(type_.UnpackRecord(packed.data(), static_cast<int32_t>(packed.size()), back.data(),
                                 nullptr, nullptr),
              static_cast<int32_t>(packed.size()));
    // Packing what was unpacked gives the same bytes.
    EXPECT_EQ(Pack(back), packed);
  }
}

TEST(RecordType, EmptyStringsPackToTheirLengthOnly) {
  Decl d = WithEnd({FieldDecl(ftShortStr, "s", 1, 0, 10), FieldDecl(ftZString, "z", 2, 0, 10)});
  TObjType type(d.data(), 20);
  Bytes record(20, 0x77);
  record[0] = 0;
  record[10] = 0;
  Bytes out(10, 0x99);
  // One length byte for the short string and two for the zero-terminated one.
  EXPECT_EQ(type.PackRecord(out.data(), 10, record.data(), nullptr, nullptr), 3);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0, 0, 0}));
  Bytes back(20, 0x77);
  EXPECT_EQ(type.UnpackRecord(out.data(), 3, back.data(), nullptr, nullptr), 3);
  EXPECT_EQ(back[0], 0);
  // The buffer was filled with 0x77, so a zero here proves that unpacking wrote the terminator,
  // which is not part of the packed data.
  EXPECT_EQ(back[10], 0);
  // Strings filling their slot: Size - 1 characters.
  Decl full = WithEnd({FieldDecl(ftShortStr, "s", 1, 0, 4), FieldDecl(ftZString, "z", 2, 0, 4)});
  TObjType fullType(full.data(), 8);
  Bytes rec = {3, 'a', 'b', 'c', 'x', 'y', 'z', 0};
  Bytes packed(20);
  int32_t n = fullType.PackRecord(packed.data(), 20, rec.data(), nullptr, nullptr);
  packed.resize(static_cast<size_t>(n));
  // 1 + 3 bytes for the first string and 2 + 3 for the second. Each slot of 4 loses one byte in
  // memory to its length or its terminator.
  EXPECT_EQ(packed, (Bytes{3, 'a', 'b', 'c', 3, 0, 'x', 'y', 'z'}));
  Bytes again(8, 0xEE);
  fullType.UnpackRecord(packed.data(), n, again.data(), nullptr, nullptr);
  EXPECT_EQ(again, rec);
}

TEST_F(PackedRecord, PackErrors) {
  const struct {
    const char* what;
    // Offset of the changed byte in the unpacked record, not in the packed data.
    int index;
    uint8_t value;
    std::string message;
  } cases[] = {
      {"array count above the declared", 4, 4,
       "Error storing field \"Codes\": array count (4) more than declared (3)"},
      {"group count above the declared", 25, 3,
       "Error storing field \"Ph\": array count (3) more than declared (2)"},
      {"short string longer than its slot", 11, 8,
       "Error storing field \"Name\": string length (8) does not fit slot (8)"},
      {"sub-field string longer than its slot", 27, 5,
       "Error storing field \"Ph.text\": string length (5) does not fit slot (5)"},
      {"zero-terminated string without terminator", 22, 'w',
       "Error storing field \"Note\": string not terminated within slot (6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes r = Sample();
    // Fills the whole Note slot so that no zero is left in it. The search for the terminator has
    // to stop at the slot's end instead of running on into the group's count byte.
    if (c.index == 22) std::memset(&r[19], 'w', 6);
    r[c.index] = c.value;
    EXPECT_ORB_ERROR(Pack(r), c.message);
  }
}

TEST(RecordType, ArrayOfTwoWithCountThreeFailsToPack) {
  Decl d = WithEnd({FieldDecl(ftLong, "a", 1, 2)});
  TObjType type(d.data(), 9);
  Bytes r(9, 0);
  // The count byte is at offset 0 because the array itself starts at 1, and 1 + 2 * 4 gives the
  // record size of 9.
  r[0] = 3;
  Bytes out(20);
  EXPECT_ORB_ERROR(type.PackRecord(out.data(), 20, r.data(), nullptr, nullptr),
                   "Error storing field \"a\": array count (3) more than declared (2)");
}

TEST_F(PackedRecord, PackNeverWritesPastCapacity) {
  Bytes r = Sample();
  const int32_t full = static_cast<int32_t>(kSamplePacked.size());
  for (int32_t cap = 0; cap <= full; ++cap) {
    SCOPED_TRACE(cap);
    // Eight guard bytes follow the permitted area. They are checked after failed calls too, since
    // an error must not come after an overrun. At exactly the full length packing has to succeed,
    // so no spare room is needed.
    Bytes out(static_cast<size_t>(cap) + 8, 0x5A);
    std::string err =
        ErrorOf([&] { type_.PackRecord(out.data(), cap, r.data(), nullptr, nullptr); });
    if (cap < full) {
      EXPECT_NE(err.find("packed record longer than buffer"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    for (size_t i = static_cast<size_t>(cap); i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << i;
  }
}

TEST_F(PackedRecord, UnpackRejectsCorruptData) {
  const struct {
    const char* what;
    // Offset of the changed byte in the packed data. Setting byte 14, the high byte of Note's
    // length, to 1 turns the length 3 into 3 + 256 = 259.
    int index;
    uint8_t value;
    std::string message;
  } cases[] = {
      {"array count above the declared", 4, 4,
       "Error loading field \"Codes\": array count (4) more than declared (3)"},
      {"group count above the declared", 18, 3,
       "Error loading field \"Ph\": array count (3) more than declared (2)"},
      {"short string longer than its slot", 9, 8,
       "Error loading field \"Name\": string length (8) does not fit slot (8)"},
      {"zero-terminated string longer than its slot", 13, 6,
       "Error loading field \"Note\": string length (6) does not fit slot (6)"},
      {"zero-terminated length in the high byte", 14, 1,
       "Error loading field \"Note\": string length (259) does not fit slot (6)"},
      {"sub-field string longer than its slot", 20, 200,
       "Error loading field \"Ph.text\": string length (200) does not fit slot (5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes packed = kSamplePacked;
    packed[static_cast<size_t>(c.index)] = c.value;
    // Without these bytes a length such as 259 would also run past the end of the data, and the
    // case could not tell the slot check from the check for missing data.
    packed.resize(packed.size() + 300, 'x');  // enough data behind
    // The 16 bytes behind the 54-byte record are guards that must survive the failed unpack.
    Bytes record(54 + 16, 0x3C);
    EXPECT_ORB_ERROR(type_.UnpackRecord(packed.data(), static_cast<int32_t>(packed.size()),
                                        record.data(), nullptr, nullptr),
                     c.message);
    for (size_t i = 54; i < record.size(); ++i) ASSERT_EQ(record[i], 0x3C) << i;
  }
}

TEST_F(PackedRecord, UnpackOfTruncatedDataFails) {
  // Entry len names the field that owns packed byte len, which is the first one missing when only
  // len bytes are given. With 20 bytes the length of Ph.text is missing, and with 22 its second
  // character, so both report Ph.text.
  const char* names[] = {"ID",      "ID",      "ID",      "ID",      "Codes", "Codes",   "Codes",
                         "Codes",   "Codes",   "Name",    "Name",    "Name",  "Name",    "Note",
                         "Note",    "Note",    "Note",    "Note",    "Ph",    "Ph.kind", "Ph.text",
                         "Ph.text", "Ph.text", "Ph.pair", "Ph.pair", "Q",     "Q",       "Q",
                         "Q",       "Q",       "Q",       "Q",       "Q"};
  ASSERT_EQ(std::size(names), kSamplePacked.size());
  for (size_t len = 0; len < kSamplePacked.size(); ++len) {
    SCOPED_TRACE(len);
    // An exact-size copy so that any read past `length` is caught.
    std::vector<uint8_t> packed(kSamplePacked.begin(), kSamplePacked.begin() + len);
    Bytes record(54, 0);
    EXPECT_ORB_ERROR(
        type_.UnpackRecord(packed.data(), static_cast<int32_t>(len), record.data(), nullptr,
                           nullptr),
        std::string("Error loading field \"") + names[len] + "\": record data too short");
  }
}

TEST_F(PackedRecord, RandomBytesUnpackSafely) {
  std::mt19937 rng(11);
  int32_t loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    // The sample with a few bytes changed, cut or extended.
    Bytes packed = kSamplePacked;
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
      // Small values keep many counts and lengths within their limits, so a fair share of the
      // changed records still loads.
      packed[rng() % packed.size()] = static_cast<uint8_t>(rng() % 8);
    }
    packed.resize(rng() % (packed.size() + 10), static_cast<uint8_t>(rng()));
    Bytes record(54, 0);
    try {
      int32_t used = type_.UnpackRecord(packed.data(), static_cast<int32_t>(packed.size()),
                                        record.data(), nullptr, nullptr);
      // Fewer bytes than given may be consumed, because data behind the record is left unread, but
      // never more.
      ASSERT_LE(used, static_cast<int32_t>(packed.size()));
      ++loaded;
      // What loads packs again, to no more bytes than it consumed (a
      // zero-terminated string ends at its first zero byte).
      EXPECT_LE(Pack(record).size(), static_cast<size_t>(used));
    } catch (const EOrbError& e) {
      // The text must begin with this prefix. The repacking above runs in the same try block, and
      // its errors begin with "Error storing field", so a record that loads but cannot be packed
      // again fails here.
      EXPECT_EQ(std::string(e.what()).rfind("Error loading field", 0), 0u) << e.what();
    }
  }
  // If no round had loaded, the checks on loaded records would never have run and the test would
  // pass without proving anything about them.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace orb
