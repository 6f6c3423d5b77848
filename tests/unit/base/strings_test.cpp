// Escaping control characters for the terminal.
#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvan {
namespace {

// Each case escapes one text under one ControlsKept setting, then escapes the expected text again
// to show the result is stable: a backslash is never itself escaped, so an earlier "\\r" stays two
// characters. The last case shows that a C1 control is escaped by code point when it is valid
// UTF-8 and byte by byte when it is not, while é is kept.
TEST(EscapeControls, KeepsOnlyTheLineBreaksAndTabsItIsToldTo) {
  struct Case {
    std::string text;
    ControlsKept kept;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a\tb\nc\r\x1b[2J\x07\x7f", ControlsKept::TabAndLineFeed, "a\tb\nc\\r\\x1b[2J\\x07\\x7f"},
      {"a\tb\nc\r\x1b[2J\x07\x7f", ControlsKept::Tab, "a\tb\\nc\\r\\x1b[2J\\x07\\x7f"},
      {"a\tb\nc\r\x1b[2J\x07\x7f", ControlsKept::None, "a\\tb\\nc\\r\\x1b[2J\\x07\\x7f"},
      {"\xc2\x85 \x9b \xc3\xa9 \\n", ControlsKept::None, "\\u0085 \\x9b \xc3\xa9 \\n"},  // C1 controls; é; a backslash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(escapeControls(c.text, c.kept), c.expected);
    EXPECT_EQ(escapeControls(c.expected, c.kept), c.expected) << "escaping again changes nothing";
  }
  // Called without a setting, the result matches ControlsKept::TabAndLineFeed: the tab and line
  // feed stay and only the carriage return is escaped.
  EXPECT_EQ(escapeControls("a\tb\n\r"), "a\tb\n\\r") << "text of several lines by default";
}

}  // namespace
}  // namespace zelvan
