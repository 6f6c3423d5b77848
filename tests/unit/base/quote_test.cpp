// The one %q quoter that messages and the template engine share: what is
// shown as it is and what is escaped, and how.
#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"

namespace zelvan {
namespace {

TEST(Quote, EscapesWhatDoesNotShow) {
  struct Case {
    std::string text, plain, asciiOnly;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"plain", R"("plain")", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"("\a\b\f\n\r\t\v")"},
      {"\0\x1b\x7f"s, R"("\x00\x1b\x7f")", R"("\x00\x1b\x7f")"},
      // characters that show nothing or look like a plain space
      {"a\u200Bb", R"("a\u200bb")", R"("a\u200bb")"},
      {"a\u00A0b", R"("a\u00a0b")", R"("a\u00a0b")"},
      {"a\U000E0001b", R"("a\U000e0001b")", R"("a\U000e0001b")"},
      {"\u0085\u00AD\u2028\u202E\uFEFF", R"("\u0085\u00ad\u2028\u202e\ufeff")", R"("\u0085\u00ad\u2028\u202e\ufeff")"},
      {"\uE000\U000F0000", R"("\ue000\U000f0000")", R"("\ue000\U000f0000")"},
      // printable letters and symbols outside ASCII stay, unless asciiOnly
      {"\u00E9\u4E2D\U0001F600", "\"\u00E9\u4E2D\U0001F600\"", R"("\u00e9\u4e2d\U0001f600")"},
      // bytes that are not UTF-8, one escape each
      {"a\xff\xc3", R"("a\xff\xc3")", R"("a\xff\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},  // a surrogate's encoding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(quote(c.text), c.plain);
    EXPECT_EQ(quote(c.text, false), c.plain);
    EXPECT_EQ(quote(c.text, true), c.asciiOnly);
  }
}

TEST(Quote, CharacterConstants) {
  EXPECT_EQ(quoteRune('a'), "'a'");
  EXPECT_EQ(quoteRune('\''), R"('\'')");
  EXPECT_EQ(quoteRune('"'), "'\"'");
  EXPECT_EQ(quoteRune(0x200B), R"('\u200b')");
  EXPECT_EQ(quoteRune(0xE9), "'\u00E9'");
  EXPECT_EQ(quoteRune(0xE9, true), R"('\u00e9')");
  // not characters: shown as the replacement character, which is printable
  EXPECT_EQ(quoteRune(0xD800), "'\uFFFD'");
  EXPECT_EQ(quoteRune(0x110000), "'\uFFFD'");
}

}  // namespace
}  // namespace zelvan
