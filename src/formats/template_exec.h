// Executor of the template engine: walks a parsed tree over the data.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "formats/json_view.h"
#include "formats/template_ast.h"

namespace zelvan::formats::tmpl {

// Deepest chain of {{template}} calls.
inline constexpr int kMaxTemplateDepth = 10000;

// Runs the template parsed.name with `data` as "." and "$". Errors read
//   template: NAME:LINE:COL: executing "TEMPLATE" at <ACTION>: <problem>
// An output that would grow beyond `maxOutput` bytes ends the run with
// "output exceeds the limit of <limit>".
Result<std::string> execute(const Parsed& parsed, const Value& data, size_t maxOutput);
// The same on a document still in its JSON text (see JsonView).
Result<std::string> execute(const Parsed& parsed, JsonView data, size_t maxOutput);

}  // namespace zelvan::formats::tmpl
