// The params-string template language: |n| inserts value n, {condition>body}
// keeps its body when the condition over the values is not 0. Dictionary
// remarks of firms are rendered through per-type templates of this kind.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zor {

// Clears `list` and cuts `text` at each occurrence of `separator`, left to
// right; each piece is trimmed of blanks and control characters when `trim`.
// An empty text gives one empty item; an empty separator leaves the text
// whole. Returns the item count.
int32_t SplitValues(const std::string& text, const std::string& separator,
                    std::vector<std::string>& list, bool trim);

// A broken template: "Syntax error while processing params string! " + the
// template in double quotes + " " + the detail.
class EParamsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The expansion; raises EParamsError for a broken template.
std::string ExpandParamsChecked(const std::string& templ, const std::string& values,
                                const std::string& separator);

// The expansion; a broken template gives " [" + values + "]". Never raises.
std::string ExpandParams(const std::string& templ, const std::string& values,
                         const std::string& separator);

// A condition of the template language as an arithmetic expression: "+",
// "-", "*", "/", parentheses and Empty(x) (1 when x is 0, else 0). Bytes
// below "!" are ignored, letters are taken case-insensitively, a leading
// sign is read as 0 followed by it; "," is not allowed. False when the
// expression fails or its value is not a finite number.
bool EvaluateCondition(const std::string& expression, double& value);

}  // namespace zor
