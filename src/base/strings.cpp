/*
 * Implements the shared text helpers. quote and quoteRune decode UTF-8 with decodeUtf8 and pass
 * each code point to appendEscapedRune. That function decides between the bare character, a named
 * escape and a hex escape, using isPrintable, which rests on the range tests isControlOrFormat and
 * isSpaceSeparator. escapeControls is a lighter pass for terminal output: it rewrites only control
 * characters and copies everything else byte for byte. The rest are small conversions (UTF-8
 * encoding and validation, byte sizes, ASCII case and splitting).
 */
#include "base/strings.h"

#include <cstdint>

#include "base/quote.h"

namespace zelvan {

namespace {

// Writes exactly `digits` lowercase digits, most significant first, zero-padded; higher bits are
// dropped. v = 0x1F with 4 digits gives "001f".
void appendHex(std::string& out, uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  for (int d = digits - 1; d >= 0; --d) out += hex[(v >> (4 * d)) & 0xF];
}

bool inRange(char32_t r, char32_t lo, char32_t hi) { return r >= lo && r <= hi; }

// Code points that are neither letters nor digits nor printable: controls,
// format characters, line and paragraph separators, surrogates, private use,
// noncharacters, tags.
bool isControlOrFormat(char32_t r) {
  // C0 controls, DEL and the C1 controls.
  if (r < 0x20 || inRange(r, 0x7F, 0x9F)) return true;
  switch (r) {
    case 0xAD:
    case 0x61C:
    case 0x6DD:
    case 0x70F:
    case 0x180E:
    case 0xFEFF:
    case 0x110BD:
    case 0xE0001:
      return true;
    default:
      break;
  }
  // (r & 0xFFFE) == 0xFFFE matches the last two code points of every plane, such as U+FFFE and
  // U+1FFFF. The range 0xD800 to 0xF8FF takes the surrogates and the private use area of the first
  // plane together.
  return inRange(r, 0x600, 0x605) || inRange(r, 0x200B, 0x200F) || inRange(r, 0x2028, 0x202E) ||
         inRange(r, 0x2060, 0x206F) || inRange(r, 0xD800, 0xF8FF) || inRange(r, 0xFDD0, 0xFDEF) ||
         inRange(r, 0xFFF0, 0xFFFB) || (r & 0xFFFE) == 0xFFFE || inRange(r, 0x1BCA0, 0x1BCA3) ||
         inRange(r, 0x1D173, 0x1D17A) || inRange(r, 0xE0020, 0xE007F) || r >= 0xF0000;
}

// Spaces other than the ASCII space.
bool isSpaceSeparator(char32_t r) {
  return r == 0xA0 || r == 0x1680 || inRange(r, 0x2000, 0x200A) || r == 0x202F || r == 0x205F || r == 0x3000;
}

// One character as it stands between `delim` quotes.
void appendEscapedRune(std::string& out, char32_t r, char delim, bool asciiOnly) {
  // The delimiter and the backslash are tested before printability, so a printable '"' or '\' is
  // never left bare. Only the delimiter is escaped: a single quote inside quote() stays as it is.
  if (r == static_cast<char32_t>(delim) || r == '\\') {
    out += '\\';
    appendUtf8(out, r);
    return;
  }
  if (asciiOnly ? r < 0x80 && isPrintable(r) : isPrintable(r)) {
    appendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // The remaining C0 controls and DEL take two hex digits: 0x1B gives \x1b.
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
    return;
  }
  if (r > 0x10FFFF || inRange(r, 0xD800, 0xDFFF)) r = 0xFFFD;
  out += r < 0x10000 ? "\\u" : "\\U";
  appendHex(out, r, r < 0x10000 ? 4 : 8);
}

}  // namespace

bool isPrintable(char32_t r) {
  // Within ASCII only 0x20 to 0x7E are printable.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  return !isControlOrFormat(r) && !isSpaceSeparator(r);
}

std::string quote(std::string_view s, bool asciiOnly) {
  std::string out;
  // Room for unescaped text and two quotes; escapes make the result grow past this.
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = decodeUtf8(s, i, cp);
    // A byte that starts no valid sequence is escaped on its own, and decoding resumes at the next
    // byte. A lone "\xC3" therefore gives \xc3.
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    appendEscapedRune(out, cp, '"', asciiOnly);
    i += n;
  }
  out += '"';
  return out;
}

std::string quote(std::string_view s) { return quote(s, false); }

std::string quoteRune(char32_t r, bool asciiOnly) {
  // Replacing early matters: U+FFFD is printable, so a surrogate is shown as the replacement
  // character itself, not escaped, unless asciiOnly is set.
  if (r > 0x10FFFF || inRange(r, 0xD800, 0xDFFF)) r = 0xFFFD;
  std::string out = "'";
  appendEscapedRune(out, r, '\'', asciiOnly);
  out += '\'';
  return out;
}

std::string escapeControls(std::string_view s, ControlsKept kept) {
  // None keeps neither tab nor line feed, Tab keeps the tab only, and TabAndLineFeed keeps both.
  // Carriage return is never kept.
  const bool keepTab = kept != ControlsKept::None;
  const bool keepLineFeed = kept == ControlsKept::TabAndLineFeed;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && !(c == '\t' && keepTab) && !(c == '\n' && keepLineFeed)) || c == 0x7F) {
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out += "\\x";
        appendHex(out, c, 2);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    // Only bytes at or above 0x80 are decoded; ASCII bytes are copied one by one below.
    const size_t n = c >= 0x80 ? decodeUtf8(s, i, cp) : 0;
    if (n == 2 && cp >= 0x80 && cp < 0xA0) {
      out += "\\u";
      appendHex(out, cp, 4);
      i += n;
      continue;
    }
    if (n == 0 && c >= 0x80 && c < 0xA0) {  // a C1 control to a terminal in an 8-bit mode
      out += "\\x";
      appendHex(out, c, 2);
      ++i;
      continue;
    }
    // A valid sequence is copied whole. A stray byte at or above 0xA0 is copied alone, unchanged.
    const size_t keep = n == 0 ? 1 : n;
    out.append(s, i, keep);
    i += keep;
  }
  return out;
}

std::string byteSize(uint64_t n) {
  static const char* const units[] = {"GiB", "MiB", "KiB"};
  for (int k = 0; k < 3; ++k) {
    // Tries GiB, then MiB, then KiB, and takes only exact multiples. 3145728 gives "3 MiB", 1536
    // gives "1536 bytes" and 0 gives "0 bytes".
    const uint64_t unit = uint64_t{1} << (10 * (3 - k));
    if (n >= unit && n % unit == 0) return std::to_string(n / unit) + " " + units[k];
  }
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

void appendUtf8(std::string& out, char32_t cp) {
  // The lead byte marks the length, and each continuation byte carries 6 bits. U+00E9 becomes C3
  // A9.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An empty text counts as valid.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = decodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first, and an empty list gives "".
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    // The last piece runs to the end. "a,,b" split on ',' gives "a", "" and "b", and a trailing
    // separator adds an empty last piece.
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string_view trimSpace(std::string_view s) {
  // ASCII whitespace only.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  // ASCII letters only; every other byte, UTF-8 included, is left as it is.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// substr clamps its length, so a prefix longer than s simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test keeps the subtraction from wrapping around, which would make substr throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace zelvan
