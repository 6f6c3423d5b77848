// JSON settings: one object; written with two-space indentation.
#include "config/codecs.h"
#include "formats/json.h"

namespace zelvan::config {

Result<formats::Value> readJsonSettings(std::string_view text) {
  ZTRY(formats::Value doc, formats::parseJson(text, formats::JsonNumbers::Exact));
  if (!doc.isObject()) {
    return Error::msg(std::string("the document must be an object, not ") + formats::kindName(doc.kind()));
  }
  return doc;
}

Result<std::string> writeJsonSettings(const formats::Value& settings) {
  ZTRY(std::string compact, formats::encodeJson(settings));
  ZTRY(std::string text, formats::reindentJson(compact, "  "));
  text.push_back('\n');
  return text;
}

}  // namespace zelvan::config
