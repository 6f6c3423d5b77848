// A fast reader for the YAML that clone writes, with the full reader
// (parseYaml) behind it.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "formats/value.h"

namespace zelvan::formats {

// Reads the block YAML of request files in one pass, building the values
// directly: block mappings and sequences, plain, single- and double-quoted
// scalars on one line, literal and folded blocks, comments, and the empty
// flow collections [] and {}. Returns nullopt ("not handled") as soon as the
// text holds anything else or anything it is not sure of (anchors, aliases,
// tags, documents markers, directives, explicit keys, flow collections with
// content, multi-line plain or quoted scalars, tabs outside block scalars,
// keys that are not plain strings, "<<", nesting beyond 64 levels, control
// characters, a byte-order mark) and on every text parseYaml would reject.
// What it returns is exactly what parseYaml returns for the same text.
std::optional<Value> readCloneYaml(std::string_view text);

// readCloneYaml, and parseYaml for the texts it does not handle.
Result<Value> parseYamlFast(std::string_view text);

}  // namespace zelvan::formats
