/*
 * Pins down how ShellOpenUrl joins a prefix and a typed address into one URL, and that ShellOpen
 * returns false for addresses that have none. The table rows compare the whole result, so
 * trimming, punycode host names and percent-encoded UTF-8 are fixed byte by byte. A relative file
 * name has a test of its own, since its URL depends on the folder the test runs in.
 */
#include "platform/shell_open.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/cp1251.h"

namespace zor {
namespace {

TEST(ShellOpenUrl, BuildsTheUrlFromPrefixAndTextAsData) {
  struct Case {
    std::string prefix, text, url;
  } cases[] = {
      {"http://", "www.example.ru", "http://www.example.ru"},
      {"http://", " www.example.ru/a?b=c#d\t", "http://www.example.ru/a?b=c#d"},
      {"http://", std::string(u8"www.почта.рф/путь"_cp),
       "http://www.xn--80a1acny.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C"},
      {"mailto:", "info@example.ru", "mailto:info@example.ru"},
      {"mailto:", std::string(u8"иван@почта.рф"_cp),
       "mailto:%D0%B8%D0%B2%D0%B0%D0%BD@%D0%BF%D0%BE%D1%87%D1%82%D0%B0.%D1%80%D1%84"},
      {"mailto:", "a\x98@b.ru", "mailto:a%EF%BF%BD@b.ru"},
      {"file:", "/opt/zor/my docs/readme.doc", "file:///opt/zor/my%20docs/readme.doc"},
      {"FILE:", "/opt/zor/readme.doc", "file:///opt/zor/readme.doc"},
      {"file:", std::string(u8"/opt/Справка ё.doc"_cp),
       "file:///opt/%D0%A1%D0%BF%D1%80%D0%B0%D0%B2%D0%BA%D0%B0%20%D1%91.doc"},
      // Shell syntax is only characters of the address.
      {"file:", "/tmp/a; rm -rf ~", "file:///tmp/a;%20rm%20-rf%20~"},
      {"file:", "/tmp/$(id)`id`|x&y>z", "file:///tmp/$(id)%60id%60%7Cx&y%3Ez"},
      {"file:", "/tmp/a#b?c%d", "file:///tmp/a%23b%3Fc%25d"},
      {"http://", "example.ru/$(id)&a=b", "http://example.ru/$(id)&a=b"},
      // What a valid URL cannot hold is refused, not repaired.
      {"http://", "example.ru/; rm -rf ~", ""},
      {"http://", "example.ru/`id`", ""},
      {"http://", "example.ru/a\nb", ""},
      {"http://", "exa mple.ru", ""},
      {"http://", "[::1", ""},
      {"mailto:", "a@b.ru?subject=x y", ""},
      {"http://", "", ""},
      {"mailto:", "  ", ""},
      {"file:", "", ""},
      {"file:", std::string("/tmp/a\0b", 8), ""},
  };
  // The call takes the text first and the prefix second, the reverse of their order in the rows.
  for (const auto& c : cases)
    EXPECT_EQ(ShellOpenUrl(c.text, c.prefix), c.url) << c.prefix << c.text;
}

TEST(ShellOpenUrl, RelativeFileNameIsTakenFromTheCurrentFolder) {
  const std::string cwd = std::filesystem::current_path().string();
  // A space, #, % or ? in the folder would be percent-encoded in the URL, and the plain
  // concatenation below could not match it.
  ASSERT_EQ(cwd.find_first_of(" #%?"), std::string::npos) << "test needs a plain folder name";
  EXPECT_EQ(ShellOpenUrl("readme.doc", "file:"), "file://" + cwd + "/readme.doc");
}

// The refused http address is also a row of the table above, so both functions must agree on it.
TEST(ShellOpen, RefusesWhatHasNoUrlWithoutAskingTheDesktop) {
  EXPECT_FALSE(ShellOpen(nullptr, "", "http://"));
  EXPECT_FALSE(ShellOpen(nullptr, "example.ru/; rm -rf ~", "http://"));
  EXPECT_FALSE(ShellOpen(nullptr, "", "file:"));
}

}  // namespace
}  // namespace zor
