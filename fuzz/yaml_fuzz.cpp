// Feeds arbitrary bytes to the YAML reader. Whatever it accepts, both writers
// must write in a form that reads back to the same document: writing the
// value read back gives the same text again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/yaml.h"

namespace {

using zelvan::formats::Value;
using Writer = std::string (*)(const Value&);

// Only !!binary can make text that is not UTF-8; the writers replace the
// bad bytes, so such documents come back changed once and then stay.
bool wellFormed(std::string_view s) {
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

bool allWellFormed(const Value& v) {
  if (v.isString()) return wellFormed(v.asString());
  if (v.isArray()) {
    for (const Value& item : v.asArray())
      if (!allWellFormed(item)) return false;
  }
  if (v.isObject()) {
    for (const auto& [name, item] : v.asObject())
      if (!wellFormed(name) || !allWellFormed(item)) return false;
  }
  return true;
}

// A negative zero is written "-0", which reads back as the integer 0: such
// documents also come back changed once and then stay.
bool hasNegativeZero(const Value& v) {
  if (v.isFloat()) return v.asFloat() == 0 && std::signbit(v.asFloat());
  if (v.isArray()) {
    for (const Value& item : v.asArray())
      if (hasNegativeZero(item)) return true;
  }
  if (v.isObject()) {
    for (const auto& member : v.asObject())
      if (hasNegativeZero(member.second)) return true;
  }
  return false;
}

std::string roundTrip(const std::string& text, Writer write, const char* name) {
  auto back = zelvan::formats::parseYaml(text);
  if (!back.ok()) {
    std::fprintf(stderr, "%s writer output does not read back: %s\n%s\n", name, back.error().message().c_str(),
                 text.c_str());
    std::abort();
  }
  return write(*back);
}

void check(const Value& v, Writer write, const char* name) {
  std::string text = write(v);
  std::string again = roundTrip(text, write, name);
  if (!allWellFormed(v) || hasNegativeZero(v)) {
    text = again;
    again = roundTrip(text, write, name);
  }
  if (again != text) {
    std::fprintf(stderr, "%s writer output reads back differently:\n%s\n---\n%s\n", name, text.c_str(), again.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = zelvan::formats::parseYaml(text);
  if (!v.ok()) return 0;
  check(*v, zelvan::formats::writeYaml, "answer");
  check(*v, zelvan::formats::writeCloneYaml, "clone");
  return 0;
}
