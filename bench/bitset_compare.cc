/*
 * Times set algebra, counting, listing and one-by-one removal on TBitArrayV01 and on CRoaring
 * bitmaps holding the same pseudo-random members, and checks that both sides give equal results.
 * CompareBitsets prepares the temporary storage and calls AddRows once per density; AddRows
 * compares results outside the clock, then measures and appends rows, which BitsetTable formats as
 * markdown. The source operands are shared by all rows of a density, so anything that changes a
 * set works on a temporary copy.
 */
#include "bench/bitset_compare.h"

#include <roaring/roaring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <utility>

#include "engine/storage/temp_storage.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/tables_registry.h"
#include "engine/tables/temp_bits.h"

namespace zor::bench {
namespace {

using orb::OrbPtr;
using orb::TBitArrayV01;
using Clock = std::chrono::steady_clock;

// A slow side stops repeating after this long (it still runs a few times).
constexpr double kBudgetNs = 3e9;
constexpr int32_t kMinReps = 5;

struct RoaringDeleter {
  void operator()(roaring_bitmap_t* r) const { roaring_bitmap_free(r); }
};
using RoaringPtr = std::unique_ptr<roaring_bitmap_t, RoaringDeleter>;

// A temporary set that is erased and freed with its owner.
struct TempSet {
  OrbPtr<TBitArrayV01> bits;
  explicit TempSet(OrbPtr<TBitArrayV01> b) : bits(std::move(b)) {}
  ~TempSet() { orb::FreeTempObject(bits); }
  // Each destructor calls FreeTempObject, so a copied wrapper would free the same object twice.
  TempSet(const TempSet&) = delete;
  TempSet& operator=(const TempSet&) = delete;
  TBitArrayV01* operator->() const { return bits.get(); }
  TBitArrayV01* get() const { return bits.get(); }
};

// Takes the vector by value because sorting reorders it. With an even number of samples the upper
// middle one counts: of 4 sorted values, index 2.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median nanoseconds of `timed`, each run after an untimed `prepare` and
// followed by an untimed `finish`.
double Measure(int32_t reps, const std::function<void()>& prepare,
               const std::function<void()>& timed, const std::function<void()>& finish) {
  std::vector<double> samples;
  double spent = 0;
  for (int32_t r = 0; r < reps; ++r) {
    prepare();
    const auto start = Clock::now();
    timed();
    const auto stop = Clock::now();
    finish();
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    samples.push_back(ns);
    spent += ns;
    // Only timed work counts against the budget. At 1.5 s per run the sum passes 3 s on the third
    // run, but the loop goes on to the fifth. A smaller reps still ends it earlier.
    if (spent > kBudgetNs && r + 1 >= kMinReps) break;
  }
  return Median(samples);
}

// Median nanoseconds per call of a cheap call, timed in batches.
double MeasureBatched(int32_t reps, const std::function<void()>& call) {
  // One call may be shorter than the clock can resolve, so 1000 calls share one pair of readings
  // and the sample is their average. There is no time budget here: 201 reps always make 201000
  // calls.
  constexpr int kBatch = 1000;
  std::vector<double> samples;
  for (int32_t r = 0; r < reps; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) call();
    const auto stop = Clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(stop - start).count() / kBatch);
  }
  return Median(samples);
}

// Counting n upwards yields an ascending list without duplicates, which is what PutSorted is given
// and what the later list comparisons rely on. The same seed gives the same members again.
std::vector<int32_t> RandomMembers(int32_t universe, double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution present(density);
  std::vector<int32_t> out;
  for (int32_t n = 0; n < universe; ++n)
    if (present(rng)) out.push_back(n);
  return out;
}

std::vector<int32_t> Members(TBitArrayV01& bits) {
  std::vector<int32_t> out(static_cast<size_t>(bits.Count()));
  const int32_t k = bits.ListBits(out.data(), static_cast<int32_t>(out.size()));
  // Cut to what ListBits reports, so a listing shorter than Count shows up as a mismatch instead
  // of being padded with zeros.
  out.resize(static_cast<size_t>(k));
  return out;
}

