/*
 * Template keeps its parse result behind a heap Impl. parse copies the name, source text and
 * caller functions into it and parses them there, so nodes pointing into the text stay valid when
 * the Template is moved. Both execute overloads run that same result, one with a Value and one
 * with a JSON view as data.
 */
#include "formats/template.h"

#include "formats/template_ast.h"
#include "formats/template_exec.h"
#include "formats/template_parse.h"

namespace zelvan::formats {

struct Template::Impl {
  tmpl::Parsed parsed;  // stays in place: nodes point into it
};

Template::Template(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

Result<Template> Template::parse(std::string name, std::string_view text, const FuncMap& funcs) {
  auto impl = std::make_unique<Impl>();
  impl->parsed.name = std::move(name);
  // The text is copied in before parsing because text nodes and literals keep views into this
  // string.
  impl->parsed.text = std::string(text);
  impl->parsed.funcs = funcs;
  ZCHECK(tmpl::parseSource(impl->parsed));
  return Template(std::move(impl));
}

Result<std::string> Template::execute(const Value& data, size_t maxOutput) const {
  return tmpl::execute(impl_->parsed, data, maxOutput);
}

Result<std::string> Template::execute(JsonView data, size_t maxOutput) const {
  return tmpl::execute(impl_->parsed, data, maxOutput);
}

}  // namespace zelvan::formats
