// The command line of zor-query turned into a TQueryRec the way the search
// window fills it from its controls (telephones without dashes, codes
// without separators, house numbers in upper case with "-" as ","), plus the
// data folder, the book, the order and the output form.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "directory/query.h"

namespace zor::query_cli {

// A bad command line or option value: one line for the user, exit status 2.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int32_t kBooks = 3;
constexpr int32_t kMaxRadiusMetres = 20000;

struct TToolOptions {
  bool Help = false;
  std::string DataDir;  // empty: the default folder (LocateDataFolder)
  int32_t Book = 0;
  TQueryRec Query;  // texts in code page 1251; NameInRubrics 1 unless --no-rubric-names
  // --radius in metres; CompleteQuery turns it into Query.Radius in map units.
  int32_t RadiusMetres = 0;
  bool HaveCenter = false;
  uint8_t OrderKey = 0;  // okNatural, okAddress, okRubric or okDistance
  int64_t Limit = -1;    // -1: every record
  bool Json = false;
};

// Parses the arguments (without the program name). Throws TUsageError.
TToolOptions ParseArgs(const std::vector<std::string>& args);

// The steps that need the book: Query.Radius = metres div the map's metres
// per unit (|OrbKoeffX| of the dbMap record Query.MapID), and the kinds of
// the chosen information values added to Query.DicTypeIDs (checking a value
// in the window checks its kind). Throws TUsageError for a map that does not
// exist or has no unit, and for a radius below one unit.
void CompleteQuery(TvntContext& book, TToolOptions& options);

// The --help text (UTF-8).
std::string_view UsageText();

// "name", "names", ... for messages; the --list value of a query kind.
std::string_view KindName(uint8_t kind);

}  // namespace zor::query_cli
