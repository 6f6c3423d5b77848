// Private to the YAML reader and writers: the YAML 1.1 meaning of plain
// scalars, shared so that the writers quote exactly what the reader would
// type as something other than a string.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/strings.h"
#include "formats/value.h"

namespace zelvan::formats::yaml_internal {

// What a plain scalar looks like, by syntax alone.
enum class PlainType { String, Null, Bool, Int, Float };

PlainType plainType(std::string_view text);

// The value of a plain scalar, or nullopt when it stays a string. Integers
// too large for uint64 become floats when decimal and stay strings when hex,
// octal or binary; a float that overflows to infinity stays a string.
std::optional<Value> resolvePlain(std::string_view text);

// Integer and float readings of a scalar for the !!int and !!float tags.
std::optional<Value> resolveInt(std::string_view text);
std::optional<Value> resolveFloat(std::string_view text);
// !!bool and !!null.
std::optional<bool> resolveBool(std::string_view text);
bool isNullWord(std::string_view text);

// Texts that other YAML readers give a type although ours keeps them as
// strings: dates and timestamps, sexagesimal numbers, digit strings such as
// 08 that are neither decimal nor octal. The writers quote them too.
bool looksTypedElsewhere(std::string_view text);

using zelvan::decodeUtf8;

}  // namespace zelvan::formats::yaml_internal
