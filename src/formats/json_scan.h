// Pieces of the JSON grammar shared by the decoder (json.cpp) and the
// re-indenter (json_reindent.cpp), so that both accept exactly the same texts
// and report the same errors.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace zelvan::formats::jsonscan {

// Deeper nesting is refused: the decoder and the re-indenter keep their own
// stacks, but the values built from such documents are destroyed recursively.
inline constexpr size_t kMaxDepth = 1000;  // as the YAML reader: deeper values are never useful here

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Where and why a scan failed: `at` is the offending byte, or nullptr when the
// text ended too early. `context` completes "invalid character 'x' ...".
struct Failure {
  const char* at = nullptr;
  const char* context = nullptr;
};

// Records a failure; returns nullptr for the scanner to return.
inline const char* fail(Failure& f, const char* at, const char* context) {
  f = {at, context};
  return nullptr;
}

// The message of a failure; `begin` is the start of the whole text.
Error failureError(const Failure& f, const char* begin);

// "unexpected end of JSON input"
Error endOfInputError();

// A nesting level beyond kMaxDepth opened at `at`.
Error depthError(const char* at, const char* begin);

// First byte at or after p that needs attention inside a string: '"', '\\',
// a control character (< 0x20) and, with kNonAscii, any byte >= 0x80.
// Returns end when there is none.
template <bool kNonAscii>
inline const char* findStringSpecial(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // Eight bytes at a time: a flagged lowest byte is exact, higher flags may
    // be borrows, so only the lowest one is used.
    while (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      uint64_t quote = v ^ (kOnes * '"');
      uint64_t slash = v ^ (kOnes * '\\');
      uint64_t hits = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((v - kOnes * 0x20) & ~v);
      hits &= kHigh;
      if constexpr (kNonAscii) hits |= v & kHigh;
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (kNonAscii && c >= 0x80)) return p;
  }
  return end;
}

inline bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks the escape whose backslash is at p (p + 1 < end not required).
// Returns the byte after the escape, or nullptr with `f` set.
inline const char* scanEscape(const char* p, const char* end, Failure& f) {
  ++p;
  if (p == end) return fail(f, nullptr, nullptr);
  switch (*p) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return p + 1;
    case 'u':
      for (int i = 1; i <= 4; ++i) {
        if (p + i == end) return fail(f, nullptr, nullptr);
        if (!isHex(static_cast<unsigned char>(p[i]))) return fail(f, p + i, "in \\u hexadecimal character escape");
      }
      return p + 5;
    default:
      return fail(f, p, "in string escape code");
  }
}

// Scans a string whose opening quote is at p, without decoding it. Returns the
// byte after the closing quote, or nullptr with `f` set.
inline const char* scanString(const char* p, const char* end, Failure& f) {
  ++p;
  for (;;) {
    p = findStringSpecial<false>(p, end);
    if (p == end) return fail(f, nullptr, nullptr);
    char c = *p;
    if (c == '"') return p + 1;
    if (c == '\\') {
      p = scanEscape(p, end, f);
      if (p == nullptr) return nullptr;
      continue;
    }
    return fail(f, p, "in string literal");
  }
}

// Decodes the string whose opening quote is at p as the decoder does
// (escapes undone, invalid UTF-8 as U+FFFD), appending its text to `out`.
// Returns the byte after the closing quote, or nullptr with `f` set.
const char* decodeString(const char* p, const char* end, std::string& out, Failure& f);

// checkJson, telling also whether a number in the text may lie beyond the
// double range (a few in range count as well).
Status checkJsonRange(std::string_view text, bool& mayLeaveDoubleRange);

// The parts of a number literal, gathered while it is scanned.
struct NumberParts {
  uint64_t mantissa = 0;  // the significant digits, as far as they fit
  int64_t exp10 = 0;      // value = mantissa * 10^exp10 unless `truncated`
  bool negative = false;
  bool integer = true;     // no fraction and no exponent
  bool truncated = false;  // digits were dropped from `mantissa`
};

// Scans a number starting at p ('-' or a digit). Returns the byte after it, or
// nullptr with `f` set. With kCollect the parts are gathered into `parts`.
template <bool kCollect>
inline const char* scanNumber(const char* p, const char* end, NumberParts& parts, Failure& f) {
  [[maybe_unused]] auto addDigit = [&parts](unsigned d, bool fraction) {
    if (!parts.truncated && parts.mantissa <= (UINT64_MAX - d) / 10) {
      parts.mantissa = parts.mantissa * 10 + d;
      if (fraction) --parts.exp10;
    } else {
      parts.truncated = true;
      if (!fraction) ++parts.exp10;
    }
  };
  if (*p == '-') {
    if constexpr (kCollect) parts.negative = true;
    ++p;
    if (p == end) return fail(f, nullptr, nullptr);
  }
  if (*p == '0') {
    ++p;
  } else if (isDigit(static_cast<unsigned char>(*p))) {
    for (; p < end && isDigit(static_cast<unsigned char>(*p)); ++p) {
      if constexpr (kCollect) addDigit(static_cast<unsigned>(*p - '0'), false);
    }
  } else {
    return fail(f, p, "in numeric literal");
  }
  if (p < end && *p == '.') {
    if constexpr (kCollect) parts.integer = false;
    ++p;
    if (p == end) return fail(f, nullptr, nullptr);
    if (!isDigit(static_cast<unsigned char>(*p))) return fail(f, p, "after decimal point in numeric literal");
    for (; p < end && isDigit(static_cast<unsigned char>(*p)); ++p) {
      if constexpr (kCollect) addDigit(static_cast<unsigned>(*p - '0'), true);
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    if constexpr (kCollect) parts.integer = false;
    ++p;
    bool negExp = false;
    if (p < end && (*p == '+' || *p == '-')) negExp = *p++ == '-';
    if (p == end) return fail(f, nullptr, nullptr);
    if (!isDigit(static_cast<unsigned char>(*p))) return fail(f, p, "in exponent of numeric literal");
    int64_t e = 0;
    for (; p < end && isDigit(static_cast<unsigned char>(*p)); ++p) {
      if (e < 1000000000) e = e * 10 + (*p - '0');  // far beyond any double; saturate
    }
    if constexpr (kCollect) parts.exp10 += negExp ? -e : e;
  }
  return p;
}

// Checks the literal true, false or null whose first letter is at p. Returns
// the byte after it, or nullptr with `f` set.
inline const char* scanLiteral(const char* p, const char* end, Failure& f) {
  struct Literal {
    const char* word;
    const char* expecting[5];
  };
  static constexpr Literal kTrue{"true",
                                 {"", "in literal true (expecting 'r')", "in literal true (expecting 'u')",
                                  "in literal true (expecting 'e')", ""}};
  static constexpr Literal kFalse{"false",
                                  {"", "in literal false (expecting 'a')", "in literal false (expecting 'l')",
                                   "in literal false (expecting 's')", "in literal false (expecting 'e')"}};
  static constexpr Literal kNull{"null",
                                 {"", "in literal null (expecting 'u')", "in literal null (expecting 'l')",
                                  "in literal null (expecting 'l')", ""}};
  const Literal& lit = *p == 't' ? kTrue : *p == 'f' ? kFalse : kNull;
  size_t i = 1;
  for (; lit.word[i] != '\0'; ++i) {
    if (p + i == end) return fail(f, nullptr, nullptr);
    if (p[i] != lit.word[i]) return fail(f, p + i, lit.expecting[i]);
  }
  return p + i;
}

}  // namespace zelvan::formats::jsonscan