// The C call writes ascending unsigned values; members come from an int32_t universe, so
// converting them back loses nothing.
std::vector<int32_t> Members(const roaring_bitmap_t* r) {
  std::vector<uint32_t> raw(static_cast<size_t>(roaring_bitmap_get_cardinality(r)));
  roaring_bitmap_to_uint32_array(r, raw.data());
  return std::vector<int32_t>(raw.begin(), raw.end());
}

// a and ra hold the same members, as do b and rb; each pair is one operand in both
// representations.
struct Operands {
  std::unique_ptr<TempSet> a, b;
  RoaringPtr ra, rb;
};

Operands MakeOperands(int32_t universe, double density, uint32_t seed) {
  Operands o;
  const std::vector<int32_t> a = RandomMembers(universe, density, seed);
  // The next seed makes the second operand differ from the first. With 300000 numbers at density
  // 0.10, each has about 30000 members, AND leaves about 3000 and OR about 57000.
  const std::vector<int32_t> b = RandomMembers(universe, density, seed + 1);
  o.a = std::make_unique<TempSet>(orb::NewTempBitArray());
  o.b = std::make_unique<TempSet>(orb::NewTempBitArray());
  (*o.a)->PutSorted(a.data(), static_cast<int32_t>(a.size()));
  (*o.b)->PutSorted(b.data(), static_cast<int32_t>(b.size()));
  // Members are never negative, so reading the int32_t array as uint32_t keeps their values.
  o.ra.reset(roaring_bitmap_of_ptr(a.size(), reinterpret_cast<const uint32_t*>(a.data())));
  o.rb.reset(roaring_bitmap_of_ptr(b.size(), reinterpret_cast<const uint32_t*>(b.data())));
  // Lets Roaring pick run containers where they are smaller; done here, its cost stays out of the
  // timings.
  roaring_bitmap_run_optimize(o.ra.get());
  roaring_bitmap_run_optimize(o.rb.get());
  return o;
}

struct Algebra {
  const char* name;
  orb::TBitOperation ours;
  // fresh returns a new bitmap that the caller must free; inplace overwrites its first argument.
  roaring_bitmap_t* (*fresh)(const roaring_bitmap_t*, const roaring_bitmap_t*);
  void (*inplace)(roaring_bitmap_t*, const roaring_bitmap_t*);
};

constexpr Algebra kAlgebra[] = {
    {"AND", orb::boAnd, roaring_bitmap_and, roaring_bitmap_and_inplace},
    {"OR", orb::boOr, roaring_bitmap_or, roaring_bitmap_or_inplace},
    {"AND-NOT", orb::boAndNot, roaring_bitmap_andnot, roaring_bitmap_andnot_inplace},
};

// Volatile so that timed results are not optimised away.
volatile int64_t gSink = 0;

