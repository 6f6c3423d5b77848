// The YAML reader: libyaml supplies the events (syntax, styles, tags,
// anchors, line numbers); this file types the scalars by the 1.1 rules,
// resolves aliases and merge keys and builds the Value, without recursion,
// so that the depth of a document is bounded by a counter and not by the
// stack.
#include <yaml.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "formats/base64.h"
#include "formats/numbers.h"
#include "formats/yaml.h"
#include "formats/yaml_scalar.h"

namespace zelvan::formats {

namespace {

using yaml_internal::resolvePlain;

// Deep enough for any real document, shallow enough that code walking a
// Value recursively (its destructor, copies, comparison, the writers) stays
// far from the end of an 8 MB stack even in unoptimised sanitizer builds,
// which need about 2 KB per level.
constexpr size_t kMaxDepth = 1000;
// Aliases may copy at most this much (nodes, plus string bytes / 32) before
// the copies have to stay within ten times what the text itself spells out.
constexpr uint64_t kAliasBudget = 400000;
constexpr uint64_t kAliasRatio = 10;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// Go's detailed %#v form, which the unsupported-key message uses: strings
// quoted, unsigned integers in hex, nested nulls as interface {}(nil).
void appendGoSyntax(std::string& out, const Value& v, bool nested) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += nested ? "interface {}(nil)" : "<nil>";
      return;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.asInt());
      return;
    case Value::Kind::Uint: {
      static const char* hex = "0123456789abcdef";
      std::string digits;
      for (uint64_t u = v.asUint(); u != 0; u >>= 4) digits.insert(digits.begin(), hex[u & 0xF]);
      out += "0x" + (digits.empty() ? std::string("0") : digits);
      return;
    }
    case Value::Kind::Float:
      out += formatFloatG(v.asFloat());
      return;
    case Value::Kind::String:
      out += quote(v.asString());
      return;
    case Value::Kind::Array: {
      out += "[]interface {}{";
      bool first = true;
      for (const Value& item : v.asArray()) {
        if (!first) out += ", ";
        first = false;
        appendGoSyntax(out, item, true);
      }
      out += '}';
      return;
    }
    case Value::Kind::Object: {
      out += "map[string]interface {}{";
      bool first = true;
      for (const auto& [name, item] : v.asObject()) {
        if (!first) out += ", ";
        first = false;
        out += quote(name);
        out += ':';
        appendGoSyntax(out, item, true);
      }
      out += '}';
      return;
    }
  }
}

const char* goTypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "<nil>";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Uint:
      return "uint64";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "[]interface {}";
    case Value::Kind::Object:
      return "map[string]interface {}";
  }
  return "";
}

Result<std::string> keyText(const Value& key, const Value& value) {
  switch (key.kind()) {
    case Value::Kind::String:
      return std::string(key.asString());
    case Value::Kind::Int:
      return std::to_string(key.asInt());
    case Value::Kind::Uint:
      return std::to_string(key.asUint());
    case Value::Kind::Bool:
      return std::string(key.asBool() ? "true" : "false");
    case Value::Kind::Float: {
      double d = key.asFloat();
      if (std::isnan(d)) return std::string(".nan");
      if (std::isinf(d)) return std::string(d > 0 ? ".inf" : "-.inf");
      return formatFloatG32(d);
    }
    default:
      break;
  }
  std::string msg = "Unsupported map key of type: ";
  msg += goTypeName(key);
  msg += ", key: ";
  appendGoSyntax(msg, key, false);
  msg += ", value: ";
  appendGoSyntax(msg, value, false);
  return Error::msg(std::move(msg));
}

std::string lineError(size_t line, std::string_view what) {
  return "yaml: line " + std::to_string(line) + ": " + std::string(what);
}

// A node under construction: a sequence or mapping whose end event has not
// come yet. Frames are kept for reuse, so that their buffers (which collect
// the children before the node gets its exact-size container) are
// allocated once per depth rather than once per node.
struct Frame {
  bool mapping = false;
  std::string anchor;
  std::vector<Value> items;
  std::vector<Object::Member> members;
  // Mappings merged in with "<<", the weakest first.
  std::vector<Object> merged;
  bool haveKey = false;
  bool keyIsMerge = false;
  Value key;
  uint64_t weight = 1;
  size_t height = 1;

