#include "cmd/common/output.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "client/http.h"
#include "cmd/common/args.h"
#include "formats/json.h"
#include "formats/json_typed.h"
#include "formats/output_funcs.h"
#include "formats/template.h"
#include "formats/yaml.h"

namespace zelvan::cmd::common {

using formats::Value;

void OutputHandler::Reset() {
  OutputFormat.clear();
  Template.clear();
}

Status OutputHandler::CheckTemplate() const {
  if (!formatSelected() || Template.empty()) return Ok();
  const formats::OutputFunctions funcs;
  ZTRY(formats::Template parsed, formats::Template::parse("", Template, funcs.funcs()));
  (void)parsed;
  return Ok();
}

void OutputHandler::WarnUnusedTemplate(io::Writer& err) const {
  if (TemplateAlone || formatSelected() || Template.empty()) return;
  (void)err.write("Warning: --outputTemplate has no effect without -o json or -o yaml\n");
}

void OutputHandler::AddFlags(cli::Command& cmd) {
  cmd.flags().var(std::make_unique<EnumFlag>(std::vector<std::string>{"json", "yaml"}, &OutputFormat), "output", 'o',
                  "Output format");
  cmd.flags().stringVar(&Template, "outputTemplate", 0, Template,
                        "Format the response using a text template (fields of the JSON answer, e.g. '{{.name}}')");
}

namespace {

// Text that escapeControls leaves as it is, told quickly: printable ASCII,
// tab and line feed.
bool plainText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n';
  });
}

void putText(io::BufferedWriter& w, std::string_view text) {
  if (plainText(text)) {
    w.put(text);
  } else {
    w.put(escapeControls(text));
  }
}

// Decodes the body; one handed over by the caller is released as it is read.
Result<Value> decode(std::string_view body, std::string* owned, formats::JsonNumbers numbers) {
  if (owned != nullptr) return formats::parseJsonReleasing(*owned, numbers);
  return formats::parseJson(body, numbers);
}

// Whether the text may hold a number beyond the double range (an exponent of
// three digits or more, or a run of 300 digits), which the JSON reader
// refuses and the YAML reader then reads as text. Strings are not told apart:
// a false alarm only costs the memory the text is not given back.
bool mayLeaveDoubleRange(std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++run >= 300) return true;
      continue;
    }
    run = 0;
    if (c != 'e' && c != 'E') continue;
    size_t k = i + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    size_t digits = 0;
    while (k + digits < text.size() && text[k + digits] >= '0' && text[k + digits] <= '9') ++digits;
    if (digits >= 3) return true;
  }
  return false;
}

// A JSON text whose top-level value is an array or an object.
bool isContainer(std::string_view body) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (body[first] == '[' || body[first] == '{');
}

}  // namespace

io::Writer& OutputHandler::out() { return out_ != nullptr ? *out_ : io::stdoutWriter(); }

Status OutputHandler::printLine(std::string_view text) {
  io::BufferedWriter w(out());
  w.put(text);
  w.put('\n');
  return w.flush();
}

Status OutputHandler::printText(std::string_view text) {
  io::BufferedWriter w(out());
  putText(w, text);
  w.put('\n');
  return w.flush();
}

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

namespace {

// What prettyJson and a line break print, written as it is made.
Status printPrettyJson(io::Writer& out, std::string_view body) {
  io::BufferedWriter w(out);
  Status s = formats::writeReindentedJson(body, w, "    ");
  if (!s.ok()) {
    if (!w.status().ok()) return w.status();  // the output failed, not the check
    return Error::msg("Error formatting JSON: " + s.error().message());
  }
  w.put('\n');
  return w.flush();
}

}  // namespace

Status OutputHandler::PrettyJSONFormat(std::string_view body) {
  if (formatSelected()) return FormattedOutput(body);
  return printPrettyJson(out(), body);
}

Status OutputHandler::List(std::string_view body) { return list(body, nullptr); }

Status OutputHandler::List(std::string&& body) { return list(body, &body); }

Status OutputHandler::list(std::string_view body, std::string* owned) {
  if (formatSelected()) return formatted(body, owned);
  // Any other value is printed as it is written.
  if (!isContainer(body)) owned = nullptr;
  ZTRY(Value value, decode(body, owned, formats::JsonNumbers::Float));
  if (!value.isObject() && !value.isArray()) return printText(body);
  const Entries keys = sortedKeys(value);
  value = Value();
  io::BufferedWriter w(out());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) w.put('\n');
    putText(w, keys[i].key);
  }
  w.put('\n');
  return w.flush();
}

