/*
 * Checks the text helpers against literal results, with most weight on the edges: empty texts,
 * widths of zero and below, positions outside the text, and replacement rules that could repeat
 * forever. Cyrillic literals are converted to code page 1251 first, since the helpers work on
 * single bytes. The tests share no state, but the Join test builds one text step by step, so its
 * checks depend on their order.
 */
#include "directory/text_utils.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/cp1251.h"

namespace zor {
namespace {

// A string_view does not convert to std::string by itself, and the helpers take std::string.
std::string S(std::string_view text) {
  return std::string(text);
}

TEST(TextUtilsTest, JoinPutsSeparatorOnlyBetweenNonEmptyParts) {
  std::string acc;
  Join(acc, "", ", ");
  EXPECT_EQ(acc, "");
  Join(acc, "a", ", ", false, "p:");
  EXPECT_EQ(acc, "p:a");
  Join(acc, "", ", ", false, "p:");  // an empty piece gets no prefix either
  EXPECT_EQ(acc, "p:a");
  Join(acc, "b", ", ");
  EXPECT_EQ(acc, "p:a, b");
  // With prepend the prefix stays with the new piece: "<" and "c" come first, then the separator,
  // then the old text.
  Join(acc, "c", "; ", true, "<");
  EXPECT_EQ(acc, "<c; p:a, b");
}

TEST(TextUtilsTest, AppendPartChoosesSeparatorByFirstCharacter) {
  struct Case {
    std::string acc, piece, part, part2;
  } cases[] = {
      {"12", "-14", "12-14", "12/-14"},
      {"12", "(вход)", "12 (вход)", "12 (вход)"},
      {"12", "офис 3", "12, офис 3", "12; офис 3"},
      {"12", "", "12", "12"},
      {"", "-14", "-14", "-14"},
  };
  // The functions change their first argument, so each gets its own copy of acc.
  for (const Case& c : cases) {
    std::string a = c.acc, b = c.acc;
    AppendPart(a, c.piece);
    AppendPart2(b, c.piece);
    EXPECT_EQ(a, c.part) << c.piece;
    EXPECT_EQ(b, c.part2) << c.piece;
  }
}

TEST(TextUtilsTest, RemoveAllInListOrderWithAndWithoutRepeat) {
  EXPECT_EQ(RemoveAll("a.b-c.d", {".", "-"}), "abcd");
  // One pass takes "ab" out of the middle and does not look again at the "ab" that closes up from
  // both sides; repeat removes that one as well.
  EXPECT_EQ(RemoveAll("aabb", {"ab"}), "ab");
  EXPECT_EQ(RemoveAll("aabb", {"ab"}, true), "");
  // The second part is looked for in what the first removal left.
  EXPECT_EQ(RemoveAll("xa.by", {".", "ab"}), "xy");
  EXPECT_EQ(RemoveAll("text", {""}, true), "text");
}

TEST(TextUtilsTest, ReplaceAllRepeatsOnlyWhileItCanEnd) {
  EXPECT_EQ(ReplaceAll("a  b   c", {"  "}, {" "}), "a b  c");
  // The passes give "a b  c", then "a b c", and a third finds no double blank.
  EXPECT_EQ(ReplaceAll("a  b   c", {"  "}, {" "}, true), "a b c");
  // Each rule works on the result of the one before.
  EXPECT_EQ(ReplaceAll("ab", {"a", "b"}, {"b", "c"}), "cc");
  // Longer replacements are never repeated.
  EXPECT_EQ(ReplaceAll("aa", {"a"}, {"ab"}, true), "abab");
  // A replacement that contains the searched text is done once, not forever.
  EXPECT_EQ(ReplaceAll("x.y", {"."}, {"."}, true), "x.y");
  // Equal texts count as a replacement holding the searched text, so one pass is made.
  EXPECT_EQ(ReplaceAll("ab", {"ab"}, {"ab"}, true), "ab");
  // Equal lengths repeat until nothing is found.
  EXPECT_EQ(ReplaceAll("aaab", {"ab"}, {"ba"}, true), "baaa");
  // A missing replacement removes; an empty search text changes nothing.
  EXPECT_EQ(ReplaceAll("a-b", {"-"}, {}), "ab");
  EXPECT_EQ(ReplaceAll("ab", {""}, {"x"}, true), "ab");
}

TEST(TextUtilsTest, CountChar) {
  EXPECT_EQ(CountChar("1,2,,3", ','), 3);
  EXPECT_EQ(CountChar("", ','), 0);
  // Bytes are compared exactly: the two small letters count, the capital does not.
  EXPECT_EQ(CountChar(S(u8"ёЁё"_cp), u8"ё"_cp[0]), 2);
}

TEST(TextUtilsTest, PadLeftCutsOrPadsInFront) {
  EXPECT_EQ(PadLeft("1234567", 6, "0"), "123456");
  EXPECT_EQ(PadLeft("42", 6, "0"), "000042");
  EXPECT_EQ(PadLeft("42", 4, ""), "  42");
  EXPECT_EQ(PadLeft("42", 4), "  42");
  EXPECT_EQ(PadLeft("42", 2, "0"), "42");
  EXPECT_EQ(PadLeft("42", 0, "0"), "");
  // A negative width acts like 0 and cuts everything.
  EXPECT_EQ(PadLeft("42", -3, "0"), "");
  EXPECT_EQ(IntPadLeft(42, 6, "0"), "000042");
  EXPECT_EQ(IntPadLeft(-42, 5, "0"), "00-42");
  EXPECT_EQ(IntPadLeft(1234567, 3, "0"), "123");
}

TEST(TextUtilsTest, SplitTrimAndSkipEmpty) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("1, 2,,3 ", ","), (V{"1", " 2", "", "3 "}));
  EXPECT_EQ(Split("1, 2,,3 ", ",", true), (V{"1", "2", "", "3"}));
  EXPECT_EQ(Split("1, 2, ,3 ", ",", true, true), (V{"1", "2", "3"}));
  // Untrimmed, the piece " " is not empty and stays, unlike in the check before.
  EXPECT_EQ(Split("1, 2, ,3 ", ",", false, true), (V{"1", " 2", " ", "3 "}));
  EXPECT_EQ(Split("a; b", "; "), (V{"a", "b"}));
  EXPECT_EQ(Split("", ","), (V{""}));
  EXPECT_EQ(Split("", ",", false, true), V{});
  // An empty separator splits nothing; the text comes back as one piece.
  EXPECT_EQ(Split("a,b", ""), (V{"a,b"}));
}

