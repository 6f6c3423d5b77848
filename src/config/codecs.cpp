/*
 * Maps each settings-file extension to its codec through kCodecs, whose order is the search order
 * that codecFor and supportedExtensions expose. sameSettings checks a write-then-read round trip
 * by recursing through both trees, and Codec::Typing decides whether a scalar must come back with
 * its type, as its text, or may be dropped when null. checkNesting and checkUtf8 walk trees with
 * an explicit stack instead of recursion. The flat helpers serve the line-based formats: dotted
 * keys in and out, scalar text, quoting and line splitting.
 */
#include "config/codecs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/hex.h"
#include "base/strings.h"
#include "formats/numbers.h"

namespace zelvan::config {

namespace {

struct Entry {
  std::string_view extension;
  Codec codec;
};

using Typing = Codec::Typing;

// Search order of the home directory; the first existing file wins.
constexpr std::array<Entry, 12> kCodecs = {{
    {"json", {readJsonSettings, writeJsonSettings, Typing::Typed}},
    {"toml", {readTomlSettings, writeTomlSettings, Typing::TypedNoNull}},
    {"yaml", {readYamlSettings, writeYamlSettings, Typing::Typed}},
    {"yml", {readYamlSettings, writeYamlSettings, Typing::Typed}},
    {"properties", {readPropertiesSettings, writePropertiesSettings, Typing::Text}},
    {"props", {readPropertiesSettings, writePropertiesSettings, Typing::Text}},
    {"prop", {readPropertiesSettings, writePropertiesSettings, Typing::Text}},
    {"hcl", {readHclSettings, writeHclSettings, Typing::Typed}},
    {"tfvars", {readHclSettings, writeHclSettings, Typing::Typed}},
    {"dotenv", {readDotenvSettings, writeDotenvSettings, Typing::Text}},
    {"env", {readDotenvSettings, writeDotenvSettings, Typing::Text}},
    {"ini", {readIniSettings, writeIniSettings, Typing::TextSections}},
}};

Error depthError() { return Error::msg("exceeded max nesting depth of " + std::to_string(kMaxNesting)); }

// Two integers of the same kind compare exactly. Once either is a float, both become double, and
// NaN matches NaN so that a written NaN reads back as the same setting. Example: Int 3 and Float
// 3.0 both give 3.0 and match.
bool sameNumber(const formats::Value& a, const formats::Value& b) {
  if (!a.isFloat() && !b.isFloat()) {
    if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
    if (a.isUint() && b.isUint()) return a.asUint() == b.asUint();
    return false;  // an int64 and a uint64 beyond int64 are never equal
  }
  const double x = a.toDouble();
  const double y = b.toDouble();
  return x == y || (std::isnan(x) && std::isnan(y));
}

// Nesting is checked before: the recursion is bounded.
bool same(Typing typing, const formats::Value& a, const formats::Value& b, bool top) {
  const bool text = typing == Typing::Text || typing == Typing::TextSections;
  if (a.isObject()) {
    const formats::Object& obj = a.asObject();
    // Below the top, an empty object in a Text format must come back as "", the text scalarText
    // gives for an object; the top-level object always stays an object.
    if (obj.empty() && !top && typing == Typing::Text) return b.isString() && b.asString().empty();
    if (!b.isObject()) return false;
    // Counts only the members that must come back, so under TypedNoNull {a:1, b:null} matches
    // {a:1}, and b may hold no keys beyond those.
    size_t kept = 0;
    for (const auto& [name, child] : obj) {
      if (child.isNull() && typing == Typing::TypedNoNull) continue;
      ++kept;
      const formats::Value* other = b.asObject().find(name);
      if (other == nullptr || !same(typing, child, *other, false)) return false;
    }
    return kept == b.asObject().size();
  }
  // Arrays reach this test too: under a text typing [1,2] must read back as the string "1,2".
  if (text) return b.isString() && b.asString() == flat::scalarText(a);
  if (a.isNumber()) return b.isNumber() && sameNumber(a, b);
  if (a.isArray()) {
    if (!b.isArray()) return false;
    const formats::Array& other = b.asArray();
    size_t i = 0;
    for (const formats::Value& item : a.asArray()) {
      // i advances only over kept items, so under TypedNoNull [1,null,2] matches [1,2].
      if (item.isNull() && typing == Typing::TypedNoNull) continue;
      if (i == other.size() || !same(typing, item, other[i], false)) return false;
      ++i;
    }
    return i == other.size();
  }
  return a == b;
}

}  // namespace

bool sameSettings(const Codec& codec, const formats::Value& written, const formats::Value& readBack) {
  return same(codec.typing, written, readBack, true);
}

// Only containers count: a scalar at any depth is skipped, and an object or array at level
// kMaxNesting + 1 fails. Example: in {a:{b:[]}} the list sits at level 3.
Status checkNesting(const formats::Value& settings) {
  // (value, its level) still to look at.
  std::vector<std::pair<const formats::Value*, size_t>> pending{{&settings, 1}};
  while (!pending.empty()) {
    const auto [v, level] = pending.back();
    pending.pop_back();
    if (!v->isObject() && !v->isArray()) continue;
    if (level > kMaxNesting) return depthError();
    if (v->isObject()) {
      for (const auto& member : v->asObject()) pending.emplace_back(&member.second, level + 1);
    } else {
      for (const formats::Value& item : v->asArray()) pending.emplace_back(&item, level + 1);
    }
  }
  return Ok();
}

// Checks string values and member names only. The first invalid one ends the walk, and the message
// names the format but never the text.
Status checkUtf8(const formats::Value& settings, std::string_view format) {
  std::vector<const formats::Value*> pending{&settings};
  while (!pending.empty()) {
    const formats::Value* v = pending.back();
    pending.pop_back();
    bool valid = true;
    if (v->isString()) {
      valid = validUtf8(v->asString());
    } else if (v->isObject()) {
      for (const auto& member : v->asObject()) {
        valid = valid && validUtf8(member.first.view());
        pending.push_back(&member.second);
      }
    } else if (v->isArray()) {
      for (const formats::Value& item : v->asArray()) pending.push_back(&item);
    }
    if (!valid) return Error::msg("a text is not valid UTF-8, which " + std::string(format) + " cannot hold");
  }
  return Ok();
}

std::pair<size_t, size_t> positionOf(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

Error positionError(size_t line, size_t column, std::string_view fault) {
  return Error::msg("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + std::string(fault));
}

// Exact comparison: "YAML" or ".yaml" finds nothing.
const Codec* codecFor(std::string_view extension) {
  for (const Entry& e : kCodecs) {
    if (e.extension == extension) return &e.codec;
  }
  return nullptr;
}

const std::vector<std::string>& supportedExtensions() {
  // Built once on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    v.reserve(kCodecs.size());
    for (const Entry& e : kCodecs) v.emplace_back(e.extension);
    return v;
  }();
  return names;
}

namespace flat {

Status setDotted(formats::Object& root, std::string_view dottedKey, formats::Value value) {
  // The root is the first level, and every dot adds one.
  if (static_cast<size_t>(std::count(dottedKey.begin(), dottedKey.end(), '.')) >= kMaxNesting) return depthError();
  // Walks the segments before the last dot; the last segment names the value. Example: "a.b.c"
  // sets c inside a.b. 999 dots pass the check above, and 1000 fail.
  formats::Object* obj = &root;
  for (size_t dot; (dot = dottedKey.find('.')) != std::string_view::npos;) {
    const std::string_view part = dottedKey.substr(0, dot);
    dottedKey.remove_prefix(dot + 1);
    formats::Value* next = obj->find(part);
    // A missing segment, or one holding a plain value, becomes an empty object: a.b=1 followed by
    // a.b.c=2 leaves b as {c: 2}.
    if (next == nullptr || !next->isObject()) next = &obj->set(std::string(part), formats::Object());
    obj = &next->asObject();
  }
  obj->set(std::string(dottedKey), std::move(value));
  return Ok();
}

// Goes depth-first over a stack of iterators, with one key buffer cut back to the parent's length
// before each name is appended.
Status walkLeaves(const formats::Value& settings, void* context,
                  Status (*leaf)(void* context, const std::string& key, const formats::Value& value)) {
  if (!settings.isObject()) return Ok();
  struct Level {
    formats::Object::const_iterator next, end;
    size_t keySize;  // the key's length before this level's names
  };
  std::string key;
  std::vector<Level> levels{{settings.asObject().begin(), settings.asObject().end(), 0}};
  while (!levels.empty()) {
    // at must not be used after levels.push_back below, which may reallocate the vector and leave
    // it dangling.
    Level& at = levels.back();
    if (at.next == at.end) {
      levels.pop_back();
      continue;
    }
    const auto& [name, value] = *at.next++;
    if (name.view().find('.') != std::string_view::npos) {
      return Error::msg("a name holds a dot, which would read back as two levels");
    }
    // Example: in {a:{b:1,c:2}} b gets "a.b"; for c the buffer is cut back to "a" (keySize 1) and
    // becomes "a.c".
    key.resize(at.keySize);
    if (levels.size() > 1) key.push_back('.');
    key += name.view();
    if (value.isObject() && !value.asObject().empty()) {
      // levels.size() is the current object's level, so a child object here would sit one level
      // below it. A child at level kMaxNesting + 1 is refused, as checkNesting does.
      if (levels.size() >= kMaxNesting) return depthError();
      levels.push_back({value.asObject().begin(), value.asObject().end(), key.size()});
      continue;
    }
    ZCHECK(leaf(context, key, value));
  }
  return Ok();
}

// Nested arrays join into the same list: [1,[2,3]] gives "1,2,3", as [1,2,3] does.
std::string scalarText(const formats::Value& value) {
  using Kind = formats::Value::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return "";
    case Kind::Bool:
      return value.asBool() ? "true" : "false";
    case Kind::Int:
      return std::to_string(value.asInt());
    case Kind::Uint:
      return std::to_string(value.asUint());
    case Kind::Float:
      return formats::formatFloatG(value.asFloat());
    case Kind::String:
      return std::string(value.asString());
    case Kind::Array: {
      std::string out;
      for (const formats::Value& item : value.asArray()) {
        if (!out.empty()) out.push_back(',');
        out += scalarText(item);
      }
      return out;
    }
    case Kind::Object:
      return "";
  }
  return "";
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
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
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

Result<std::string> unquote(std::string_view text, size_t& consumed) {
  std::string out;
  size_t i = 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      consumed = i + 1;
      return out;
    }
    if (c == '\n') break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == text.size()) break;
    switch (text[i]) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '"':
      case '\\':
      case '\'':
      case '/':
        out.push_back(text[i]);
        break;
      case 'u': {
        uint32_t cp = 0;
        for (size_t k = 1; k <= 4; ++k) {
          const int d = i + k < text.size() ? hexDigit(text[i + k]) : -1;
          if (d < 0) {
            // Points at the backslash, one byte before the u.
            consumed = i - 1;
            return Error::msg("invalid \\u escape in quoted text");
          }
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        appendUtf8(out, cp);
        i += 4;
        break;
      }
      default:
        consumed = i - 1;
        return Error::msg("invalid escape in quoted text");
    }
  }
  consumed = 0;
  return Error::msg("quoted text is not closed");
}

// A final line break adds no empty line, while blank lines inside stay: "a\n\nb\n" gives a, an
// empty line, then b.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace flat

}  // namespace zelvan::config
