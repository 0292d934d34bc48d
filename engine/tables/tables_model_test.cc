// A table in a file-backed context with every index kind on it, driven by
// random stores, updates and deletes; after each batch every index is
// compared with a brute-force recomputation from the model of the records,
// also after a reopen, a deferred-state round and a rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/context.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"
#include "engine/tables/bit_index.h"
#include "engine/tables/sorted_index.h"
#include "engine/tables/table.h"
#include "engine/tables/tables_registry.h"
#include "engine/tables/temp_bits.h"
#include "engine/tables/word_index.h"

namespace orb {
namespace {

using ::orb::test_util::TempDirTest;

// Name (words, word table on), Street (words, word table off), up to three
// rubrics, a code.
const TFieldDecl kFirmDecl[] = {
    FieldDecl(ftShortStr, "Name", 1, 0, 31),
    FieldDecl(ftShortStr, "Street", 3, 0, 21),
    FieldDecl(ftWord, "Rubric", 2, 3),
    FieldDecl(ftLong, "Code", 4),
    FieldDecl(ftEnd, ""),
};
// Offsets into the packed record described by kFirmDecl: 31 bytes of name, 21 of street, a count
// byte at 52, three 2-byte rubrics at 53 to 58 and the 4-byte code at 59, 63 bytes in all. A
// change to the declaration has to be repeated here.
constexpr int32_t kNameOffset = 0;
constexpr int32_t kStreetOffset = 31;
constexpr int32_t kRubricCountOffset = 52;
constexpr int32_t kRubricOffset = 53;
constexpr int32_t kCodeOffset = 59;
constexpr int32_t kRecordSize = 63;
constexpr uint8_t kRubricGroups = 200;  // countable index: rubric % 7 of every rubric

struct Firm {
  std::string name;
  std::string street;
  std::vector<uint16_t> rubrics;
  int32_t code = 0;
};

// Bytes no field value fills stay zero, which lets Verify compare whole buffers. Lengths are not
// checked here: a name may have at most 30 characters, a street 20, and there may be at most three
// rubrics, limits that RandomFirm keeps.
std::vector<uint8_t> Pack(const Firm& f) {
  std::vector<uint8_t> r(kRecordSize, 0);
  r[kNameOffset] = static_cast<uint8_t>(f.name.size());
  std::memcpy(&r[kNameOffset + 1], f.name.data(), f.name.size());
  r[kStreetOffset] = static_cast<uint8_t>(f.street.size());
  std::memcpy(&r[kStreetOffset + 1], f.street.data(), f.street.size());
  r[kRubricCountOffset] = static_cast<uint8_t>(f.rubrics.size());
  if (!f.rubrics.empty()) std::memcpy(&r[kRubricOffset], f.rubrics.data(), f.rubrics.size() * 2);
  std::memcpy(&r[kCodeOffset], &f.code, 4);
  return r;
}

// Yields one value per rubric, with elements counted from 1, and returns false past the record's
// count. Rubrics 3, 10 and 19 give groups 3, 3 and 5, so one record can produce the same group
// twice.
bool RubricGroups(void*, TAbstractBaseIndex*, int32_t, void* output, const uint8_t* record,
                  int32_t element, int32_t) {
  if (element > record[kRubricCountOffset]) return false;
  uint16_t rubric;
  // Copied bytewise because the rubrics start at the odd offset 53, where a direct 16-bit read
  // could be misaligned.
  std::memcpy(&rubric, record + kRubricOffset + (element - 1) * 2, 2);
  const int32_t group = rubric % 7;
  std::memcpy(output, &group, 4);
  return true;
}

class TModelContext : public TOneFileContextV01 {
  ORB_CLASS_DECL(TModelContext);

