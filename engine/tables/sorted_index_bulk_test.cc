// Bulk rebuilds of sorted indexes against one-by-one inserts: the stored
// bytes of whole containers, the entries, and reads and cancels mid-build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/storage/context.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/sorted_index.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {
namespace {

using ::orb::test_util::TempDirTest;

// Up to three numbers (IndexID 1), up to two names in a group (IndexID 2), a
// word (3), a byte (4) and a double (5).
const TFieldDecl kRowDecl[] = {
    FieldDecl(ftLong, "Nums", 1, 3),
    FieldDecl(ftGroup, "Tags", 0, 2, 0, 1),
    FieldDecl(ftShortStr, "Tags.name", 2, 0, 8),
    FieldDecl(ftWord, "Small", 3),
    FieldDecl(ftByte, "Tiny", 4),
    FieldDecl(ftQuad, "Real", 5),
    FieldDecl(ftEnd, ""),
};
constexpr int32_t kNumOffset = 1;  // the count byte before it
// The offsets follow from the sizes before them: the count byte and three 4-byte numbers end at 1
// + 3 * 4 = 13, two tag slots end at 14 + 2 * 8 = 30, and the double ends at 33 + 8 = 41, the row
// size. A change to kRowDecl has to be carried through these constants, because Pack and SmallMod9
// address the bytes directly.
constexpr int32_t kTagCountOffset = 13;
constexpr int32_t kTagOffset = 14;
// A slot is a length byte and up to seven characters, so the longest tag MakeRows uses, "zzzzzzz",
// fills it exactly.
constexpr int32_t kTagSize = 8;
constexpr int32_t kSmallOffset = 30;
constexpr int32_t kTinyOffset = 32;
constexpr int32_t kRealOffset = 33;
constexpr int32_t kRowSize = 41;
// Lies outside the IndexIDs 1 to 5 of kRowDecl, so no field supplies this index's keys; SmallMod9
// computes them.
constexpr uint8_t kCountedId = 130;

// Pack does no range checks: at most three numbers, two tags and seven characters per tag fit the
// record.
struct Row {
  std::vector<int32_t> nums;
  std::vector<std::string> tags;
  uint16_t small = 0;
  uint8_t tiny = 0;
  double real = 0;
};

// The buffer starts zeroed, so unused number and tag slots hold the same bytes in every build. The
// tests compare whole container files, and stray bytes there would look like a difference between
// the indexes.
std::vector<uint8_t> Pack(const Row& row) {
  std::vector<uint8_t> r(kRowSize, 0);
  r[kNumOffset - 1] = static_cast<uint8_t>(row.nums.size());
  if (!row.nums.empty()) std::memcpy(&r[kNumOffset], row.nums.data(), row.nums.size() * 4);
  r[kTagCountOffset] = static_cast<uint8_t>(row.tags.size());
  for (size_t i = 0; i < row.tags.size(); ++i) {
    uint8_t* slot = &r[kTagOffset + i * kTagSize];
    slot[0] = static_cast<uint8_t>(row.tags[i].size());
    std::memcpy(slot + 1, row.tags[i].data(), row.tags[i].size());
  }
  std::memcpy(&r[kSmallOffset], &row.small, 2);
  r[kTinyOffset] = row.tiny;
  std::memcpy(&r[kRealOffset], &row.real, 8);
  return r;
}

// The computed key: small % 9, none when tiny is 0.
bool SmallMod9(void*, TAbstractBaseIndex*, int32_t, void* output, const uint8_t* record,
               int32_t element, int32_t) {
  // One key per record at most: any element other than 1 is refused, and false means the record
  // gets no entry in the index.
  if (element != 1 || record[kTinyOffset] == 0) return false;
  uint16_t small;
  std::memcpy(&small, record + kSmallOffset, 2);
  // For example small = 40 gives key 4. The nine possible keys make long runs of equal keys.
  const int32_t key = small % 9;
  std::memcpy(output, &key, 4);
  return true;
}

// The same orders behind other functions: with them an index inserts its
// entries one by one even while rebuilding.
int DirectInt32(const void* a, const void* b) {
  return CompareInt32Desc(a, b);
}
int DirectStr(const void* a, const void* b) {
  return CompareShortStrDesc(a, b);
}
int DirectWord(const void* a, const void* b) {
  return CompareWordDesc(a, b);
}
int DirectByte(const void* a, const void* b) {
  return CompareByteDesc(a, b);
}
int DirectDouble(const void* a, const void* b) {
  return CompareDoubleDesc(a, b);
}

// One table with six sorted indexes over it. The position in `sorted` matters: InsertDirectly,
// Probe and ModelOf rely on the same order.
class TRowContext : public TOneFileContextV01 {
  ORB_CLASS_DECL(TRowContext);

