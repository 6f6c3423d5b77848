// JSON decoding, compact encoding and default text.
// Re-indentation works on the text alone and lives in json_reindent.cpp.
//
// The decoder is iterative: open containers keep their finished elements on
// two shared stacks (values of arrays, members of objects) and are built in
// one exact-size allocation when they close. Nesting is limited to
// jsonscan::kMaxDepth levels.
//
// Number conversion: in Float mode every number becomes a double; a number
// beyond the double range fails with "json: cannot unmarshal number 1e999
// into value of type float64", reported only when the whole text is
// otherwise valid (syntax errors come first, wherever they are).
//
// Records should be decoded in Exact mode: in Float mode an integer beyond
// 2^53 silently loses digits (9007199254740993 reads as 9007199254740992),
// and readField() messages (json_typed.h) can only show the double's text.

#include "formats/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "base/strings.h"
#include "formats/json_scan.h"
#include "formats/json_typed.h"
#include "formats/numbers.h"

namespace zelvan::formats {

namespace jsonscan {

namespace {

std::string quoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7f) return std::string{'\'', static_cast<char>(c), '\''};
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', kHex[c >> 4], kHex[c & 15], '\''};
}

std::string offsetText(const char* at, const char* begin) {
  return " at offset " + std::to_string(static_cast<size_t>(at - begin));
}

}  // namespace

Error endOfInputError() { return Error::msg("unexpected end of JSON input"); }

Error failureError(const Failure& f, const char* begin) {
  if (f.at == nullptr) return endOfInputError();
  return Error::msg("invalid character " + quoteChar(static_cast<unsigned char>(*f.at)) + " " + f.context +
                    offsetText(f.at, begin));
}

Error depthError(const char* at, const char* begin) {
  return Error::msg("exceeded max nesting depth of " + std::to_string(kMaxDepth) + offsetText(at, begin));
}

}  // namespace jsonscan

namespace {

using jsonscan::Failure;
using jsonscan::NumberParts;

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes there
// are not one (overlong forms, surrogates and values beyond U+10FFFF count as
// invalid). p < end.
int utf8Length(const unsigned char* p, const unsigned char* end) {
  unsigned c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](ptrdiff_t i, unsigned lo, unsigned hi) { return end - p > i && p[i] >= lo && p[i] <= hi; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

uint32_t hex4(const char* p) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    r = r * 16 + d;
  }
  return r;
}

