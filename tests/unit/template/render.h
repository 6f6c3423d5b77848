// Test helpers: parse and run a template over JSON data in one step.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "formats/json.h"
#include "formats/json_view.h"
#include "formats/template.h"

namespace zelvan::formats::testing {

// The output, or "ERROR: " and the parse or execution error.
inline std::string render(std::string_view text, const Value& data, const FuncMap& funcs = {}, std::string name = "t") {
  auto tmpl = Template::parse(std::move(name), text, funcs);
  if (!tmpl.ok()) return "ERROR: " + tmpl.error().message();
  auto out = tmpl->execute(data);
  if (!out.ok()) return "ERROR: " + out.error().message();
  return *out;
}

inline Value json(std::string_view text) {
  auto v = parseJson(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// Renders over the decoded data and, when the text allows it, over the text
// itself (JsonView): both must give the same output or error.
inline std::string renderJson(std::string_view text, std::string_view data, const FuncMap& funcs = {}) {
  std::string decoded = render(text, json(data), funcs);
  if (jsonViewable(data)) {
    auto tmpl = Template::parse("t", text, funcs);
    if (tmpl.ok()) {
      auto out = tmpl->execute(JsonView::document(data));
      EXPECT_EQ(out.ok() ? *out : "ERROR: " + out.error().message(), decoded) << "over the text of " << data;
    }
  }
  return decoded;
}

// A table row: template, JSON data, expected output (or "ERROR: " + message).
struct Case {
  const char* text;
  const char* data;
  const char* want;
};

inline void runCases(const std::vector<Case>& cases, const FuncMap& funcs = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(renderJson(c.text, c.data, funcs), c.want);
  }
}

}  // namespace zelvan::formats::testing
