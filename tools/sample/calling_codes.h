// The telephone-code tables of the reference base: every country with its
// international calling code, the regions of several countries, and towns
// with their long-distance codes as they were dialled in 2004, together
// with the post-code ranges of the towns the post-code directory lists.
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zor::sample {

// Stands for the home city (its name and code come from the city model) and,
// as "*обл.", for the region around it.
constexpr std::string_view kHomeMark = "*";
constexpr std::string_view kHomeRegionMark = "*обл.";

struct TCountryCode {
  std::string_view Name;
  std::string_view Code;
};

struct TStateCode {
  int32_t Country = 0;  // index in TCodeTables::Countries
  std::string_view Name;
};

struct TTownCode {
  int32_t Country = 0;  // index in TCodeTables::Countries
  int32_t State = -1;   // index in TCodeTables::States; -1 none
  std::string_view Name;
  std::string_view Code;  // several codes separated by ","
  int32_t Zone = 0;       // index + 1 in TCodeTables::Zones; 0 none
  // The town's post offices: PostBase is the main office's code, the others
  // follow it; 0 when the post-code directory does not list the town.
  int32_t PostBase = 0;
  int32_t PostOffices = 0;
  int32_t OldBase = 0;  // base of the codes the offices had before (0 none)
};

struct TCodeTables {
  std::vector<TCountryCode> Countries;  // [0] is the home country
  std::vector<TStateCode> States;
  std::vector<TTownCode> Towns;
  std::vector<std::string_view> Zones;  // tariff zone names
};

// Built once on first use.
const TCodeTables& CallingCodes();

}  // namespace zor::sample
