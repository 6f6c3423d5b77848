// HCL and tfvars files, the subset a settings file needs:
//   - attributes "key = value" (or "key: value"), blocks "key { ... }" and
//     labelled blocks "key label { ... }" (label nested inside key); a block
//     given twice is merged;
//   - values: double-quoted strings (\" \\ \n \r \t \uXXXX escapes; "${...}"
//     is kept as written, not interpolated), integers, decimals, true, false,
//     null, lists [a, b] and objects { k = v };
//   - comments with #, // and /* */; no heredocs.
// Both extensions are written as "key = { ... }", which both dialects read.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "config/codecs.h"
#include "formats/numbers.h"

namespace zelvan::config {

namespace {

enum class Tok { Word, String, Punct, Newline, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // the word, the unquoted string, or the punctuation
  size_t line = 0;
  std::string_view lineText;  // from the token's line start to the end of the source
  size_t offset = 0;          // of the token in lineText
};

bool isPunct(char c) { return std::string_view("={}[],:").find(c) != std::string_view::npos; }

Result<std::vector<Token>> tokenize(std::string_view src) {
  std::vector<Token> out;
  out.reserve(src.size() / 4 + 16);
  size_t line = 1;
  size_t lineStart = 0;
  size_t i = 0;
  // Columns are counted only for an error: long lines stay linear.
  auto token = [&](Tok kind, std::string text, size_t at) {
    out.push_back({kind, std::move(text), line, src.substr(lineStart), at - lineStart});
  };
  auto column = [&](size_t at) { return positionOf(src.substr(lineStart), at - lineStart).second; };
  while (i < src.size()) {
    const char c = src[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\n') {
      token(Tok::Newline, "", i);
      ++line;
      lineStart = ++i;
    } else if (c == '#' || src.substr(i, 2) == "//") {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (src.substr(i, 2) == "/*") {
      const size_t end = src.find("*/", i + 2);
      if (end == std::string_view::npos) return positionError(line, column(i), "comment is not closed");
      for (size_t k = i; k < end; ++k) {
        if (src[k] == '\n') {
          ++line;
          lineStart = k + 1;
        }
      }
      i = end + 2;
    } else if (c == '"') {
      size_t consumed = 0;
      auto text = flat::unquote(src.substr(i), consumed);
      if (!text.ok()) return positionError(line, column(i + consumed), text.error().message());
      token(Tok::String, std::move(*text), i);
      i += consumed;
    } else if (isPunct(c)) {
      token(Tok::Punct, std::string(1, c), i);
      ++i;
    } else {
      const size_t start = i;
      while (i < src.size() && !isPunct(src[i]) &&
             std::string_view(" \t\r\n\"#").find(src[i]) == std::string_view::npos && src.substr(i, 2) != "//" &&
             src.substr(i, 2) != "/*") {
        ++i;
      }
      token(Tok::Word, std::string(src.substr(start, i - start)), start);
    }
  }
  token(Tok::End, "", i);
  return out;
}

// Objects given twice are merged; anything else is replaced. Nesting is
// bounded by the parser, and so is this recursion.
void mergeInto(formats::Object& obj, std::string_view name, formats::Value value) {
  formats::Value* old = obj.find(name);
  if (old != nullptr && old->isObject() && value.isObject()) {
    for (auto& [k, v] : value.asObject()) mergeInto(old->asObject(), k.view(), std::move(v));
    return;
  }
  obj.set(name, std::move(value));
}

Error at(const Token& t, std::string_view fault) {
  return positionError(t.line, positionOf(t.lineText, t.offset).second, fault);
}

// `level` is the nesting level of the object or list being read; the
// settings object is level 1.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  Result<formats::Object> body(size_t level) {
    const bool nested = level > 1;
    formats::Object obj;
    for (;;) {
      skipSeparators(true);
      const Token& t = peek();
      if (nested && isPunct(t, '}')) {
        ++pos_;
        return obj;
      }
      if (t.kind == Tok::End) {
        if (nested) return at(t, "block is not closed with '}'");
        return obj;
      }
      if (t.kind != Tok::Word && t.kind != Tok::String) return unexpected(t);
      const Token& first = t;
      std::vector<std::string> keys{t.text};
      ++pos_;
      while (peek().kind == Tok::Word || peek().kind == Tok::String) keys.push_back(next().text);
      formats::Value value;
      if (isPunct(peek(), '=') || isPunct(peek(), ':')) {
        if (keys.size() > 1) return at(peek(), "unexpected '" + peek().text + "' after a block label");
        ++pos_;
        ZTRY(value, parseValue(level + 1));
      } else if (isPunct(peek(), '{')) {
        // "key label label {": the block is inside one level per label.
        if (level + keys.size() > kMaxNesting) return depthError(peek());
        ++pos_;
        ZTRY(formats::Object inner, body(level + keys.size()));
        value = std::move(inner);
      } else {
        return at(peek().kind == Tok::Word || peek().kind == Tok::String ? first : peek(),
                  "expected '=' or '{' after a key");
      }
      for (size_t k = keys.size(); k-- > 1;) {
        formats::Object wrap;
        wrap.set(keys[k], std::move(value));
        value = std::move(wrap);
      }
      mergeInto(obj, keys[0], std::move(value));
      const Token& after = peek();
      if (after.kind != Tok::Newline && after.kind != Tok::End && !isPunct(after, ',') && !isPunct(after, '}')) {
        return unexpected(after);
      }
    }
  }

