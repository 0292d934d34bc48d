/*
 * Checks the template language from its parts up to whole expansions, mostly with tables of input
 * and expected output run in a loop. Splitting and condition evaluation are tested directly.
 * Expansion is tested through both entries: the one that raises, for error types and messages, and
 * the one that falls back to the values in brackets.
 */
#include "ui/list/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp1251.h"

namespace zor {
namespace {

using Items = std::vector<std::string>;

TEST(SplitValuesTest, PiecesAndTrimming) {
  struct TCase {
    std::string Text, Separator;
    bool Trim;
    Items Expected;
  };
  const TCase cases[] = {
      {"", "+", true, {""}},
      {"a", "+", true, {"a"}},
      {"a+", "+", true, {"a", ""}},
      {"+", "+", false, {"", ""}},
      {"a++b", "+", false, {"a", "", "b"}},
      {" a \t+\x01 b\n", "+", true, {"a", "b"}},
      {" a \t+ b", "+", false, {" a \t", " b"}},
      {"a::b::", "::", true, {"a", "b", ""}},
      {"aaa", "aa", false, {"", "a"}},  // cut left to right
      {" a+b ", "", true, {"a+b"}},     // no separator: the text whole
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("text [" + c.Text + "] separator [" + c.Separator + "]");
    // Starts with an item that must be gone afterwards, which shows that the list is cleared and
    // not appended to.
    Items list = {"stale"};
    EXPECT_EQ(SplitValues(c.Text, c.Separator, list, c.Trim), static_cast<int>(c.Expected.size()));
    EXPECT_EQ(list, c.Expected);
  }
}

TEST(ExpandParamsTest, TemplatesValuesAndResults) {
  // With "100+5" both values exist and the section stays. With "100+" value 2 is empty, so the
  // section goes as a whole and the |2| inside it is not expanded.
  const std::string discount(u8"|1| руб.{2>, скидка |2|%}"_cp);
  struct TCase {
    std::string Template, Values, Expected;
  };
  // A number beyond the values is no error: |3| with two values inserts nothing, and in a
  // condition it counts as 0. Even a 20-digit number is accepted in a condition, while between
  // bars a number above 2147483647 breaks the template.
  const TCase cases[] = {
      {discount, "100+", std::string(u8"100 руб."_cp)},
      {discount, "100+5", std::string(u8"100 руб., скидка 5%"_cp)},
      {discount, "100+ ", std::string(u8"100 руб."_cp)},  // values are trimmed
      {"|3|", "a+b", ""},
      {"[| 2 |]", "a+b", "[b]"},
      {"|2147483647|", "a", ""},
      {"|01|", "a", "a"},
      {"|000000000002|", "a+b", "b"},  // leading zeros do not count
      {"no parameters", "a", "no parameters"},
      {"", "a", ""},
      {"a|1", "x", "a|1"},  // a bar that never closes stays
      {"x>y", "a", "x>y"},
      // Conditions: & is "and", | is "or", Empty() tests for a missing value.
      {"{1&2>both}", "a+b", "both"},
      {"{1&2>both}", "a+", ""},
      {"{1|2>any}", "+b", "any"},
      {"{1|2>any}", "+", ""},
      {"{Empty(3)>none}", "a+b", "none"},
      {"{EMPTY(1)>none}", "a", ""},
      {"{eMpTy(2)&1>only one}", "a", "only one"},
      {"{0>k}", "a", ""},
      {"{99999999999999999999>k}", "a", ""},
      {"{1>x>y}", "a", "x>y"},
      {"{ 1\t&\x01"
       "2 >k}",
       "a+b", "k"},           // blanks and control bytes ignored
      {"{--1>k}", "a", "k"},  // read as 0--1
      {"{-1+1>k}", "a", ""},
      {"{+1>k}", "a", "k"},
      {"{(1|2)*Empty(3)>k}", "+b", "k"},
      // A kept body is scanned again: its sections and parameters count.
      {"{1>a{2>b}c}", "x+", "ac"},
      {"{1>a{2>b}c}", "x+y", "abc"},
      {"{1>a{2>b}c}", "+y", ""},
      {"<{1>|1|}>", "v", "<v>"},
      // An inserted value is template text as well.
      {"|1|", "|2|+z", "z"},
      {"|1|", "{2>x}+", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("template [" + c.Template + "] values [" + c.Values + "]");
    EXPECT_EQ(ExpandParams(c.Template, c.Values, "+"), c.Expected);
  }
  // A separator of two characters, with the parameters in another order than the values.
  EXPECT_EQ(ExpandParams("|2|-|1|", "a::b", "::"), "b-a");
}

TEST(ExpandParamsTest, BrokenTemplatesGiveTheValuesInBrackets) {
  // Values 1 and 2 both exist in this test, so the failures come from the templates. In "{1>x{}"
  // the inner brace takes the only closing one. In "{1>{2}}" the outer section is kept first, and
  // only then does its body "{2}" fail for want of a ">".
  const std::string broken[] = {
      "|x|",           "|1 2|",   "||",      "| |",       "|0|",     "|-1|",
      "|99999999999|", "|1{|",    "{1>x",    "{1 x}",     "}",       "a}b",
      "{{1>x}",        "{>x}",    "{(1>x}",  "{1,2>x}",   "{0,1>x}", "{1/0>x}",
      "{0/0>x}",       "{foo>x}", "{1;2>x}", "{\"a\">x}", "{1>x{}",  "{1>{2}}",
  };
  for (const std::string& t : broken) {
    SCOPED_TRACE("template [" + t + "]");
    EXPECT_EQ(ExpandParams(t, "a+b", "+"), " [a+b]");
    // The same input goes through both entries, because the fallback text alone would not show
    // which exception type was raised.
    EXPECT_THROW(ExpandParamsChecked(t, "a+b", "+"), EParamsError);
  }
  // A value with bars is scanned and can break the expansion.
  EXPECT_EQ(ExpandParams("|1|", "|x|", "+"), " [|x|]");
  // The inserted brace is scanned as template text and counts as one that was not opened.
  EXPECT_EQ(ExpandParams("|1|", "}", "+"), " [}]");
}

TEST(ExpandParamsTest, ValuesThatExpandWithoutEndAreStopped) {
  // Value 1 brings back its own parameter; doubling grows without bound.
  EXPECT_EQ(ExpandParams("|1|", "|1|", "+"), " [|1|]");
  // Each step replaces 3 bytes by 6, so 10000 substitutions reach about 30000 bytes: here the
  // bound on the count acts, before the one on the size.
  EXPECT_EQ(ExpandParams("|1|", "|1||1|", "+"), " [|1||1|]");
  // Values 1 and 2 bring back each other, so the loop closes only over two steps and the text does
  // not grow.
  EXPECT_EQ(ExpandParams("a|1|", "|2|+|1|", "+"), " [|2|+|1|]");
  // A finite chain still expands.
  EXPECT_EQ(ExpandParams("|1|", "|2||2|+|3||3|+c", "+"), "cccc");
}

TEST(ExpandParamsTest, ErrorMessages) {
  struct TCase {
    std::string Template, Message;
  };
  const std::string head = "Syntax error while processing params string! ";
  // Quotes inside the template appear doubled in the message. For "|1|}" it shows the template as
  // given, although the parameter was already replaced by "v" when the brace was met.
  const TCase cases[] = {
      {"|a\"|", head + "\"|a\"\"|\" Parameter name must contain digits only"},
      {"x{1>y", head + "\"x{1>y\" '{' not closed"},
      {"{1 y}", head + "\"{1 y}\" '>' not found"},
      {"|1|}", head + "\"|1|}\" '}' not opened"},
      {"{1,1>y}", head + "\"{1,1>y}\" (in one of condition section)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Template);
    try {
      ExpandParamsChecked(c.Template, "v", "+");
      // Reached only when nothing was raised; without it a template that expands would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EParamsError& e) {
      EXPECT_EQ(e.what(), c.Message);
    }
  }
}

TEST(EvaluateConditionTest, ArithmeticAndItsRules) {
  struct TCase {
    std::string Expression;
    bool Ok;
    double Value;
  };
  // "--2" and "- -2" agree because blanks are dropped before parsing. SIN(0) shows that
  // lower-casing applies to the parser's built-in functions as well as to Empty.
  const TCase cases[] = {
      {"1+1*2", true, 3},  {"(1+1)*2", true, 4},  {"6/4", true, 1.5},
      {"-2*3", true, -6},  {"--2", true, 2},      {"- -2", true, 2},
      {"\t+ 2", true, 2},  {"EMPTY(0)", true, 1}, {"Empty(5)+empty(0)", true, 1},
      {"SIN(0)", true, 0}, {"(1+2", false, 0},    {"1+2)", false, 0},
      {"1,2", false, 0},   {"", false, 0},        {"1/0", false, 0},
      {"x", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expression);
    // None of the expected values is -1, so a result that was not written would be noticed.
    double value = -1;
    EXPECT_EQ(EvaluateCondition(c.Expression, value), c.Ok);
    // After a failure only the return value is checked: the number may be 0 or, as with 1/0, not
    // finite.
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(value, c.Value);
    }
  }
}

}  // namespace
}  // namespace zor
