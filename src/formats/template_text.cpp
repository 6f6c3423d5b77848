/*
 * Provides the low-level text routines used by the template lexer and parser. UTF-8 decoding maps
 * each bad byte to U+FFFD with width 1, and character tests classify letters and literals. unquote
 * walks a quoted literal with unquoteChar, one character or escape at a time. parseInt applies a
 * sign and range check on top of parseUint. Both parseUint and parseFloat accept "_" anywhere
 * while scanning, then check its placement on the whole text with underscoreOK. Every failure is
 * reported as nullopt or as kRuneError, never as a partial value.
 */
#include "formats/template_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/strings.h"

namespace zelvan::formats::tmpl {

namespace {

// Sets the 0x20 bit, which maps 'A'..'Z' to 'a'..'z'; other characters may change too, so the
// result is only compared against lowercase letters.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool inRange(char32_t r, char32_t lo, char32_t hi) { return r >= lo && r <= hi; }

// "_" placement: only between digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // saw holds the class of the previous character: '^' start, '0' digit, '_' underscore, '!'
  // anything else. "1__0", "_1", "1_" and "1_.5" fail, while "0x_1" passes because the prefix
  // counts as a digit.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Rune decodeRune(std::string_view s, size_t i) {
  char32_t cp = 0;
  size_t len = decodeUtf8(s, i, cp);
  // decodeUtf8 reports an invalid sequence with length 0, which becomes one replacement character
  // per bad byte.
  return len == 0 ? Rune{kRuneError, 1} : Rune{cp, len};
}

Rune decodeLastRune(std::string_view s, size_t end) {
  size_t start = end - 1;
  auto c = static_cast<unsigned char>(s[start]);
  if (c < 0x80) return {c, 1};
  // Steps back over at most three continuation bytes, enough for a 4-byte sequence.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Rune r = decodeRune(s.substr(0, end), start);
  // The decoded character must end exactly at end; for C3 A9 with end 2, start moves back to 0 and
  // the width-2 result passes, otherwise the last byte is reported as a bad byte.
  if (start + r.width != end) return {kRuneError, 1};
  return r;
}

void appendRune(std::string& out, char32_t r) { appendUtf8(out, r); }

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    auto c = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip decoding; each invalid byte counts as one character.
    i += c < 0x80 ? 1 : decodeRune(s, i).width;
  }
  return n;
}

bool isLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  // Below U+00C0 only the ordinal indicators and the micro sign count as letters; the
  // multiplication and division signs are excluded next.
  if (r < 0xC0) return r == 0xAA || r == 0xB5 || r == 0xBA;
  if (r == 0xD7 || r == 0xF7) return false;
  if (!isPrintable(r)) return false;
  // Combining marks, punctuation and symbol blocks, CJK punctuation,
  // fullwidth punctuation, the replacement character, emoji and symbols.
  return !(inRange(r, 0x300, 0x36F) || inRange(r, 0x2000, 0x2BFF) || inRange(r, 0x2E00, 0x2E7F) ||
           inRange(r, 0x3000, 0x303F) || inRange(r, 0xFE00, 0xFE6F) || inRange(r, 0xFF01, 0xFF0F) ||
           inRange(r, 0xFF1A, 0xFF20) || inRange(r, 0xFFF0, 0xFFFF) || inRange(r, 0x1F000, 0x1FAFF));
}

bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    i += r.width;
    // Any valid multi-byte character passes except the byte order mark U+FEFF. An encoded U+FFFD
    // also passes, because the kRuneError test below only sees width-1 bad bytes.
    if (r.width > 1) {
      if (r.value == 0xFEFF) return false;
      continue;
    }
    if (r.value == kRuneError) return false;
    if ((r.value < ' ' && r.value != '\t') || r.value == '`' || r.value == 0x7F) return false;
  }
  return true;
}

std::string unicodeName(char32_t r) {
  std::string out = "U+";
  std::string hex;
  // Builds uppercase hex digits from the lowest nibble up; the loop runs once for 0, which becomes
  // "U+0000". 0x1F600 needs no padding and gives "U+1F600".
  for (char32_t v = r; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), "0123456789ABCDEF"[v & 0xF]);
  if (hex.size() < 4) out.append(4 - hex.size(), '0');
  out += hex;
  if (isPrintable(r)) {
    out += " '";
    appendRune(out, r);
    out += '\'';
  }
  return out;
}

