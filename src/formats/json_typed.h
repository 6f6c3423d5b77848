// Typed reading of decoded JSON into the records the program reads from
// answers, and the one wording of its type errors:
//   "json: cannot unmarshal <kind> into field <record>.<key> of type <type>"
//   "json: cannot unmarshal <kind> into value of type <type>"
// <kind> is the JSON kind found ("string", "number", "bool", "array",
// "object"); a number that does not fit its field is shown with its text
// ("number 3.7"). A member that is absent or null leaves its field as it is.
// Decode records in Exact mode: Float mode rounds integers beyond 2^53.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "formats/value.h"

namespace zelvan::formats {

// The kind word of a value in the messages above ("null" for null).
const char* jsonKind(const Value& value);

// "json: cannot unmarshal <what> into field <record>.<key> of type <type>".
Error fieldTypeError(std::string_view what, std::string_view record, std::string_view key, std::string_view type);
// "json: cannot unmarshal <what> into value of type <type>".
Error valueTypeError(std::string_view what, std::string_view type);

// The decoder's error for a number beyond the double range, and the number's
// text back out of such a message (nullopt for any other message).
Error numberRangeError(std::string_view number);
std::optional<std::string_view> numberOfRangeError(std::string_view message);

Status readField(const Value& object, std::string_view record, std::string_view key, int64_t& out);
Status readField(const Value& object, std::string_view record, std::string_view key, std::string& out);
Status readField(const Value& object, std::string_view record, std::string_view key, bool& out);
Status readField(const Value& object, std::string_view record, std::string_view key, double& out);

// The value must be an object (or null) to be read as a record.
Status expectObject(const Value& value, std::string_view record);

// A member holding a list of `item` records: the list, nullptr when the member
// is absent or null, or the error for "of type []<item>".
Result<const Array*> listField(const Value& object, std::string_view record, std::string_view key,
                               std::string_view item);
// A member holding a record of type `type`: the member (an object), nullptr
// when absent or null, or the error for "of type <type>".
Result<const Value*> objectField(const Value& object, std::string_view record, std::string_view key,
                                 std::string_view type);

}  // namespace zelvan::formats
