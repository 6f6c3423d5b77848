// Executor of the template engine: walks a parsed tree over the data.
#pragma once

#include <string>

#include "base/result.h"
#include "formats/template_ast.h"

namespace zelvan::formats::tmpl {

// Deepest chain of {{template}} calls.
inline constexpr int kMaxTemplateDepth = 10000;

// Runs the template parsed.name with `data` as "." and "$". Errors read
//   template: NAME:LINE:COL: executing "TEMPLATE" at <ACTION>: <problem>
Result<std::string> execute(const Parsed& parsed, const Value& data);

}  // namespace zelvan::formats::tmpl