 public:
  TModelContext(const std::string& name, int32_t mode) : TOneFileContextV01(1, name, mode) {}
  std::string GetContSignature() override { return "model"; }
  // If RegisterTable gives null, every index pointer stays null too; the damage test therefore
  // tests the pointers before using them.
  void DefineSchema() override {
    firms = static_cast<TAbstractBaseV01*>(RegisterTable("firms", 1, kFirmDecl, kRecordSize, 1));
    if (!firms) return;
    TCharSet letters{};
    uint8_t lower[256] = {};
    for (int c = 'a'; c <= 'z'; ++c) {
      // Each letter is entered in both cases and both map to the lower one: 'A' (65) and 'a' (97)
      // both map to 97. Other bytes are left out of the set, so spaces, dots and hyphens separate
      // words.
      for (int v : {c, c - 'a' + 'A'}) {
        letters.Add(static_cast<uint8_t>(v));
        lower[v] = static_cast<uint8_t>(c);
      }
    }
    names = static_cast<TOrbIndexV01*>(firms->GetIndex(1, 1, false, TOrbIndexV01::Class()));
    if (names) names->Configure(letters, lower, true);
    streets = static_cast<TOrbIndexV01*>(firms->GetIndex(3, 1, false, TOrbIndexV01::Class()));
    if (streets) streets->Configure(letters, lower, false);
    rubrics = static_cast<TBitIndexV01*>(firms->GetIndex(2, 1, false, TBitIndexV01::Class()));
    groups =
        static_cast<TBitIndCtV01*>(firms->GetIndex(kRubricGroups, 1, false, TBitIndCtV01::Class()));
    if (groups) groups->SetCountVal(&RubricGroups, nullptr);
    codes = static_cast<TUsualIndV01*>(firms->GetIndex(4, 1, false, TUsualIndV01::Class()));
    if (codes) codes->SetCompare(&CompareInt32Desc);
    cache = static_cast<TIntCasheV01*>(firms->GetIndex(4, 1, false, TIntCasheV01::Class()));
  }

