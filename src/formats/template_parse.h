// Parser of the template engine: builds the named trees of one source.
#pragma once

#include "base/result.h"
#include "formats/template_ast.h"

namespace zelvan::formats::tmpl {

// Deepest nesting of control structures and parentheses the parser accepts.
inline constexpr int kMaxParseDepth = 1000;

// Parses parsed.text as the template parsed.name (with parsed.funcs and the
// built-in functions callable) into parsed.trees. Errors read
// "template: NAME:LINE: <problem>".
Status parseSource(Parsed& parsed);

}  // namespace zelvan::formats::tmpl