  void reset(bool isMapping, std::string anchorName) {
    mapping = isMapping;
    anchor = std::move(anchorName);
    items.clear();
    members.clear();
    merged.clear();
    haveKey = keyIsMerge = false;
    weight = 1;
    height = 1;
  }
};

struct Anchor {
  Value value;
  uint64_t weight = 0;
  size_t height = 0;
};

uint64_t stringWeight(size_t bytes) { return 1 + bytes / 32; }

class Builder {
 public:
  Builder() {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    event_.type = YAML_NO_EVENT;
  }
  ~Builder() {
    if (event_.type != YAML_NO_EVENT) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Result<Value> run(std::string_view text) {
    if (!ok_) return Error::msg("yaml: out of memory");
    text_ = text;
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    while (true) {
      if (event_.type != YAML_NO_EVENT) {
        yaml_event_delete(&event_);
        event_.type = YAML_NO_EVENT;
      }
      if (!yaml_parser_parse(&parser_, &event_)) return parserError();
      Status st = handle();
      if (!st.ok()) return st.error();
      if (done_) break;
    }
    return std::move(root_);
  }

 private:
  size_t line() const { return event_.start_mark.line + 1; }

  Error parserError() const {
    if (parser_.error == YAML_MEMORY_ERROR) return Error::msg("yaml: out of memory");
    const char* problem = parser_.problem != nullptr ? parser_.problem : "unknown error";
    size_t line = parser_.problem_mark.line + 1;
    if (parser_.error == YAML_READER_ERROR) {
      // The reader reports a byte offset rather than a position.
      size_t end = std::min(parser_.problem_offset, text_.size());
      line = 1;
      for (size_t i = 0; i < end; ++i)
        if (text_[i] == '\n') ++line;
    }
    return Error::msg(lineError(line, problem));
  }

  Error depthError() const {
    return Error::msg(lineError(line(), "exceeded max depth of " + std::to_string(kMaxDepth)));
  }

  static std::string anchorOf(const yaml_char_t* a) {
    return a != nullptr ? std::string(reinterpret_cast<const char*>(a)) : std::string();
  }

  Status handle() {
    switch (event_.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        // Only the first document counts; an empty stream is null.
        done_ = true;
        return Ok();
      case YAML_SCALAR_EVENT:
        return scalar();
      case YAML_ALIAS_EVENT:
        return alias();
      case YAML_SEQUENCE_START_EVENT:
        return open(false, anchorOf(event_.data.sequence_start.anchor));
      case YAML_MAPPING_START_EVENT:
        return open(true, anchorOf(event_.data.mapping_start.anchor));
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close();
      default:
        return Ok();
    }
  }

  Status open(bool mapping, std::string anchor) {
    if (depth_ >= kMaxDepth) return depthError();
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].reset(mapping, std::move(anchor));
    return Ok();
  }

  Status close() {
    Frame& f = frames_[--depth_];
    Value v;
    if (!f.mapping) {
      v = Value(Array(std::make_move_iterator(f.items.begin()), std::make_move_iterator(f.items.end())));
    } else {
      // Later members win in finish(): merged mappings first, the weakest
      // first, then the mapping's own keys.
      size_t n = f.members.size();
      for (const Object& m : f.merged) n += m.size();
      Object all;
      all.reserve(n);
      for (Object& m : f.merged)
        for (auto& [name, item] : m) all.appendUnsorted(std::move(name), std::move(item));
      for (auto& [name, item] : f.members) all.appendUnsorted(std::move(name), std::move(item));
      all.finish();
      v = Value(std::move(all));
    }
    f.items.clear();
    f.members.clear();
    f.merged.clear();
    directWeight_ += 1;
    return deliver(std::move(v), f.weight, f.height, f.anchor, false);
  }

  Status scalar() {
    const auto& s = event_.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    std::string_view tag = s.tag != nullptr ? std::string_view(reinterpret_cast<const char*>(s.tag)) : "";
    bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    bool merge = false;
    Value v;
    if (!tag.empty()) {
      ZTRY(v, tagged(tag, text));
      merge = tag == "tag:yaml.org,2002:merge" && text == "<<";
    } else if (!plain) {
      v = strings_.get(text);
    } else if (auto typed = resolvePlain(text)) {
      v = std::move(*typed);
    } else {
      merge = text == "<<";
      v = strings_.get(text);
    }
    uint64_t weight = stringWeight(text.size());
    directWeight_ += weight;
    return deliver(std::move(v), weight, 0, anchorOf(s.anchor), merge);
  }

