// Throughput of the tables layer: bit-array algebra on large sets, prefix
// searches of a word index and the rebuild of a table's indexes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/orb_helpers.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/locking_index.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table.h"
#include "engine/tables/tables_registry.h"
#include "engine/tables/temp_bits.h"
#include "engine/tables/word_index.h"

namespace orb {
namespace {

// Serves both as the expected size of a random set and as the number of records in the text table.
constexpr int32_t kMembers = 300000;
constexpr double kDensity = 0.3;

// Registers the table classes and opens the temporary storage once per process. Pair and TextTable
// both call it first, so the benchmarks work in any order or when filtered to one.
void Setup() {
  static bool done = false;
  if (done) return;
  RegisterTableClasses();
  OpenTempContainer("");
  done = true;
}

// A temporary set of about kMembers numbers, each present with kDensity.
OrbPtr<TBitArrayV01> RandomSet(uint32_t seed) {
  OrbPtr<TBitArrayV01> bits = NewTempBitArray();
  std::mt19937 rng(seed);
  std::bernoulli_distribution present(kDensity);
  // 300000 / 0.3 makes a million numbers, so a set has about kMembers members spread evenly.
  const auto range = static_cast<int32_t>(kMembers / kDensity);
  for (int32_t n = 0; n < range; ++n)
    if (present(rng)) bits->Put(n, true);
  bits->Commit();
  return bits;
}

// The seeds differ, so the sets are unrelated: about 0.09 of the million numbers are in both and
// 0.51 in at least one.
struct SetPair {
  OrbPtr<TBitArrayV01> a = RandomSet(1);
  OrbPtr<TBitArrayV01> b = RandomSet(2);
};

// Setup has to run before the static is constructed, since RandomSet takes its arrays from
// temporary storage. The benchmarks share this pair and combine into copies, so it stays the same
// between them.
SetPair& Pair() {
  Setup();
  static SetPair pair;
  return pair;
}

// Combine changes its target, so each pass gets a new copy of set a; otherwise an And would meet
// an already reduced set from the second pass on. Copying and freeing happen with the clock
// stopped.
void CombineBench(benchmark::State& state, TBitOperation operation) {
  SetPair& pair = Pair();
  for (auto _ : state) {
    state.PauseTiming();
    OrbPtr<TBitArrayV01> result = TempCopyOfBits(pair.a.get());
    state.ResumeTiming();
    result->Combine(pair.b.get(), operation);
    benchmark::DoNotOptimize(result.get());
    state.PauseTiming();
    FreeTempObject(result);
    state.ResumeTiming();
  }
}
void BM_CombineAnd(benchmark::State& state) {
  CombineBench(state, boAnd);
}
void BM_CombineOr(benchmark::State& state) {
  CombineBench(state, boOr);
}
BENCHMARK(BM_CombineAnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CombineOr)->Unit(benchmark::kMicrosecond);

// Counting a combined set whose counts are unknown.
void BM_CountAfterCombine(benchmark::State& state) {
  SetPair& pair = Pair();
  for (auto _ : state) {
    state.PauseTiming();
    OrbPtr<TBitArrayV01> result = TempCopyOfBits(pair.a.get());
    result->Combine(pair.b.get(), boAnd);
    // The Combine stays outside the clock, so the time is that of Count on a fresh result.
    state.ResumeTiming();
    benchmark::DoNotOptimize(result->Count());
    state.PauseTiming();
    FreeTempObject(result);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CountAfterCombine)->Unit(benchmark::kMicrosecond);

void BM_ListBits(benchmark::State& state) {
  SetPair& pair = Pair();
  // Twice the expected number of members, so a random surplus over 300000 still fits.
  std::vector<int32_t> out(kMembers * 2);
  int32_t listed = 0;
  for (auto _ : state) {
    listed = pair.a->ListBits(out.data(), static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * listed);
}
BENCHMARK(BM_ListBits)->Unit(benchmark::kMicrosecond);

// A table of short texts with a word index (word table on) in memory.
struct TextTable {
  TContainerList list{""};
  TAbstractBaseV01* table = nullptr;
  TOrbIndexV01* index = nullptr;
  std::vector<std::string> prefixes;

  TextTable() {
    Setup();
    // The pointer is not kept: the container enters the list under number 1, and list.Get(1) finds
    // it there.
    new TPacketContainerV01(1, std::make_unique<TMemoryPageDevice>(), &list);
    static const TFieldDecl kDecl[] = {FieldDecl(ftShortStr, "Name", 1, 0, 41),
                                       FieldDecl(ftEnd, "")};
    table = OrbNew<TAbstractBaseV01>(1, 0, list.Get(1)).release();
    SetupTable(table, "texts", kDecl, 0);
    index = static_cast<TOrbIndexV01*>(table->GetIndex(1, 1, false, TOrbIndexV01::Class()));
    // Both cases of a letter map to the lower one. Other bytes, the space among them, are not
    // letters and so end a word.
    TCharSet letters{};
    uint8_t lower[256] = {};
    for (int c = 'a'; c <= 'z'; ++c) {
      letters.Add(static_cast<uint8_t>(c));
      letters.Add(static_cast<uint8_t>(c - 'a' + 'A'));
      lower[c] = static_cast<uint8_t>(c);
      lower[c - 'a' + 'A'] = static_cast<uint8_t>(c);
    }
    index->Configure(letters, lower, true);

    static const char* kSyllables[] = {"ka",  "lo",  "mi",  "ne",  "ru", "sta", "ver", "go",
                                       "pol", "dan", "tri", "bes", "ku", "zo",  "fi",  "ha"};
    // Loaded with the index waiting for a rebuild, then built in bulk.
    table->SetIndexStates(lsRebuild, nullptr, nullptr);
    std::mt19937 rng(7);
    // One length byte and room for 40 characters. The longest text is three words of three
    // syllables of three letters with two spaces, 29 characters.
    uint8_t record[41];
    for (int32_t i = 0; i < kMembers; ++i) {
      std::string text;
      const int words = 1 + static_cast<int>(rng() % 3);
      for (int w = 0; w < words; ++w) {
        if (w) text += ' ';
        const int syllables = 1 + static_cast<int>(rng() % 3);
        for (int s = 0; s < syllables; ++s) text += kSyllables[rng() % 16];
      }
      // Clears what a longer text of the previous record left behind the new one.
      std::memset(record, 0, sizeof record);
      record[0] = static_cast<uint8_t>(text.size());
      std::memcpy(record + 1, text.data(), text.size());
      table->AddRecord(record);
      // Takes the start of every thousandth text, 300 prefixes in all, which BM_PrefixSearch goes
      // through in turn.
      if (i % 1000 == 0) prefixes.push_back(text.substr(0, 3));
    }
    table->SetIndexStates(lsNormal, nullptr, nullptr);
    table->Commit();
  }
};

TextTable& Texts() {
  static TextTable texts;
  return texts;
}

void BM_PrefixSearch(benchmark::State& state) {
  TextTable& t = Texts();
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    OrbPtr<TBitArrayV01> result =
        t.index->Search(t.prefixes[next++ % t.prefixes.size()], smPrefix, nullptr, nullptr);
    found += result->Count();
    FreeTempObject(result);
  }
  state.counters["found/search"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PrefixSearch)->Unit(benchmark::kMicrosecond);

void BM_RebuildIndexes(benchmark::State& state) {
  TextTable& t = Texts();
  for (auto _ : state) {
    // Marks the indexes as waiting again before each pass, so that RebuildIndexes has work to do.
    t.table->SetIndexStates(lsRebuild, nullptr, nullptr);
    t.table->RebuildIndexes(nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_RebuildIndexes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
