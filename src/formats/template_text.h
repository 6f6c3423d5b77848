// Text helpers of the template engine: UTF-8 decoding with the replacement
// character for bad bytes, character classes, unquoting of literals, and
// number parsing with the literal syntax templates accept. Quoting (%q) is
// base/quote.h's, the same as every message uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/strings.h"

namespace zelvan::formats::tmpl {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Rune {
  char32_t value;
  size_t width;  // bytes consumed; 1 for a bad byte (value kRuneError)
};

// Decodes the character at s[i] (i < s.size()).
Rune decodeRune(std::string_view s, size_t i);
// Decodes the character that ends at s[end - 1] (end > 0).
Rune decodeLastRune(std::string_view s, size_t end);
void appendRune(std::string& out, char32_t r);
size_t runeCount(std::string_view s);

// Outside ASCII a close approximation: blocks of punctuation and symbols and
// whatever is not printable (isPrintable of base/quote.h) are not letters;
// the rest of the code space is.
bool isLetter(char32_t r);
inline bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
inline bool isAlphaNumeric(char32_t r) { return r == '_' || (r >= '0' && r <= '9') || isLetter(r); }

// Whether s can be written between back quotes unchanged.
bool canBackquote(std::string_view s);
// "U+0041 'A'" (the quoted form only for printable characters).
std::string unicodeName(char32_t r);

// The value of a double-quoted, back-quoted or single-quoted literal; nullopt
// when malformed.
std::optional<std::string> unquote(std::string_view in);
// One character of a quoted literal: s starts after the opening quote (or at
// any character inside). Sets `multibyte` when the value is a character
// rather than a raw byte; nullopt when malformed.
struct UnquotedChar {
  char32_t value;
  bool multibyte;
  std::string_view tail;
};
std::optional<UnquotedChar> unquoteChar(std::string_view s, char quote);

// Integer literal with optional sign, 0x/0o/0b/0 prefixes and "_" between
// digits. Fails on bad syntax and on overflow.
std::optional<uint64_t> parseUint(std::string_view s);
std::optional<int64_t> parseInt(std::string_view s);
// Decimal or hexadecimal (0x...p...) floating-point literal with "_" between
// digits. Fails on bad syntax and when the value overflows.
std::optional<double> parseFloat(std::string_view s);

}  // namespace zelvan::formats::tmpl
