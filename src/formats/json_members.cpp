/*
 * Splits the text of a JSON object into named members by skipping over bytes, not by decoding, and
 * checks a text's numbers against the double range. splitJsonMembers walks the object with
 * skipString and skipValue, decoding only each name through parseJson. checkJsonNumbers scans
 * every number outside strings and converts it with from_chars. When that overflows or underflows,
 * beyondTheLargest looks at the number's digits and exponent to tell the two apart.
 */
#include "formats/json_members.h"

#include <charconv>
#include <cstdint>

#include "formats/json.h"
#include "formats/json_scan.h"

namespace zelvan::formats {

namespace {

using jsonscan::skipSpace;

// The end of the string that starts at p (on its opening quote), or nullptr.
const char* skipString(const char* p, const char* end) {
  for (++p; p < end; ++p) {
    // A backslash skips the byte after it, so an escaped quote does not end the string.
    if (*p == '\\') {
      ++p;
    } else if (*p == '"') {
      return p + 1;
    }
  }
  return nullptr;
}

// The end of the value that starts at p, found without decoding it.
const char* skipValue(const char* p, const char* end) {
  if (p == end) return nullptr;
  if (*p == '"') return skipString(p, end);
  if (*p == '{' || *p == '[') {
    // Openers and closers of either kind count alike. Strings are skipped whole, so brackets
    // inside them never count.
    size_t depth = 0;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        p = skipString(p, end);
        if (p == nullptr) return nullptr;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return p + 1;
      ++p;
    }
    return nullptr;
  }
  // A scalar runs up to the next delimiter or blank. An empty run, as at "}" or ",", yields
  // nullptr.
  const char* start = p;
  while (p < end && *p != ',' && *p != '}' && *p != ']' && !jsonscan::isSpace(static_cast<unsigned char>(*p))) ++p;
  return p == start ? nullptr : p;
}

bool isNumberByte(char c) {
  return jsonscan::isDigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a number that does not fit a double is too large (rather than too
// small): its leading digit's decimal exponent is not negative.
bool beyondTheLargest(std::string_view number) {
  // Example "0.001e-400": two zeros follow the point, so lead is -3, and -3 + -400 < 0 means too
  // small. For "1e400", lead is 0 and 0 + 400 >= 0.
  size_t i = number.front() == '-' ? 1 : 0;
  int64_t lead = 0;  // decimal exponent of the digit at i
  bool seen = false;
  bool fraction = false;
  int64_t intDigits = 0;
  int64_t leadingFractionZeros = 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      fraction = true;
      continue;
    }
    if (!seen && number[i] == '0') {
      if (fraction) ++leadingFractionZeros;
      continue;
    }
    if (!seen) {
      seen = true;
      if (fraction) lead = -(leadingFractionZeros + 1);
    }
    if (!fraction) ++intDigits;
  }
  if (!seen) return false;  // zero
  if (intDigits > 0) lead = intDigits - 1;
  int64_t exponent = 0;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      // Capping the exponent at 2^40 keeps exponent * 10 from overflowing int64 on a long
      // exponent.
      exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), int64_t{1} << 40);  // saturates
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

}  // namespace

bool splitJsonMembers(std::string_view text, std::vector<JsonMember>& members) {
  const char* p = text.data();
  const char* end = p + text.size();
  p = skipSpace(p, end);
  // null gives success and adds no members. Members are appended throughout, and the vector is
  // never cleared, not even on failure.
  if (end - p >= 4 && std::string_view(p, 4) == "null") return skipSpace(p + 4, end) == end;
  if (p == end || *p != '{') return false;
  p = skipSpace(p + 1, end);
  if (p < end && *p == '}') return skipSpace(p + 1, end) == end;
  while (true) {
    if (p == end || *p != '"') return false;
    const char* keyEnd = skipString(p, end);
    if (keyEnd == nullptr) return false;
    // The name is decoded in full, so its escapes come out resolved.
    auto key = parseJson(std::string_view(p, static_cast<size_t>(keyEnd - p)));
    if (!key.ok() || !key->isString()) return false;
    p = skipSpace(keyEnd, end);
    if (p == end || *p != ':') return false;
    p = skipSpace(p + 1, end);
    const char* valueEnd = skipValue(p, end);
    if (valueEnd == nullptr) return false;
    // The value is a view into text, so text must outlive members.
    members.push_back({std::string(key->asString()), std::string_view(p, static_cast<size_t>(valueEnd - p))});
    p = skipSpace(valueEnd, end);
    if (p < end && *p == ',') {
      p = skipSpace(p + 1, end);
      continue;
    }
    if (p < end && *p == '}') return skipSpace(p + 1, end) == end;
    return false;
  }
}

Status checkJsonNumbers(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (*p == '"') {
      p = skipString(p, end);
      if (p == nullptr) return Ok();  // not valid JSON: not this check's to say
      continue;
    }
    if (*p != '-' && !jsonscan::isDigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    const char* start = p;
    while (p < end && isNumberByte(*p)) ++p;
    // Only the range error of the conversion matters; the converted value itself is thrown away.
    double unused = 0;
    const auto res = std::from_chars(start, p, unused);
    const std::string_view number(start, static_cast<size_t>(p - start));
    // A number that underflows, such as 1e-400, is not reported; only overflow fails.
    if (res.ec == std::errc::result_out_of_range && beyondTheLargest(number)) {
      return Error::msg("json: cannot unmarshal number " + std::string(number) + " into value of type float64");
    }
  }
  return Ok();
}

}  // namespace zelvan::formats
