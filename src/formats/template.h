// A text-template engine: the template language users know from
// `docker --format`, `kubectl -o go-template` and `gh --template`.
//
//   {{.name}}  {{range .items}}...{{end}}  {{if ...}}{{else}}{{end}}
//   {{$x := ...}}  {{with ...}}  {{define "n"}}  {{template "n" .}}
//   {{- trim -}}  {{/* comment */}}  pipelines  {{printf "%s" .x}} ...
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/json_view.h"
#include "formats/value.h"

namespace zelvan::formats {

// A function callable from templates. Its error ends the execution; the
// engine reports it as
//   template: NAME:LINE:COL: executing "NAME" at <ACTION>: error calling FN: MESSAGE
using TemplateFunction = std::function<Result<Value>(const std::vector<Value>& args)>;
using FuncMap = std::map<std::string, TemplateFunction, std::less<>>;

class Template {
 public:
  // Parses `text` as the template `name`, with `funcs` added to the built-in
  // functions. Errors read "template: NAME:LINE: <problem>".
  static Result<Template> parse(std::string name, std::string_view text, const FuncMap& funcs = {});

  // Executes with `data` as "."; a missing map member prints "<no value>".
  // An output that would grow beyond `maxOutput` bytes is an error naming
  // the limit.
  [[nodiscard]] Result<std::string> execute(const Value& data, size_t maxOutput = SIZE_MAX) const;
  // The same with the document of a JSON text as ".": the text is read where
  // the template looks, and decoded only where it asks for whole values. The
  // output is the one of execute(parseJson(text)). Only for a text for which
  // jsonViewable() holds.
  [[nodiscard]] Result<std::string> execute(JsonView data, size_t maxOutput = SIZE_MAX) const;

  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;
  ~Template();

 private:
  struct Impl;
  explicit Template(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvan::formats
