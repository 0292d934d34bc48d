// Record-set algebra side by side: our temporary bit arrays against Roaring
// bitmaps on the same random sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zor::bench {

struct TBitsetRow {
  std::string Operation;
  double Density = 0;    // share of the universe in each operand
  double OursNs = 0;     // median nanoseconds per operation
  double RoaringNs = 0;  // the same for Roaring
  int64_t Result = 0;    // members of the result (or of the operand counted or listed)
  bool Agree = false;    // both sides produced the same members
};

// Two random sets (fixed seeds) of numbers below `universe` at 1%, 10% and
// 50% density; for each, AND, OR and AND-NOT into a new set and in place,
// AND with the count of its result, the count of one operand, listing its
// members into an array, and taking them out one by one (PopFirst against an
// iterator). Each result is compared member by member before it is timed;
// the figures are medians over `reps` repetitions. Opens the in-memory
// temporary container when none is open.
std::vector<TBitsetRow> CompareBitsets(int32_t universe = 300000, int32_t reps = 201);

// The rows as a markdown table: operation, density, ours, Roaring, ratio
// ours / Roaring, and whether the results agree.
std::string BitsetTable(const std::vector<TBitsetRow>& rows);

}  // namespace zor::bench
