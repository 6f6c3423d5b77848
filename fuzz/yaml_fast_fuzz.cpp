// The fast reader of clone's YAML against the full reader on the same bytes:
// either the fast one declines, or the full one reads the text to the very
// same value (kinds, numbers to the bit, member order). Anything else, the
// fast reader accepting a text the full one rejects among it, is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "formats/yaml.h"
#include "formats/yaml_fast.h"

namespace {

using zelvan::formats::Value;

bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.asBool() == b.asBool();
    case Value::Kind::Int:
      return a.asInt() == b.asInt();
    case Value::Kind::Uint:
      return a.asUint() == b.asUint();
    case Value::Kind::Float: {
      const double x = a.asFloat();
      const double y = b.asFloat();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Value::Kind::String:
      return a.asString() == b.asString();
    case Value::Kind::Array: {
      const auto& x = a.asArray();
      const auto& y = b.asArray();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
      return true;
    }
    case Value::Kind::Object: {
      const auto& x = a.asObject();
      const auto& y = b.asObject();
      if (x.size() != y.size()) return false;
      const auto* j = y.begin();
      for (const auto& member : x) {
        if (std::string_view(member.first) != std::string_view(j->first) || !same(member.second, j->second))
          return false;
        ++j;
      }
      return true;
    }
  }
  return false;
}

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n---\n%.*s\n---\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Value> fast = zelvan::formats::readCloneYaml(text);
  if (!fast) return 0;
  auto full = zelvan::formats::parseYaml(text);
  if (!full.ok()) {
    std::fprintf(stderr, "full reader: %s\n", full.error().message().c_str());
    fail("the fast reader accepts a text the full reader rejects", text);
  }
  if (!same(*fast, *full)) {
    std::fprintf(stderr, "fast:\n%s\nfull:\n%s\n", zelvan::formats::writeYaml(*fast).c_str(),
                 zelvan::formats::writeYaml(*full).c_str());
    fail("the two readers read the text to different values", text);
  }
  return 0;
}
