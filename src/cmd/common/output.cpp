#include "cmd/common/output.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "cmd/common/args.h"
#include "formats/json.h"
#include "formats/template.h"
#include "formats/yaml.h"

namespace zelvan::cmd::common {

using formats::Value;

void OutputHandler::Reset() {
  format_.clear();
  template_.clear();
  OutputFormat = &format_;
  Template = &template_;
}

Status OutputHandler::CheckTemplate() const {
  if (!formatSelected() || Template == nullptr || Template->empty()) return Ok();
  ZTRY(formats::Template parsed, formats::Template::parse("", *Template));
  (void)parsed;
  return Ok();
}

void OutputHandler::AddFlags(cli::Command& cmd) {
  SetCommand(cmd);
  cmd.flags().var(std::make_unique<EnumFlag>(std::vector<std::string>{"json", "yaml"}, OutputFormat), "output", 'o',
                  "Output format");
  cmd.flags().stringVar(Template, "outputTemplate", 0, *Template,
                        "Format the response using a text template (fields of the JSON answer, e.g. '{{.name}}')");
}

Status OutputHandler::printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  return cmd_ ? cmd_->out().write(line) : io::stdoutWriter().write(line);
}

Status OutputHandler::printText(std::string_view text) { return printLine(escapeControls(text)); }

Status OutputHandler::Prologue(std::string_view text) {
  if (formatSelected()) return Ok();
  return printText(text);
}

Status OutputHandler::String(std::string_view body, std::string_view text) {
  if (formatSelected()) return FormattedOutput(body);
  return printText(text);
}

Status OutputHandler::CustomFormat(std::string_view body, const Formatter& format) {
  if (formatSelected()) return FormattedOutput(body);
  ZTRY(std::string text, format(body));
  return printLine(text);
}

Result<std::string> prettyJson(std::string_view body) {
  auto indented = formats::reindentJson(body, "    ");
  if (!indented.ok()) return Error::msg("Error formatting JSON: " + indented.error().message());
  return std::move(indented).value();
}

Status OutputHandler::PrettyJSONFormat(std::string_view body) { return CustomFormat(body, prettyJson); }

Status OutputHandler::List(std::string_view body) {
  if (formatSelected()) return FormattedOutput(body);
  ZTRY(Value value, formats::parseJson(body, formats::JsonNumbers::Float));
  std::vector<std::string> lines;
  if (value.isObject()) {
    for (const auto& [name, member] : value.asObject()) lines.emplace_back(name);
  } else if (value.isArray()) {
    for (const Value& v : value.asArray()) lines.push_back(formats::defaultText(v));
  } else {
    return printText(body);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return printText(text);
}

namespace {

struct Purpose {
  int64_t ID = 0;
  std::string Name;
};

Result<std::vector<Purpose>> decodePurposes(std::string_view body) {
  ZTRY(Value value, formats::parseJson(body, formats::JsonNumbers::Exact));
  ZCHECK(formats::expectObject(value, "purposeResponse"));
  std::vector<Purpose> purposes;
  if (value.isNull()) return purposes;
  int64_t count = 0;
  ZCHECK(formats::readField(value, "purposeResponse", "count", count));
  const Value* list = value.asObject().find("purposes");
  if (list == nullptr || list->isNull()) return purposes;
  if (!list->isArray()) {
    return Error::msg(std::string("json: cannot unmarshal ") + (list->isObject() ? "object" : "value") +
                      " into field purposeResponse.purposes of type []purpose");
  }
  for (const Value& item : list->asArray()) {
    ZCHECK(formats::expectObject(item, "purpose"));
    Purpose p;
    if (!item.isNull()) {
      ZCHECK(formats::readField(item, "purpose", "id", p.ID));
      ZCHECK(formats::readField(item, "purpose", "name", p.Name));
    }
    purposes.push_back(std::move(p));
  }
  return purposes;
}

}  // namespace

Status OutputHandler::PurposeList(std::string_view body) {
  auto purposes = decodePurposes(body);
  if (!purposes.ok()) {
    ZCHECK(printText("Error parsing response:  " + purposes.error().message()));
    return purposes.error();
  }
  if (formatSelected()) {
    formats::Object byName;
    for (const Purpose& p : *purposes) byName.set(p.Name, Value(p.ID));
    ZTRY(std::string json, formats::encodeJson(Value(std::move(byName))));
    return FormattedOutput(json);
  }
  std::string text;
  for (size_t i = 0; i < purposes->size(); ++i) {
    if (i) text += '\n';
    text += (*purposes)[i].Name;
  }
  return printText(text);
}

Status OutputHandler::FormattedOutput(std::string_view body) {
  if (Template != nullptr && !Template->empty()) {
    ZTRY(formats::Template tmpl, formats::Template::parse("", *Template));
    ZTRY(Value data, formats::parseJson(body, formats::JsonNumbers::Float));
    ZTRY(std::string text, tmpl.execute(data));
    if (text.empty() || text.back() != '\n') text += '\n';
    return cmd_ ? cmd_->out().write(text) : io::stdoutWriter().write(text);
  }
  const std::string format = OutputFormat ? *OutputFormat : std::string();
  if (format == "json") {
    ZTRY(std::string text, prettyJson(body));
    return printLine(text);
  }
  if (format == "yaml") {
    // The answer is read as YAML, of which JSON is a form; the JSON reader
    // gives the same values for JSON text, only faster.
    auto parsed = formats::parseJson(body, formats::JsonNumbers::Exact);
    if (!parsed.ok()) parsed = formats::parseYaml(body);
    if (!parsed.ok()) return Error::msg("Error formatting YAML: " + parsed.error().message());
    return printLine(formats::writeYaml(*parsed));
  }
  return Ok();
}

}  // namespace zelvan::cmd::common
