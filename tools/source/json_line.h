// One line of a source file parsed as one JSON value, with what the plain
// parser hides: a key given twice in one object (the plain parser silently
// keeps the last value), and parse errors worded for a line of a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zor::source {

struct TParsedLine {
  nlohmann::json Value;
  // Keys given twice in one object, as paths: "name", "PhFax[2].number".
  // The value kept for such a key is the last one.
  std::vector<std::string> Duplicates;
  // Why the text is not JSON: "at column 12: syntax error ...".
  std::string Error;
};

// False, with `out.Error` set, when `text` is not exactly one JSON value.
bool ParseJsonLine(std::string_view text, TParsedLine& out);

}  // namespace zor::source