 public:
  TRowContext(const std::string& name, int32_t mode) : TOneFileContextV01(1, name, mode) {}
  std::string GetContSignature() override { return "bulk"; }
  void DefineSchema() override {
    rows = static_cast<TAbstractBaseV01*>(RegisterTable("rows", 1, kRowDecl, kRowSize, 1));
    // The ids equal the IndexIDs in kRowDecl, so the index of IndexID id ends up at sorted[id -
    // 1].
    for (uint8_t id = 1; id <= 5; ++id)
      sorted.push_back(
          static_cast<TUsualIndV01*>(rows->GetIndex(id, 1, false, TUsualIndV01::Class())));
    auto* counted =
        static_cast<TUsualCntV01*>(rows->GetIndex(kCountedId, 1, false, TUsualCntV01::Class()));
    // The function has to be in place before the first record is stored, since the index cannot
    // compute a key without it.
    counted->SetCountVal(&SmallMod9, nullptr);
    sorted.push_back(counted);
  }
  // Call it before the rebuild starts: whether a build collects its entries is decided at the
  // first values, and by then the comparator must already be the replaced one.
  void InsertDirectly() {
    // In the order of `sorted`. The computed index comes last and takes the 32-bit comparison, as
    // its keys are ftLong values.
    const TKeyCompare direct[] = {&DirectInt32, &DirectStr,    &DirectWord,
                                  &DirectByte,  &DirectDouble, &DirectInt32};
    for (size_t i = 0; i < sorted.size(); ++i) sorted[i]->SetCompare(direct[i]);
  }