// p..end holds "\uXXXX" with four hex digits.
bool isUnicodeEscape(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
  for (int i = 2; i < 6; ++i)
    if (!jsonscan::isHex(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// The double nearest to a scanned number; `overflow` is set when it lies
// beyond the double range (tiny values become zero).
double numberToDouble(const NumberParts& n, const char* text, const char* textEnd, bool& overflow) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Both operands exact and one rounding step: correctly rounded.
  if (!n.truncated && n.mantissa <= (uint64_t{1} << 53) && n.exp10 >= -22 && n.exp10 <= 22) {
    auto d = static_cast<double>(n.mantissa);
    d = n.exp10 < 0 ? d / kPow10[-n.exp10] : d * kPow10[n.exp10];
    return n.negative ? -d : d;
  }
  double d = 0;
  auto res = std::from_chars(text, textEnd, d);
  if (res.ec == std::errc::result_out_of_range) {
    // Decimal exponent of the leading digit decides between the two ends.
    int64_t digits = n.mantissa == 0 ? 0 : static_cast<int64_t>(std::to_string(n.mantissa).size());
    if (n.mantissa != 0 && n.exp10 + digits - 1 >= 0) {
      overflow = true;
      d = HUGE_VAL;
    } else {
      d = 0;
    }
    return n.negative ? -d : d;
  }
  return d;
}

class Decoder {
 public:
  Decoder(std::string_view text, JsonNumbers numbers)
      : begin_(text.data()), end_(text.data() + text.size()), numbers_(numbers) {}

  // Lets the decoder hand the pages of the text it has passed back to the
  // system (see parseJsonReleasing).
  void releaseAsRead() { releasedTo_ = begin_; }

  Result<Value> run();

 private:
  struct Frame {
    size_t start;  // first element on the stack of this container's kind
    bool object;
  };

  const char* parseString(const char* p, std::string& out);
  const char* parseKey(const char* p);
  const char* parseNumber(const char* p, Value& out);
  Value closeObject(size_t start);
  Value closeArray(size_t start);
  Error failure() const { return jsonscan::failureError(fail_, begin_); }
  Error failure(const char* at, const char* context) const { return jsonscan::failureError({at, context}, begin_); }

  // Gives back the whole pages between releasedTo_ and p, once that is at
  // least kReleaseStep: the decoder never looks at bytes behind p again
  // (errors name the byte at p or later, and copy what they quote).
  void releaseBefore(const char* p) {
    if (releasedTo_ == nullptr || static_cast<size_t>(p - releasedTo_) < kReleaseStep) return;
#if defined(__linux__)
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(releasedTo_) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    // The address is the text's own, rounded to its pages.
    if (to > from)
      ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);  // NOLINT(performance-no-int-to-ptr)
#endif
    releasedTo_ = p;
  }
  static constexpr size_t kReleaseStep = size_t{1} << 20;

  const char* begin_;
  const char* end_;
  const char* releasedTo_ = nullptr;  // null: the text is the caller's to keep
  JsonNumbers numbers_;
  Failure fail_;
  std::optional<Error> rangeError_;
  std::vector<Frame> frames_;
  Array values_;
  std::vector<Member> members_;
  std::vector<uint32_t> order_;  // scratch of closeObject()
  std::string scratch_;          // the string being read
  NameTable names_;
  StringTable strings_;
};

// Decodes the escape whose backslash is at p onto `out`. Returns the byte
// after it, or nullptr with `f` set.
const char* decodeEscape(const char* p, const char* end, std::string& out, Failure& f) {
  const char* next = jsonscan::scanEscape(p, end, f);
  if (next == nullptr) return nullptr;
  switch (p[1]) {
    case 'b':
      out += '\b';
      return next;
    case 'f':
      out += '\f';
      return next;
    case 'n':
      out += '\n';
      return next;
    case 'r':
      out += '\r';
      return next;
    case 't':
      out += '\t';
      return next;
    case 'u':
      break;
    default:
      out += p[1];
      return next;
  }
  uint32_t r = hex4(p + 2);
  if (r >= 0xD800 && r <= 0xDFFF) {
    // Only a high surrogate directly followed by a low one makes a pair; any
    // other surrogate becomes U+FFFD and what follows is read on its own.
    if (r < 0xDC00 && isUnicodeEscape(next, end)) {
      uint32_t low = hex4(next + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
        return next + 6;
      }
    }
    out += kReplacement;
    return next;
  }
  appendUtf8(out, r);
  return next;
}

// Decodes the string whose opening quote is at p, appending its text to
// `out`. Returns the byte after the closing quote, or nullptr with `f` set.
const char* readString(const char* p, const char* end, std::string& out, Failure& f) {
  const char* start = ++p;
  p = jsonscan::findStringSpecial<true>(p, end);
  out.append(start, p);
  if (p < end && *p == '"') return p + 1;
  for (;;) {
    if (p == end) return jsonscan::fail(f, nullptr, nullptr);
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      p = decodeEscape(p, end, out, f);
      if (p == nullptr) return nullptr;
    } else if (c < 0x20) {
      return jsonscan::fail(f, p, "in string literal");
    } else if (c >= 0x80) {
      // Invalid UTF-8 becomes U+FFFD, one per byte that starts no valid sequence.
      int len = utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (len == 0) {
        out += kReplacement;
        ++p;
      } else {
        out.append(p, static_cast<size_t>(len));
        p += len;
      }
    } else {
      const char* q = jsonscan::findStringSpecial<true>(p, end);
      out.append(p, q);
      p = q;
    }
  }
}

const char* Decoder::parseString(const char* p, std::string& out) {
  out.clear();
  return readString(p, end_, out, fail_);
}