// Appends twelve rows: three for each of the three operations, then Count, listing and taking out.
void AddRows(std::vector<TBitsetRow>& rows, int32_t universe, double density, int32_t reps,
             uint32_t seed) {
  Operands o = MakeOperands(universe, density, seed);
  TBitArrayV01* a = o.a->get();
  TBitArrayV01* b = o.b->get();
  const roaring_bitmap_t* ra = o.ra.get();
  const roaring_bitmap_t* rb = o.rb.get();
  auto row = [&](std::string name, double ours, double roaring, int64_t result, bool agree) {
    rows.push_back({std::move(name), density, ours, roaring, result, agree});
  };

  for (const Algebra& op : kAlgebra) {
    // Results first, compared member by member.
    TempSet check(orb::TempCopyOfBits(a));
    // Combine leaves its result in the set it is called on, hence the copy; a must stay unchanged
    // for the rows that follow.
    check->Combine(b, op.ours);
    RoaringPtr rcheck(op.fresh(ra, rb));
    const std::vector<int32_t> ours = Members(*check.get());
    const bool agree = ours == Members(rcheck.get());
    bool countAgrees;
    {
      // Members has already called Count on the first copy, so a second one checks Count directly
      // after Combine, the order the timed row uses.
      TempSet counted(orb::TempCopyOfBits(a));
      counted->Combine(b, op.ours);
      countAgrees = agree && counted->Count() == static_cast<int32_t>(ours.size());
    }

    // Results are held outside the timed lambdas, so freeing them falls into the untimed finish
    // step.
    std::unique_ptr<TempSet> x;
    RoaringPtr rx;
    auto none = [] {};
    auto dropOurs = [&] { x.reset(); };
    auto dropRoaring = [&] { rx.reset(); };

    const double newOurs = Measure(
        reps, none,
        [&] {
          // Our side gets a new set by copying and combining, so both steps are timed against
          // Roaring's single call.
          x = std::make_unique<TempSet>(orb::TempCopyOfBits(a));
          (*x)->Combine(b, op.ours);
        },
        dropOurs);
    const double newRoaring = Measure(
        reps, none, [&] { rx.reset(op.fresh(ra, rb)); }, dropRoaring);
    row(op.name, newOurs, newRoaring, static_cast<int64_t>(ours.size()), agree);

    // Here the copy moves into the untimed prepare step, leaving only the combining itself on the
    // clock.
    const double inOurs = Measure(
        reps, [&] { x = std::make_unique<TempSet>(orb::TempCopyOfBits(a)); },
        [&] { (*x)->Combine(b, op.ours); }, dropOurs);
    const double inRoaring = Measure(
        reps, [&] { rx.reset(roaring_bitmap_copy(ra)); }, [&] { op.inplace(rx.get(), rb); },
        dropRoaring);
    row(std::string(op.name) + " in place", inOurs, inRoaring, static_cast<int64_t>(ours.size()),
        agree);

    const double countOurs = Measure(
        reps, none,
        [&] {
          x = std::make_unique<TempSet>(orb::TempCopyOfBits(a));
          (*x)->Combine(b, op.ours);
          // Counting is timed together with building the result, on both sides.
          gSink = gSink + (*x)->Count();
        },
        dropOurs);
    const double countRoaring = Measure(
        reps, none,
        [&] {
          rx.reset(op.fresh(ra, rb));
          gSink = gSink + static_cast<int64_t>(roaring_bitmap_get_cardinality(rx.get()));
        },
        dropRoaring);
    row(std::string(op.name) + " + count", countOurs, countRoaring,
        static_cast<int64_t>(ours.size()), countAgrees);
  }

  const int64_t size = a->Count();
  const bool countAgrees = size == static_cast<int64_t>(roaring_bitmap_get_cardinality(ra));
  row("Count", MeasureBatched(reps, [&] { gSink = gSink + a->Count(); }),
      MeasureBatched(
          reps, [&] { gSink = gSink + static_cast<int64_t>(roaring_bitmap_get_cardinality(ra)); }),
      size, countAgrees);

  // Listing into an array: ListBits against to_uint32_array.
  std::vector<int32_t> listed(static_cast<size_t>(size));
  // Both buffers are allocated once before measuring, so the row shows only the cost of writing
  // the members out.
  std::vector<uint32_t> rlisted(static_cast<size_t>(size));
  const std::vector<int32_t> expected = Members(ra);
  bool listAgrees = a->ListBits(listed.data(), static_cast<int32_t>(size)) == size;
  listAgrees = listAgrees && listed == expected;
  row("List members",
      Measure(
          reps, [] {}, [&] { a->ListBits(listed.data(), static_cast<int32_t>(size)); }, [] {}),
      Measure(
          reps, [] {}, [&] { roaring_bitmap_to_uint32_array(ra, rlisted.data()); }, [] {}),
      size, listAgrees);

  // Taking members out one by one: PopFirst on a copy against an iterator.
  std::vector<int32_t> popped;
  {
    // PopFirst empties the set it works on, so it needs a copy. The order of removal matters too,
    // since popped is compared with the ascending expected list.
    TempSet copy(orb::TempCopyOfBits(a));
    int32_t n;
    while (copy->PopFirst(n)) popped.push_back(n);
  }
  std::vector<int32_t> iterated;
  {
    roaring_uint32_iterator_t* it = roaring_create_iterator(ra);
    for (; it->has_value; roaring_advance_uint32_iterator(it))
      iterated.push_back(it->current_value);
    roaring_free_uint32_iterator(it);
  }
  std::unique_ptr<TempSet> x;
  // Every repetition needs a full set again, because the one before drained its copy; the copying
  // is not timed.
  const double popOurs = Measure(
      reps, [&] { x = std::make_unique<TempSet>(orb::TempCopyOfBits(a)); },
      [&] {
        int32_t n;
        int64_t sum = 0;
        while ((*x)->PopFirst(n)) sum += n;
        gSink = gSink + sum;
      },
      [&] { x.reset(); });
  // The Roaring side only reads: ra keeps its members, and no copy is prepared. Creating and
  // freeing the iterator is part of the measured time.
  const double popRoaring = Measure(
      reps, [] {},
      [&] {
        int64_t sum = 0;
        roaring_uint32_iterator_t* it = roaring_create_iterator(ra);
        for (; it->has_value; roaring_advance_uint32_iterator(it)) sum += it->current_value;
        roaring_free_uint32_iterator(it);
        gSink = gSink + sum;
      },
      [] {});
  row("Take out one by one", popOurs, popRoaring, size, popped == expected && iterated == expected);
}

}  // namespace

