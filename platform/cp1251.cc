#include "platform/cp1251.h"

namespace zor {

namespace {

// Upper/lower letter pairs of the page outside A-Z and А-Я/а-я.
constexpr std::array<std::array<uint8_t, 2>, 15> kOtherPairs = {{
    {0x80, 0x90},  // Ђ ђ
    {0x81, 0x83},  // Ѓ ѓ
    {0x8A, 0x9A},  // Љ љ
    {0x8C, 0x9C},  // Њ њ
    {0x8D, 0x9D},  // Ќ ќ
    {0x8E, 0x9E},  // Ћ ћ
    {0x8F, 0x9F},  // Џ џ
    {0xA1, 0xA2},  // Ў ў
    {0xA3, 0xBC},  // Ј ј
    {0xA5, 0xB4},  // Ґ ґ
    {0xA8, 0xB8},  // Ё ё
    {0xAA, 0xBA},  // Є є
    {0xAF, 0xBF},  // Ї ї
    {0xB2, 0xB3},  // І і
    {0xBD, 0xBE},  // Ѕ ѕ
}};

struct TCaseTables {
  std::array<uint8_t, 256> Lower{};
  std::array<uint8_t, 256> Upper{};
};

constexpr TCaseTables MakeCaseTables() {
  TCaseTables t;
  for (int i = 0; i < 256; ++i) {
    t.Lower[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    t.Upper[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  }
  auto pair = [&t](int upper, int lower) {
    t.Lower[static_cast<size_t>(upper)] = static_cast<uint8_t>(lower);
    t.Upper[static_cast<size_t>(lower)] = static_cast<uint8_t>(upper);
  };
  for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 0x20);
  for (int c = 0xC0; c <= 0xDF; ++c) pair(c, c + 0x20);
  for (const auto& p : kOtherPairs) pair(p[0], p[1]);
  return t;
}

constexpr TCaseTables kCase = MakeCaseTables();

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]. Returns the code point and sets
// `length`; on invalid input returns -1 with `length` the size of the longest
// valid prefix (at least 1), so one '?' stands for one broken sequence.
long DecodeUtf8(std::string_view text, size_t i, size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  length = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return -1;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return -1;
    cp = (cp << 6) | (b & 0x3F);
    length = k + 1;
  }
  return static_cast<long>(cp);
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8, bool* ok) {
  std::string out;
  out.reserve(utf8.size());
  bool good = true;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t length;
    const long cp = DecodeUtf8(utf8, i, length);
    const int byte = cp < 0 ? -1 : Cp1251Byte(static_cast<char32_t>(cp));
    if (byte < 0) {
      out += '?';
      good = false;
    } else {
      out += static_cast<char>(byte);
    }
    i += length;
  }
  if (ok) *ok = good;
  return out;
}

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    const char16_t cp = kCp1251High[b - 0x80u];
    AppendUtf8(out, cp == 0 ? char32_t{0xFFFD} : char32_t{cp});
  }
  return out;
}

uint8_t LowerCp1251(uint8_t c) {
  return kCase.Lower[c];
}
uint8_t UpperCp1251(uint8_t c) {
  return kCase.Upper[c];
}

std::string LowerCp1251(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(kCase.Lower[static_cast<unsigned char>(ch)]);
  return out;
}

std::string UpperCp1251(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(kCase.Upper[static_cast<unsigned char>(ch)]);
  return out;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80             ? 1
                     : (b & 0xE0) == 0xC0 ? 2
                     : (b & 0xF0) == 0xE0 ? 3
                     : (b & 0xF8) == 0xF0 ? 4
                                          : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace zor
