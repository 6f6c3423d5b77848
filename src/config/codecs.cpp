#include "config/codecs.h"

#include <array>
#include <cstdio>

#include "base/strings.h"
#include "formats/numbers.h"

namespace zelvan::config {

namespace {

struct Entry {
  std::string_view extension;
  Codec codec;
};

// Search order of the home directory; the first existing file wins.
constexpr std::array<Entry, 12> kCodecs = {{
    {"json", {readJsonSettings, writeJsonSettings}},
    {"toml", {readTomlSettings, writeTomlSettings}},
    {"yaml", {readYamlSettings, writeYamlSettings}},
    {"yml", {readYamlSettings, writeYamlSettings}},
    {"properties", {readPropertiesSettings, writePropertiesSettings}},
    {"props", {readPropertiesSettings, writePropertiesSettings}},
    {"prop", {readPropertiesSettings, writePropertiesSettings}},
    {"hcl", {readHclSettings, writeHclSettings}},
    {"tfvars", {readHclSettings, writeHclSettings}},
    {"dotenv", {readDotenvSettings, writeDotenvSettings}},
    {"env", {readDotenvSettings, writeDotenvSettings}},
    {"ini", {readIniSettings, writeIniSettings}},
}};

void collectLeaves(const formats::Value& value, const std::string& prefix,
                   std::vector<std::pair<std::string, const formats::Value*>>& out) {
  if (!value.isObject() || (value.asObject().empty() && !prefix.empty())) {
    out.emplace_back(prefix, &value);
    return;
  }
  for (const auto& [name, child] : value.asObject()) {
    collectLeaves(child, prefix.empty() ? name.str() : prefix + "." + name.str(), out);
  }
}

}  // namespace

const Codec* codecFor(std::string_view extension) {
  for (const Entry& e : kCodecs) {
    if (e.extension == extension) return &e.codec;
  }
  return nullptr;
}

const std::vector<std::string>& supportedExtensions() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Entry& e : kCodecs) v.emplace_back(e.extension);
    return v;
  }();
  return names;
}

namespace flat {

void setDotted(formats::Object& root, std::string_view dottedKey, formats::Value value) {
  formats::Object* obj = &root;
  for (size_t dot; (dot = dottedKey.find('.')) != std::string_view::npos;) {
    const std::string_view part = dottedKey.substr(0, dot);
    dottedKey.remove_prefix(dot + 1);
    formats::Value* next = obj->find(part);
    if (next == nullptr || !next->isObject()) next = &obj->set(std::string(part), formats::Object());
    obj = &next->asObject();
  }
  obj->set(std::string(dottedKey), std::move(value));
}

std::vector<std::pair<std::string, const formats::Value*>> leaves(const formats::Value& settings) {
  std::vector<std::pair<std::string, const formats::Value*>> out;
  if (settings.isObject()) collectLeaves(settings, "", out);
  return out;
}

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
  for (size_t i = 1; i < text.size(); ++i) {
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
        for (int k = 1; k <= 4; ++k) {
          const int d = i + k < text.size() ? hexDigit(text[i + k]) : -1;
          if (d < 0) return Error::msg("invalid escape \\u in quoted text");
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        appendUtf8(out, cp);
        i += 4;
        break;
      }
      default:
        return Error::msg(std::string("invalid escape \\") + text[i] + " in quoted text");
    }
  }
  return Error::msg("quoted text is not closed");
}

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

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error lineError(size_t line, std::string_view problem) {
  return Error::msg("line " + std::to_string(line) + ": " + std::string(problem));
}

}  // namespace flat

}  // namespace zelvan::config
