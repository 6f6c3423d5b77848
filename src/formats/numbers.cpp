/*
 * Turns doubles into the shortest decimal text that reads back as the same value. shortestDigits
 * takes the digits and the decimal exponent from std::to_chars. formatG then chooses between the
 * exponent form (appendMantissa plus an exponent) and appendFixed by the exponent, while
 * formatFloatJSON chooses by magnitude and writes its exponent unpadded.
 */
#include "formats/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zelvan::formats {

namespace {

// Shortest scientific digits of v: mantissa digits (no dot) and the decimal
// exponent of the first digit.
template <class F>
void shortestDigits(F v, std::string& digits, int& exp10) {
  char buf[64];
  // Scientific to_chars with no precision gives the shortest round-trip digits: 1234567 becomes
  // "1.234567e+06", so digits is "1234567" and exp10 is 6.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  std::string_view expText = s.substr(e + 1);  // "+05" or "-05"
  if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  digits.clear();
  for (char c : mant)
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string expText(int exp10) {
  // The exponent gets at least two digits: -5 gives "e-05", 123 gives "e+123".
  std::string out = exp10 < 0 ? "e-" : "e+";
  int a = std::abs(exp10);
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

// "d.ddd" of the digits.
void appendMantissa(std::string& out, const std::string& digits) {
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
}

// The digits without an exponent, the first digit worth 10^exp10.
void appendFixed(std::string& out, const std::string& digits, int exp10) {
  if (exp10 < 0) {
    out += "0.";
    // exp10 -3 with digits "15" gives "0.0015", with -exp10 - 1 zeros after the point.
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
    return;
  }
  size_t intLen = static_cast<size_t>(exp10) + 1;
  // "15" at exp10 2 fits in the integer part and gives "150". "12345" at exp10 1 gives "12.345".
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(std::string_view(digits).substr(intLen));
  }
}

template <class F>
std::string formatG(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  // The sign is taken before the zero test, so -0 prints "-0".
  if (std::signbit(v)) out += '-';
  F a = std::fabs(v);
  if (a == 0) return out + "0";
  std::string digits;
  int exp10 = 0;
  shortestDigits(a, digits, exp10);
  if (exp10 < -4 || exp10 >= 6) {
    appendMantissa(out, digits);
    return out + expText(exp10);
  }
  appendFixed(out, digits, exp10);
  return out;
}

}  // namespace

std::string formatFloatG(double v) { return formatG(v); }

// Uses the float's own shortest digits, so 0.1 prints "0.1".
std::string formatFloatG32(double v) { return formatG(static_cast<float>(v)); }

std::string formatFloatJSON(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string out;
  if (std::signbit(v)) out += '-';
  double a = std::fabs(v);
  std::string digits;
  int exp10 = 0;
  shortestDigits(a, digits, exp10);
  // Chosen by magnitude and written without padding: 1e-7 gives "1e-7", and 1e21 gives "1e+21".
  if (a < 1e-6 || a >= 1e21) {
    appendMantissa(out, digits);
    out += exp10 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp10));
    return out;
  }
  appendFixed(out, digits, exp10);
  return out;
}

}  // namespace zelvan::formats
