// INI files, the subset a settings file needs:
//   - "[section]" headers, a dot in a section name nests it ("[a.b]" is b
//     inside a); keys before the first header are top-level settings;
//   - "key = value" or "key: value" per line; lines starting with ; or # are
//     comments; a value may be double-quoted (with \" \\ \n \r \t \uXXXX
//     escapes), otherwise it is taken as written, blanks around dropped;
//   - every value is read as text; lists are written as their items joined
//     by commas.
#include "base/strings.h"
#include "config/codecs.h"

namespace zelvan::config {

namespace {

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t') return true;
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == ';' || c == '#' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

void writeSection(const formats::Object& section, const std::string& name, std::string& out) {
  bool hasValues = false;
  for (const auto& [key, value] : section) hasValues = hasValues || !value.isObject();
  if (hasValues || section.empty()) {
    if (!name.empty()) out += (out.empty() ? "[" : "\n[") + name + "]\n";
    for (const auto& [key, value] : section) {
      if (value.isObject()) continue;
      const std::string text = flat::scalarText(value);
      out += key.str() + " = " + (needsQuotes(text) ? flat::quote(text) : text) + "\n";
    }
  }
  for (const auto& [key, value] : section) {
    if (value.isObject()) writeSection(value.asObject(), name.empty() ? key.str() : name + "." + key.str(), out);
  }
}

void ensureSection(formats::Object& root, std::string_view dotted) {
  formats::Object* obj = &root;
  for (;;) {
    const size_t dot = dotted.find('.');
    const std::string_view part = dotted.substr(0, dot);
    formats::Value* next = obj->find(part);
    if (next == nullptr || !next->isObject()) next = &obj->set(std::string(part), formats::Object());
    obj = &next->asObject();
    if (dot == std::string_view::npos) return;
    dotted.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<formats::Value> readIniSettings(std::string_view text) {
  formats::Object root;
  std::string section;
  const std::vector<std::string_view> lines = flat::splitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = trimSpace(lines[n]);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return flat::lineError(n + 1, "section header is not closed");
      section = std::string(trimSpace(line.substr(1, line.size() - 2)));
      if (section.empty()) return flat::lineError(n + 1, "empty section name");
      // A header alone makes its section, so that an empty one survives.
      ensureSection(root, section);
      continue;
    }
    const size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) return flat::lineError(n + 1, "expected key = value");
    const std::string_view key = trimSpace(line.substr(0, sep));
    if (key.empty()) return flat::lineError(n + 1, "missing key before '='");
    const std::string_view raw = trimSpace(line.substr(sep + 1));
    std::string value;
    if (!raw.empty() && raw.front() == '"') {
      size_t consumed = 0;
      auto unquoted = flat::unquote(raw, consumed);
      if (!unquoted.ok()) return flat::lineError(n + 1, unquoted.error().message());
      const std::string_view rest = trimSpace(raw.substr(consumed));
      if (!rest.empty() && rest.front() != ';' && rest.front() != '#') {
        return flat::lineError(n + 1, "unexpected text after the quoted value");
      }
      value = std::move(*unquoted);
    } else {
      value = std::string(raw);
    }
    flat::setDotted(root, section.empty() ? std::string(key) : section + "." + std::string(key),
                    formats::Value(std::move(value)));
  }
  return formats::Value(std::move(root));
}

Result<std::string> writeIniSettings(const formats::Value& settings) {
  std::string out;
  if (settings.isObject()) writeSection(settings.asObject(), "", out);
  return out;
}

}  // namespace zelvan::config