// p is at the first non-blank byte where a member name must start. Pushes the
// member with a null value and returns the byte after the colon.
const char* Decoder::parseKey(const char* p) {
  if (*p != '"') return jsonscan::fail(fail_, p, "looking for beginning of object key string");
  p = parseString(p, scratch_);
  if (p == nullptr) return nullptr;
  members_.emplace_back(Member{names_.get(scratch_), Value()});
  p = jsonscan::skipSpace(p, end_);
  if (p == end_) return jsonscan::fail(fail_, nullptr, nullptr);
  if (*p != ':') return jsonscan::fail(fail_, p, "after object key");
  return p + 1;
}

const char* Decoder::parseNumber(const char* p, Value& out) {
  NumberParts n;
  const char* start = p;
  p = jsonscan::scanNumber<true>(p, end_, n, fail_);
  if (p == nullptr) return nullptr;
  if (numbers_ == JsonNumbers::Exact && n.integer && !n.truncated) {
    if (!n.negative) {
      out =
          n.mantissa <= static_cast<uint64_t>(INT64_MAX) ? Value(static_cast<int64_t>(n.mantissa)) : Value(n.mantissa);
      return p;
    }
    if (n.mantissa <= uint64_t{1} << 63) {
      out = Value(static_cast<int64_t>(0 - n.mantissa));  // wraps to INT64_MIN at 2^63
      return p;
    }
  }
  bool overflow = false;
  double d = numberToDouble(n, start, p, overflow);
  if (overflow && !rangeError_) {
    rangeError_ = numberRangeError(std::string_view(start, static_cast<size_t>(p - start)));
  }
  out = Value(d);
  return p;
}

Value Decoder::closeObject(size_t start) {
  auto first = members_.begin() + static_cast<ptrdiff_t>(start);
  auto count = static_cast<uint32_t>(members_.end() - first);
  // Sort member positions by (name, position): members then move once, in
  // order, and of equal names the last one is the one kept.
  order_.resize(count);
  for (uint32_t i = 0; i < count; ++i) order_[i] = i;
  auto less = [first](uint32_t a, uint32_t b) {
    int c = first[a].first.compare(first[b].first);
    return c < 0 || (c == 0 && a < b);
  };
  if (count <= 16) {
    for (uint32_t i = 1; i < count; ++i) {
      uint32_t x = order_[i];
      uint32_t j = i;
      for (; j > 0 && less(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = x;
    }
  } else {
    std::sort(order_.begin(), order_.end(), less);
  }
  size_t unique = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i + 1 == count || first[order_[i]].first != first[order_[i + 1]].first) ++unique;
  }
  // Sorted and without duplicates: finish() would change nothing.
  Object obj;
  obj.reserve(unique);
  for (uint32_t i = 0; i < count; ++i) {
    if (i + 1 < count && first[order_[i]].first == first[order_[i + 1]].first) continue;
    auto& m = first[order_[i]];
    obj.appendUnsorted(std::move(m.first), std::move(m.second));
  }
  members_.erase(first, members_.end());
  return Value(std::move(obj));
}