Entries sortedKeys(const Value& answer) {
  Entries keys;
  if (answer.isObject()) {
    keys.reserve(answer.asObject().size());
    for (const auto& [name, member] : answer.asObject()) keys.push_back({.key = std::string(name)});
  } else if (answer.isArray()) {
    keys.reserve(answer.asArray().size());
    for (const Value& v : answer.asArray()) {
      keys.push_back({.key = v.isString() ? std::string(v.asString()) : formats::defaultText(v)});
    }
  }
  std::sort(keys.begin(), keys.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return keys;
}

Result<Entries> listEntries(std::string&& body) {
  if (!isContainer(body)) {
    ZTRY(Value value, formats::parseJson(body, formats::JsonNumbers::Float));
    (void)value;
    return Entries{{.key = std::move(body)}};
  }
  ZTRY(Value value, formats::parseJsonReleasing(body, formats::JsonNumbers::Float));
  return sortedKeys(value);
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
  ZTRY(const formats::Array* list, formats::listField(value, "purposeResponse", "purposes", "purpose"));
  if (list == nullptr) return purposes;
  for (const Value& item : *list) {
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

Status OutputHandler::PurposeList(std::string_view body) { return purposeList(body); }

Status OutputHandler::PurposeList(std::string&& body) { return purposeList(body); }

Result<Entries> purposeEntries(std::string_view body) {
  ZTRY(std::vector<Purpose> purposes, decodePurposes(body));
  Entries names;
  names.reserve(purposes.size());
  for (Purpose& p : purposes) names.push_back({.key = std::move(p.Name)});
  return names;
}

Status OutputHandler::purposeList(std::string_view body) {
  auto purposes = decodePurposes(body);
  if (!purposes.ok()) {
    ZCHECK(printText("Error parsing response:  " + purposes.error().message()));
    return purposes.error();
  }
  if (formatSelected()) {
    formats::Object byName;
    for (const Purpose& p : *purposes) byName.set(p.Name, Value(p.ID));
    ZTRY(std::string json, formats::encodeJson(Value(std::move(byName))));
    return FormattedOutput(std::move(json));
  }
  std::string text;
  for (size_t i = 0; i < purposes->size(); ++i) {
    if (i) text += '\n';
    text += (*purposes)[i].Name;
  }
  return printText(text);
}

Status OutputHandler::FormattedOutput(std::string_view body) { return formatted(body, nullptr); }

Status OutputHandler::FormattedOutput(std::string&& body) { return formatted(body, &body); }

Status OutputHandler::formatted(std::string_view body, std::string* owned) {
  if (!Template.empty()) {
    // The engine's functions and the output functions (json, join, pluck,
    // tablerow, ...); the set holds this run's table.
    const formats::OutputFunctions funcs;
    ZTRY(formats::Template tmpl, formats::Template::parse("", Template, funcs.funcs()));
    std::string text;
    // A template can fail half-way (a function's error, a missing
    // template), so its output is gathered whole, up to the answer limit,
    // and printed only when it is complete. It reads the answer where it
    // looks, without decoding it whole; an answer that would fail to decode
    // is decoded, for the decoder's error.
    if (formats::jsonViewable(body)) {
      ZTRY(text, tmpl.execute(formats::JsonView::document(body), client::http::kAnswerLimit));
    } else {
      ZTRY(Value data, decode(body, owned, formats::JsonNumbers::Float));
      ZTRY(text, tmpl.execute(data, client::http::kAnswerLimit));
    }
    // Rows of a table that the template never rendered close the output.
    text += funcs.pendingTable();
    io::BufferedWriter w(out());
    w.put(text);
    if (text.empty() || text.back() != '\n') w.put('\n');
    return w.flush();
  }
  const std::string_view format = OutputFormat;
  if (format == "json") return printPrettyJson(out(), body);
  if (format == "yaml") {
    // The answer is read as YAML, of which JSON is a form; the JSON reader
    // gives the same values for JSON text, only faster.
    // A body handed over is checked first, so that a text that is not JSON,
    // or holds a number the JSON reader refuses, is still there for the YAML
    // reader.
    if (owned != nullptr && (!formats::checkJson(body).ok() || mayLeaveDoubleRange(body))) owned = nullptr;
    auto parsed = decode(body, owned, formats::JsonNumbers::Exact);
    if (!parsed.ok() && owned == nullptr) parsed = formats::parseYaml(body);
    if (!parsed.ok()) return Error::msg("Error formatting YAML: " + parsed.error().message());
    io::BufferedWriter w(out());
    ZCHECK(formats::writeYamlTo(*parsed, w));
    w.put('\n');
    return w.flush();
  }
  return Ok();
}

}  // namespace zelvan::cmd::common
