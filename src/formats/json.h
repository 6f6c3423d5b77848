// JSON: decoding into Value, compact encoding, re-indentation on the text,
// and the default text form of values (typed reading: json_typed.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "formats/json_typed.h"  // typed reading of decoded answers
#include "formats/value.h"

namespace zelvan::formats {

enum class JsonNumbers {
  Float,  // every number becomes a double (templates, lists)
  Exact,  // integers stay Int, beyond int64 Uint, beyond that Float; a
          // fraction or exponent makes a Float (YAML rendering)
};

// Decodes one JSON document (surrounding white space allowed). Errors:
// "unexpected end of JSON input", "invalid character 'x' looking for
// beginning of value" (with the byte offset), nesting deeper than 1000 levels.
Result<Value> parseJson(std::string_view text, JsonNumbers numbers = JsonNumbers::Float);

// parseJson of a text the caller gives up: while the decoder reads it, the
// memory pages it has passed are handed back to the system, so that a large
// answer and its decoded values are not held in full at the same time. The
// text is left empty, whatever the outcome.
Result<Value> parseJsonReleasing(std::string& text, JsonNumbers numbers = JsonNumbers::Float);

// Compact JSON: no blanks, members in byte order of their names, "<" ">" "&"
// as \u003c \u003e \u0026, floats via formatFloatJSON; Inf/NaN fail with
// "json: unsupported value: +Inf".
Result<std::string> encodeJson(const Value& value);
// Whether encodeJson encodes the value: Ok, or the error it would return.
Status jsonEncodable(const Value& value);

// Re-indents JSON text: one member or element per line, `indent` per level,
// member order and the exact text of strings and numbers kept, "{}" and "[]"
// kept. Fails on invalid JSON with the decoder's error. Blanks before the
// value are dropped, blanks after it (a final line break) are kept as written.
Result<std::string> reindentJson(std::string_view text, std::string_view indent = "    ");
// The same re-indentation written to `out` as it goes: the text is checked
// first (checkJson), so that invalid JSON writes nothing. Returns the check's
// error or the first error of `out`; does not flush `out`.
Status writeReindentedJson(std::string_view text, io::BufferedWriter& out, std::string_view indent = "    ");
// Checks that the text is one JSON document, with the errors of reindentJson,
// without building anything.
Status checkJson(std::string_view text);

// The default text form of a decoded value: strings as they are, numbers via
// formatFloatG (Int/Uint in decimal), true/false, null as "<nil>", objects as
// "map[k:v k2:v2]" in name order, arrays as "[a b]".
std::string defaultText(const Value& value);

}  // namespace zelvan::formats
