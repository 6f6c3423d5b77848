// Small text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan {

// Double-quoted, escaped text as %q prints it: printable characters as they
// are; \a \b \f \n \r \t \v \\ \" escaped; other control characters as \xNN
// (below 0x80) or \uNNNN; invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);

// Which of tab and line feed escapeControls keeps as they are.
enum class ControlsKept {
  TabAndLineFeed,  // text that may run over several lines (a message)
  Tab,             // one line whose fields a tab may separate
  None,            // one line per object: "\t" and "\n" as well
};

// The text with every control character other than those `kept` shown in a
// visible escaped form, for text from a server, a file or an argument that
// goes to a terminal: "\r", "\n" and "\t" for carriage return, line feed
// and tab, "\xNN" for the other C0 controls and DEL, "\u00NN" for the C1
// controls (U+0080 to U+009F), "\xNN" for the bytes 0x80 to 0x9F outside a
// valid UTF-8 sequence. Everything else (other invalid UTF-8 too) is kept as
// it is.
std::string escapeControls(std::string_view s, ControlsKept kept = ControlsKept::TabAndLineFeed);

// A byte count as a limit is named in messages: "1 GiB", "64 MiB", "512 KiB"
// when it is a whole number of those units, else "1000 bytes".
std::string byteSize(uint64_t n);

// One UTF-8 sequence at s[i]: its code point in `cp` and its length, or 0 for
// malformed input (bad lead or continuation byte, overlong form, surrogate,
// beyond U+10FFFF, truncation).
inline size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Appends the UTF-8 form of cp; a surrogate or a value beyond U+10FFFF is
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

// Whether s is valid UTF-8.
bool validUtf8(std::string_view s);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The pieces of `s` between the separators: n separators give n + 1 pieces
// (an empty text gives one empty piece). The pieces point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep);
std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace zelvan