Value Decoder::closeArray(size_t start) {
  // The outermost array takes the stack whole rather than a copy of it.
  if (frames_.empty()) return Value(std::exchange(values_, Array()));
  auto* first = values_.begin() + static_cast<ptrdiff_t>(start);
  Array arr(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
  values_.erase(first, values_.end());
  return Value(std::move(arr));
}

Result<Value> Decoder::run() {
  const char* p = begin_;
  Value cur;
  for (;;) {
    // A value starts here.
    p = jsonscan::skipSpace(p, end_);
    if (p == end_) return jsonscan::endOfInputError();
    switch (*p) {
      case '{':
      case '[': {
        if (frames_.size() >= jsonscan::kMaxDepth) return jsonscan::depthError(p, begin_);
        bool object = *p == '{';
        p = jsonscan::skipSpace(p + 1, end_);
        if (p == end_) return jsonscan::endOfInputError();
        if (*p == (object ? '}' : ']')) {
          ++p;
          cur = object ? Value(Object()) : Value(Array());
          break;
        }
        frames_.push_back({object ? members_.size() : values_.size(), object});
        if (object && (p = parseKey(p)) == nullptr) return failure();
        continue;
      }
      case '"': {
        p = parseString(p, scratch_);
        if (p == nullptr) return failure();
        cur = strings_.get(scratch_);
        break;
      }
      case 't':
      case 'f':
      case 'n': {
        char first = *p;
        p = jsonscan::scanLiteral(p, end_, fail_);
        if (p == nullptr) return failure();
        cur = first == 'n' ? Value() : Value(first == 't');
        break;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        p = parseNumber(p, cur);
        if (p == nullptr) return failure();
        break;
      default:
        return failure(p, "looking for beginning of value");
    }
    // A value is complete: store it in its container, closing containers that
    // end here, until the next value starts.
    for (;;) {
      if (frames_.empty()) {
        p = jsonscan::skipSpace(p, end_);
        if (p != end_) return failure(p, "after top-level value");
        if (rangeError_) return *rangeError_;
        return cur;
      }
      Frame f = frames_.back();
      if (f.object) {
        members_.back().second = std::move(cur);
      } else {
        values_.push_back(std::move(cur));
      }
      p = jsonscan::skipSpace(p, end_);
      if (p == end_) return jsonscan::endOfInputError();
      if (*p == ',') {
        releaseBefore(p);
        p = jsonscan::skipSpace(p + 1, end_);
        if (f.object) {
          if (p == end_) return jsonscan::endOfInputError();
          if ((p = parseKey(p)) == nullptr) return failure();
        }
        break;
      }
      if (*p != (f.object ? '}' : ']')) {
        return failure(p, f.object ? "after object key:value pair" : "after array element");
      }
      ++p;
      frames_.pop_back();
      cur = f.object ? closeObject(f.start) : closeArray(f.start);
    }
  }
}

}  // namespace

const char* jsonscan::decodeString(const char* p, const char* end, std::string& out, Failure& f) {
  return readString(p, end, out, f);
}

namespace {

// ---- Encoding ----

// Bytes that strings can copy unchanged: printable ASCII except '"', '\\',
// '<', '>' and '&'.
constexpr bool isPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

const char* findEncodeSpecial(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x; };
    while (end - p >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      uint64_t hits = zeroByte(v ^ (kOnes * '"')) | zeroByte(v ^ (kOnes * '\\')) | zeroByte(v ^ (kOnes * '<')) |
                      zeroByte(v ^ (kOnes * '>')) | zeroByte(v ^ (kOnes * '&')) | ((v - kOnes * 0x20) & ~v) | v;
      hits &= kHigh;
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  while (p < end && isPlainAscii(static_cast<unsigned char>(*p))) ++p;
  return p;
}

void encodeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* q = findEncodeSpecial(p, end);
    out.append(p, q);
    p = q;
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      int len = utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (len == 0) {
        out += "\\ufffd";
        ++p;
      } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                 (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in some script languages.
        out += p[2] == '\xA8' ? "\\u2028" : "\\u2029";
        p += 3;
      } else {
        out.append(p, static_cast<size_t>(len));
        p += len;
      }
      continue;
    }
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
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        break;
    }
    ++p;
  }
  out += '"';
}

template <class T>
void appendInteger(std::string& out, T v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Walks a value depth first without recursion (values may be nested as
// deeply as the decoder allows), calling on the visitor: scalar(v) for
// everything but containers (false stops the walk), open(v) and close(v)
// around a container, key(name) before a member's value and separator()
// between elements. Returns false when a scalar stopped the walk.
template <class Visitor>
bool walk(const Value& root, Visitor& visit) {
  struct Frame {
    const Value* container;
    size_t next;
  };
  std::vector<Frame> stack;
  const Value* cur = &root;
  for (;;) {
    if (cur->isArray() || cur->isObject()) {
      visit.open(*cur);
      stack.push_back({cur, 0});
    } else if (!visit.scalar(*cur)) {
      return false;
    }
    cur = nullptr;
    while (cur == nullptr && !stack.empty()) {
      Frame& f = stack.back();
      size_t size = f.container->isArray() ? f.container->asArray().size() : f.container->asObject().size();
      if (f.next == size) {
        visit.close(*f.container);
        stack.pop_back();
        continue;
      }
      if (f.next > 0) visit.separator();
      if (f.container->isArray()) {
        cur = &f.container->asArray()[f.next];
      } else {
        const auto& m = *(f.container->asObject().begin() + static_cast<ptrdiff_t>(f.next));
        visit.key(m.first);
        cur = &m.second;
      }
      ++f.next;
    }
    if (cur == nullptr) return true;
  }
}

// An upper bound of the compact text's size but for escapes, found in one
// walk: the text is then written into room made once, instead of being
// copied as it grows (which costs large values more than the walk). Room
// never written is address space only.
struct JsonSizeEstimate {
  size_t size = 0;

  bool scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        size += 4;
        break;
      case Value::Kind::Bool:
        size += 5;
        break;
      case Value::Kind::String:
        size += v.asString().size() + 2;
        break;
      default:
        size += 24;
        break;  // the longest number text
    }
    return true;
  }
  void open(const Value&) { size += 1; }
  void close(const Value&) { size += 1; }
  void key(std::string_view name) { size += name.size() + 3; }
  void separator() { size += 1; }
};

