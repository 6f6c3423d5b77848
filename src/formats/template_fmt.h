// Formatting of template values with the rules of print, println and printf
// that template users know: default forms, verbs, flags, width, precision,
// argument indexes and the "%!verb(type=value)" reports of mistakes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/template_value.h"

namespace zelvan::formats::tmpl {

// Each returns false (with partial output) when a value is nested too deeply
// to print. Arguments are plain Vals or no value (printed as nil).

// Default forms, a blank between operands when neither is a string.
bool appendSprint(std::string& out, const std::vector<Val>& args);
// Default forms, blanks between all operands, a line break at the end.
bool appendSprintln(std::string& out, const std::vector<Val>& args);
bool appendSprintf(std::string& out, std::string_view format, const std::vector<Val>& args);

// A plain value in its default form (as {{.}} prints it).
void appendPlain(std::string& out, const Value& v);
inline void appendPlain(std::string& out, const Val& v) {
  if (v.valid()) {
    appendPlain(out, v.value());
  } else {
    out += "<nil>";
  }
}

}  // namespace zelvan::formats::tmpl
