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
#include "well_formed.h"

namespace {

using zelvan::formats::Value;
using Writer = std::string (*)(const Value&);

using zelvan::fuzz::allWellFormed;
using zelvan::fuzz::wellFormed;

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
