// INI files, the subset a settings file needs:
//   - "[section]" headers, a dot in a section name nests it ("[a.b]" is b
//     inside a); keys before the first header are top-level settings;
//   - "key = value" or "key: value" per line; lines starting with ; or # are
//     comments; a value may be double-quoted (with \" \\ \n \r \t \uXXXX
//     escapes), otherwise it is taken as written, blanks around dropped;
//   - every value is read as text; lists are written as their items joined
//     by commas.
#include <algorithm>

#include "base/strings.h"
#include "config/codecs.h"

namespace zelvan::config {

namespace {

bool needsQuotes(std::string_view text) {
  if (text.empty()) return true;
  if (trimSpace(text) != text) return true;
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == ';' || c == '#' || static_cast<unsigned char>(c) < 0x20 ||
        static_cast<unsigned char>(c) == 0x7F) {
      return true;
    }
  }
  return false;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Whether a key reads back as written: keys are trimmed, end at the first
// "=" or ":", a dot nests them, and a line starting with ";", "#" or "["
// is something else.
bool writableKey(std::string_view key) {
  return !key.empty() && trimSpace(key) == key && key.find_first_of("=:.") == std::string_view::npos &&
         key.front() != ';' && key.front() != '#' && key.front() != '[' && !hasLineBreak(key);
}

// Whether a section name (dotted) reads back as written from "[name]".
bool writableSection(std::string_view name) { return !name.empty() && trimSpace(name) == name && !hasLineBreak(name); }

Error unwritable() { return Error::msg("a key or section name cannot be written in an INI file"); }

// Writes the values of `section` under its header (none for the top level).
Status writeValues(const formats::Object& section, const std::string& name, bool top, std::string& out) {
  bool hasValues = false;
  for (const auto& member : section) hasValues = hasValues || !member.second.isObject();
  if (!hasValues && !(section.empty() && !top)) return Ok();
  if (!top) {
    if (!writableSection(name)) return unwritable();
    if (!out.empty()) out += '\n';
    out += '[';
    out += name;
    out += "]\n";
  }
  for (const auto& [key, value] : section) {
    if (value.isObject()) continue;
    if (!writableKey(key)) return unwritable();
    const std::string text = flat::scalarText(value);
    out += key.view();
    out += " = ";
    out += needsQuotes(text) ? flat::quote(text) : text;
    out += '\n';
  }
  return Ok();
}

Status ensureSection(formats::Object& root, std::string_view dotted) {
  if (static_cast<size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1 >= kMaxNesting) {
    return Error::msg("exceeded max nesting depth of " + std::to_string(kMaxNesting));
  }
  formats::Object* obj = &root;
  for (;;) {
    const size_t dot = dotted.find('.');
    const std::string_view part = dotted.substr(0, dot);
    formats::Value* next = obj->find(part);
    if (next == nullptr || !next->isObject()) next = &obj->set(std::string(part), formats::Object());
    obj = &next->asObject();
    if (dot == std::string_view::npos) return Ok();
    dotted.remove_prefix(dot + 1);
  }
}

size_t columnOf(std::string_view whole, std::string_view part) {
  return positionOf(whole, static_cast<size_t>(part.data() - whole.data())).second;
}

}  // namespace

Result<formats::Value> readIniSettings(std::string_view text) {
  formats::Object root;
  std::string section;
  const std::vector<std::string_view> lines = flat::splitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view raw = lines[n];
    const std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) {
        return positionError(n + 1, columnOf(raw, line), "section header is not closed");
      }
      section = std::string(trimSpace(line.substr(1, line.size() - 2)));
      if (section.empty()) return positionError(n + 1, columnOf(raw, line), "empty section name");
      // A header alone makes its section, so that an empty one survives.
      Status made = ensureSection(root, section);
      if (!made.ok()) return positionError(n + 1, columnOf(raw, line), made.error().message());
      continue;
    }
    const size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) return positionError(n + 1, columnOf(raw, line), "expected key = value");
    const std::string_view key = trimSpace(line.substr(0, sep));
    if (key.empty()) return positionError(n + 1, columnOf(raw, line), "missing key before '='");
    const std::string_view rawValue = trimSpace(line.substr(sep + 1));
    std::string value;
    if (!rawValue.empty() && rawValue.front() == '"') {
      size_t consumed = 0;
      auto unquoted = flat::unquote(rawValue, consumed);
      if (!unquoted.ok()) {
        return positionError(n + 1, columnOf(raw, rawValue.substr(consumed)), unquoted.error().message());
      }
      const std::string_view rest = trimSpace(rawValue.substr(consumed));
      if (!rest.empty() && rest.front() != ';' && rest.front() != '#') {
        return positionError(n + 1, columnOf(raw, rest), "unexpected text after the quoted value");
      }
      value = std::move(*unquoted);
    } else {
      value = std::string(rawValue);
    }
    Status stored = flat::setDotted(root, section.empty() ? std::string(key) : section + "." + std::string(key),
                                    formats::Value(value));
    if (!stored.ok()) return positionError(n + 1, columnOf(raw, key), stored.error().message());
  }
  return formats::Value(std::move(root));
}

// Sections are written depth first in name order, each as "[a.b]" with its
// own values; a section holding only sections gets no header of its own.
// One name buffer and one stack entry per level: memory stays linear in the
// depth.
Result<std::string> writeIniSettings(const formats::Value& settings) {
  std::string out;
  if (!settings.isObject()) return out;
  struct Level {
    formats::Object::const_iterator next, end;
    size_t nameSize;  // the section name's length at this level
  };
  std::string name;
  ZCHECK(writeValues(settings.asObject(), name, true, out));
  std::vector<Level> levels{{settings.asObject().begin(), settings.asObject().end(), 0}};
  while (!levels.empty()) {
    Level& at = levels.back();
    if (at.next == at.end) {
      levels.pop_back();
      continue;
    }
    const auto& [key, value] = *at.next++;
    if (!value.isObject()) continue;
    if (key.view().find('.') != std::string_view::npos) return unwritable();
    name.resize(at.nameSize);
    if (levels.size() > 1) name += '.';
    name += key.view();
    if (levels.size() >= kMaxNesting) return Error::msg("exceeded max nesting depth of " + std::to_string(kMaxNesting));
    ZCHECK(writeValues(value.asObject(), name, false, out));
    levels.push_back({value.asObject().begin(), value.asObject().end(), name.size()});
  }
  return out;
}

}  // namespace zelvan::config
