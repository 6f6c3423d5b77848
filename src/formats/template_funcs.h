// The functions every template can call: and, or, not, len, index, slice,
// print, printf, println, html, js, urlquery, call and the comparisons.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/template_value.h"

namespace zelvan::formats::tmpl {

// args: the evaluated arguments, plain or no value. firstArg: the text of the
// first argument as written (for the messages of "call").
using BuiltinFn = Result<Val> (*)(const std::vector<Val>& args, std::string_view firstArg);

struct Builtin {
  std::string_view name;
  int fixed;         // parameters before the variadic ones
  bool variadic;     // whether more arguments may follow
  bool stringFirst;  // the first parameter takes only a string (printf)
  BuiltinFn fn;      // null for and/or, which the executor evaluates lazily
};

// Index into the table, or -1.
int findBuiltin(std::string_view name);
const Builtin& builtinAt(int index);

}  // namespace zelvan::formats::tmpl