  TAbstractBaseV01* rows = nullptr;
  std::vector<TUsualIndV01*> sorted;  // nums, tags, small, tiny, real, counted
};
ORB_CLASS_DEFINE_ABSTRACT(TRowContext, TOneFileContextV01, 20)

std::vector<int32_t> Ints(TAbstractVFile& file) {
  std::vector<int32_t> v(static_cast<size_t>(IntCount(file)));
  if (!v.empty()) file.Read(0, v.data(), static_cast<int32_t>(v.size() * 4));
  return v;
}

// Read this only after the context is closed. A file that cannot be opened gives an empty vector,
// which the first test rules out before it compares.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How numbers and words run with the record number. kNaNMidway keeps the numbers random, lets the
// words ascend and puts one NaN among the doubles.
enum class Keys { kRandom, kDescending, kAscending, kNaNMidway };

// Rows 1 .. n in the order they are stored, with many equal keys.
std::vector<std::pair<int32_t, Row>> MakeRows(int32_t n, Keys keys, uint32_t seed) {
  // The empty string and prefixes such as "a", "ab", "abc" make the order depend on length as well
  // as on characters.
  static const char* kTags[] = {"", "a", "ab", "abc", "b", "ba", "bb", "zzzzzzz"};
  std::mt19937 rng(seed);
  std::vector<std::pair<int32_t, Row>> rows;
  for (int32_t nRec = 1; nRec <= n; ++nRec) {
    Row row;
    // With n = 1000 and descending keys, record 1 gets 999 and record 1000 gets 0.
    const int32_t order = keys == Keys::kDescending ? n - nRec : nRec;
    row.nums.resize(std::min<size_t>(rng() % 8, 3));  // mostly three: a few chunks
    // Random numbers lie in -30 .. 30. Otherwise order / 3 gives three neighbouring records one
    // key (orders 3, 4 and 5 give 1), and the elements of one record are equal to each other too.
    for (int32_t& v : row.nums)
      v = keys == Keys::kRandom || keys == Keys::kNaNMidway ? static_cast<int32_t>(rng() % 61) - 30
                                                            : order / 3;
    row.tags.resize(rng() % 3);
    for (std::string& t : row.tags) t = kTags[rng() % 8];
    row.small = static_cast<uint16_t>(keys == Keys::kRandom ? rng() % 40 : order);
    row.tiny = static_cast<uint8_t>(rng() % 6);
    // Quarter steps from -3 to 3, which are exact in binary, so equal keys are equal bit for bit
    // except for the two zeros.
    row.real = static_cast<double>(static_cast<int32_t>(rng() % 25) - 12) / 4;
    if (row.real == 0 && rng() % 2) row.real = -0.0;  // equal to 0.0
    if (keys == Keys::kNaNMidway && nRec == n / 2) row.real = std::nan("");
    rows.emplace_back(nRec, std::move(row));
  }
  // The rows keep their record numbers and only the order of storing changes, so an index that
  // followed the storing order instead of the record number would not match the model.
  std::shuffle(rows.begin(), rows.end(), rng);
  return rows;
}

// Entries as one-by-one inserts in record order make them: by key, then by
// record, then by element; continuation bits on equal keys.
template <class K>
std::vector<int32_t> ModelEntries(std::vector<std::tuple<K, int32_t, int32_t>> keyed) {
  std::sort(keyed.begin(), keyed.end());
  std::vector<int32_t> entries;
  for (size_t i = 0; i < keyed.size(); ++i) {
    // Element 2 of record 5 gives 0x02000005. INT32_MIN below is bit 31 alone, the continuation
    // bit.
    int32_t code = std::get<2>(keyed[i]) << 24 | std::get<1>(keyed[i]);
    if (i > 0 && std::get<0>(keyed[i]) == std::get<0>(keyed[i - 1])) code |= INT32_MIN;
    entries.push_back(code);
  }
  return entries;
}

// Returns the six entry lists in the order of TRowContext::sorted. Elements count from 1, and a
// row whose tiny is 0 adds nothing to the computed index, matching SmallMod9.
std::vector<std::vector<int32_t>> ModelOf(const std::vector<std::pair<int32_t, Row>>& rows) {
  std::vector<std::tuple<int32_t, int32_t, int32_t>> nums, small, tiny, counted;
  std::vector<std::tuple<std::string, int32_t, int32_t>> tags;
  std::vector<std::tuple<double, int32_t, int32_t>> real;
  for (const auto& [n, row] : rows) {
    for (size_t i = 0; i < row.nums.size(); ++i)
      nums.emplace_back(row.nums[i], n, static_cast<int32_t>(i) + 1);
    for (size_t i = 0; i < row.tags.size(); ++i)
      tags.emplace_back(row.tags[i], n, static_cast<int32_t>(i) + 1);
    small.emplace_back(row.small, n, 1);
    tiny.emplace_back(row.tiny, n, 1);
    real.emplace_back(row.real == 0 ? 0.0 : row.real, n, 1);
    if (row.tiny != 0) counted.emplace_back(row.small % 9, n, 1);
  }
  return {ModelEntries(nums), ModelEntries(tags), ModelEntries(small),
          ModelEntries(tiny), ModelEntries(real), ModelEntries(counted)};
}

struct Built {
  std::vector<uint8_t> bytes;                 // the closed container file
  std::vector<std::vector<int32_t>> entries;  // of every sorted index
  std::vector<std::vector<int32_t>> probes;   // what the progress probes read
};

// Reads the indexes while a rebuild feeds them: every 10th progress call
// looks up keys and entries; at `fileCall` the raw file of the numbers index
// is taken (its later entries are then inserted one by one).
struct Probe {
  TRowContext* ctx = nullptr;
  int32_t calls = 0;
  // -1 never equals a call number, as calls count from 1. It also switches off the lookups, so a
  // probe used only for cancelling reads nothing.
  int32_t fileCall = -1;
  int32_t cancelCall = -1;
  std::vector<std::vector<int32_t>> seen;

