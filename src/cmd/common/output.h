// The output handler: owns the output flags and decides what a command
// prints: human-readable lines when no output format is selected, or the
// server's answer as indented JSON, YAML or through a user template.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "formats/value.h"

namespace zelvan::cmd::common {

// One item of a listing: its key (a name, a connection key, ...) and, where
// the listing has one, its description.
struct Entry {
  std::string key;
  std::string description{};
};
using Entries = std::vector<Entry>;

class OutputHandler {
 public:
  OutputHandler() = default;
  OutputHandler(const OutputHandler&) = delete;
  OutputHandler& operator=(const OutputHandler&) = delete;

  // The selected format ("", "json" or "yaml") and the template text.
  std::string OutputFormat;
  std::string Template;
  // Whether the command renders a template given without an output format
  // (the api command does); elsewhere such a template has no effect.
  bool TemplateAlone = false;

  // Registers --output/-o and --outputTemplate, bound to the two above.
  void AddFlags(cli::Command& cmd);
  // Where what is printed goes (standard output until set).
  void SetWriter(io::Writer& out) { out_ = &out; }
  // Empties the settings.
  void Reset();
  // Refuses a template that will be used but does not parse, so that a run
  // fails before it sends a request.
  [[nodiscard]] Status CheckTemplate() const;
  // Prints one warning line on `err` (the command's error stream) when a
  // template was given that will have no effect (no output format selected,
  // and the command does not render a template alone).
  void WarnUnusedTemplate(io::Writer& err) const;

  [[nodiscard]] bool formatSelected() const { return !OutputFormat.empty(); }

  // Prints the text as a line unless a format is selected.
  Status Prologue(std::string_view text);
  // The formatted body with a format selected; otherwise the text as a line.
  Status String(std::string_view body, std::string_view text);
  using Formatter = std::function<Result<std::string>(std::string_view body)>;
  Status CustomFormat(std::string_view body, const Formatter& format);
  Status PrettyJSONFormat(std::string_view body);
  // Names or values of the answer, sorted, one per line.
  Status List(std::string_view body);
  // The purpose list: names in answer order, or a name-to-id object.
  Status PurposeList(std::string_view body);
  // Renders the body through the template, as JSON or as YAML.
  Status FormattedOutput(std::string_view body);
  // The same for a body the caller hands over: it is released as soon as it
  // has been decoded, before the output is written (large answers).
  Status List(std::string&& body);
  Status PurposeList(std::string&& body);
  Status FormattedOutput(std::string&& body);
  // A text constant is a view (it would convert to either of the above).
  Status List(const char* body) { return List(std::string_view(body)); }
  Status PurposeList(const char* body) { return PurposeList(std::string_view(body)); }
  Status FormattedOutput(const char* body) { return FormattedOutput(std::string_view(body)); }

 private:
  // Large output leaves in chunks as it is made; a failure to format is
  // found before the first byte is written, so it prints nothing.
  io::Writer& out();
  Status list(std::string_view body, std::string* owned);
  Status purposeList(std::string_view body);
  Status formatted(std::string_view body, std::string* owned);
  Status printLine(std::string_view text);
  // A human-readable line: text from a server or an argument never reaches
  // the terminal with control characters other than tab and line feed.
  Status printText(std::string_view text);
  io::Writer* out_ = nullptr;
};

// The keys of a list answer as List prints them: the member names of an
// object or the values of an array (numbers and other values as text),
// sorted.
Entries sortedKeys(const formats::Value& answer);
// The same from the answer's text; any other JSON value is one key, its text.
Result<Entries> listEntries(std::string&& body);
// The names of the purpose list answer, in answer order.
Result<Entries> purposeEntries(std::string_view body);

// Re-indents a JSON body by four spaces; "Error formatting JSON: %v" on failure.
Result<std::string> prettyJson(std::string_view body);

}  // namespace zelvan::cmd::common
