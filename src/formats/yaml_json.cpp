// Kept apart from the reader so that code that only reads YAML does not pull
// in the JSON encoder.
#include "formats/json.h"
#include "formats/yaml.h"

namespace zelvan::formats {

Result<std::string> yamlToJson(std::string_view text) {
  ZTRY(Value value, parseYaml(text));
  return encodeJson(value);
}

Result<std::string> yamlToJson(std::string&& text) {
  std::string taken = std::move(text);
  ZTRY(Value value, parseYaml(taken));
  std::string().swap(taken);
  return encodeJson(value);
}

}  // namespace zelvan::formats
