// YAML settings: the layout the program writes (two-space indentation, keys
// in order, "{}" for no settings) comes from writeYaml.
#include "config/codecs.h"
#include "formats/yaml.h"

namespace zelvan::config {

Result<formats::Value> readYamlSettings(std::string_view text) {
  ZTRY(formats::Value doc, formats::parseYaml(text));
  if (doc.isNull()) return formats::Value(formats::Object());  // an empty file holds no settings
  if (!doc.isObject()) {
    return Error::msg(std::string("the document must be a mapping, not ") + formats::kindName(doc.kind()));
  }
  return doc;
}

Result<std::string> writeYamlSettings(const formats::Value& settings) {
  if (settings.isObject() && settings.asObject().empty()) return std::string("{}\n");
  return formats::writeYaml(settings);
}

}  // namespace zelvan::config
