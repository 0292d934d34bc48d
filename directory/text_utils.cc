/*
 * Byte-wise helpers for building, cutting and rewriting code page 1251 text, in which one byte is
 * one character, so sizes and positions count characters. RemoveAll and ReplaceAll feed the text
 * through one rule after another, so a later rule works on what the earlier ones left. AppendPart
 * and AppendPart2 choose a separator and leave the handling of empty texts to Join. IntPadLeft
 * relies on PadLeft, and Split on Trim. Results depend on the arguments alone.
 */
#include "directory/text_utils.h"

#include <algorithm>

#include "platform/cp1251.h"

namespace zor {

namespace {

// Every non-overlapping occurrence of `from` (searched left to right, the
// inserted text not searched again) replaced by `to`; `found` tells whether
// there was any.
std::string ReplaceOnce(const std::string& text, const std::string& from, const std::string& to,
                        bool& found) {
  found = false;
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(from, start);
    if (at == std::string::npos) break;
    found = true;
    out.append(text, start, at - start);
    out += to;
    // Going on behind the whole match leaves overlaps out: with two blanks replaced by one, "a  b
    // c" becomes "a b  c", as the third blank before c has no partner left.
    start = at + from.size();
  }
  if (!found) return text;
  out.append(text, start, std::string::npos);
  return out;
}

// One replacement rule applied once, or with repeat while `from` occurs and
// is not shorter than `to`. A `to` that holds `from` would match again after
// every pass, so it gets one pass only; passes of equal length are bounded by
// the text's length plus one.
std::string ReplaceRule(std::string text, const std::string& from, const std::string& to,
                        bool repeat) {
  // An empty `from` is found at every position, and ReplaceOnce would never move past it.
  if (from.empty()) return text;
  bool found = false;
  text = ReplaceOnce(text, from, to, found);
  if (!repeat || !found || from.size() < to.size() || to.find(from) != std::string::npos)
    return text;
  // A shrinking rule ends on its own (the text gets shorter every pass).
  size_t passesLeft = text.size() + 1;
  // The counter runs down for equal lengths only. "ab" to "ba" turns "aaab" into "aaba", "abaa"
  // and "baaa"; the next pass finds nothing and ends the loop.
  while (found && (from.size() > to.size() || passesLeft-- > 0))
    text = ReplaceOnce(text, from, to, found);
  return text;
}

}  // namespace

void Join(std::string& acc, const std::string& piece, const std::string& separator, bool prepend,
          const std::string& prefix) {
  if (piece.empty()) return;
  std::string full = prefix + piece;
  if (acc.empty()) {
    acc = std::move(full);
  } else if (prepend) {
    // The right side is built in full before acc is overwritten, so acc can stand on both sides.
    acc = full + separator + acc;
  } else {
    acc += separator;
    acc += full;
  }
}

void AppendPart(std::string& acc, const std::string& piece) {
  const char first = piece.empty() ? '\0' : piece[0];
  Join(acc, piece, first == '-' ? "" : first == '(' ? " " : ", ");
}

void AppendPart2(std::string& acc, const std::string& piece) {
  const char first = piece.empty() ? '\0' : piece[0];
  Join(acc, piece, first == '-' ? "/" : first == '(' ? " " : "; ");
}

std::string RemoveAll(const std::string& text, const std::vector<std::string>& parts, bool repeat) {
  std::string out = text;
  for (const std::string& part : parts) out = ReplaceRule(out, part, "", repeat);
  return out;
}

std::string ReplaceAll(const std::string& text, const std::vector<std::string>& from,
                       const std::vector<std::string>& to, bool repeat) {
  static const std::string kNone;
  std::string out = text;
  // Rules and replacements pair up by index; a rule without a partner removes its text. With a to
  // b and then b to c, "ab" becomes "bb" and then "cc".
  for (size_t i = 0; i < from.size(); ++i)
    out = ReplaceRule(out, from[i], i < to.size() ? to[i] : kNone, repeat);
  return out;
}

int32_t CountChar(const std::string& text, char c) {
  return static_cast<int32_t>(std::count(text.begin(), text.end(), c));
}

std::string PadLeft(const std::string& text, int32_t width, const std::string& padChar) {
  // A negative width must become 0 before the cast, which would turn it into a huge unsigned
  // number.
  const size_t w = static_cast<size_t>(std::max(width, 0));
  if (text.size() >= w) return text.substr(0, w);
  const char pad = padChar.empty() ? ' ' : padChar[0];
  return std::string(w - text.size(), pad) + text;
}

// The sign is part of the text: -42 at width 5 with "0" gives "00-42". A number that is too long
// loses its last digits.
std::string IntPadLeft(int64_t n, int32_t width, const std::string& padChar) {
  return PadLeft(std::to_string(n), width, padChar);
}

std::vector<std::string> Split(const std::string& text, const std::string& separator, bool trim,
                               bool skipEmpty) {
  std::vector<std::string> pieces;
  auto add = [&](std::string piece) {
    // Trimming comes before the empty test, so a piece of blanks is dropped by skipEmpty only when
    // trim is set too.
    if (trim) piece = Trim(piece);
    if (skipEmpty && piece.empty()) return;
    pieces.push_back(std::move(piece));
  };
  if (separator.empty()) {
    add(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    add(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The rest after the last separator is a piece even when empty: without skipEmpty, n separators
  // give n + 1 pieces.
  add(text.substr(start));
  return pieces;
}

std::string TailFrom(const std::string& text, int32_t position, bool lower) {
  const size_t from = static_cast<size_t>(std::max(position, 1) - 1);
  if (from >= text.size()) return "";
  const std::string tail = text.substr(from);
  return lower ? LowerCp1251(tail) : tail;
}

std::string PluralForm(int64_t n, const std::string& formMany, const std::string& formOne,
                       const std::string& formFew) {
  // |n| without overflow for the smallest value.
  const uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t hundreds = m % 100;
  // The teens go first, or 11 and 111 would take formOne by their last digit.
  if (hundreds >= 11 && hundreds <= 19) return formMany;
  const uint64_t tens = m % 10;
  if (tens == 1) return formOne;
  if (tens >= 2 && tens <= 4) return formFew;
  return formMany;
}

std::string CutTail6(const std::string& text) {
  // The size is unsigned, so subtracting 6 from a shorter text would wrap around.
  return text.size() <= 6 ? std::string() : text.substr(0, text.size() - 6);
}

// The cast to uint8_t matters where char is signed: Cyrillic bytes would be negative there and
// count as blanks.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<uint8_t>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

}  // namespace zor