std::vector<TBitsetRow> CompareBitsets(int32_t universe, int32_t reps) {
  orb::RegisterTableClasses();
  // A container that is already open is reused, so a caller may set up its own first.
  if (!orb::TempContainer()) orb::OpenTempContainer("");
  universe = std::max(universe, 1);
  reps = std::max(reps, 1);
  std::vector<TBitsetRow> rows;
  uint32_t seed = 1;
  for (double density : {0.01, 0.10, 0.50}) {
    AddRows(rows, universe, density, reps, seed);
    // AddRows uses seed and seed + 1, so steps of two give the pairs 1/2, 3/4 and 5/6 and no
    // density reuses another's random sequence.
    seed += 2;
  }
  return rows;
}

std::string BitsetTable(const std::vector<TBitsetRow>& rows) {
  std::string out =
      "| Operation | Density | Members | Ours ns | CRoaring ns | Ours / CRoaring | Same result |\n"
      "|---|---:|---:|---:|---:|---:|---|\n";
  char line[256];
  for (const TBitsetRow& r : rows) {
    // Below 1 our side is faster: 50 ns against 200 ns gives 0.25. A Roaring time of zero yields 0
    // instead of a division by zero.
    const double ratio = r.RoaringNs > 0 ? r.OursNs / r.RoaringNs : 0;
    // Cheap operations keep a decimal.
    const char* format = std::min(r.OursNs, r.RoaringNs) < 100
                             ? "| %s | %.0f%% | %lld | %.1f | %.1f | %.2f | %s |\n"
                             : "| %s | %.0f%% | %lld | %.0f | %.0f | %.2f | %s |\n";
    // The faster side picks the format for both columns: 42.3 and 950 print as 42.3 and 950.0,
    // while 120.4 and 950 print as 120 and 950.
    std::snprintf(line, sizeof line, format, r.Operation.c_str(), r.Density * 100,
                  static_cast<long long>(r.Result), r.OursNs, r.RoaringNs, ratio,
                  r.Agree ? "yes" : "NO");
    out += line;
  }
  return out;
}

}  // namespace zor::bench
