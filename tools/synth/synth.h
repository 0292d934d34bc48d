// A deterministic generator of book source folders for scale tests: one
// UTF-8 JSON Lines file per table (dbCompany.jsonl, ...), one record per line
// with its record number in "_nRec". Every reference points at a record that
// exists; the dictionary tables have _nRec equal to their ID. The fields the
// book compiler derives (howChilds, orderByAddr, infoByte) are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zor::synth {

// The most records a table of a source takes (its record directory is one
// virtual file of 4-byte entries); addresses number 3/4 of the firms.
constexpr int64_t kMaxFirms = 4186111;

struct TSynthOptions {
  int64_t Firms = 0;  // 1 .. kMaxFirms
  uint64_t Seed = 1;
};

// Sizes of the generated dictionaries for a number of firms.
struct TSynthSizes {
  int32_t Regions = 0;
  int32_t Okrugs = 0;
  int32_t Districts = 0;
  int32_t Stations = 0;
  int32_t Streets = 0;  // ordinary streets (type 0)
  int32_t RubricGroups = 0;
  int32_t Rubrics = 0;
  int32_t Postcodes = 0;
  int32_t Addresses = 0;
};
TSynthSizes SizesFor(int64_t firms);

// Writes the tables into dir (created when missing; existing table files are
// replaced). Throws std::runtime_error with a message naming the file or the
// bad option.
void WriteSource(const std::filesystem::path& dir, const TSynthOptions& options);

}  // namespace zor::synth
