// HCL and tfvars files, the subset a settings file needs:
//   - attributes "key = value" (or "key: value"), blocks "key { ... }" and
//     labelled blocks "key label { ... }" (label nested inside key); a block
//     given twice is merged;
//   - values: double-quoted strings (\" \\ \n \r \t \uXXXX escapes; "${...}"
//     is kept as written, not interpolated), integers, decimals, true, false,
//     null, lists [a, b] and objects { k = v };
//   - comments with #, // and /* */; no heredocs.
// Both extensions are written as "key = { ... }", which both dialects read.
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
};

bool isPunct(char c) { return std::string_view("={}[],:").find(c) != std::string_view::npos; }

Result<std::vector<Token>> tokenize(std::string_view src) {
  std::vector<Token> out;
  out.reserve(src.size() / 4 + 16);
  size_t line = 1;
  size_t i = 0;
  while (i < src.size()) {
    const char c = src[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '\n') {
      out.push_back({Tok::Newline, "", line++});
      ++i;
    } else if (c == '#' || src.substr(i, 2) == "//") {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (src.substr(i, 2) == "/*") {
      const size_t end = src.find("*/", i + 2);
      if (end == std::string_view::npos) return flat::lineError(line, "comment is not closed");
      for (size_t k = i; k < end; ++k) line += src[k] == '\n' ? 1 : 0;
      i = end + 2;
    } else if (c == '"') {
      size_t consumed = 0;
      auto text = flat::unquote(src.substr(i), consumed);
      if (!text.ok()) return flat::lineError(line, text.error().message());
      out.push_back({Tok::String, std::move(*text), line});
      i += consumed;
    } else if (isPunct(c)) {
      out.push_back({Tok::Punct, std::string(1, c), line});
      ++i;
    } else {
      const size_t start = i;
      while (i < src.size() && !isPunct(src[i]) &&
             std::string_view(" \t\r\n\"#").find(src[i]) == std::string_view::npos && src.substr(i, 2) != "//" &&
             src.substr(i, 2) != "/*") {
        ++i;
      }
      out.push_back({Tok::Word, std::string(src.substr(start, i - start)), line});
    }
  }
  out.push_back({Tok::End, "", line});
  return out;
}

// Objects given twice are merged; anything else is replaced.
void mergeInto(formats::Object& obj, std::string name, formats::Value value) {
  formats::Value* old = obj.find(name);
  if (old != nullptr && old->isObject() && value.isObject()) {
    for (auto& [k, v] : value.asObject()) mergeInto(old->asObject(), k.str(), std::move(v));
    return;
  }
  obj.set(std::move(name), std::move(value));
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  Result<formats::Object> body(bool nested) {
    formats::Object obj;
    for (;;) {
      skipSeparators(true);
      const Token& t = peek();
      if (nested && isPunct(t, '}')) {
        ++pos_;
        return obj;
      }
      if (t.kind == Tok::End) {
        if (nested) return flat::lineError(t.line, "block is not closed with '}'");
        return obj;
      }
      if (t.kind != Tok::Word && t.kind != Tok::String) return unexpected(t);
      std::vector<std::string> keys{t.text};
      ++pos_;
      while (peek().kind == Tok::Word || peek().kind == Tok::String) keys.push_back(next().text);
      formats::Value value;
      if (isPunct(peek(), '=') || isPunct(peek(), ':')) {
        if (keys.size() > 1)
          return flat::lineError(peek().line, "unexpected '" + peek().text + "' after a block label");
        ++pos_;
        ZTRY(value, parseValue());
      } else if (isPunct(peek(), '{')) {
        ++pos_;
        ZTRY(formats::Object inner, body(true));
        value = std::move(inner);
      } else {
        return flat::lineError(peek().line, "expected '=' or '{' after \"" + keys.back() + "\"");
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
  Result<formats::Value> parseValue() {
    const Token t = next();
    switch (t.kind) {
      case Tok::String:
        return formats::Value(t.text);
      case Tok::Word:
        return word(t);
      case Tok::Punct:
        if (t.text == "{") {
          ZTRY(formats::Object inner, body(true));
          return formats::Value(std::move(inner));
        }
        if (t.text == "[") return list();
        break;
      default:
        break;
    }
    return unexpected(t);
  }

  Result<formats::Value> list() {
    formats::Array items;
    for (;;) {
      skipSeparators(false);
      if (isPunct(peek(), ']')) {
        ++pos_;
        return formats::Value(std::move(items));
      }
      ZTRY(formats::Value item, parseValue());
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
    return unexpected(t);
  }

  static Error unexpected(const Token& t) {
    switch (t.kind) {
      case Tok::End:
        return flat::lineError(t.line, "unexpected end of input");
      case Tok::Newline:
        return flat::lineError(t.line, "unexpected line break");
      case Tok::String:
        return flat::lineError(t.line, "unexpected string " + flat::quote(t.text));
      default:
        return flat::lineError(t.line, "unexpected '" + t.text + "'");
    }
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

Status writeValue(const formats::Value& v, const std::string& indent, std::string& out);

Status writeBody(const formats::Object& obj, const std::string& indent, std::string& out) {
  for (const auto& [name, value] : obj) {
    out += indent + (isIdentifier(name) ? std::string(name) : flat::quote(name)) + " = ";
    ZCHECK(writeValue(value, indent, out));
    out.push_back('\n');
  }
  return Ok();
}

Status writeValue(const formats::Value& v, const std::string& indent, std::string& out) {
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
        ZCHECK(writeValue(item, indent, out));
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
      ZCHECK(writeBody(v.asObject(), indent + "  ", out));
      out += indent + "}";
      break;
  }
  return Ok();
}

}  // namespace

Result<formats::Value> readHclSettings(std::string_view text) {
  ZTRY(std::vector<Token> tokens, tokenize(text));
  Parser parser(std::move(tokens));
  ZTRY(formats::Object root, parser.body(false));
  return formats::Value(std::move(root));
}

Result<std::string> writeHclSettings(const formats::Value& settings) {
  std::string out;
  if (settings.isObject()) ZCHECK(writeBody(settings.asObject(), "", out));
  return out;
}

}  // namespace zelvan::config