TEST(TextUtilsTest, TrimDropsBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t\r\nab c\x01 "), "ab c");
  EXPECT_EQ(Trim("  "), "");
  // Cyrillic bytes are above 127 and are not blanks.
  EXPECT_EQ(Trim(S(u8" Ёж "_cp)), S(u8"Ёж"_cp));
}

TEST(TextUtilsTest, TailFromOneBasedPosition) {
  EXPECT_EQ(TailFrom("abcdef", 1), "abcdef");
  EXPECT_EQ(TailFrom("abcdef", 3), "cdef");
  EXPECT_EQ(TailFrom("abcdef", 6), "f");
  // Position 7 is one past the last of six characters.
  EXPECT_EQ(TailFrom("abcdef", 7), "");
  EXPECT_EQ(TailFrom("abcdef", 0), "abcdef");
  // Four characters, "ул." and a blank, come before position 5. The capital Ё must be lowered
  // along with the other letters.
  EXPECT_EQ(TailFrom(S(u8"ул. ТВЕРСКАЯ Ёлка"_cp), 5, true), S(u8"тверская ёлка"_cp));
  EXPECT_EQ(TailFrom(S(u8"ул. ТВЕРСКАЯ"_cp), 5, false), S(u8"ТВЕРСКАЯ"_cp));
}

// The table covers the teens, which take "many" also above one hundred (111, 112), numbers that go
// by the last digit (21, 22, 101), and negative ones, judged by their absolute value. INT64_MIN
// ends in 08, hence "many".
TEST(TextUtilsTest, PluralForm) {
  struct Case {
    int64_t n;
    const char* form;
  } cases[] = {{0, "many"},   {1, "one"},   {2, "few"},         {4, "few"},    {5, "many"},
               {11, "many"},  {12, "many"}, {14, "many"},       {19, "many"},  {21, "one"},
               {22, "few"},   {101, "one"}, {111, "many"},      {112, "many"}, {-1, "one"},
               {-12, "many"}, {-23, "few"}, {INT64_MIN, "many"}};
  for (const Case& c : cases) EXPECT_EQ(PluralForm(c.n, "many", "one", "few"), c.form) << c.n;
}

TEST(TextUtilsTest, CutTail6) {
  EXPECT_EQ(CutTail6("Pushkinskaya metro"), "Pushkinskaya");
  EXPECT_EQ(CutTail6("1234567"), "1");
  // Seven characters are the shortest text that leaves anything.
  EXPECT_EQ(CutTail6("123456"), "");
  EXPECT_EQ(CutTail6("12"), "");
}

}  // namespace
}  // namespace zor