Error unsupportedFloat(double d) { return Error::msg("json: unsupported value: " + formatFloatG(d)); }

// What JsonWriter refuses, found without writing.
struct JsonEncodableCheck {
  Error error;

  bool scalar(const Value& v) {
    if (v.isFloat() && !std::isfinite(v.asFloat())) {
      error = unsupportedFloat(v.asFloat());
      return false;
    }
    return true;
  }
  void open(const Value&) {}
  void close(const Value&) {}
  void key(std::string_view) {}
  void separator() {}
};

struct JsonWriter {
  std::string out;
  Error error;

  bool scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out += "null";
        break;
      case Value::Kind::Bool:
        out += v.asBool() ? "true" : "false";
        break;
      case Value::Kind::Int:
        appendInteger(out, v.asInt());
        break;
      case Value::Kind::Uint:
        appendInteger(out, v.asUint());
        break;
      case Value::Kind::Float: {
        double d = v.asFloat();
        if (!std::isfinite(d)) {
          error = unsupportedFloat(d);
          return false;
        }
        out += formatFloatJSON(d);
        break;
      }
      case Value::Kind::String:
        encodeString(out, v.asString());
        break;
      default:
        break;
    }
    return true;
  }
  void open(const Value& v) { out += v.isArray() ? '[' : '{'; }
  void close(const Value& v) { out += v.isArray() ? ']' : '}'; }
  void key(std::string_view name) {
    encodeString(out, name);
    out += ':';
  }
  void separator() { out += ','; }
};

struct DefaultTextWriter {
  std::string out;

  bool scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Null:
        out += "<nil>";
        break;
      case Value::Kind::Bool:
        out += v.asBool() ? "true" : "false";
        break;
      case Value::Kind::Int:
        appendInteger(out, v.asInt());
        break;
      case Value::Kind::Uint:
        appendInteger(out, v.asUint());
        break;
      case Value::Kind::Float:
        out += formatFloatG(v.asFloat());
        break;
      case Value::Kind::String:
        out += v.asString();
        break;
      default:
        break;
    }
    return true;
  }
  void open(const Value& v) { out += v.isArray() ? "[" : "map["; }
  void close(const Value&) { out += ']'; }
  void key(std::string_view name) {
    out += name;
    out += ':';
  }
  void separator() { out += ' '; }
};

}  // namespace

Result<Value> parseJson(std::string_view text, JsonNumbers numbers) { return Decoder(text, numbers).run(); }

Result<Value> parseJsonReleasing(std::string& text, JsonNumbers numbers) {
  Result<Value> value = [&] {
    Decoder decoder(text, numbers);
    decoder.releaseAsRead();
    return decoder.run();
  }();
  std::string().swap(text);
  return value;
}

Result<std::string> encodeJson(const Value& value) {
  JsonSizeEstimate estimate;
  walk(value, estimate);
  JsonWriter writer;
  writer.out.reserve(estimate.size);
  if (!walk(value, writer)) return writer.error;
  return std::move(writer.out);
}

Status jsonEncodable(const Value& value) {
  JsonEncodableCheck check;
  if (!walk(value, check)) return check.error;
  return Ok();
}

std::string defaultText(const Value& value) {
  DefaultTextWriter writer;
  walk(value, writer);
  return std::move(writer.out);
}

}  // namespace zelvan::formats
