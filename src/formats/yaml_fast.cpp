// The fast reader of clone's YAML subset. It walks the text line by line and
// builds the values as it goes; every rule it applies is the full reader's
// (the scanner's rules for indentation, plain scalars, quoting and block
// scalars, the 1.1 typing of yaml_scalar.h, later keys winning), and every
// construct it does not apply them to makes it give up, so that the caller
// reads the text again with the full reader.
#include "formats/yaml_fast.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "formats/yaml.h"
#include "formats/yaml_scalar.h"

namespace zelvan::formats {

namespace {

// Deeper documents are rare enough to leave to the full reader, which
// enforces its own limit.
constexpr size_t kMaxDepth = 64;
// The scanner refuses simple keys longer than 1024 characters; longer keys
// (in bytes, so never fewer characters) are left to it.
constexpr size_t kMaxKeyBytes = 1000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters the full reader accepts anywhere in a document (its reader
// rejects the rest), less those that are line breaks to it (NEL, LS, PS),
// the byte-order mark and carriage returns, which this reader does not
// handle.
bool acceptedText(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = decodeUtf8(s, i, cp);
    if (len == 0) return false;
    const bool ok = (cp >= 0xA0 && cp <= 0xD7FF && cp != 0x2028 && cp != 0x2029) ||
                    (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!ok) return false;
    i += len;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every method returning bool returns false to decline.
class FastReader {
 public:
  // The buffers of every depth are made at once: a reference to one stays
  // valid while deeper levels are read.
  explicit FastReader(std::string_view text) : s_(text), items_(kMaxDepth + 1), members_(kMaxDepth + 1) {}

  std::optional<Value> run() {
    if (!acceptedText(s_)) return std::nullopt;
    if (!nextContent()) return std::nullopt;
    if (indent_ < 0) return Value();
    Value root;
    if (!node(indent_, -1, 1, root) || indent_ >= 0) return std::nullopt;
    return root;
  }

 private:
  [[nodiscard]] char at(size_t i) const { return i < s_.size() ? s_[i] : '\n'; }
  [[nodiscard]] bool endOfLine(size_t i) const { return i >= s_.size() || s_[i] == '\n'; }
  [[nodiscard]] int column() const { return static_cast<int>(pos_ - lineStart_); }

  // From the start of a line: past empty and comment lines to the first
  // character of the next line with content; indent_ is its column, or -1
  // at the end of the text.
  bool nextContent() {
    const size_t n = s_.size();
    while (pos_ < n) {
      lineStart_ = pos_;
      size_t p = pos_;
      while (p < n && s_[p] == ' ') ++p;
      if (p == n) {
        pos_ = n;
        break;
      }
      const char c = s_[p];
      if (c == '\t') return false;
      if (c == '\n' || c == '#') {
        const size_t end = s_.find('\n', p);
        pos_ = end == std::string_view::npos ? n : end + 1;
        continue;
      }
      // Document markers and directives.
      if (p == lineStart_ && (c == '%' || s_.compare(p, 3, "---") == 0 || s_.compare(p, 3, "...") == 0)) return false;
      pos_ = p;
      indent_ = static_cast<int>(p - lineStart_);
      return true;
    }
    lineStart_ = pos_;
    indent_ = -1;
    return true;
  }

  // After a scalar or an indicator: blanks, perhaps a comment (after a
  // blank), the line's end; then on to the next content line.
  bool endLine() {
    const size_t start = pos_;
    while (at(pos_) == ' ') ++pos_;
    if (!endOfLine(pos_)) {
      if (s_[pos_] != '#' || pos_ == start) return false;
      const size_t end = s_.find('\n', pos_);
      pos_ = end == std::string_view::npos ? s_.size() : end;
    }
    if (pos_ < s_.size()) ++pos_;
    return nextContent();
  }

  // Whether only blanks and perhaps a comment are left on the line.
  [[nodiscard]] bool restIsEmpty(size_t p) const {
    const size_t start = p;
    while (at(p) == ' ') ++p;
    return endOfLine(p) || (s_[p] == '#' && p > start);
  }

  [[nodiscard]] bool dashEntry() const { return at(pos_) == '-' && (at(pos_ + 1) == ' ' || endOfLine(pos_ + 1)); }

  // Whether a plain scalar may start here (block context): not on an
  // indicator, "-" only before a non-blank.
  [[nodiscard]] bool plainStart(size_t p) const {
    const char c = at(p);
    if (c == '-') return at(p + 1) != ' ' && at(p + 1) != '\t' && !endOfLine(p + 1);
    return std::string_view("?:,[]{}#&*!|>'\"%@` \t\n").find(c) == std::string_view::npos;
  }

  // The node at pos_, whose first character is at column col; parent is
  // the indentation of the collection holding it (-1 at the top).
  bool node(int col, int parent, size_t depth, Value& out) {
    if (depth > kMaxDepth) return false;
    if (dashEntry()) return sequence(col, depth, out);
    size_t keyEnd = 0;
    int key = findKey(keyEnd);
    if (key < 0) return false;
    if (key > 0) return mapping(col, depth, out);
    return scalar(parent, out);
  }

  // 1 when the line at pos_ starts with a simple key ("name:" and a blank
  // or the line's end), with keyEnd at its ':'; 0 when it does not; -1 for
  // what this reader leaves alone.
  int findKey(size_t& keyEnd) {
    const char c = at(pos_);
    if (c == '"' || c == '\'') {
      const size_t save = pos_;
      const bool ok = c == '"' ? doubleQuoted() : singleQuoted();
      size_t p = pos_;
      pos_ = save;
      if (!ok) return -1;
      while (at(p) == ' ') ++p;
      if (at(p) != ':' || !(at(p + 1) == ' ' || endOfLine(p + 1))) return 0;
      keyEnd = p;
      return 1;
    }
    for (size_t p = pos_; !endOfLine(p); ++p) {
      const char ch = s_[p];
      if (ch == '\t') return -1;
      if (ch == ' ' && at(p + 1) == '#') return 0;
      if (ch == ':' && (at(p + 1) == ' ' || endOfLine(p + 1))) {
        keyEnd = p;
        return 1;
      }
    }
    return 0;
  }

  // The key at pos_ (findKey said there is one); pos_ ends past its ':'.
  bool key(Name& name) {
    size_t keyEnd = 0;
    if (findKey(keyEnd) != 1 || keyEnd - pos_ > kMaxKeyBytes) return false;
    const char c = s_[pos_];
    if (c == '"' || c == '\'') {
      if (!(c == '"' ? doubleQuoted() : singleQuoted())) return false;
      name = names_.get(buffer_);
    } else {
      if (!plainStart(pos_)) return false;
      size_t end = keyEnd;
      while (end > pos_ && s_[end - 1] == ' ') --end;
      std::string_view text = s_.substr(pos_, end - pos_);
      // Keys the full reader types (numbers, booleans, null) or merges.
      if (yaml_internal::plainType(text) != yaml_internal::PlainType::String || text == "<<") return false;
      name = names_.get(text);
    }
    pos_ = keyEnd + 1;
    return true;
  }

  bool mapping(int col, size_t depth, Value& out) {
    std::vector<Member>& members = members_[depth - 1];
    members.clear();
    while (true) {
      Name name;
      if (!key(name)) return false;
      Value value;
      while (at(pos_) == ' ') ++pos_;
      if (restIsEmpty(pos_)) {
        if (!endLine()) return false;
        if (indent_ > col) {
          if (!node(indent_, col, depth + 1, value)) return false;
        } else if (indent_ == col && dashEntry()) {
          // A sequence may stand at its key's indentation.
          if (!sequence(col, depth + 1, value)) return false;
        }
      } else if (!scalar(col, value)) {
        return false;
      }
      members.emplace_back(std::move(name), std::move(value));
      if (indent_ < col) break;
      if (indent_ > col || dashEntry()) return false;
    }
    Object obj;
    obj.reserve(members.size());
    for (Member& m : members) obj.appendUnsorted(std::move(m.first), std::move(m.second));
    members.clear();
    obj.finish();
    out = Value(std::move(obj));
    return true;
  }

  bool sequence(int col, size_t depth, Value& out) {
    std::vector<Value>& items = items_[depth - 1];
    items.clear();
    while (true) {
      ++pos_;  // the dash
      while (at(pos_) == ' ') ++pos_;
      Value item;
      if (restIsEmpty(pos_)) {
        if (!endLine()) return false;
        if (indent_ > col && !node(indent_, col, depth + 1, item)) return false;
      } else if (!node(column(), col, depth + 1, item)) {
        return false;
      }
      items.push_back(std::move(item));
      if (indent_ < col) break;
      if (indent_ > col) return false;
      if (!dashEntry()) break;
    }
    out = Value(Array(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())));
    items.clear();
    return true;
  }

  // A scalar on the rest of the line (or a block scalar below it); parent
  // as for node().
  bool scalar(int parent, Value& out) {
    const char c = at(pos_);
    switch (c) {
      case '"':
        if (!doubleQuoted()) return false;
        out = strings_.get(buffer_);
        return endLine();
      case '\'':
        if (!singleQuoted()) return false;
        out = strings_.get(buffer_);
        return endLine();
      case '|':
      case '>':
        return blockScalar(parent, out);
      case '[':
      case '{':
        if (at(pos_ + 1) != (c == '[' ? ']' : '}')) return false;
        out = c == '[' ? Value(Array()) : Value(Object());
        pos_ += 2;
        return endLine();
      default:
        break;
    }
    if (!plainStart(pos_)) return false;
    const size_t start = pos_;
    size_t p = pos_;
    size_t end = p;
    for (; !endOfLine(p); ++p) {
      const char ch = s_[p];
      if (ch == '\t') return false;
      if (ch == ' ') {
        if (at(p + 1) == '#') break;
        continue;
      }
      // ": " would make this a key, where keys cannot be.
      if (ch == ':' && (at(p + 1) == ' ' || endOfLine(p + 1))) return false;
      end = p + 1;
    }
    const std::string_view text = s_.substr(start, end - start);
    if (auto typed = yaml_internal::resolvePlain(text)) {
      out = std::move(*typed);
    } else {
      out = strings_.get(text);
    }
    pos_ = p;
    return endLine();
  }

  // A double-quoted scalar on one line into buffer_; pos_ ends past the
  // closing quote.
  bool doubleQuoted() {
    buffer_.clear();
    size_t p = pos_ + 1;
    while (true) {
      if (endOfLine(p)) return false;
      const char c = s_[p];
      if (c == '"') break;
      if (c == '\t') return false;
      if (c != '\\') {
        buffer_ += c;
        ++p;
        continue;
      }
      const char e = at(p + 1);
      p += 2;
      int digits = 0;
      switch (e) {
        case '0':
          buffer_ += '\0';
          break;
        case 'a':
          buffer_ += '\a';
          break;
        case 'b':
          buffer_ += '\b';
          break;
        case 't':
          buffer_ += '\t';
          break;
        case 'n':
          buffer_ += '\n';
          break;
        case 'v':
          buffer_ += '\v';
          break;
        case 'f':
          buffer_ += '\f';
          break;
        case 'r':
          buffer_ += '\r';
          break;
        case 'e':
          buffer_ += '\x1B';
          break;
        case ' ':
        case '"':
        case '/':
        case '\\':
          buffer_ += e;
          break;
        case 'N':
          appendUtf8(buffer_, 0x85);
          break;
        case '_':
          appendUtf8(buffer_, 0xA0);
          break;
        case 'L':
          appendUtf8(buffer_, 0x2028);
          break;
        case 'P':
          appendUtf8(buffer_, 0x2029);
          break;
        case 'x':
          digits = 2;
          break;
        case 'u':
          digits = 4;
          break;
        case 'U':
          digits = 8;
          break;
        default:
          return false;
      }
      if (digits == 0) continue;
      uint32_t cp = 0;
      for (int k = 0; k < digits; ++k, ++p) {
        const int d = hexValue(at(p));
        if (d < 0 || endOfLine(p)) return false;
        cp = (cp << 4) | static_cast<uint32_t>(d);
      }
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
      appendUtf8(buffer_, static_cast<char32_t>(cp));
    }
    pos_ = p + 1;
    return true;
  }

  // A single-quoted scalar on one line into buffer_.
  bool singleQuoted() {
    buffer_.clear();
    size_t p = pos_ + 1;
    while (true) {
      if (endOfLine(p)) return false;
      const char c = s_[p];
      if (c == '\t') return false;
      if (c == '\'') {
        if (at(p + 1) != '\'') break;
        ++p;
      }
      buffer_ += c;
      ++p;
    }
    pos_ = p + 1;
    return true;
  }

  // Spaces up to the block's indentation (all of them while it is not
  // known) and the empty lines after them; each line break is counted.
  // Ends on the first line with more than spaces, or at the end.
  bool blockBreaks(int& indent, int parent, size_t& breaks) {
    int maxIndent = 0;
    const size_t n = s_.size();
    while (true) {
      lineStart_ = pos_;
      while (pos_ < n && s_[pos_] == ' ' && (indent == 0 || column() < indent)) ++pos_;
      maxIndent = std::max(maxIndent, column());
      if (pos_ < n && s_[pos_] == '\t' && (indent == 0 || column() < indent)) return false;
      if (pos_ >= n || s_[pos_] != '\n') break;
      ++pos_;
      ++breaks;
    }
    if (indent == 0) indent = std::max({maxIndent, parent + 1, 1});
    return true;
  }

  // A literal (|) or folded (>) block: its header on the rest of this line,
  // its lines below.
  bool blockScalar(int parent, Value& out) {
    const bool literal = s_[pos_] == '|';
    ++pos_;
    int chomping = 0;  // -1 strip, 0 clip, 1 keep
    int increment = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = at(pos_);
      if ((c == '+' || c == '-') && chomping == 0) {
        chomping = c == '+' ? 1 : -1;
        ++pos_;
      } else if (isDigit(c) && increment == 0) {
        if (c == '0') return false;
        increment = c - '0';
        ++pos_;
      }
    }
    if (!restIsEmpty(pos_)) return false;
    const size_t eol = s_.find('\n', pos_);
    pos_ = eol == std::string_view::npos ? s_.size() : eol + 1;

    int indent = increment == 0 ? 0 : (parent >= 0 ? parent + increment : increment);
    std::string& text = buffer_;
    text.clear();
    size_t trailingBreaks = 0;
    bool leadingBreak = false;
    bool leadingBlank = false;
    if (!blockBreaks(indent, parent, trailingBreaks)) return false;
    const size_t n = s_.size();
    while (column() == indent && pos_ < n) {
      const bool trailingBlank = s_[pos_] == ' ' || s_[pos_] == '\t';
      if (!literal && leadingBreak && !leadingBlank && !trailingBlank) {
        if (trailingBreaks == 0) text += ' ';
      } else if (leadingBreak) {
        text += '\n';
      }
      leadingBreak = false;
      text.append(trailingBreaks, '\n');
      trailingBreaks = 0;
      leadingBlank = trailingBlank;
      const size_t end = s_.find('\n', pos_);
      const size_t stop = end == std::string_view::npos ? n : end;
      text.append(s_.substr(pos_, stop - pos_));
      pos_ = stop;
      if (pos_ < n) {
        ++pos_;
        leadingBreak = true;
      }
      if (!blockBreaks(indent, parent, trailingBreaks)) return false;
    }
    if (chomping != -1 && leadingBreak) text += '\n';
    if (chomping == 1) text.append(trailingBreaks, '\n');
    out = strings_.get(text);
    pos_ = lineStart_;
    return nextContent();
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t lineStart_ = 0;
  int indent_ = -1;
  std::string buffer_;
  // Per depth, the children of the collection being read there.
  std::vector<std::vector<Value>> items_;
  std::vector<std::vector<Member>> members_;
  NameTable names_;
  StringTable strings_;
};

}  // namespace

std::optional<Value> readCloneYaml(std::string_view text) {
  auto reader = std::make_unique<FastReader>(text);
  return reader->run();
}

Result<Value> parseYamlFast(std::string_view text) {
  if (std::optional<Value> value = readCloneYaml(text)) return std::move(*value);
  return parseYaml(text);
}

}  // namespace zelvan::formats
