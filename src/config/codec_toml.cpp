// TOML settings. toml++ reads them; this file is the only one that includes
// it (the header is large and slow to compile). Before toml++ sees a text it
// is checked here for what that library does not handle safely: a bare
// non-ASCII character outside strings and comments (a clear error here) and
// nesting deep enough to exhaust the stack (dotted keys and table headers of
// many segments). Characters toml++ 3.3 cannot classify never reach it (see
// `Shelter`). Dates and times are read as text.
//
// The writer is our own: tables as "[a.b]" headers in name order, lists and
// the objects inside them inline; keys bare when they can be, else quoted.
// TOML has no null, so null values are left out.

// toml++ states what its parser takes for granted with TOML_ASSERT_ASSUME:
// an assert where assertions are on, and under clang without them an
// optimiser hint (__builtin_assume), undefined behaviour when it fails. Some
// fail on malformed input (a table header "[=]", a time "07:3x"), where the
// parser goes on to report the error itself, as it does when built by GCC,
// which has no such hint. Here they are neither, in every build, and so are
// its other asserts: every build reads a text as the release build does.
#ifdef NDEBUG
#define ZELVAN_TOML_NDEBUG
#undef NDEBUG
#endif
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
#ifdef ZELVAN_TOML_NDEBUG
#define NDEBUG
#undef ZELVAN_TOML_NDEBUG
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <sstream>

#include "base/strings.h"
#include "config/codecs.h"
#include "formats/numbers.h"

namespace zelvan::config {

namespace {

// --- Checks before toml++ reads a text

constexpr std::string_view kTripleDouble = R"(""")";
constexpr std::string_view kTripleSingle = "'''";

// Walks the text as far as needed to find the level of every table, key and
// inline value, and every character outside strings and comments.
class Precheck {
 public:
  explicit Precheck(std::string_view text) : text_(text) {}

