// Java-style properties, the subset a settings file needs:
//   - "key = value", "key: value" or "key value", one per line; a line ending
//     in a backslash continues on the next; lines starting with # or ! are
//     comments;
//   - escapes \t \n \r \f \uXXXX and a backslash before any other character;
//   - a dot in a key separates levels ("prod.host = x" is host in prod);
//   - every value is read as text (the profile decoder converts "true" and
//     numbers); lists are written as their items joined by commas.
#include "base/strings.h"
#include "config/codecs.h"

namespace zelvan::config {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Reads escaped text from line[i] up to a stop character (or the end).
Result<std::string> unescape(std::string_view line, size_t& i, bool stopAtSeparator, size_t lineNo) {
  std::string out;
  while (i < line.size()) {
    const char c = line[i];
    if (stopAtSeparator && (c == '=' || c == ':' || isBlank(c))) break;
    ++i;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i == line.size()) break;
    const char e = line[i++];
    switch (e) {
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'u': {
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          const int d = i < line.size() ? flat::hexDigit(line[i]) : -1;
          if (d < 0) return flat::lineError(lineNo, "invalid unicode escape");
          cp = cp * 16 + static_cast<uint32_t>(d);
          ++i;
        }
        zelvan::appendUtf8(out, cp);
        break;
      }
      default:
        out.push_back(e);
    }
  }
  return out;
}

bool endsInContinuation(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

std::string escape(std::string_view text, bool isKey) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case ' ':
        if (isKey || i == 0) out.push_back('\\');
        out.push_back(c);
        break;
      case '=':
      case ':':
        if (isKey) out.push_back('\\');
        out.push_back(c);
        break;
      case '#':
      case '!':
        if (isKey && i == 0) out.push_back('\\');
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<formats::Value> readPropertiesSettings(std::string_view text) {
  formats::Object root;
  const std::vector<std::string_view> lines = flat::splitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const size_t lineNo = n + 1;
    std::string_view head = lines[n];
    while (!head.empty() && isBlank(head.front())) head.remove_prefix(1);
    if (head.empty() || head.front() == '#' || head.front() == '!') continue;
    std::string line(head);
    while (endsInContinuation(line)) {
      line.pop_back();
      if (n + 1 == lines.size()) break;
      std::string_view next = lines[++n];
      while (!next.empty() && isBlank(next.front())) next.remove_prefix(1);
      line.append(next);
    }
    size_t i = 0;
    ZTRY(std::string key, unescape(line, i, true, lineNo));
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    ZTRY(std::string value, unescape(line, i, false, lineNo));
    flat::setDotted(root, key, formats::Value(std::move(value)));
  }
  return formats::Value(std::move(root));
}

Result<std::string> writePropertiesSettings(const formats::Value& settings) {
  std::string out;
  for (const auto& [key, value] : flat::leaves(settings)) {
    const std::string text = escape(flat::scalarText(*value), false);
    out += escape(key, true) + (text.empty() ? " =" : " = " + text) + "\n";
  }
  return out;
}

}  // namespace zelvan::config
