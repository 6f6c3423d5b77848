/*
 * Decides the YAML 1.1 type of plain scalar text and converts it to a Value. plainType classifies
 * by syntax alone, testing null, bool, int and float in that order so the first match wins;
 * resolvePlain then hands the text to the matching resolver, and resolveInt and resolveFloat also
 * serve the explicit tags. Every scanner is a pure function over a string_view with no shared
 * state. looksTypedElsewhere adds shapes that other readers type, namely dates, sexagesimals and
 * digit strings, so the writers can quote them.
 */
#include "formats/yaml_scalar.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace zelvan::formats::yaml_internal {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that are not hex digits return 99, so the caller's digitValue(c) >= base test rejects
// them in every base.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text == w) return true;
  return false;
}

// The longest null or boolean word has five letters.
constexpr size_t kMaxWord = 5;

// The length test rejects long text before any word comparison is made.
bool isTrueWord(std::string_view t) {
  return t.size() <= kMaxWord && oneOf(t, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"});
}
bool isFalseWord(std::string_view t) {
  return t.size() <= kMaxWord && oneOf(t, {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"});
}

// An integer's parts: sign, base and the digits after any prefix (may hold
// "_", which is ignored).
struct IntText {
  bool negative = false;
  int base = 10;
  std::string_view digits;
};

// Returns nullopt unless the text, after an optional sign, is all digits valid for the chosen base
// plus underscores. "0x1F" gives base 16 and digits "1F"; "017" gives base 8 and digits "17"; "08"
// fails because 8 is not an octal digit; "0x" fails for want of a digit.
std::optional<IntText> scanInt(std::string_view s) {
  IntText it;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    it.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !isDigit(s[0])) return std::nullopt;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      it.base = 16;
    } else if (p == 'o' || p == 'O') {
      it.base = 8;
    } else if (p == 'b' || p == 'B') {
      it.base = 2;
    }
    if (it.base != 10) {
      it.digits = s.substr(2);
    } else {
      // Any other second character after a zero means octal, so "0.5" lands here and is then
      // rejected on its '.'.
      it.base = 8;  // a leading zero
      it.digits = s.substr(1);
    }
  } else {
    it.digits = s;
  }
  // The flag starts true only in the bare leading-zero case, where the zero itself is the digit;
  // after "0x", "0o" or "0b" the digits that follow must supply one.
  bool any = it.base == 8 && it.digits.data() == s.data() + 1;  // "0_" is zero
  for (char c : it.digits) {
    if (c == '_') continue;
    if (digitValue(c) >= it.base) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return it;
}

// [-+]? ( D+ ('.' D*)? | '.' D+ ) ([eE] [-+]? [0-9]+)?  with D = [0-9_], the
// first of each D run a digit; a '.' or an exponent is required.
bool isFloatSyntax(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  bool dot = false, exp = false;
  if (i < n && isDigit(s[i])) {
    while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
    if (i < n && s[i] == '.') {
      dot = true;
      ++i;
      if (i < n && isDigit(s[i]))
        while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
    }
  } else if (i < n && s[i] == '.') {
    dot = true;
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  } else {
    return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    exp = true;
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  // A run of digits alone is an integer and not a float, so "12" returns false while "12." and
  // "1e3" return true.
  return i == n && (dot || exp);
}

// NaN matches only without a sign, so "-.nan" yields nullopt, while infinity accepts an optional
// sign.
std::optional<double> specialFloat(std::string_view s) {
  if (oneOf(s, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (oneOf(s, {".inf", ".Inf", ".INF"})) return sign * std::numeric_limits<double>::infinity();
  return std::nullopt;
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

std::optional<double> parseDecimal(std::string_view s) {
  std::string clean = withoutUnderscores(s);
  // strtod over the cleaned text handles the sign, point and exponent; a result of infinity, as
  // from "1e999", makes the caller keep the text a string.
  double d = std::strtod(clean.c_str(), nullptr);
  if (std::isinf(d)) return std::nullopt;
  return d;
}

// Matches base-60 forms such as "190:20:30.15". Each group after a colon has one or two digits, a
// two-digit group may not start above 5, and at least one group is required.
bool isSexagesimal(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= n || !isDigit(s[i])) return false;
  while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    size_t start = i;
    while (i < n && isDigit(s[i]) && i - start < 2) ++i;
    if (i == start || (i - start == 2 && s[start] > '5')) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

// A date, or a date followed by a time: "2001-12-14", "2001-12-14t21:59:43".
bool isTimestampLike(std::string_view s) {
  size_t i = 0, n = s.size();
  // Consumes up to max digits and reports whether at least min were taken; a longer run leaves a
  // digit where a '-' is required.
  auto digits = [&](size_t min, size_t max) {
    size_t start = i;
    while (i < n && isDigit(s[i]) && i - start < max) ++i;
    return i - start >= min;
  };
  if (!digits(4, 4) || i >= n || s[i++] != '-') return false;
  if (!digits(1, 2) || i >= n || s[i++] != '-') return false;
  if (!digits(1, 2)) return false;
  // Nothing after the date and its separator is examined.
  return i == n || s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t';
}

// Catches forms such as "08" and "09" that scanInt rejects as bad octal.
bool isDigitString(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty() || !isDigit(s[0])) return false;
  for (char c : s)
    if (!isDigit(c) && c != '_') return false;
  return true;
}

}  // namespace

bool isNullWord(std::string_view t) { return t.size() <= kMaxWord && oneOf(t, {"", "~", "null", "Null", "NULL"}); }

std::optional<bool> resolveBool(std::string_view t) {
  if (isTrueWord(t)) return true;
  if (isFalseWord(t)) return false;
  return std::nullopt;
}

PlainType plainType(std::string_view text) {
  if (text.empty()) return PlainType::Null;
  char c = text[0];
  // Every typed form starts with one of these.
  if (!isDigit(c) && c != '-' && c != '+' && c != '.' && c != '~' && c != 'y' && c != 'Y' && c != 'n' && c != 'N' &&
      c != 'o' && c != 'O' && c != 't' && c != 'T' && c != 'f' && c != 'F')
    return PlainType::String;
  // Null words come first, then bools, then integers, then floats, so "1e5" reaches the float test
  // only after scanInt has rejected its 'e'.
  if (isNullWord(text)) return PlainType::Null;
  if (isTrueWord(text) || isFalseWord(text)) return PlainType::Bool;
  if (scanInt(text)) return PlainType::Int;
  if (isFloatSyntax(text) || specialFloat(text)) return PlainType::Float;
  return PlainType::String;
}

std::optional<Value> resolveInt(std::string_view text) {
  auto it = scanInt(text);
  if (!it) return std::nullopt;
  uint64_t v = 0;
  bool overflow = false;
  auto base = static_cast<uint64_t>(it->base);
  for (char c : it->digits) {
    if (c == '_') continue;
    auto d = static_cast<uint64_t>(digitValue(c));
    // Checks that v * base + d stays within UINT64_MAX without overflowing. With base 10 and v =
    // 1844674407370955161, digit 5 still fits but 6 does not.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
      break;
    }
    v = v * base + d;
  }
  constexpr auto kMaxInt = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!overflow) {
    if (!it->negative) {
      // Non-negative values that fit int64 become Int; larger ones up to UINT64_MAX stay unsigned.
      if (v <= kMaxInt) return Value(static_cast<int64_t>(v));
      return Value(v);
    }
    if (v <= kMaxInt) return Value(-static_cast<int64_t>(v));
    // A magnitude of 2^63 fits only when negated, so "-9223372036854775808" becomes INT64_MIN
    // instead of falling through to a float.
    if (v == kMaxInt + 1) return Value(std::numeric_limits<int64_t>::min());
  }
  // Reached on overflow or on a negative magnitude above 2^63. Hex, octal and binary text then
  // stays a string, while decimal text becomes a double read from the full text, sign and
  // underscores included.
  if (it->base != 10) return std::nullopt;
  auto d = parseDecimal(text);
  if (!d) return std::nullopt;
  return Value(*d);
}

std::optional<Value> resolveFloat(std::string_view text) {
  if (auto special = specialFloat(text)) return Value(*special);
  if (isFloatSyntax(text)) {
    if (auto d = parseDecimal(text)) return Value(*d);
    return std::nullopt;
  }
  // Integer text under !!float goes through resolveInt and is converted. A decimal too large for
  // an integer already comes back as a float and is returned unchanged.
  auto i = resolveInt(text);
  if (!i) return std::nullopt;
  if (i->isInt()) return Value(static_cast<double>(i->asInt()));
  if (i->isUint()) return Value(static_cast<double>(i->asUint()));
  return i;
}

std::optional<Value> resolvePlain(std::string_view text) {
  switch (plainType(text)) {
    case PlainType::String:
      return std::nullopt;
    case PlainType::Null:
      return Value();
    case PlainType::Bool:
      // Only true or false words reach this case, so isTrueWord alone picks the value.
      return Value(isTrueWord(text));
    case PlainType::Int:
      return resolveInt(text);
    case PlainType::Float:
      return resolveFloat(text);
  }
  return std::nullopt;
}

// A true result changes no reading in this file; it only marks text that the writers quote.
bool looksTypedElsewhere(std::string_view text) {
  return isTimestampLike(text) || isSexagesimal(text) || isDigitString(text);
}

}  // namespace zelvan::formats::yaml_internal
