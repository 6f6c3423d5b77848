// The two YAML writers. They share the choice of scalar style; they differ
// in indentation, in where sequences go and in folding.
//
// Every string is written in a style that the reader gives back unchanged:
// plain only when the reader's own typing keeps it a string (and other
// readers would not see a date or a number in it), double quotes when plain
// text would read as something else or when characters need escapes, single
// quotes when the syntax forbids plain text, literal blocks for line breaks.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/numbers.h"
#include "formats/yaml.h"
#include "formats/yaml_scalar.h"

namespace zelvan::formats {

namespace {

using yaml_internal::decodeUtf8;

enum class Style { Plain, Single, Double, Literal };

// Keys longer than this are written as explicit "? " keys: the reader
// refuses simple keys of more than 1024 characters.
constexpr size_t kMaxSimpleKey = 1000;
// Plain and quoted values are folded at the first single blank past this
// column.
constexpr size_t kFoldWidth = 80;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isIndicator(char c) { return std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos; }

// Whether the first character of s keeps it from being plain. "-", "?" and
// ":" are indicators only when a blank (or nothing) follows: "-k" and ":x"
// are plain scalars.
bool leadingIndicator(std::string_view s) {
  const char c = s[0];
  if (c == '-' || c == '?' || c == ':') return s.size() == 1 || isBlank(s[1]);
  return isIndicator(c);
}

// "---" and "..." mark a document's start and end when a blank or the end
// of the line follows.
bool documentMarker(std::string_view s) {
  if (s.size() < 3 || (s.substr(0, 3) != "---" && s.substr(0, 3) != "...")) return false;
  return s.size() == 3 || isBlank(s[3]) || s[3] == '\n';
}

// Characters that only double quotes can hold: control characters other
// than tab and line feed, DEL, C1 controls (NEL among them), the Unicode
// line and paragraph separators, BOM and the noncharacters U+FFFE/U+FFFF.
bool needsEscape(char32_t cp) {
  if (cp < 0x20) return cp != '\t' && cp != '\n';
  if (cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

struct Scan {
  bool escape = false;
  bool newline = false;
  bool plainSyntax = true;
};

Scan scanString(std::string_view s) {
  Scan r;
  size_t n = s.size();
  if (n == 0) {
    r.plainSyntax = false;
    return r;
  }
  if (leadingIndicator(s) || isBlank(s[0]) || isBlank(s[n - 1]) || s[n - 1] == ':') r.plainSyntax = false;
  if (documentMarker(s)) r.plainSyntax = false;
  for (size_t i = 0; i < n;) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n') {
        r.newline = true;
      } else if (c < 0x20 ? c != '\t' : c == 0x7F) {
        r.escape = true;
      } else if ((c == ':' && i + 1 < n && isBlank(s[i + 1])) || (c == '#' && i > 0 && isBlank(s[i - 1]))) {
        r.plainSyntax = false;  // ": " or " #" would start a mapping value or a comment
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0 || needsEscape(cp)) {
      r.escape = true;
      len = len == 0 ? 1 : len;
    }
    i += len;
  }
  return r;
}

Style chooseStyle(std::string_view s, bool key) {
  Scan sc = scanString(s);
  if (s.empty()) return Style::Double;
  if (!sc.escape && !sc.newline && sc.plainSyntax) {
    bool typed = yaml_internal::plainType(s) != yaml_internal::PlainType::String ||
                 yaml_internal::looksTypedElsewhere(s) || (key && s == "<<");
    return typed ? Style::Double : Style::Plain;
  }
  if (sc.escape) return Style::Double;
  if (sc.newline) return key ? Style::Double : Style::Literal;
  return Style::Single;
}

// YAML text is UTF-8 throughout, so malformed bytes (which only !!binary
// values can bring) are written as U+FFFD, as the JSON encoder does.
std::string_view wellFormed(std::string_view s, std::string& buffer) {
  size_t i = 0;
  char32_t cp = 0;
  while (i < s.size()) {
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) break;
    i += len;
  }
  if (i == s.size()) return s;
  buffer.assign(s.substr(0, i));
  while (i < s.size()) {
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      buffer += "\xEF\xBF\xBD";
      ++i;
    } else {
      buffer.append(s.substr(i, len));
      i += len;
    }
  }
  return buffer;
}

std::string floatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  return formatFloatG(d);
}

