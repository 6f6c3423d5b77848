// Some templates cost a lot by design, in any engine of this language: nested
// ranges multiply their counts, named templates that call each other twice
// per level double the work per level, and a printf width of millions pads
// every value to that size. The targets that run templates parse such inputs
// but do not run them.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvan::fuzz {

// Whether running the template might take long on purpose: many range,
// template or block keywords, or a run of five or more digits.
inline bool costly(std::string_view text) {
  size_t keywords = 0;
  for (std::string_view word : {"range", "template", "block"}) {
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++keywords;
  }
  if (keywords > 4) return true;
  size_t digits = 0;
  for (char c : text) {
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits >= 5) return true;
  }
  return false;
}

}  // namespace zelvan::fuzz
