// Private to the YAML reader and writers: the YAML 1.1 meaning of plain
// scalars, shared so that the writers quote exactly what the reader would
// type as something other than a string.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "formats/value.h"

namespace zelvan::formats::yaml_internal {

// What a plain scalar looks like, by syntax alone.
enum class PlainType { String, Null, Bool, Int, Float };

PlainType plainType(std::string_view text);

// The value of a plain scalar, or nullopt when it stays a string. Integers
// too large for uint64 become floats when decimal and stay strings when hex,
// octal or binary; a float that overflows to infinity stays a string.
std::optional<Value> resolvePlain(std::string_view text);

// Integer and float readings of a scalar for the !!int and !!float tags.
std::optional<Value> resolveInt(std::string_view text);
std::optional<Value> resolveFloat(std::string_view text);
// !!bool and !!null.
std::optional<bool> resolveBool(std::string_view text);
bool isNullWord(std::string_view text);

// Texts that other YAML readers give a type although ours keeps them as
// strings: dates and timestamps, sexagesimal numbers, digit strings such as
// 08 that are neither decimal nor octal. The writers quote them too.
bool looksTypedElsewhere(std::string_view text);

// One code point of UTF-8 at s[i]: its value and length. Malformed input
// (bad lead or continuation byte, overlong form, surrogate, beyond
// U+10FFFF, truncation) gives length 0.
inline size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace zelvan::formats::yaml_internal
