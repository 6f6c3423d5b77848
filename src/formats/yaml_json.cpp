// Kept apart from the reader so that code that only reads YAML does not pull
// in the JSON encoder.
#include "formats/json.h"
#include "formats/yaml.h"

namespace zelvan::formats {

Result<std::string> yamlToJson(std::string_view text) {
  ZTRY(Value value, parseYaml(text));
  return encodeJson(value, text.size());
}

Result<std::string> yamlToJson(std::string&& text) {
  std::string taken = std::move(text);
  ZTRY(Value value, parseYaml(taken));
  size_t size = taken.size();
  std::string().swap(taken);
  // The compact JSON form of a YAML text is mostly no larger than the text;
  // untouched room costs address space, not memory.
  return encodeJson(value, size + size / 4);
}

}  // namespace zelvan::formats