  TAbstractBaseV01* firms = nullptr;
  TOrbIndexV01* names = nullptr;
  TOrbIndexV01* streets = nullptr;
  TBitIndexV01* rubrics = nullptr;
  TBitIndCtV01* groups = nullptr;
  TUsualIndV01* codes = nullptr;
  TIntCasheV01* cache = nullptr;
};
ORB_CLASS_DEFINE_ABSTRACT(TModelContext, TOneFileContextV01, 20)

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word, which would otherwise never be pushed: "ka-Lo" gives "ka"
  // and "lo".
  for (char ch : text + " ") {
    if (std::isalpha(static_cast<unsigned char>(ch))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// The expected answer of a word search for one text. With the word table each word is matched on
// its own; without it exact and prefix searches see only the first word, so for "ka Lo" an exact
// "lo" matches with the table and not without it.
bool Matches(const std::string& text, const std::string& p, int32_t mode, bool wordTable) {
  const std::vector<std::string> words = Words(text);
  if (!wordTable) {
    // Positions run over the whole text: exact and prefix match at its start.
    if (mode == smExact) return !words.empty() && words[0] == p;
    if (mode == smPrefix) return !words.empty() && words[0].starts_with(p);
  }
  for (const std::string& w : words) {
    if (mode == smExact && w == p) return true;
    if (mode == smPrefix && w.starts_with(p)) return true;
    if (mode == smContains && w.find(p) != std::string::npos) return true;
    if (mode == smEndsWith && w.ends_with(p)) return true;
  }
  return false;
}

std::set<int32_t> Members(TAbstractBitArray& bits) {
  // The extra element gives ListBits a real buffer even when the set is empty.
  std::vector<int32_t> out(static_cast<size_t>(bits.Count()) + 1);
  const int32_t n = bits.ListBits(out.data(), static_cast<int32_t>(out.size()));
  return {out.begin(), out.begin() + n};
}

// Keeps model_ as the plain truth beside the table: Batch makes each change in both, and Verify
// works out from model_ what every index must answer.
class TablesModelTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterTableClasses();
    OpenTempContainer("");
    Open();
  }
  void TearDown() override {
    Close();
    CloseTempContainer();
    TempDirTest::TearDown();
  }
  // Mode 2 is used wherever records are changed; the damage test passes 0 for the trials that only
  // read.
  void Open(const std::string& name = "model.db1", int32_t mode = 2) {
    ctx_ = OrbNew<TModelContext>(Path(name), mode);
  }
  void Close() {
    // There may be no context left, since a failed damage trial drops it and TearDown calls Close
    // again.
    if (!ctx_) return;
    ctx_->CloseContext();
    ctx_.reset();
  }

  std::string RandomText(size_t maxLength) {
    static const char* kParts[] = {"ka", "Lo", "mi", "ne", "ru", "sta", "ver", "go", " ", ".", "-"};
    std::string s;
    // Zero to five parts of at most three characters, so texts run from empty to 15 characters.
    // Parts without a separator between them join into one word, which is how "kalo" or "rumi" can
    // arise.
    const int n = static_cast<int>(rng_() % 6);
    for (int i = 0; i < n; ++i) s += kParts[rng_() % 11];
    return s.substr(0, maxLength);
  }
  Firm RandomFirm() {
    Firm f;
    f.name = RandomText(30);
    f.street = RandomText(20);
    // Zero to three rubrics from 0 to 19, with repeats allowed, so a record may carry the same key
    // twice and must still appear once in its set.
    f.rubrics.resize(rng_() % 4);
    for (uint16_t& r : f.rubrics) r = static_cast<uint16_t>(rng_() % 20);
    f.code = static_cast<int32_t>(rng_() % 40) - 20;
    return f;
  }

  void Batch(int operations) {
    TAbstractBaseV01& t = *ctx_->firms;
    for (int i = 0; i < operations; ++i) {
      const int what = static_cast<int>(rng_() % 10);
      // Out of ten draws five add, three update and two delete. An empty model always adds, so the
      // random pick below never takes a remainder by zero.
      if (what < 5 || model_.empty()) {
        const Firm f = RandomFirm();
        std::vector<uint8_t> r = Pack(f);
        model_[t.AddRecord(r.data())] = f;
      } else {
        auto it = model_.begin();
        std::advance(it, static_cast<long>(rng_() % model_.size()));
        if (what < 8) {
          const Firm f = RandomFirm();
          std::vector<uint8_t> r = Pack(f);
          t.StoreRecord(it->first, r.data());
          it->second = f;
        } else {
          // The table goes first because erasing the entry invalidates the iterator that holds the
          // record number.
          t.DeleteRecord(it->first);
          model_.erase(it);
        }
      }
    }
  }

  // A failed ASSERT leaves only this function, not the test calling it; the trace names the phase
  // in the message.
  void Verify(const char* phase) {
    SCOPED_TRACE(phase);
    TModelContext& c = *ctx_;
    // Records.
    std::set<int32_t> existing;
    for (const auto& [n, f] : model_) {
      existing.insert(n);
      std::vector<uint8_t> r(kRecordSize);
      ASSERT_TRUE(c.firms->ReadRecord(n, r.data(), nullptr, nullptr));
      ASSERT_EQ(r, Pack(f)) << n;
    }
    {
      OrbPtr<TBitArrayV01> used = c.firms->ExistingRecords();
      ASSERT_EQ(Members(*used), existing);
      FreeTempObject(used);
    }
    // Bit index and countable index.
    for (int32_t key = 0; key < 20; ++key) {
      std::set<int32_t> byRubric, byGroup;
      for (const auto& [n, f] : model_) {
        for (uint16_t r : f.rubrics) {
          if (r == key) byRubric.insert(n);
          if (r % 7 == key) byGroup.insert(n);
        }
      }
      // The handles are kept in variables so that the sets BitsOf refers to stay alive while they
      // are listed.
      TBitIDRef a = KeySet(*c.rubrics, key);
      TBitIDRef g = KeySet(*c.groups, key);
      ASSERT_EQ(Members(BitsOf(*a)), byRubric) << "rubric " << key;
      ASSERT_EQ(Members(BitsOf(*g)), byGroup) << "group " << key;
    }
    // Word indexes, both forms, every positional mode.
    for (const char* p : {"ka", "lo", "sta", "kalo", "ver", "a", "ne", "rumi", "go", "zz"}) {
      // The patterns are lower case, so "lo" finds the part "Lo" only through the character map.
      // No text part contains a z, so "zz" must give an empty set rather than null.
      for (int32_t mode : {smExact, smPrefix, smContains, smEndsWith}) {
        for (bool wordTable : {true, false}) {
          std::set<int32_t> expected;
          for (const auto& [n, f] : model_)
            if (Matches(wordTable ? f.name : f.street, p, mode, wordTable)) expected.insert(n);
          TOrbIndexV01& index = wordTable ? *c.names : *c.streets;
          OrbPtr<TBitArrayV01> found = index.Search(p, mode, nullptr, nullptr);
          ASSERT_TRUE(found);
          ASSERT_EQ(Members(*found), expected) << p << " mode " << mode << " table " << wordTable;
          FreeTempObject(found);
        }
      }
    }
    // Sorted index: ranges and the full order; integer cache.
    for (int i = 0; i < 8; ++i) {
      // Bounds start between -22 and 21 while codes lie between -20 and 19, so ranges reach past
      // both ends. The upper bound is excluded: low -3 and high 2 expect codes -3 to 1, and equal
      // bounds expect nothing.
      int32_t low = static_cast<int32_t>(rng_() % 44) - 22;
      int32_t high = low + static_cast<int32_t>(rng_() % 10);
      std::set<int32_t> expected;
      for (const auto& [n, f] : model_)
        if (f.code >= low && f.code < high) expected.insert(n);
      OrbPtr<TBitArrayV01> found = c.codes->SearchTwoTerms(&low, &high, rbLess, rbGreaterEq);
      ASSERT_EQ(found ? Members(*found) : std::set<int32_t>(), expected) << low << ".." << high;
      FreeTempObject(found);
    }
    {
      std::vector<std::pair<int32_t, int32_t>> order;
      for (const auto& [n, f] : model_) order.emplace_back(f.code, n);
      // Pairs sort by code and then by record number, so the index must break ties the same way:
      // records 9 and 2 with equal codes come out as 2, 9.
      std::sort(order.begin(), order.end());
      OrbPtr<TBitArrayV01> all = c.firms->ExistingRecords();
      OrbPtr<TVirtualFileV02> out = NewTempVirtualFile();
      ASSERT_TRUE(c.codes->OrderRecords(*all, *out, nullptr, nullptr, 0));
      ASSERT_EQ(out->Size(), static_cast<int32_t>(order.size()) * 4);
      for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(out->GetInt(static_cast<int32_t>(i)), order[i].second) << i;
      FreeTempObject(all);
      FreeTempObject(out);
    }
    for (const auto& [n, f] : model_) ASSERT_EQ(c.cache->CachedValue(n), f.code) << n;
  }

  // The fixed seed makes a failure repeatable. Batch and Verify draw from the same generator, so
  // one more draw anywhere changes all the data after it.
  std::mt19937 rng_{20261221};
  std::map<int32_t, Firm> model_;
  OrbPtr<TModelContext> ctx_;
};

TEST_F(TablesModelTest, EveryIndexFollowsTheRecords) {
  for (int batch = 0; batch < 6; ++batch) {
    Batch(60);
    Verify("batch");
  }
  // After reopening, the answers have to come from what was saved in the file, not from objects
  // still in memory.
  Close();
  Open();
  Verify("reopened");

  ctx_->firms->SetIndexStates(lsDeferred, nullptr, nullptr);
  EXPECT_EQ(ctx_->rubrics->LockState(), lsDeferred);
  EXPECT_EQ(ctx_->names->LockState(), lsDeferred);
  EXPECT_EQ(ctx_->codes->LockState(), lsNormal);  // sorted indexes refuse the deferred state
  // While deferred, a word index only logs the removed texts. The return to lsNormal replays that
  // log and indexes the touched records again, so this batch must be fully visible afterwards.
  Batch(80);
  ctx_->firms->SetIndexStates(lsNormal, nullptr, nullptr);
  for (TAbstractBaseIndex* index : ctx_->firms->Indexes()) EXPECT_EQ(index->LockState(), lsNormal);
  Verify("after the deferred state");

  Batch(40);
  ctx_->firms->SetIndexStates(lsRebuild, nullptr, nullptr);
  Batch(30);  // ignored by the indexes, which wait for the rebuild
  ctx_->firms->SetIndexStates(lsNormal, nullptr, nullptr);
  for (TAbstractBaseIndex* index : ctx_->firms->Indexes()) EXPECT_EQ(index->LockState(), lsNormal);
  Verify("rebuilt");

  Close();
  Open();
  // Changing the rebuilt indexes also tests their internal links, such as the word chains, which a
  // search alone may not reach.
  Batch(60);
  Verify("reopened after the rebuild");
}

// Every read, search and update on a database with damaged bytes either works
// or raises the engine error: no crash, no out-of-bounds access, no hang.
TEST_F(TablesModelTest, DamagedDatabaseRaisesEngineErrorsOnly) {
  for (int batch = 0; batch < 4; ++batch) Batch(60);
  Close();
  std::ifstream in(Path("model.db1"), std::ios::binary);
  const std::vector<char> good((std::istreambuf_iterator<char>(in)), {});
  // Guarantees bytes beyond the first 8192, which the damage loop needs for its remainder.
  ASSERT_GT(good.size(), 3u * 8192);
  int opened = 0, failed = 0;
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<char> bad = good;
    // Damage a few bytes past the container's first page.
    const int flips = 1 + static_cast<int>(rng_() % 8);
    for (int i = 0; i < flips; ++i) {
      const size_t at = 8192 + rng_() % (bad.size() - 8192);
      // The random byte may equal the old one, so a trial can leave the file unchanged.
      bad[at] = static_cast<char>(rng_());
    }
    const std::string name = "bad" + std::to_string(trial) + ".db1";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Open reads it.
    std::ofstream(Path(name), std::ios::binary).write(bad.data(), static_cast<long>(bad.size()));
    const bool writable = trial % 3 == 0;
    try {
      Open(name, writable ? 2 : 0);
      // Counted as soon as the open succeeds; a trial that fails later is counted in both totals.
      ++opened;
      TModelContext& c = *ctx_;
      if (!c.firms) OrbError("no table");
      std::vector<uint8_t> r(kRecordSize);
      for (const auto& [n, f] : model_) c.firms->ReadRecord(n, r.data(), nullptr, nullptr);
      for (TOrbIndexV01* index : {c.names, c.streets}) {
        if (!index) continue;
        for (int32_t flags : {0, 1, 2, 3, smPrefix | sfFuzzy}) {  // every mode, and fuzzy
          OrbPtr<TBitArrayV01> found = index->Search("kalo", flags, nullptr, nullptr);
          if (found) found->Count();
          FreeTempObject(found);
        }
      }
      if (c.rubrics)
        for (int32_t key = 0; key < 20; ++key) BitsOf(*KeySet(*c.rubrics, key)).Count();
      if (c.codes) {
        int32_t low = -5, high = 5;
        OrbPtr<TBitArrayV01> range = c.codes->SearchTwoTerms(&low, &high, rbLessEq, rbGreaterEq);
        FreeTempObject(range);
        OrbPtr<TBitArrayV01> all = c.firms->ExistingRecords();
        OrbPtr<TVirtualFileV02> out = NewTempVirtualFile();
        c.codes->OrderRecords(*all, *out, nullptr, nullptr, 0);
        FreeTempObject(all);
        FreeTempObject(out);
      }
      if (writable) {
        // This also changes model_, which then no longer mirrors the undamaged file. Later trials
        // take only record numbers from it and compare no contents.
        Batch(20);
        c.firms->SetIndexStates(lsRebuild, nullptr, nullptr);
        c.firms->SetIndexStates(lsNormal, nullptr, nullptr);
      }
      // Closing stays inside the try so that an engine error raised there counts as a failed
      // trial. Other exception types are not caught and fail the test.
      Close();
    } catch (const EOrbError&) {
      ++failed;
      ctx_.reset();
    }
    std::remove(Path(name).c_str());
  }
  // Most damage must be survivable or detected; both outcomes occur.
  EXPECT_GT(opened, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace orb