  Result<Value> tagged(std::string_view tag, std::string_view text) {
    std::string_view kind = tag.substr(0, kTagPrefix.size()) == kTagPrefix ? tag.substr(kTagPrefix.size()) : "";
    auto fail = [&]() {
      return Error::msg(
          lineError(line(), "cannot decode !!str `" + std::string(text) + "` as a !!" + std::string(kind)));
    };
    if (kind == "int") {
      auto v = yaml_internal::resolveInt(text);
      if (!v) return fail();
      return std::move(*v);
    }
    if (kind == "float") {
      auto v = yaml_internal::resolveFloat(text);
      if (!v) return fail();
      return std::move(*v);
    }
    if (kind == "bool") {
      auto b = yaml_internal::resolveBool(text);
      if (!b) return fail();
      return Value(*b);
    }
    if (kind == "null") {
      if (!yaml_internal::isNullWord(text)) return fail();
      return Value();
    }
    if (kind == "binary") {
      auto bytes = base64Decode(text, Base64Padding::Lenient);
      if (!bytes) return fail();
      return Value(*bytes);
    }
    if (kind.empty() && tag != "!" && event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
      // A local tag of someone else's making: typed as if it were absent.
      if (auto typed = resolvePlain(text)) return std::move(*typed);
    }
    // !!str, !!timestamp, the non-specific "!" and the rest: the text.
    return Value(text);
  }

  Status alias() {
    std::string name = anchorOf(event_.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return Error::msg(lineError(line(), "unknown anchor '" + name + "' referenced"));
    const Anchor& a = it->second;
    aliasWeight_ += a.weight;
    if (aliasWeight_ > kAliasBudget && aliasWeight_ > kAliasRatio * directWeight_)
      return Error::msg("yaml: document contains excessive aliasing");
    if (depth_ + a.height > kMaxDepth) return depthError();
    return deliver(Value(a.value), a.weight, a.height, std::string(), false);
  }

  // Hands a finished node to its parent (or makes it the document).
  Status deliver(Value v, uint64_t weight, size_t height, const std::string& anchor, bool mergeKey) {
    if (!anchor.empty()) anchors_[anchor] = Anchor{v, weight, height};
    if (depth_ == 0) {
      root_ = std::move(v);
      return Ok();
    }
    Frame& f = frames_[depth_ - 1];
    f.weight += weight;
    f.height = std::max(f.height, height + 1);
    if (!f.mapping) {
      f.items.push_back(std::move(v));
      return Ok();
    }
    if (!f.haveKey) {
      f.key = std::move(v);
      f.haveKey = true;
      f.keyIsMerge = mergeKey;
      return Ok();
    }
    f.haveKey = false;
    if (f.keyIsMerge) return merge(f, std::move(v));
    ZTRY(std::string name, keyText(f.key, v));
    f.key = Value();
    f.members.emplace_back(names_.get(name), std::move(v));
    return Ok();
  }

  Status merge(Frame& f, Value v) {
    auto bad = [&]() {
      return Error::msg(lineError(line(), "map merge requires map or sequence of maps as the value"));
    };
    if (v.isObject()) {
      f.merged.push_back(std::move(v.asObject()));
      return Ok();
    }
    if (!v.isArray()) return bad();
    Array& list = v.asArray();
    for (const Value& item : list)
      if (!item.isObject()) return bad();
    // Earlier mappings of the list win, so they go last.
    for (size_t i = list.size(); i-- > 0;) f.merged.push_back(std::move(list[i].asObject()));
    return Ok();
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool done_ = false;
  std::string_view text_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::unordered_map<std::string, Anchor> anchors_;
  NameTable names_;
  StringTable strings_;
  uint64_t directWeight_ = 0;
  uint64_t aliasWeight_ = 0;
  Value root_;
};

}  // namespace

Result<Value> parseYaml(std::string_view text) {
  auto builder = std::make_unique<Builder>();
  return builder->run(text);
}

}  // namespace zelvan::formats
