/*
 * Expands a template by rewriting one working string in place. The values are cut and trimmed into
 * a list, then a single scan replaces closed parameters and resolves sections, resuming where the
 * change began so that inserted or kept text is processed too. A section's condition is turned
 * into arithmetic over ones and zeros and evaluated by a shared muParser instance. Errors are
 * raised as exceptions, and the outer entry turns them into a fallback text.
 */
#include "ui/list/params.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

namespace zor {

namespace {

// Values inserted into the result are scanned again, so a value can bring
// its own parameters; these bounds stop an expansion that would not end.
constexpr int32_t kMaxSubstitutions = 10000;
// Catches growth that the count would allow for too long: a value of "|1|" and 20 letters adds 20
// bytes a step and passes this size at step 3277.
constexpr size_t kMaxResultSize = 65536;

// The casts matter where char is signed: code page 1251 letters would be negative there and be
// trimmed as blanks.
std::string TrimBlanks(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<uint8_t>(text[first]) <= 32) ++first;
  while (last > first && static_cast<uint8_t>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Double quotes around the text, inner double quotes doubled.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A decimal number of digits only, saturated far above any value count.
int64_t RunValue(const std::string& text, size_t from, size_t to) {
  int64_t n = 0;
  // Capping at every step keeps n * 10 far from overflow however long the run is; once reached,
  // the cap of 2^40 stays.
  for (size_t i = from; i < to; ++i) n = std::min<int64_t>(n * 10 + (text[i] - '0'), 1LL << 40);
  return n;
}

// The parameter name between two bars as a positive number, 0 when it is
// not a decimal integer of the 32-bit range or not positive.
int32_t ParameterNumber(const std::string& name) {
  if (name.empty()) return 0;
  for (const char c : name)
    if (!IsDigit(c)) return 0;
  const int64_t n = RunValue(name, 0, name.size());
  // 2147483647 is still accepted, 2147483648 gives 0, and so do longer numbers, since the cap lies
  // above the limit.
  return n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

double EmptyFunction(double x) {
  return x == 0 ? 1.0 : 0.0;
}

// The one expression parser of the program; the GUI thread is its only user.
mu::Parser& ConditionParser() {
  // Built on first use, so the function is defined once. Each evaluation replaces the parser's
  // expression, so two must not overlap.
  static mu::Parser parser = [] {
    mu::Parser p;
    p.DefineFun("empty", EmptyFunction);
    return p;
  }();
  return parser;
}

}  // namespace

int32_t SplitValues(const std::string& text, const std::string& separator,
                    std::vector<std::string>& list, bool trim) {
  list.clear();
  auto add = [&](std::string piece) {
    list.push_back(trim ? TrimBlanks(piece) : std::move(piece));
  };
  // find() matches an empty separator without advancing, so the loop below would not end.
  if (separator.empty()) {
    add(text);
    return 1;
  }
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      // The rest is added even when empty: "a+" gives two items, and the list is never left empty.
      add(text.substr(start));
      break;
    }
    add(text.substr(start, at - start));
    start = at + separator.size();
  }
  return static_cast<int32_t>(list.size());
}

bool EvaluateCondition(const std::string& expression, double& value) {
  value = 0;
  std::string expr;
  for (const char c : expression) {
    if (static_cast<uint8_t>(c) < '!') continue;
    // muParser itself takes a comma as a separator of several expressions, so it has to be refused
    // here.
    if (c == ',') return false;
    expr += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // "-2*3" becomes "0-2*3", which is -6, and "--2" becomes "0--2", which is 2.
  if (!expr.empty() && (expr[0] == '+' || expr[0] == '-')) expr.insert(0, "0");
  try {
    mu::Parser& parser = ConditionParser();
    parser.SetExpr(expr);
    value = parser.Eval();
  } catch (const mu::Parser::exception_type&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  return std::isfinite(value);
}

std::string ExpandParamsChecked(const std::string& templ, const std::string& values,
                                const std::string& separator) {
  std::vector<std::string> list;
  SplitValues(values, separator, list, true);
  // Always throws, so the code after a check may rely on it: an unset close or arrow does not
  // reach the erasing below.
  auto fail = [&templ](const std::string& detail) {
    throw EParamsError("Syntax error while processing params string! " + Quoted(templ) + " " +
                       detail);
  };
  // Value n (from 1) present and not empty.
  auto present = [&list](int64_t n) {
    return n >= 1 && n <= static_cast<int64_t>(list.size()) &&
           !list[static_cast<size_t>(n - 1)].empty();
  };

  // Bytes before p, or before parameterStart while between bars, are final output; the rest is
  // still template text.
  std::string result = templ;
  size_t p = 0;
  bool inParameter = false;
  size_t parameterStart = 0;
  int32_t substitutions = 0;
  while (p < result.size()) {
    const char c = result[p];
    if (inParameter) {
      if (c != ' ' && c != '|' && !IsDigit(c)) fail("Parameter name must contain digits only");
      if (c != '|') {
        ++p;
        continue;
      }
      const std::string name =
          TrimBlanks(result.substr(parameterStart + 1, p - parameterStart - 1));
      const int32_t n = ParameterNumber(name);
      // Also catches "||" and "|1 2|", whose inner blank survives the trimming.
      if (n <= 0) fail("'" + name + "' is not a valid parameter number");
      const std::string value =
          n <= static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(n - 1)] : "";
      const size_t length = p + 1 - parameterStart;
      if (++substitutions > kMaxSubstitutions ||
          result.size() - length + value.size() > kMaxResultSize) {
        fail("(parameters expand without end)");
      }
      result.replace(parameterStart, length, value);
      p = parameterStart;
      inParameter = false;
      continue;
    }
    if (c == '{') {
      size_t close = std::string::npos;
      size_t arrow = std::string::npos;
      int32_t level = 0;
      for (size_t q = p + 1; q < result.size(); ++q) {
        const char d = result[q];
        if (d == '{') {
          ++level;
        } else if (d == '}') {
          if (level == 0) {
            close = q;
            break;
          }
          --level;
        } else if (d == '>' && arrow == std::string::npos) {
          arrow = q;
        }
      }
      if (close == std::string::npos) fail("'{' not closed");
      if (arrow == std::string::npos) fail("'>' not found");
      std::string condition;
      // Each run of digits is a value number, not a constant. With values "+b" the condition 1|2
      // becomes 0+1, so the body is kept.
      for (size_t q = p + 1; q < arrow; ++q) {
        const char d = result[q];
        if (IsDigit(d)) {
          size_t end = q;
          while (end < arrow && IsDigit(result[end])) ++end;
          condition += present(RunValue(result, q, end)) ? '1' : '0';
          q = end - 1;
        } else if (d == '&') {
          condition += '*';
        } else if (d == '|') {
          condition += '+';
        } else {
          condition += d;
        }
      }
      double value = 0;
      if (!EvaluateCondition(condition, value)) fail("(in one of condition section)");
      if (value != 0) {
        // The closing brace goes first, because erasing the head would shift it. In "{1>ab}" byte
        // 5 goes, then bytes 0 to 2, leaving "ab".
        result.erase(close, 1);
        result.erase(p, arrow - p + 1);
      } else {
        result.erase(p, close - p + 1);
      }
      // p stays put so that a kept body is scanned. No bound is needed, as each section handled
      // shortens the text.
      continue;
    }
    if (c == '}') fail("'}' not opened");
    if (c == '|') {
      inParameter = true;
      parameterStart = p;
    }
    ++p;
  }
  return result;
}

std::string ExpandParams(const std::string& templ, const std::string& values,
                         const std::string& separator) {
  try {
    return ExpandParamsChecked(templ, values, separator);
  } catch (const std::exception&) {
    // Gives the values back as passed, with their separators and blanks.
    return " [" + values + "]";
  }
}

}  // namespace zor