  Status run() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n') {
        newline();
        continue;
      }
      if (c == '#') {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        return fault(i_, "a non-ASCII character outside a string or comment");
      }
      if (bare_) {
        // toml++ reads a bare value (number, boolean, date) up to its end
        // before judging it: brackets and quotes inside are part of it.
        bare_ = !(c == ' ' || c == '\t' || c == ']' || c == '}' || c == ',');
        if (bare_) {
          ++i_;
          continue;
        }
      }
      if ((c == '"' || c == '\'') && stringMayStart_) {
        skipString();
        stringMayStart_ = false;
        continue;
      }
      // A quote anywhere else is no string to toml++ either: what follows it
      // is checked like everything outside strings.
      if (c != ' ' && c != '\t') stringMayStart_ = c == '=' || c == '.' || c == '[' || c == '{' || c == ',';
      ZCHECK(structure(c));
      ++i_;
    }
    return Ok();
  }

 private:
  enum class Mode { Key, Header, AfterHeader, Value };
  struct Open {
    char kind;     // '[' or '{'
    size_t level;  // the container's own level
  };

  Error fault(size_t at, std::string_view what) const {
    return positionError(line_, positionOf(text_.substr(lineStart_), at - lineStart_).second, what);
  }
  Error tooDeep(size_t at) const { return fault(at, "exceeded max nesting depth of " + std::to_string(kMaxNesting)); }

  void newline() {
    ++i_;
    ++line_;
    lineStart_ = i_;
    bare_ = false;
    if (open_.empty()) startKey(tableLevel_);
  }

  void startKey(size_t level) {
    stringMayStart_ = true;
    mode_ = Mode::Key;
    keyLevel_ = level;
    dots_ = 0;
  }

  Status structure(char c) {
    switch (mode_) {
      case Mode::Key:
        if (c == '[' && open_.empty() && dots_ == 0) {
          mode_ = Mode::Header;
          headerStart_ = i_;
          arrayTable_ = i_ + 1 < text_.size() && text_[i_ + 1] == '[';
          if (arrayTable_) ++i_;
        } else if (c == '.') {
          ++dots_;
        } else if (c == '=') {
          // The key's last segment holds the value; the ones before are tables.
          if (keyLevel_ + dots_ > kMaxNesting) return tooDeep(i_);
          mode_ = Mode::Value;
          valueLevel_ = keyLevel_ + dots_ + 1;
        } else if (c == '}') {
          close();
        }
        return Ok();
      case Mode::Header:
        if (c == '.') {
          ++dots_;
        } else if (c == ']') {
          // [a.b] is at level 1 + its segments; [[a.b]] one deeper (in its list).
          tableLevel_ = 1 + (dots_ + 1) + (arrayTable_ ? 1 : 0);
          if (tableLevel_ > kMaxNesting) return tooDeep(headerStart_);
          mode_ = Mode::AfterHeader;
        }
        return Ok();
      case Mode::AfterHeader:
        return Ok();
      case Mode::Value:
        if (c == '[' || c == '{') {
          if (valueLevel_ > kMaxNesting) return tooDeep(i_);
          open_.push_back({c, valueLevel_});
          if (c == '{') {
            startKey(valueLevel_);
          } else {
            valueLevel_ = open_.back().level + 1;
          }
        } else if (c == ']' || c == '}') {
          close();
        } else if (c == ',' && !open_.empty()) {
          if (open_.back().kind == '{') {
            startKey(open_.back().level);
          } else {
            valueLevel_ = open_.back().level + 1;
          }
        } else if (c != ' ' && c != '\t' && c != ',' && c != '"' && c != '\'') {
          bare_ = true;
        }
        return Ok();
    }
    return Ok();
  }

  void close() {
    if (open_.empty()) return;
    open_.pop_back();
    mode_ = Mode::Value;
    if (!open_.empty() && open_.back().kind == '[') valueLevel_ = open_.back().level + 1;
  }

  // Skips a quoted key or string of any of the four kinds. One that is not
  // closed ends where toml++ will report it.
  void skipString() {
    const char quote = text_[i_];
    const std::string_view triple = quote == '"' ? kTripleDouble : kTripleSingle;
    if (text_.substr(i_, 3) != triple) {
      for (++i_; i_ < text_.size() && text_[i_] != '\n'; ++i_) {
        if (quote == '"' && text_[i_] == '\\') {
          if (i_ + 1 < text_.size() && text_[i_ + 1] != '\n') ++i_;
          continue;
        }
        if (text_[i_] == quote) {
          ++i_;
          return;
        }
      }
      return;
    }
    for (i_ += 3; i_ < text_.size(); ++i_) {
      const char c = text_[i_];
      if (c == '\n') {
        ++line_;
        lineStart_ = i_ + 1;
      } else if (quote == '"' && c == '\\') {
        if (i_ + 1 < text_.size() && text_[i_ + 1] != '\n') ++i_;  // a line break is counted next round
      } else if (text_.substr(i_, 3) == triple) {
        i_ += 3;
        // Up to two more quotes belong to the text.
        for (int k = 0; k < 2 && i_ < text_.size() && text_[i_] == quote; ++k) ++i_;
        return;
      }
    }
  }

  std::string_view text_;
  size_t i_ = 0;
  size_t line_ = 1;
  size_t lineStart_ = 0;
  Mode mode_ = Mode::Key;
  size_t tableLevel_ = 1;  // the level of the table the lines below the last header fill
  size_t keyLevel_ = 1;    // the level of the table that the key being read is in
  size_t valueLevel_ = 2;  // the level a list or inline table opened now would have
  size_t dots_ = 0;
  size_t headerStart_ = 0;
  bool arrayTable_ = false;
  bool stringMayStart_ = true;  // a quote here opens a string: at a key, a key segment or a value
  bool bare_ = false;           // inside a bare value
  std::vector<Open> open_;
};

// toml++ 3.3 asks whether a character is whitespace with a function that
// reaches __builtin_unreachable for most of U+00A1..U+0499, U+2D6E..U+3167
// and U+FB26..U+FEFE. It asks that outside strings, after an escape in a
// multi-line string, while skipping a line-ending backslash's blanks and
// while scanning a bare value up to its end, so no check of the grammar
// keeps them all away. Instead every such character is moved to the
// supplementary private use area (U+F0000 + c, which toml++ classifies
// safely) before parsing and moved back in the keys and strings read.
class Shelter {
 public:
  static constexpr char32_t kBase = 0xF0000;

  // Whether toml++'s whitespace test is undefined for c (its own ranges).
  static bool unsafe(char32_t c) {
    if (c < 0xA1 || c > 0xFEFE || c == 0x3000) return false;
    const char32_t block = (c - 0xA0) / 0x3FA;
    return block == 0 || block == 11 || block == 63;
  }
  static bool placeholder(char32_t c) { return c >= kBase && unsafe(c - kBase); }

