// Code page 1251: the one converter between the program's single-byte text
// and Unicode (UTF-8), the Cyrillic case rules, and the _cp literal that
// turns a UTF-8 source literal into code page 1251 bytes at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zor {

// Unicode code points of the bytes 0x80 .. 0xFF; 0 for the unassigned 0x98.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// The byte of a code point; -1 when code page 1251 cannot hold it.
constexpr int Cp1251Byte(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x0410 + 0xC0);
  for (int i = 0; i < 64; ++i)
    if (kCp1251High[static_cast<size_t>(i)] == cp && cp != 0) return 0x80 + i;
  return -1;
}

// UTF-8 to code page 1251. Characters it cannot hold (and invalid UTF-8)
// become '?' and make `ok` false.
std::string Utf8ToCp1251(std::string_view utf8, bool* ok = nullptr);
// Code page 1251 to UTF-8; the unassigned byte 0x98 becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view text);
// True when the bytes are well-formed UTF-8 as far as lead and continuation
// bytes go (tools use it to tell UTF-8 messages from code page 1251 ones).
bool IsValidUtf8(std::string_view text);

// Case rules of the Cyrillic code page (Latin, Cyrillic and the other
// letters of the page, ё/Ё included); other bytes are kept.
uint8_t LowerCp1251(uint8_t c);
uint8_t UpperCp1251(uint8_t c);
std::string LowerCp1251(std::string_view text);
std::string UpperCp1251(std::string_view text);

namespace cp1251_detail {

template <size_t N>
struct TUtf8Literal {
  char8_t Text[N];
  constexpr TUtf8Literal(const char8_t (&text)[N]) {  // NOLINT(google-explicit-constructor)
    for (size_t i = 0; i < N; ++i) Text[i] = text[i];
  }
};

template <size_t N>
struct TConverted {
  char Text[N]{};
  size_t Size = 0;
};

template <size_t N>
consteval TConverted<N> Convert(const TUtf8Literal<N>& literal) {
  TConverted<N> out;
  size_t i = 0;
  while (i + 1 < N) {
    const auto b = static_cast<unsigned char>(literal.Text[i]);
    char32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(literal.Text[i + 1]) & 0x3Fu);
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(literal.Text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(literal.Text[i + 2]) & 0x3Fu);
      i += 3;
    } else {
      throw "character outside code page 1251";
    }
    const int byte = Cp1251Byte(cp);
    if (byte < 0) throw "character outside code page 1251";
    out.Text[out.Size++] = static_cast<char>(byte);
  }
  return out;
}

template <TUtf8Literal L>
inline constexpr TConverted<sizeof(L.Text)> kConverted = Convert(L);

}  // namespace cp1251_detail

// u8"Поиск ..."_cp: the code page 1251 bytes of a UTF-8 literal, checked and
// converted at compile time.
template <cp1251_detail::TUtf8Literal L>
constexpr std::string_view operator""_cp() {
  return {cp1251_detail::kConverted<L>.Text, cp1251_detail::kConverted<L>.Size};
}

}  // namespace zor
