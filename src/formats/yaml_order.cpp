// The natural orders of mapping keys.
//
// A key is read as a sequence of tokens: maximal runs of ASCII digits, and
// single other characters. Keys compare token by token; the first different
// token decides, and a key that runs out first sorts first. Two digit runs
// compare by numeric value, then the shorter run (fewer leading zeros)
// first. Otherwise tokens rank by class: other characters (punctuation,
// blanks, symbols) before digit runs before letters, and within a class by
// code point. Directly after an equal digit run the next tokens cannot be
// digits; there the clone order ranks letters before other characters
// ("1a" < "1_"), the answer order keeps other characters first.
//
// Because the comparison is lexicographic over tokens and the token order is
// total, both are strict total orders on distinct keys (so std::sort gives
// one result whatever the input order). Comparing a digit run as a whole is
// what makes "9" < "10" agree with "1a" < "10": comparing only from the
// first differing character ("0" against "a") cannot be made transitive.
#include <cstdint>

#include "formats/yaml.h"
#include "formats/yaml_scalar.h"

namespace zelvan::formats {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Approximate Unicode letters: ASCII letters and the non-ASCII code points
// outside the main punctuation, symbol and emoji blocks.
bool isLetter(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp < 0xC0) return cp == 0xAA || cp == 0xB5 || cp == 0xBA;
  if (cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;    // punctuation, symbols, arrows, shapes
  if (cp >= 0x3000 && cp <= 0x303F) return false;    // CJK punctuation
  if (cp >= 0xFF00 && cp <= 0xFF20) return false;    // fullwidth punctuation and digits
  if (cp >= 0x1F000 && cp <= 0x1FBFF) return false;  // emoji and pictographs
  if (cp >= 0x110000) return false;                  // stand-ins for malformed bytes
  return true;
}

struct Char {
  char32_t cp;
  size_t len;
};

Char charAt(std::string_view s, size_t i) {
  char32_t cp = 0;
  size_t n = yaml_internal::decodeUtf8(s, i, cp);
  if (n == 0) return {static_cast<char32_t>(0x110000 + static_cast<unsigned char>(s[i])), 1};
  return {cp, n};
}

int compareRuns(std::string_view a, std::string_view b) {
  size_t za = 0, zb = 0;
  while (za < a.size() && a[za] == '0') ++za;
  while (zb < b.size() && b[zb] == '0') ++zb;
  size_t sigA = a.size() - za, sigB = b.size() - zb;
  if (sigA != sigB) return sigA < sigB ? -1 : 1;
  if (int c = a.substr(za).compare(b.substr(zb)); c != 0) return c < 0 ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

template <bool kLettersFirstAfterDigits>
bool naturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  bool afterDigits = false;
  while (true) {
    if (i == a.size()) return j < b.size();
    if (j == b.size()) return false;
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      if (int c = compareRuns(a.substr(i, ie - i), b.substr(j, je - j)); c != 0) return c < 0;
      i = ie, j = je;
      afterDigits = true;
      continue;
    }
    Char ca = charAt(a, i), cb = charAt(b, j);
    if (ca.cp == cb.cp) {
      i += ca.len, j += cb.len;
      afterDigits = false;
      continue;
    }
    auto rank = [&](char32_t cp) {
      if (isDigit(static_cast<char>(cp < 0x80 ? cp : 0))) return 1;
      bool letter = isLetter(cp);
      if (afterDigits && kLettersFirstAfterDigits) return letter ? 0 : 2;
      return letter ? 2 : 0;
    };
    int ra = rank(ca.cp), rb = rank(cb.cp);
    if (ra != rb) return ra < rb;
    return ca.cp < cb.cp;
  }
}

}  // namespace

bool answerKeyLess(std::string_view a, std::string_view b) { return naturalLess<false>(a, b); }

bool cloneKeyLess(std::string_view a, std::string_view b) { return naturalLess<true>(a, b); }

}  // namespace zelvan::formats