  // The text toml++ may read: `text` itself when it holds no such character.
  Result<std::string_view> shelter(std::string_view text) {
    bool hasPlaceholder = false;
    // toml++ refuses malformed UTF-8 only where it reaches it: what comes
    // before is read, so every valid sequence counts.
    for (size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      const size_t n = next(text, i, cp);
      active_ = active_ || unsafe(cp);
      hasPlaceholder = hasPlaceholder || placeholder(cp);
      i += n;
    }
    if (!active_) return text;
    if (hasPlaceholder)
      return Error::msg("private use characters U+F00A1 to U+FFEFE cannot be read beside other non-ASCII text");
    sheltered_.reserve(text.size() + text.size() / 2);
    for (size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      const size_t n = next(text, i, cp);
      if (unsafe(cp)) {
        appendUtf8(sheltered_, kBase + cp);
      } else {
        sheltered_.append(text.substr(i, n));
      }
      i += n;
    }
    return std::string_view(sheltered_);
  }

  // A key or string as the file held it.
  std::string restore(std::string_view read) const {
    if (!active_) return std::string(read);
    std::string out;
    out.reserve(read.size());
    for (size_t i = 0; i < read.size();) {
      char32_t cp = 0;
      const size_t n = next(read, i, cp);
      if (placeholder(cp)) {
        appendUtf8(out, cp - kBase);
      } else {
        out.append(read.substr(i, n));
      }
      i += n;
    }
    return out;
  }

 private:
  // The sequence at text[i] and its length; a malformed byte is one long and
  // stands for no character (toml++ stops there).
  static size_t next(std::string_view text, size_t i, char32_t& cp) {
    const size_t n = decodeUtf8(text, i, cp);
    if (n != 0) return n;
    cp = 0;
    return 1;
  }

  bool active_ = false;
  std::string sheltered_;
};

// toml++ quotes what it saw (which may be a secret), and gives numbers after
// "saw": only the words before are kept. "Error while parsing value: ..."
// becomes "... (in a value)".
std::string faultOf(std::string_view description) {
  size_t cut = description.find('\'');
  cut = std::min(cut, description.find(", saw"));
  cut = std::min(cut, description.find(" saw "));
  std::string_view kept = description.substr(0, cut);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == ',' || kept.back() == ':')) kept.remove_suffix(1);
  constexpr std::string_view kScope = "Error while parsing ";
  if (!startsWith(kept, kScope)) return kept.empty() ? std::string("invalid TOML") : toLower(kept);
  kept.remove_prefix(kScope.size());
  const size_t colon = kept.find(": ");
  if (colon == std::string_view::npos) return "invalid " + std::string(kept);
  return std::string(kept.substr(colon + 2)) + " (in a " + std::string(kept.substr(0, colon)) + ")";
}

// --- Reading

template <class T>
std::string streamed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// The text is checked before: the recursion is bounded.
formats::Value fromToml(const toml::node& node, const Shelter& shelter);

formats::Value fromTable(const toml::table& table, const Shelter& shelter) {
  formats::Object obj;
  for (auto&& [key, child] : table) obj.appendUnsorted(shelter.restore(key.str()), fromToml(child, shelter));
  obj.finish();
  return obj;
}

formats::Value fromToml(const toml::node& node, const Shelter& shelter) {
  switch (node.type()) {
    case toml::node_type::table:
      return fromTable(*node.as_table(), shelter);
    case toml::node_type::array: {
      formats::Array arr;
      for (const toml::node& item : *node.as_array()) arr.push_back(fromToml(item, shelter));
      return arr;
    }
    case toml::node_type::string:
      return formats::Value(shelter.restore(node.as_string()->get()));
    case toml::node_type::integer:
      return formats::Value(node.as_integer()->get());
    case toml::node_type::floating_point:
      return formats::Value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return formats::Value(node.as_boolean()->get());
    case toml::node_type::date:
      return formats::Value(streamed(*node.as_date()));
    case toml::node_type::time:
      return formats::Value(streamed(*node.as_time()));
    case toml::node_type::date_time:
      return formats::Value(streamed(*node.as_date_time()));
    case toml::node_type::none:
      break;
  }
  return {};
}

// --- Writing

// toml++ refuses lists and inline tables nested deeper than 256 levels.
constexpr size_t kMaxInline = 250;

