// YAML 1.1: a reader with the 1.1 scalar rules and two writers.
#pragma once

#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "formats/value.h"

namespace zelvan::formats {

// Reads the first document. Empty text (or only comments) gives null.
// Plain scalars are typed by YAML 1.1 (y/yes/on/true..., ~/null, integers
// with "_", 0x, 0o, 0b, leading 0, beyond int64 as Uint then Float, floats,
// .inf/.nan, dates as strings); quoted scalars are strings. Anchors, aliases
// and merge keys are resolved; a repeated key keeps its later value. Mapping
// keys become strings: integers in decimal, floats in their shortest single
// precision text (or .nan/.inf/-.inf), booleans "true"/"false"; other keys fail
// with "Unsupported map key of type: %s, key: %+#v, value: %+#v".
// Syntax errors read "yaml: line N: <problem>".
Result<Value> parseYaml(std::string_view text);

// parseYaml, then encodeJson.
Result<std::string> yamlToJson(std::string_view text);
// The same for a text the caller no longer needs: it is released as soon as
// it is read, before the JSON text is written.
Result<std::string> yamlToJson(std::string&& text);
inline Result<std::string> yamlToJson(const char* text) { return yamlToJson(std::string_view(text)); }

// The answer style: two-space indentation, list items at the indentation of
// their key, keys in answerKeyLess order, folding of long strings at about 80
// columns, literal blocks for line breaks. Ends with a line break. Also the
// layout of the configuration file.
std::string writeYaml(const Value& value);

// The clone-file style: four-space indentation, sequences indented under
// their key, mapping items on the dash line, keys in cloneKeyLess order, no
// folding. Ends with a line break.
std::string writeCloneYaml(const Value& value);

// The two writers handing their text to `out` as they go, in chunks of whole
// lines; they return the first error of `out` and do not flush it.
Status writeYamlTo(const Value& value, io::BufferedWriter& out);
Status writeCloneYamlTo(const Value& value, io::BufferedWriter& out);

// Natural orders of mapping keys (strict weak orders).
bool answerKeyLess(std::string_view a, std::string_view b);
bool cloneKeyLess(std::string_view a, std::string_view b);

}  // namespace zelvan::formats