  // Returning true cancels the rebuild; the other paths return false and let it go on.
  static bool Callback(void* argument, int32_t) {
    auto* p = static_cast<Probe*>(argument);
    ++p->calls;
    if (p->calls == p->cancelCall) return true;
    // File() settles the index before handing the file out, which ends collecting; from here on
    // the bulk build has to continue on the file itself.
    if (p->calls == p->fileCall) p->seen.push_back(Ints(p->ctx->sorted[0]->File()));
    if (p->calls % 10 != 0 || p->fileCall < 0) return false;
    std::vector<int32_t> found;
    TUsualIndV01& nums = *p->ctx->sorted[0];
    // Nine keys, -31, -24 and so on up to 25. The first lies below every stored number, so a miss
    // is probed too. Misses are recorded as -1.
    for (int32_t key = -31; key <= 31; key += 7) {
      int32_t position = -1;
      const bool hit = nums.FindFirst(&key, position);
      found.push_back(hit ? position : -1);
    }
    for (int32_t i = 0; i < nums.EntryCount(); i += 37) found.push_back(nums.Entry(i));
    // 16-bit variables, because the comparator of this index reads words. The range is 5 to 9 with
    // both ends included; note that the bound of the high key is passed first.
    const uint16_t low = 5;
    const uint16_t high = 9;
    OrbPtr<TBitArrayV01> range =
        p->ctx->sorted[2]->SearchTwoTerms(&low, &high, rbLessEq, rbGreaterEq);
    found.push_back(range->Count());
    FreeTempObject(range);
    p->seen.push_back(found);
    return false;
  }
};

class SortedIndexBulkTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterStorageClasses();
    for (const TOrbClass* cls : {&TAbstractBaseV01::Class(), &TBitArrayV01::Class(),
                                 &TUsualIndV01::Class(), &TUsualCntV01::Class()}) {
      // The class registry outlives a single test, so a class registered by an earlier one is left
      // alone.
      if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
    }
    SetTableSetup(&SetupTable);
    // Search results and the bit arrays of the tests are temporary objects, so this container must
    // be open before they are made.
    OpenTempContainer("");
  }
  void TearDown() override {
    CloseTempContainer();
    TempDirTest::TearDown();
  }

  // Stores the rows in their order; `rebuild` stores them with the indexes
  // waiting and rebuilds them at the end, else every store updates them.
  Built Build(const std::string& name, const std::vector<std::pair<int32_t, Row>>& rows,
              bool direct, bool rebuild, Probe* probe = nullptr) {
    const std::string path = Path(name);
    OrbPtr<TRowContext> ctx = OrbNew<TRowContext>(path, 6);
    // Before any row is stored, so the whole build uses one way of inserting.
    if (direct) ctx->InsertDirectly();
    if (rebuild) ctx->rows->SetIndexStates(lsRebuild, nullptr, nullptr);
    for (const auto& [n, row] : rows) {
      std::vector<uint8_t> r = Pack(row);
      ctx->rows->StoreRecord(n, r.data());
    }
    Built built;
    if (rebuild) {
      // The probe borrows the context for the rebuild only. The pointer is cleared afterwards
      // because the context is gone when Build returns.
      if (probe) probe->ctx = ctx.get();
      ctx->rows->SetIndexStates(lsNormal, probe ? &Probe::Callback : nullptr, probe);
      if (probe) {
        built.probes = probe->seen;
        probe->ctx = nullptr;
      }
    }
    for (TUsualIndV01* index : ctx->sorted) built.entries.push_back(Ints(index->File()));
    // The container is closed before its bytes are read, so the comparison sees the finished file.
    ctx->CloseContext();
    ctx.reset();
    built.bytes = FileBytes(path);
    return built;
  }
};

