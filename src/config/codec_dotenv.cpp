// Dotenv files, the subset a settings file needs:
//   - "KEY=value" per line, an optional "export " before the key, lines
//     starting with # are comments;
//   - values bare (an inline " #" starts a comment, blanks around are
//     dropped), in double quotes (with \" \\ \n \r \t \uXXXX escapes) or in
//     single quotes (taken literally); a quoted value stays on one line;
//   - a dot in a key separates levels ("prod.host=x" is host in prod);
//   - every value is read as text; lists are written as their items joined
//     by commas.
#include "base/strings.h"
#include "config/codecs.h"

namespace zelvan::config {

namespace {

bool isBare(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("_-.,/:@+%").find(c) != std::string_view::npos;
    if (!plain) return false;
  }
  return true;
}

// The column of `part`, a piece of the line `whole`.
size_t columnOf(std::string_view whole, std::string_view part) {
  return positionOf(whole, static_cast<size_t>(part.data() - whole.data())).second;
}

Result<std::string> readValue(std::string_view line, std::string_view raw, size_t lineNo) {
  raw = trimSpace(raw);
  if (raw.empty()) return std::string();
  std::string value;
  std::string_view rest;
  if (raw.front() == '"') {
    size_t consumed = 0;
    auto text = flat::unquote(raw, consumed);
    if (!text.ok()) return positionError(lineNo, columnOf(line, raw.substr(consumed)), text.error().message());
    value = std::move(*text);
    rest = raw.substr(consumed);
  } else if (raw.front() == '\'') {
    const size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return positionError(lineNo, columnOf(line, raw), "quoted text is not closed");
    value = std::string(raw.substr(1, close - 1));
    rest = raw.substr(close + 1);
  } else {
    const size_t comment = raw.find(" #");
    return std::string(trimSpace(raw.substr(0, comment)));
  }
  rest = trimSpace(rest);
  if (!rest.empty() && rest.front() != '#') {
    return positionError(lineNo, columnOf(line, rest), "unexpected text after the quoted value");
  }
  return value;
}

// Whether a key reads back as written: the reader trims keys, ends them at
// the first "=", and takes "#" and "export " at the start for a comment and
// a prefix.
bool writableKey(std::string_view key) {
  if (key.empty() || trimSpace(key) != key || key.front() == '#' || startsWith(key, "export ")) return false;
  for (const char c : key) {
    if (c == '=' || c == '\n' || c == '\r') return false;
  }
  return true;
}

}  // namespace

Result<formats::Value> readDotenvSettings(std::string_view text) {
  formats::Object root;
  const std::vector<std::string_view> lines = flat::splitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view raw = lines[n];
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (startsWith(line, "export ")) line = trimSpace(line.substr(7));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return positionError(n + 1, columnOf(raw, line), "expected KEY=value");
    const std::string_view key = trimSpace(line.substr(0, eq));
    if (key.empty()) return positionError(n + 1, columnOf(raw, line.substr(eq)), "missing key before '='");
    ZTRY(std::string value, readValue(raw, line.substr(eq + 1), n + 1));
    Status stored = flat::setDotted(root, key, formats::Value(value));
    if (!stored.ok()) return positionError(n + 1, columnOf(raw, key), stored.error().message());
  }
  return formats::Value(std::move(root));
}

Result<std::string> writeDotenvSettings(const formats::Value& settings) {
  std::string out;
  ZCHECK(flat::forEachLeaf(settings, [&out](const std::string& key, const formats::Value& value) -> Status {
    if (!writableKey(key)) return Error::msg("a key cannot be written in a dotenv file");
    const std::string text = flat::scalarText(value);
    out += key;
    out += '=';
    out += isBare(text) ? text : flat::quote(text);
    out += '\n';
    return Ok();
  }));
  return out;
}

}  // namespace zelvan::config
