// Java-style properties, the subset a settings file needs:
//   - "key = value", "key: value" or "key value", one per line; a line ending
//     in a backslash continues on the next; lines starting with # or ! are
//     comments;
//   - escapes \t \n \r \f \uXXXX and a backslash before any other character;
//   - a dot in a key separates levels ("prod.host = x" is host in prod);
//   - every value is read as text (the profile decoder converts "true" and
//     numbers); lists are written as their items joined by commas.
#include "base/hex.h"
#include "base/strings.h"
#include "config/codecs.h"

namespace zelvan::config {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Reads escaped text from line[i] up to a stop character (or the end). On a
// bad escape, `i` is left at its backslash.
Result<std::string> unescape(std::string_view line, size_t& i, bool stopAtSeparator) {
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
        for (size_t k = 0; k < 4; ++k) {
          const int d = i + k < line.size() ? hexDigit(line[i + k]) : -1;
          if (d < 0) {
            i -= 2;
            return Error::msg("invalid unicode escape");
          }
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        i += 4;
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

// A logical line: physical lines joined where one ends in a backslash.
struct LogicalLine {
  std::string text;
  // Where each physical piece starts in `text`, with the piece itself.
  std::vector<std::pair<size_t, std::string_view>> pieces;
  size_t firstLine = 0;  // from 1

  Error error(const std::vector<std::string_view>& lines, size_t offset, std::string_view fault) const {
    size_t k = pieces.size() - 1;
    while (k > 0 && pieces[k].first > offset) --k;
    const std::string_view physical = lines[firstLine - 1 + k];
    const size_t at = static_cast<size_t>(pieces[k].second.data() - physical.data()) + (offset - pieces[k].first);
    return positionError(firstLine + k, positionOf(physical, at).second, fault);
  }
};

}  // namespace

Result<formats::Value> readPropertiesSettings(std::string_view text) {
  formats::Object root;
  const std::vector<std::string_view> lines = flat::splitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view head = lines[n];
    while (!head.empty() && isBlank(head.front())) head.remove_prefix(1);
    if (head.empty() || head.front() == '#' || head.front() == '!') continue;
    LogicalLine logical{std::string(head), {{0, head}}, n + 1};
    std::string& line = logical.text;
    while (endsInContinuation(line)) {
      line.pop_back();
      if (n + 1 == lines.size()) break;
      std::string_view next = lines[++n];
      while (!next.empty() && isBlank(next.front())) next.remove_prefix(1);
      logical.pieces.emplace_back(line.size(), next);
      line.append(next);
    }
    size_t i = 0;
    auto key = unescape(line, i, true);
    if (!key.ok()) return logical.error(lines, i, key.error().message());
    const size_t keyEnd = i;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    auto value = unescape(line, i, false);
    if (!value.ok()) return logical.error(lines, i, value.error().message());
    Status stored = flat::setDotted(root, *key, formats::Value(*value));
    if (!stored.ok()) return logical.error(lines, keyEnd, stored.error().message());
  }
  return formats::Value(std::move(root));
}

Result<std::string> writePropertiesSettings(const formats::Value& settings) {
  std::string out;
  ZCHECK(flat::forEachLeaf(settings, [&out](const std::string& key, const formats::Value& value) -> Status {
    const std::string text = escape(flat::scalarText(value), false);
    out += escape(key, true);
    out += text.empty() ? " =" : " = " + text;
    out += '\n';
    return Ok();
  }));
  return out;
}

}  // namespace zelvan::config