void appendHex(std::string& out, uint32_t v, int digits) {
  static const char* hex = "0123456789ABCDEF";
  for (int k = digits - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

class Writer {
 public:
  // Without a sink the text is gathered whole; with one, it is handed on at
  // line breaks whenever a chunk has gathered.
  explicit Writer(bool clone, io::BufferedWriter* sink = nullptr) : clone_(clone), sink_(sink) {}

  Status stream(const Value& v) {
    std::string rest = run(v);
    sink_->put(rest);
    return sink_->status();
  }

  std::string run(const Value& v) {
    if (isCollection(v) && !isEmptyCollection(v)) {
      if (v.isObject()) {
        writeMapping(v.asObject(), 0, false);
      } else {
        writeSequence(v.asArray(), 0, false);
      }
    } else {
      // A top-level scalar stays on its line; a literal block's content
      // goes one level in.
      writeScalar(v, Where{-1, clone_ ? 4 : 2, -1});
      out_ += '\n';
    }
    return std::move(out_);
  }

 private:
  // Where a scalar goes. `parent` is the indentation of the collection that
  // holds it as the reader counts it (-1 at the top), `content` the column of
  // a literal block's lines, `fold` the column of folded continuation lines
  // (-1: no folding).
  struct Where {
    int parent;
    int content;
    int fold;
  };

  static bool isCollection(const Value& v) { return v.isObject() || v.isArray(); }
  static bool isEmptyCollection(const Value& v) {
    return (v.isObject() && v.asObject().empty()) || (v.isArray() && v.asArray().empty());
  }

  int nextLevel(int col) const { return clone_ ? (col / 4 + 1) * 4 : col + 2; }

  void indent(int col) { out_.append(static_cast<size_t>(col), ' '); }

  void newline() {
    out_ += '\n';
    // Only whole lines leave: the current line is looked at again (its
    // column, a long key made explicit).
    if (sink_ != nullptr && out_.size() >= kChunk) {
      sink_->put(out_);
      out_.clear();
    }
    lineStart_ = out_.size();
  }

  void writeMapping(const Object& obj, int col, bool onDashLine) {
    std::vector<const Object::Member*> members;
    members.reserve(obj.size());
    for (const auto& m : obj) members.push_back(&m);
    auto less = clone_ ? cloneKeyLess : answerKeyLess;
    std::sort(members.begin(), members.end(),
              [less](const Object::Member* a, const Object::Member* b) { return less(a->first, b->first); });
    bool first = true;
    for (const Object::Member* m : members) {
      if (!first || !onDashLine) indent(col);
      first = false;
      writeKey(m->first, col);
      out_ += ':';
      writeValue(m->second, col);
    }
  }

  void writeSequence(const Array& items, int col, bool onDashLine) {
    bool first = true;
    for (const Value& item : items) {
      if (!first || !onDashLine) indent(col);
      first = false;
      out_ += '-';
      if (isCollection(item) && !isEmptyCollection(item)) {
        out_ += ' ';
        if (item.isObject()) {
          writeMapping(item.asObject(), col + 2, true);
        } else {
          writeSequence(item.asArray(), col + 2, true);
        }
        continue;
      }
      out_ += ' ';
      writeScalar(item, Where{col, nextLevel(col), clone_ ? -1 : col + 2});
      newline();
    }
  }

  // After "key:".
  void writeValue(const Value& v, int keyCol) {
    if (isCollection(v) && !isEmptyCollection(v)) {
      newline();
      if (v.isObject()) {
        writeMapping(v.asObject(), nextLevel(keyCol), false);
      } else {
        // The answer style puts the dashes of a sequence under its key.
        writeSequence(v.asArray(), clone_ ? nextLevel(keyCol) : keyCol, false);
      }
      return;
    }
    out_ += ' ';
    writeScalar(v, Where{keyCol, nextLevel(keyCol), clone_ ? -1 : keyCol + 2});
    newline();
  }

  void writeKey(std::string_view name, int col) {
    size_t start = out_.size();
    std::string fixed;
    std::string_view key = wellFormed(name, fixed);
    writeString(key, chooseStyle(key, true), Where{col, col, -1});
    if (out_.size() - start > kMaxSimpleKey) {
      out_.insert(start, "? ");
      newline();
      indent(col);
    }
  }

  void writeScalar(const Value& v, Where where) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out_ += "null";
        return;
      case Value::Kind::Bool:
        out_ += v.asBool() ? "true" : "false";
        return;
      case Value::Kind::Int:
        out_ += std::to_string(v.asInt());
        return;
      case Value::Kind::Uint:
        out_ += std::to_string(v.asUint());
        return;
      case Value::Kind::Float:
        out_ += floatText(v.asFloat());
        return;
      case Value::Kind::String: {
        std::string fixed;
        std::string_view s = wellFormed(v.asString(), fixed);
        writeString(s, chooseStyle(s, false), where);
        return;
      }
      case Value::Kind::Object:
        out_ += "{}";
        return;
      case Value::Kind::Array:
        out_ += "[]";
        return;
    }
  }

  // The column of the end of the output, in characters.
  size_t column() const {
    size_t col = 0;
    for (size_t i = lineStart_; i < out_.size(); ++i)
      if ((static_cast<unsigned char>(out_[i]) & 0xC0) != 0x80) ++col;
    return col;
  }

  void writeString(std::string_view s, Style st, Where where) {
    if (st == Style::Literal) {
      writeLiteral(s, where);
      return;
    }
    // Folding is worth its cost only for long text.
    bool fold = where.fold >= 0 && s.size() > kFoldWidth / 2 && column() + s.size() > kFoldWidth;
    size_t col = fold ? column() : 0;
    if (st == Style::Single) out_ += '\'';
    if (st == Style::Double) out_ += '"';
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      if (c == ' ' && fold && col > kFoldWidth && i > 0 && i + 1 < s.size() && !isBlank(s[i - 1]) &&
          !isBlank(s[i + 1])) {
        // A line break between two non-blanks reads back as one blank.
        newline();
        indent(where.fold);
        col = static_cast<size_t>(where.fold);
        ++i;
        continue;
      }
      size_t before = out_.size();
      i += st == Style::Double ? putDoubleQuoted(s, i) : putRaw(s, i, st == Style::Single);
      if (fold)
        for (size_t k = before; k < out_.size(); ++k)
          if ((static_cast<unsigned char>(out_[k]) & 0xC0) != 0x80) ++col;
    }
    if (st == Style::Single) out_ += '\'';
    if (st == Style::Double) out_ += '"';
  }

  size_t putRaw(std::string_view s, size_t i, bool single) {
    if (single && s[i] == '\'') out_ += '\'';
    out_ += s[i];
    return 1;
  }

  size_t putDoubleQuoted(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          return 1;
        case '\\':
          out_ += "\\\\";
          return 1;
        case '\0':
          out_ += "\\0";
          return 1;
        case '\a':
          out_ += "\\a";
          return 1;
        case '\b':
          out_ += "\\b";
          return 1;
        case '\t':
          out_ += "\\t";
          return 1;
        case '\n':
          out_ += "\\n";
          return 1;
        case '\v':
          out_ += "\\v";
          return 1;
        case '\f':
          out_ += "\\f";
          return 1;
        case '\r':
          out_ += "\\r";
          return 1;
        case 0x1B:
          out_ += "\\e";
          return 1;
        default:
          break;
      }
      if (c < 0x20 || c == 0x7F) {
        out_ += "\\x";
        appendHex(out_, c, 2);
      } else {
        out_ += static_cast<char>(c);
      }
      return 1;
    }
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {  // not reached: strings are made well-formed first
      out_ += "\\uFFFD";
      return 1;
    }
    if (!needsEscape(cp)) {
      out_.append(s.substr(i, len));
    } else if (cp == 0x2028) {
      out_ += "\\L";
    } else if (cp == 0x2029) {
      out_ += "\\P";
    } else if (cp < 0x100) {
      out_ += "\\x";
      appendHex(out_, static_cast<uint32_t>(cp), 2);
    } else {
      out_ += "\\u";
      appendHex(out_, static_cast<uint32_t>(cp), 4);
    }
    return len;
  }

  void writeLiteral(std::string_view s, Where where) {
    out_ += '|';
    if (s[0] == ' ' || s[0] == '\t' || s[0] == '\n') {
      // The reader would take the indentation from the first line.
      out_ += static_cast<char>('0' + (where.parent < 0 ? where.content : where.content - where.parent));
    }
    size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    if (trailing == 0) {
      out_ += '-';
    } else if (trailing > 1 || trailing == s.size()) {
      out_ += '+';
    }
    // Every line but the empty one after a final line break.
    std::string_view body = trailing > 0 ? s.substr(0, s.size() - 1) : s;
    size_t pos = 0;
    while (true) {
      size_t end = body.find('\n', pos);
      std::string_view line = body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      newline();
      if (!line.empty()) {
        indent(where.content);
        out_.append(line);
      }
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
  }

  static constexpr size_t kChunk = size_t{32} << 10;

  bool clone_;
  io::BufferedWriter* sink_;
  std::string out_;
  size_t lineStart_ = 0;
};

}  // namespace

std::string writeYaml(const Value& value) { return Writer(false).run(value); }

std::string writeCloneYaml(const Value& value) { return Writer(true).run(value); }

Status writeYamlTo(const Value& value, io::BufferedWriter& out) { return Writer(false, &out).stream(value); }

Status writeCloneYamlTo(const Value& value, io::BufferedWriter& out) { return Writer(true, &out).stream(value); }

}  // namespace zelvan::formats
