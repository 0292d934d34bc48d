#include "platform/cp1251.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringConverter>

namespace zor {
namespace {

std::string AllAssignedBytes() {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != 0x98) all += static_cast<char>(b);
  return all;
}

TEST(Cp1251, RoundTripOfEveryAssignedByte) {
  const std::string all = AllAssignedBytes();
  ASSERT_EQ(all.size(), 254u);
  std::string with_nul = std::string(1, '\0') + all;
  bool ok = false;
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(with_nul), &ok), with_nul);
  EXPECT_TRUE(ok);
}

TEST(Cp1251, TableAgreesWithQtCodec) {
  QStringDecoder decoder("windows-1251");
  ASSERT_TRUE(decoder.isValid());
  for (int b = 0x80; b < 256; ++b) {
    if (b == 0x98) continue;  // unassigned; Qt maps it silently
    const char byte = static_cast<char>(b);
    const QString qt = decoder.decode(QByteArrayView(&byte, 1));
    ASSERT_EQ(qt.size(), 1) << b;
    EXPECT_EQ(qt[0].unicode(), kCp1251High[static_cast<size_t>(b - 0x80)]) << std::hex << b;
    EXPECT_EQ(QString::fromUtf8(Cp1251ToUtf8(std::string(1, byte))), qt) << std::hex << b;
  }
}

TEST(Cp1251, UnassignedByteDecodesToReplacementCharacter) {
  EXPECT_EQ(Cp1251ToUtf8("a\x98z"), "a\xEF\xBF\xBDz");
  bool ok = true;
  EXPECT_EQ(Utf8ToCp1251("\xEF\xBF\xBD", &ok), "?");
  EXPECT_FALSE(ok);
}

TEST(Cp1251, UnmappableCharactersBecomeQuestionMarks) {
  struct Case {
    const char* utf8;
    std::string cp1251;
  } cases[] = {
      {"\xC3\xA9", "?"},  // é
      {"a\xE4\xB8\xAD"
       "b",
       "a?b"},                                     // CJK
      {"\xF0\x9F\x98\x80!", "?!"},                 // emoji (4 bytes)
      {"\xD0\x94\xCE\xB1", std::string("\xC4?")},  // Д then Greek alpha
      {"\xC2\x98", "?"},                           // U+0098 (control, not the byte 0x98)
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(Utf8ToCp1251(c.utf8, &ok), c.cp1251) << c.utf8;
    EXPECT_FALSE(ok) << c.utf8;
  }
}

TEST(Cp1251, InvalidUtf8BecomesOneQuestionMarkPerBrokenSequence) {
  struct Case {
    std::string utf8;
    std::string cp1251;
  } cases[] = {
      {"\x80", "?"},    // stray continuation byte
      {"a\xD0", "a?"},  // truncated at the end
      {"\xD0"
       "a",
       "?a"},  // lead byte without continuation
      {"\xE2\x82"
       "a",
       "?a"},                                            // truncated three-byte sequence
      {"\xC0\xAF", "??"},                                // overlong lead byte, then stray
      {"\xE0\x80\xAF", "???"},                           // overlong three-byte form
      {"\xED\xA0\x80", "???"},                           // surrogate
      {"\xF4\x90\x80\x80", "????"},                      // above U+10FFFF
      {"\xFF\xFE", "??"},                                // never valid
      {std::string("x\0y", 3), std::string("x\0y", 3)},  // NUL is ordinary text
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(Utf8ToCp1251(c.utf8, &ok), c.cp1251);
    EXPECT_EQ(ok, c.utf8 == c.cp1251);
  }
  bool ok = false;
  EXPECT_EQ(Utf8ToCp1251("", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Utf8ToCp1251("\xE2\x84\x96"), "\xB9");  // № without the flag
}

TEST(Cp1251, TellsUtf8FromCodePageBytes) {
  const struct {
    std::string_view Text;
    bool Valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xd0\x9f\xd1\x80\xd0\xb8", true},  // "При" in UTF-8
      {"\xf0\x9f\x98\x80", true},          // four bytes
      {"\xcf\xf0\xe8", false},             // "При" in code page 1251
      {"\xd0", false},                     // cut short
      {"\xe2\x82", false},                 // cut short
      {"\x80zz", false},                   // continuation without lead
      {"\xf8\x88\x80\x80\x80", false},     // five-byte lead
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.Text), c.Valid) << c.Text;
}

TEST(Cp1251, CaseTablesFollowUnicode) {
  // Every letter of the page lowers and uppers as Unicode says, as long as
  // the other case is on the page; every other byte is kept.
  int pairs = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    const char16_t cp = b < 0x80 ? char16_t(b) : kCp1251High[static_cast<size_t>(b - 0x80)];
    int lower = Cp1251Byte(QChar(cp).toLower().unicode());
    int upper = Cp1251Byte(QChar(cp).toUpper().unicode());
    if (b == 0x98 || lower < 0) lower = b;
    if (b == 0x98 || upper < 0) upper = b;
    EXPECT_EQ(LowerCp1251(byte), lower) << std::hex << b;
    EXPECT_EQ(UpperCp1251(byte), upper) << std::hex << b;
    if (lower != b) ++pairs;
  }
  EXPECT_EQ(pairs, 26 + 32 + 15);
}

TEST(Cp1251, CaseOfStrings) {
  const std::string upper(u8"ЁЛКА ЂЃЉЊЌЋЏЎЈҐЄЇІЅ QWERTY 123 №«»"_cp);
  const std::string lower(u8"ёлка ђѓљњќћџўјґєїіѕ qwerty 123 №«»"_cp);
  EXPECT_EQ(LowerCp1251(upper), lower);
  EXPECT_EQ(UpperCp1251(lower), upper);
  const std::string odd("\x98\x00\xFF\xDF", 4);
  EXPECT_EQ(LowerCp1251(odd), std::string("\x98\x00\xFF\xFF", 4));
  EXPECT_EQ(UpperCp1251(odd), std::string("\x98\x00\xDF\xDF", 4));
  EXPECT_EQ(LowerCp1251(""), "");
}

TEST(Cp1251, LiteralGivesCodePageBytes) {
  constexpr std::string_view text = u8"Поиск ё№"_cp;
  static_assert(text.size() == 8);
  EXPECT_EQ(text, "\xCF\xEE\xE8\xF1\xEA \xB8\xB9");
  EXPECT_EQ(Cp1251ToUtf8(text), "Поиск ё№");
  static_assert(u8""_cp.empty());
  static_assert(u8"Ab"_cp == "Ab");
}

}  // namespace
}  // namespace zor
