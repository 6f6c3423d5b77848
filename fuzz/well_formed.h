// Whether text is well-formed UTF-8: the writers replace bytes that are not,
// so a value holding them cannot come back as it was.
#pragma once

#include <string_view>

#include "formats/value.h"

namespace zelvan::fuzz {

inline bool wellFormed(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Every string and member name of the value is well-formed.
inline bool allWellFormed(const formats::Value& v) {
  if (v.isString()) return wellFormed(v.asString());
  if (v.isArray()) {
    for (const formats::Value& item : v.asArray())
      if (!allWellFormed(item)) return false;
  }
  if (v.isObject()) {
    for (const auto& [name, item] : v.asObject())
      if (!wellFormed(name.view()) || !allWellFormed(item)) return false;
  }
  return true;
}

}  // namespace zelvan::fuzz