std::optional<UnquotedChar> unquoteChar(std::string_view s, char quote) {
  if (s.empty()) return std::nullopt;
  char c = s[0];
  // An unescaped quote of a quoted literal ends it, so it cannot be a character of it.
  if (c == quote && (quote == '\'' || quote == '"')) return std::nullopt;
  // A non-ASCII byte starts a UTF-8 character and is marked multibyte; a bad byte yields U+FFFD
  // with width 1.
  if (static_cast<unsigned char>(c) >= 0x80) {
    Rune r = decodeRune(s, 0);
    return UnquotedChar{r.value, true, s.substr(r.width)};
  }
  if (c != '\\') return UnquotedChar{static_cast<unsigned char>(c), false, s.substr(1)};
  if (s.size() <= 1) return std::nullopt;
  c = s[1];
  s.remove_prefix(2);
  char32_t value = 0;
  bool multibyte = false;
  switch (c) {
    case 'a':
      value = '\a';
      break;
    case 'b':
      value = '\b';
      break;
    case 'f':
      value = '\f';
      break;
    case 'n':
      value = '\n';
      break;
    case 'r':
      value = '\r';
      break;
    case 't':
      value = '\t';
      break;
    case 'v':
      value = '\v';
      break;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (s.size() < n) return std::nullopt;
      for (size_t j = 0; j < n; ++j) {
        int x = unhex(s[j]);
        if (x < 0) return std::nullopt;
        value = (value << 4) | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (c != 'x') {
        // Values beyond U+10FFFF and surrogates are not characters.
        if (value > kMaxRune || inRange(value, 0xD800, 0xDFFF)) return std::nullopt;
        multibyte = true;
      }
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // An octal escape is exactly three digits and must fit a byte: "\377" is 255, "\400" is
      // rejected.
      value = static_cast<char32_t>(c - '0');
      if (s.size() < 2) return std::nullopt;
      for (size_t j = 0; j < 2; ++j) {
        int x = s[j] - '0';
        if (x < 0 || x > 7) return std::nullopt;
        value = (value << 3) | static_cast<char32_t>(x);
      }
      s.remove_prefix(2);
      if (value > 255) return std::nullopt;
      break;
    }
    case '\\':
      value = '\\';
      break;
    case '\'':
    case '"':
      // An escaped quote is valid only when it is the literal's own quote, so '\"' is rejected.
      if (c != quote) return std::nullopt;
      value = static_cast<unsigned char>(c);
      break;
    default:
      return std::nullopt;
  }
  return UnquotedChar{value, multibyte, s};
}

std::optional<std::string> unquote(std::string_view in) {
  if (in.size() < 2) return std::nullopt;
  char quote = in.front();
  if (quote != in.back()) return std::nullopt;
  std::string_view body = in.substr(1, in.size() - 2);
  if (quote == '`') {
    // A raw literal cannot contain a back quote; carriage returns are dropped from its value.
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(body.size());
    for (char c : body)
      if (c != '\r') out += c;
    return out;
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::string out;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest.front() != quote) {
    // Quoted literals cannot span lines.
    if (rest.front() == '\n') return std::nullopt;
    auto ch = unquoteChar(rest, quote);
    if (!ch) return std::nullopt;
    rest = ch->tail;
    // Raw bytes from \x or octal escapes are appended as single bytes, and characters from U+0080
    // up as UTF-8.
    if (ch->value < 0x80 || !ch->multibyte) {
      out += static_cast<char>(ch->value);
    } else {
      appendRune(out, ch->value);
    }
    // A single-quoted literal holds exactly one character.
    if (quote == '\'') break;
  }
  // Only the closing quote may remain: in 'ab', after 'a' the rest is "b'", which fails.
  if (rest.size() != 1 || rest.front() != quote) return std::nullopt;
  if (quote == '\'' && out.empty()) return std::nullopt;
  return out;
}

std::optional<uint64_t> parseUint(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  // 0b, 0o and 0x need a digit after them; any other leading 0 means octal, so "017" is 15, "09"
  // fails and "0" is 0. A sign is not accepted.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters map to 10..35 and are then rejected when not below the base.
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    // Checks before multiplying, so the value never wraps.
    if (n > (UINT64_MAX - d) / base) return std::nullopt;
    n = n * base + d;
  }
  // Placement is checked on the original text, so "0x_FF" is accepted and "1__0" is not.
  if (underscores && !underscoreOK(s0)) return std::nullopt;
  return n;
}

std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto u = parseUint(s);
  if (!u) return std::nullopt;
  // 2^63: a positive value must be below it, a negative one may equal it.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!neg && *u >= kLimit) return std::nullopt;
  if (neg && *u > kLimit) return std::nullopt;
  // -2^63 is returned directly because negating 2^63 as an int64 would overflow.
  if (neg) return *u == kLimit ? INT64_MIN : -static_cast<int64_t>(*u);
  return static_cast<int64_t>(*u);
}

std::optional<double> parseFloat(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  // A hex prefix counts only if at least one character follows "0x".
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  // clean holds the number without its sign, prefix and underscores, the form std::from_chars
  // accepts.
  std::string clean;
  bool underscores = false;
  bool sawDot = false;
  bool sawDigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      // A second dot stops the scan, and the check on i below then rejects the text.
      if (sawDot) break;
      sawDot = true;
      clean += c;
      continue;
    }
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
      clean += c;
      continue;
    }
    break;
  }
  if (!sawDigits) return std::nullopt;
  char expChar = hex ? 'p' : 'e';
  if (i < s.size() && lower(s[i]) == expChar) {
    clean += expChar;
    ++i;
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '+' || s[i] == '-') clean += s[i++];
    // An exponent needs at least one digit after its optional sign: "1e" and "1e+" fail.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      clean += s[i];
    }
  } else if (hex) {
    return std::nullopt;  // a hexadecimal mantissa needs a 'p' exponent
  }
  // Any trailing character, as in "1.5x", fails.
  if (i != s.size()) return std::nullopt;
  if (underscores && !underscoreOK(s)) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), v,
                             hex ? std::chars_format::hex : std::chars_format::general);
  // from_chars reports both overflow and underflow as out of range; strtod tells them apart:
  // "1e400" gives infinity and fails, "1e-400" gives 0 or a subnormal and is accepted.
  if (res.ec == std::errc::result_out_of_range) {
    // Tell overflow (an error) from underflow (zero or a subnormal).
    std::string c = hex ? "0x" + clean : clean;
    errno = 0;
    v = std::strtod(c.c_str(), nullptr);
    if (std::isinf(v)) return std::nullopt;
  } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

}  // namespace zelvan::formats::tmpl