TEST_F(SortedIndexBulkTest, RebuildStoresTheBytesOfOneByOneInserts) {
  struct Case {
    const char* name;
    Keys keys;
    int32_t rows;
  };
  const Case cases[] = {
      {"random keys, many equal", Keys::kRandom, 1100},
      {"keys descending with the record number", Keys::kDescending, 1000},
      {"keys ascending with the record number", Keys::kAscending, 1000},
      {"a NaN key half-way", Keys::kNaNMidway, 500},
      {"one record", Keys::kRandom, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = MakeRows(c.rows, c.keys, 7);
    // Both builds store the same rows and both rebuild; only the comparator functions differ, and
    // with them the way entries are inserted.
    const Built bulk = Build("bulk.db1", rows, false, true);
    const Built direct = Build("direct.db1", rows, true, true);
    ASSERT_FALSE(bulk.bytes.empty());
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two whole containers.
    EXPECT_TRUE(bulk.bytes == direct.bytes) << "container files differ";
    EXPECT_EQ(bulk.entries, direct.entries);

    // Record by record in the normal state, in record order, gives the same
    // entries; so does the model wherever keys are ordered.
    if (c.keys == Keys::kRandom && c.rows > 1) {
      // Equal keys stay in the order of insertion, so record-by-record storing matches a rebuild
      // only if the rows arrive by record number.
      auto ascending = rows;
      std::sort(ascending.begin(), ascending.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      EXPECT_EQ(Build("normal.db1", ascending, false, false).entries, bulk.entries);
    }
    const auto model = ModelOf(rows);
    for (size_t i = 0; i < model.size(); ++i) {
      // Index 4 holds the doubles. A NaN has no place in the model's order, so there only the two
      // builds are compared with each other.
      if (c.keys == Keys::kNaNMidway && i == 4) continue;
      EXPECT_EQ(bulk.entries[i], model[i]) << "index " << i;
    }
  }
}

TEST_F(SortedIndexBulkTest, ReadsWhileRebuildingSeeTheEntriesSoFar) {
  const auto rows = MakeRows(2000, Keys::kRandom, 11);
  Probe bulkProbe;
  // Call 250 is also a multiple of 10, so the lookups run once right after the file was handed
  // out.
  bulkProbe.fileCall = 250;
  // A separate copy, so each build counts its own calls and both are probed at the same points.
  Probe directProbe = bulkProbe;
  const Built bulk = Build("bulk.db1", rows, false, true, &bulkProbe);
  const Built direct = Build("direct.db1", rows, true, true, &directProbe);
  // Shows the probes really ran: more than ten results need at least 110 progress calls.
  ASSERT_GT(bulk.probes.size(), 10u);
  EXPECT_EQ(bulk.probes, direct.probes);
  EXPECT_TRUE(bulk.bytes == direct.bytes) << "container files differ";
  EXPECT_EQ(bulk.entries, ModelOf(rows));
}

// A removal handed to an index while it collects (old values in bulk mode)
// ends collecting: it and every later insert go to the file directly.
TEST_F(SortedIndexBulkTest, RemovalWhileCollectingIsAppliedToTheEntries) {
  const auto rows = MakeRows(1200, Keys::kRandom, 3);
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::vector<int32_t>> entries;
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "inserted one by one" : "collected");
    const std::string path = Path(direct ? "direct.db1" : "bulk.db1");
    OrbPtr<TRowContext> ctx = OrbNew<TRowContext>(path, 6);
    if (direct) ctx->InsertDirectly();
    ctx->rows->SetIndexStates(lsRebuild, nullptr, nullptr);
    for (const auto& [n, row] : rows) {
      std::vector<uint8_t> r = Pack(row);
      ctx->rows->StoreRecord(n, r.data());
    }
    TUsualIndV01& nums = *ctx->sorted[0];
    // The bulk build is driven by hand for this one index, so that a removal can come between two
    // batches of records.
    nums.StartBulk();
    OrbPtr<TBitArrayV01> part = NewTempBitArray();
    part->PutRange(1, 1000, true);
    ctx->rows->IndexRecords(nums, *part);
    // Record 7's numbers taken out again.
    const Row& seven =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.first == 7; })->second;
    // Without numbers in record 7 the removal would be empty and the test would show nothing.
    ASSERT_FALSE(seven.nums.empty());
    TValueList none, old;
    // By reference, so the list gets the addresses of the numbers in `rows`, which outlive the
    // call.
    for (const int32_t& v : seven.nums) old.Add(reinterpret_cast<const uint8_t*>(&v));
    nums.UpdateValues(7, ftLong, none, old);
    // The first thousand bits are cleared, or the second pass would index those records again.
    part->PutRange(1, 1000, false);
    part->PutRange(1001, 1200, true);
    ctx->rows->IndexRecords(nums, *part);
    FreeTempObject(part);
    nums.CompleteBulk(nullptr, nullptr);
    entries.push_back(Ints(nums.File()));
    ctx->CloseContext();
    ctx.reset();
    bytes.push_back(FileBytes(path));
  }
  auto without = rows;
  // The expected result is a build in which record 7 never had numbers. Only the numbers index is
  // compared, as the others were not rebuilt.
  for (auto& [n, row] : without)
    if (n == 7) row.nums.clear();
  EXPECT_EQ(entries[0], ModelOf(without)[0]);
  EXPECT_EQ(entries[1], entries[0]);
  EXPECT_TRUE(bytes[0] == bytes[1]) << "container files differ";
}

TEST_F(SortedIndexBulkTest, CancelledRebuildLeavesNoEntries) {
  const auto rows = MakeRows(500, Keys::kRandom, 5);
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "inserted one by one" : "collected");
    const std::string path = Path(direct ? "direct.db1" : "bulk.db1");
    OrbPtr<TRowContext> ctx = OrbNew<TRowContext>(path, 6);
    if (direct) ctx->InsertDirectly();
    ctx->rows->SetIndexStates(lsRebuild, nullptr, nullptr);
    for (const auto& [n, row] : rows) {
      std::vector<uint8_t> r = Pack(row);
      ctx->rows->StoreRecord(n, r.data());
    }
    Probe cancel;
    cancel.cancelCall = 40;
    ctx->rows->SetIndexStates(lsNormal, &Probe::Callback, &cancel);
    for (TUsualIndV01* index : ctx->sorted) {
      // A cancelled rebuild leaves the indexes waiting, not half filled: all six stay in the
      // rebuild state with no entries.
      EXPECT_EQ(index->LockState(), lsRebuild);
      EXPECT_EQ(index->EntryCount(), 0);
    }
    // The next rebuild starts from nothing: no entry twice.
    ctx->rows->SetIndexStates(lsNormal, nullptr, nullptr);
    std::vector<std::vector<int32_t>> entries;
    for (TUsualIndV01* index : ctx->sorted) entries.push_back(Ints(index->File()));
    EXPECT_EQ(entries, ModelOf(rows));
    ctx->CloseContext();
  }
}

}  // namespace
}  // namespace orb
