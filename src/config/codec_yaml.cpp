// YAML settings: the layout the program writes (two-space indentation, keys
// in order, "{}" for no settings) comes from writeYaml. The reader's errors
// are reworded without text from the file ("yaml: line N: cannot decode
// !!str `<text>`..." and the like), which may belong to a secret.
#include <charconv>

#include "base/strings.h"
#include "config/codecs.h"
#include "formats/yaml.h"

namespace zelvan::config {

namespace {

Error reworded(std::string_view message) {
  constexpr std::string_view kLine = "yaml: line ";
  if (!startsWith(message, kLine)) {
    if (message == "yaml: document contains excessive aliasing") return Error::msg("too many aliases");
    if (message == "yaml: out of memory") return Error::msg("out of memory");
    if (startsWith(message, "Unsupported map key")) return Error::msg("a mapping key is itself a list or mapping");
    return Error::msg("invalid YAML");
  }
  const size_t colon = message.find(": ", kLine.size());
  size_t line = 0;
  std::from_chars(message.data() + kLine.size(), message.data() + colon, line);
  std::string_view problem = colon == std::string_view::npos ? std::string_view() : message.substr(colon + 2);
  std::string fault;
  if (startsWith(problem, "cannot decode ")) {
    fault = "a value does not fit its tag";
  } else if (startsWith(problem, "unknown anchor")) {
    fault = "unknown anchor";
  } else if (startsWith(problem, "exceeded max depth of")) {
    fault = "exceeded max nesting depth of " + std::to_string(kMaxNesting);
  } else {
    // libyaml's own problems are fixed texts that quote single indicators
    // ("did not find expected ',' or ']'"); anything else quoted is cut off.
    size_t cut = 0;
    while (cut < problem.size()) {
      const size_t quote = problem.find_first_of("'`\"", cut);
      const bool indicator = quote != std::string_view::npos && quote + 2 < problem.size() && problem[quote] == '\'' &&
                             problem[quote + 2] == '\'' &&
                             std::string_view(",]}-:").find(problem[quote + 1]) != std::string_view::npos;
      cut = indicator ? quote + 3 : std::min(quote, problem.size());
      if (!indicator) break;
    }
    problem = problem.substr(0, cut);
    while (!problem.empty() && (problem.back() == ' ' || problem.back() == ':')) problem.remove_suffix(1);
    fault = problem.empty() ? "invalid YAML" : std::string(problem);
  }
  return Error::msg("line " + std::to_string(line) + ": " + fault);
}

}  // namespace

Result<formats::Value> readYamlSettings(std::string_view text) {
  auto doc = formats::parseYaml(text);
  if (!doc.ok()) return reworded(doc.error().message());
  if (doc->isNull()) return formats::Value(formats::Object());  // an empty file holds no settings
  if (!doc->isObject()) {
    return Error::msg(std::string("the document must be a mapping, not ") + formats::kindName(doc->kind()));
  }
  return std::move(*doc);
}

Result<std::string> writeYamlSettings(const formats::Value& settings) {
  ZCHECK(checkNesting(settings));
  ZCHECK(checkUtf8(settings, "YAML"));
  if (settings.isObject() && settings.asObject().empty()) return std::string("{}\n");
  return formats::writeYaml(settings);
}

}  // namespace zelvan::config
