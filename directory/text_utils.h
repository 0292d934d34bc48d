// General text utilities on code page 1251 text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zor {

// When piece is empty nothing changes; else piece gets the prefix and is put
// after acc (or before it when prepend) with the separator between.
void Join(std::string& acc, const std::string& piece, const std::string& separator,
          bool prepend = false, const std::string& prefix = "");
// Join with "" before a piece starting with "-", " " before "(", else ", ".
void AppendPart(std::string& acc, const std::string& piece);
// The same with "/" and "; ".
void AppendPart2(std::string& acc, const std::string& piece);

std::string RemoveAll(const std::string& text, const std::vector<std::string>& parts,
                      bool repeat = false);
std::string ReplaceAll(const std::string& text, const std::vector<std::string>& from,
                       const std::vector<std::string>& to, bool repeat = false);
int32_t CountChar(const std::string& text, char c);
// Cut to width, or padded in front with padChar (a blank when empty).
std::string PadLeft(const std::string& text, int32_t width, const std::string& padChar = " ");
std::string IntPadLeft(int64_t n, int32_t width, const std::string& padChar = " ");
std::vector<std::string> Split(const std::string& text, const std::string& separator,
                               bool trim = false, bool skipEmpty = false);
// From the 1-based position to the end, lower-cased when asked.
std::string TailFrom(const std::string& text, int32_t position, bool lower = false);
std::string PluralForm(int64_t n, const std::string& formMany, const std::string& formOne,
                       const std::string& formFew);
std::string CutTail6(const std::string& text);
// Blanks and control characters (bytes <= 32) trimmed from both ends.
std::string Trim(const std::string& text);

}  // namespace zor
