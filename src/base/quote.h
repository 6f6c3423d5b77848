// Quoting as %q does it, the one form for every message that quotes an
// argument, a name or a template's text (quote(s) of base/strings.h is the
// common case of the first function here).
#pragma once

#include <string>
#include <string_view>

namespace zelvan {

// Whether %q shows the character as it is. Outside ASCII a close
// approximation of the Unicode classes: controls, format characters (U+200B
// and the other zero-width ones, the tags from U+E0000), spaces other than
// U+0020 (U+00A0 among them), line and paragraph separators, surrogates,
// private use and noncharacters are not printable; the rest is.
bool isPrintable(char32_t r);

// Double-quoted, escaped text: printable characters as they are; \a \b \f \n
// \r \t \v \\ \" escaped; other characters below 0x80 as \xNN, the rest as
// \uNNNN or \UNNNNNNNN; invalid UTF-8 bytes as \xNN. asciiOnly (%+q) escapes
// everything outside ASCII too.
std::string quote(std::string_view s, bool asciiOnly);

// A single-quoted character constant the same way (%q of a character); a
// surrogate or a value beyond U+10FFFF is shown as U+FFFD.
std::string quoteRune(char32_t r, bool asciiOnly = false);

}  // namespace zelvan