bool isBareKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Status appendText(std::string_view text, std::string& out) {
  if (!validUtf8(text)) return Error::msg("a text is not valid UTF-8, which TOML cannot hold");
  out += flat::quote(text);  // TOML's basic strings take the same escapes
  return Ok();
}

Status appendKey(std::string_view key, std::string& out) {
  if (isBareKey(key)) {
    out += key;
    return Ok();
  }
  return appendText(key, out);
}

// Callers leave nulls out.
Status appendInline(const formats::Value& v, size_t depth, std::string& out) {
  using Kind = formats::Value::Kind;
  switch (v.kind()) {
    case Kind::Null:
      break;
    case Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case Kind::Int:
      out += std::to_string(v.asInt());
      break;
    case Kind::Uint:
      // TOML integers are signed 64-bit: larger ones become floats.
      if (v.asUint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out += std::to_string(v.asUint());
        break;
      }
      return appendInline(formats::Value(static_cast<double>(v.asUint())), depth, out);
    case Kind::Float: {
      const double d = v.asFloat();
      if (std::isnan(d)) {
        out += "nan";
      } else if (std::isinf(d)) {
        out += d > 0 ? "inf" : "-inf";
      } else {
        std::string text = formats::formatFloatG(d);
        if (text.find_first_of(".e") == std::string::npos) text += ".0";  // stays a float when read back
        out += text;
      }
      break;
    }
    case Kind::String:
      return appendText(v.asString(), out);
    case Kind::Array: {
      if (depth >= kMaxInline) return Error::msg("lists nested too deep for TOML");
      out += '[';
      bool first = true;
      for (const formats::Value& item : v.asArray()) {
        if (item.isNull()) continue;
        if (!first) out += ", ";
        first = false;
        ZCHECK(appendInline(item, depth + 1, out));
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      if (depth >= kMaxInline) return Error::msg("lists nested too deep for TOML");
      out += '{';
      bool first = true;
      for (const auto& [name, item] : v.asObject()) {
        if (item.isNull()) continue;
        out += first ? " " : ", ";
        first = false;
        ZCHECK(appendKey(name, out));
        out += " = ";
        ZCHECK(appendInline(item, depth + 1, out));
      }
      out += first ? "}" : " }";
      break;
    }
  }
  return Ok();
}

// The plain members of one table, under its header (none for the top level).
Status writeTable(const formats::Object& table, std::string_view header, bool top, std::string& out) {
  bool plain = false;
  for (const auto& member : table) plain = plain || (!member.second.isObject() && !member.second.isNull());
  if (!top && (plain || table.empty())) {
    if (!out.empty()) out += '\n';
    out += '[';
    out += header;
    out += "]\n";
  }
  for (const auto& [name, value] : table) {
    if (value.isObject() || value.isNull()) continue;
    ZCHECK(appendKey(name, out));
    out += " = ";
    ZCHECK(appendInline(value, 0, out));
    out += '\n';
  }
  return Ok();
}

}  // namespace

Result<formats::Value> readTomlSettings(std::string_view text) {
  ZCHECK(Precheck(text).run());
  try {
    Shelter shelter;
    ZTRY(std::string_view safe, shelter.shelter(text));
    return fromTable(toml::parse(safe), shelter);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return positionError(at.line, at.column, faultOf(e.description()));
  } catch (const std::bad_alloc&) {
    return Error::msg("out of memory");
  }
}

// Tables depth first in name order; one header buffer and one stack entry
// per level: memory stays linear in the depth.
Result<std::string> writeTomlSettings(const formats::Value& settings) {
  if (!settings.isObject()) return Error::msg("the settings must be a mapping");
  ZCHECK(checkNesting(settings));
  std::string out;
  ZCHECK(writeTable(settings.asObject(), "", true, out));
  struct Level {
    formats::Object::const_iterator next, end;
    size_t headerSize;
  };
  std::string header;
  std::vector<Level> levels{{settings.asObject().begin(), settings.asObject().end(), 0}};
  while (!levels.empty()) {
    Level& at = levels.back();
    if (at.next == at.end) {
      levels.pop_back();
      continue;
    }
    const auto& [name, value] = *at.next++;
    if (!value.isObject()) continue;
    header.resize(at.headerSize);
    if (levels.size() > 1) header += '.';
    ZCHECK(appendKey(name, header));
    ZCHECK(writeTable(value.asObject(), header, false, out));
    levels.push_back({value.asObject().begin(), value.asObject().end(), header.size()});
  }
  return out;
}

}  // namespace zelvan::config
