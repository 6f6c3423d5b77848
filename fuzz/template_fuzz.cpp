// Fuzzes the template engine: any input is parsed as a template and, when it
// parses, run over small data with a few caller functions. Parsing and
// running must end with an output or an error, never a crash or a hang.
//
// Some templates cost a lot by design, in any engine of this language: nested
// ranges multiply their counts, named templates that call each other twice
// per level double the work per level, and a printf width of millions pads
// every value to that size. Inputs that can do so (many range, template or
// block keywords; runs of five or more digits) are parsed but not run.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/template.h"
#include "template_cost.h"

using zelvan::Error;
using zelvan::Result;
using zelvan::formats::Array;
using zelvan::formats::FuncMap;
using zelvan::formats::Object;
using zelvan::formats::Template;
using zelvan::formats::Value;

namespace {

Value makeData() {
  Object inner;
  inner.set("n", Value(1234567.0));
  Object root;
  root.set("a", Value(std::move(inner)));
  root.set("l", Value(Array{Value("x")}));
  root.set("s", Value("str\xff"));
  root.set("z", Value());
  root.set("i", Value(int64_t{-3}));
  root.set("u", Value(uint64_t{18446744073709551615u}));
  root.set("f", Value(0.5));
  root.set("b", Value(true));
  return Value(std::move(root));
}

FuncMap makeFuncs() {
  FuncMap funcs;
  funcs["echo"] = [](const std::vector<Value>& args) -> Result<Value> { return args.empty() ? Value() : args[0]; };
  funcs["fail"] = [](const std::vector<Value>&) -> Result<Value> { return Error::msg("failed"); };
  return funcs;
}

using zelvan::fuzz::costly;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Value kData = makeData();
  static const FuncMap kFuncs = makeFuncs();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tmpl = Template::parse("fuzz", text, kFuncs);
  if (!tmpl.ok() || costly(text)) return 0;
  auto out = tmpl->execute(kData);
  (void)out;
  return 0;
}