 private:
  static Error depthError(const Token& t) {
    return at(t, "exceeded max nesting depth of " + std::to_string(kMaxNesting));
  }

  Result<formats::Value> parseValue(size_t level) {
    const Token t = next();
    switch (t.kind) {
      case Tok::String:
        return formats::Value(t.text);
      case Tok::Word:
        return word(t);
      case Tok::Punct:
        if (t.text == "{" || t.text == "[") {
          if (level > kMaxNesting) return depthError(t);
          if (t.text == "[") return list(level);
          ZTRY(formats::Object inner, body(level));
          return formats::Value(std::move(inner));
        }
        break;
      default:
        break;
    }
    return unexpected(t);
  }

  Result<formats::Value> list(size_t level) {
    formats::Array items;
    for (;;) {
      skipSeparators(false);
      if (isPunct(peek(), ']')) {
        ++pos_;
        return formats::Value(std::move(items));
      }
      ZTRY(formats::Value item, parseValue(level + 1));
      items.push_back(std::move(item));
      skipSeparators(false);
      if (isPunct(peek(), ',')) {
        ++pos_;
      } else if (!isPunct(peek(), ']')) {
        return unexpected(peek());
      }
    }
  }

  static Result<formats::Value> word(const Token& t) {
    if (t.text == "true") return formats::Value(true);
    if (t.text == "false") return formats::Value(false);
    if (t.text == "null") return formats::Value();
    const char* begin = t.text.data();
    const char* end = begin + t.text.size();
    if (t.text.find_first_of(".eE") == std::string::npos) {
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(begin, end, n);
      if (ec == std::errc() && ptr == end) return formats::Value(n);
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(begin, end, d);
    if (ec == std::errc() && ptr == end && std::isfinite(d)) {
      return formats::Value(d);
    }
    return at(t, "unquoted text is not a value (strings need double quotes)");
  }

  // Names the kind of token, never its text: the file may hold secrets.
  static Error unexpected(const Token& t) {
    switch (t.kind) {
      case Tok::End:
        return at(t, "unexpected end of input");
      case Tok::Newline:
        return at(t, "unexpected line break");
      case Tok::String:
        return at(t, "unexpected string");
      case Tok::Word:
        return at(t, "unexpected word");
      case Tok::Punct:
        break;
    }
    return at(t, "unexpected '" + t.text + "'");
  }

  static bool isPunct(const Token& t, char c) { return t.kind == Tok::Punct && t.text[0] == c; }
  const Token& peek() const { return toks_[pos_]; }
  const Token& next() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }

  void skipSeparators(bool commas) {
    while (peek().kind == Tok::Newline || (commas && isPunct(peek(), ','))) ++pos_;
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
};

bool isIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9') || s[0] == '-') return false;
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return s != "true" && s != "false" && s != "null";
}

// Two blanks per level, up to a point: the text of deep nesting stays linear
// in its depth (and within the size a settings file may have).
void indent(size_t level, std::string& out) { out.append(2 * std::min<size_t>(level, 16), ' '); }

// Nesting is checked before writing: the recursion is bounded.
Status writeValue(const formats::Value& v, size_t level, std::string& out);

Status writeBody(const formats::Object& obj, size_t level, std::string& out) {
  for (const auto& [name, value] : obj) {
    indent(level, out);
    out += isIdentifier(name) ? std::string(name) : flat::quote(name);
    out += " = ";
    ZCHECK(writeValue(value, level, out));
    out.push_back('\n');
  }
  return Ok();
}

Status writeValue(const formats::Value& v, size_t level, std::string& out) {
  using Kind = formats::Value::Kind;
  switch (v.kind()) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case Kind::Int:
      out += std::to_string(v.asInt());
      break;
    case Kind::Uint:
      out += std::to_string(v.asUint());
      break;
    case Kind::Float: {
      if (!std::isfinite(v.asFloat())) return Error::msg("cannot write " + formats::formatFloatG(v.asFloat()));
      std::string text = formats::formatFloatG(v.asFloat());
      // Keep it a decimal when read back.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      out += text;
      break;
    }
    case Kind::String:
      out += flat::quote(v.asString());
      break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const formats::Value& item : v.asArray()) {
        if (!first) out += ", ";
        first = false;
        ZCHECK(writeValue(item, level, out));
      }
      out.push_back(']');
      break;
    }
    case Kind::Object:
      if (v.asObject().empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      ZCHECK(writeBody(v.asObject(), level + 1, out));
      indent(level, out);
      out += "}";
      break;
  }
  return Ok();
}

}  // namespace

Result<formats::Value> readHclSettings(std::string_view text) {
  ZTRY(std::vector<Token> tokens, tokenize(text));
  Parser parser(std::move(tokens));
  ZTRY(formats::Object root, parser.body(1));
  return formats::Value(std::move(root));
}

Result<std::string> writeHclSettings(const formats::Value& settings) {
  ZCHECK(checkNesting(settings));
  std::string out;
  if (settings.isObject()) ZCHECK(writeBody(settings.asObject(), 0, out));
  return out;
}

}  // namespace zelvan::config
