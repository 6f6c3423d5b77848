// Re-indentation of JSON text in one pass, without building values: tokens
// are validated and copied as written, only the blanks between them change.
//
// Layout: every member and element on its own line behind a line break and
// `indent` once per level; a blank after each colon; empty objects and arrays
// (blanks inside included) become "{}" and "[]". Blanks before the top-level
// value are dropped, blanks after it are kept as they are, so a text ending
// in a line break still does after re-indentation.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/io.h"
#include "formats/json.h"
#include "formats/json_scan.h"

namespace zelvan::formats {

namespace {

using jsonscan::Failure;

// Asks for huge pages behind a large buffer: writing a large output into
// fresh memory otherwise costs one page fault per 4 KiB, which dominates
// the time on virtual machines. Only advice; nothing changes when refused.
void adviseHugePages([[maybe_unused]] const char* p, [[maybe_unused]] size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n < 4 * kHuge) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  // madvise() takes the page-aligned address computed above.
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // NOLINT(performance-no-int-to-ptr)
#endif
}

// The output string is reserved generously up front: pages that are never
// written cost nothing, while growing a large string means copying it and
// touching fresh pages again.
class StringOutput {
 public:
  StringOutput(size_t inputSize, std::string_view indent) : indent_(indent), pad_(1, '\n') {
    buf_.reserve(inputSize * 3 + 64);
    adviseHugePages(buf_.data(), buf_.capacity());
  }

  void put(const char* p, size_t n) { buf_.append(p, n); }
  void put(char c) { buf_.push_back(c); }
  // A line break followed by `depth` indents.
  void number(const char* /*p*/, const char* /*end*/) {}
  void newline(size_t depth) {
    size_t n = 1 + depth * indent_.size();
    while (pad_.size() < n) pad_ += indent_;
    buf_.append(pad_.data(), n);
  }
  std::string finish() { return std::move(buf_); }

 private:
  std::string buf_;
  std::string indent_;
  std::string pad_;
};

// Checks the text only.
class NoOutput {
 public:
  void put(const char* /*p*/, size_t /*n*/) {}
  void put(char /*c*/) {}
  void newline(size_t /*depth*/) {}
  void number(const char* /*p*/, const char* /*end*/) {}
  int finish() { return 0; }
};

// Checks the text and watches its numbers for one that may lie beyond the
// double range: digits before the exponent plus a positive exponent reaching
// 300 (a few in range count too).
class RangeWatch : public NoOutput {
 public:
  explicit RangeWatch(bool& beyond) : beyond_(beyond) { beyond_ = false; }
  void number(const char* p, const char* end) {
    int64_t digits = 0;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) digits += jsonscan::isDigit(static_cast<unsigned char>(*p)) ? 1 : 0;
    int64_t exp = 0;
    if (p < end && *++p != '-') {
      for (; p < end; ++p) {
        if (jsonscan::isDigit(static_cast<unsigned char>(*p))) exp = std::min<int64_t>(exp * 10 + (*p - '0'), 1000);
      }
    }
    if (digits + exp >= 300) beyond_ = true;
  }

 private:
  bool& beyond_;
};

// Hands the text on in chunks.
class StreamOutput {
 public:
  StreamOutput(io::BufferedWriter& out, std::string_view indent) : out_(out), indent_(indent), pad_(1, '\n') {}

  void put(const char* p, size_t n) { out_.put(std::string_view(p, n)); }
  void put(char c) { out_.put(c); }
  void number(const char* /*p*/, const char* /*end*/) {}
  void newline(size_t depth) {
    size_t n = 1 + depth * indent_.size();
    while (pad_.size() < n) pad_ += indent_;
    out_.put(std::string_view(pad_.data(), n));
  }
  int finish() { return 0; }

 private:
  io::BufferedWriter& out_;
  std::string indent_;
  std::string pad_;
};

template <typename Output>
class Reindenter {
 public:
  template <typename... OutputArgs>
  explicit Reindenter(std::string_view text, OutputArgs&&... outputArgs)
      : begin_(text.data()), end_(text.data() + text.size()), out_(std::forward<OutputArgs>(outputArgs)...) {}

  auto run() -> Result<decltype(std::declval<Output&>().finish())>;

 private:
  Error failure() const { return jsonscan::failureError(fail_, begin_); }
  Error failure(const char* at, const char* context) const { return jsonscan::failureError({at, context}, begin_); }
  // Copies the member name at p (the first byte after blanks) and the colon.
  const char* copyKey(const char* p);
  const char* copyString(const char* p) {
    const char* e = jsonscan::scanString(p, end_, fail_);
    if (e != nullptr) out_.put(p, static_cast<size_t>(e - p));
    return e;
  }

  const char* begin_;
  const char* end_;
  Output out_;
  Failure fail_;
  std::vector<bool> objects_;  // per open level: object (true) or array
};

template <typename Output>
const char* Reindenter<Output>::copyKey(const char* p) {
  if (*p != '"') return jsonscan::fail(fail_, p, "looking for beginning of object key string");
  p = copyString(p);
  if (p == nullptr) return nullptr;
  p = jsonscan::skipSpace(p, end_);
  if (p == end_) return jsonscan::fail(fail_, nullptr, nullptr);
  if (*p != ':') return jsonscan::fail(fail_, p, "after object key");
  out_.put(": ", 2);
  return p + 1;
}

template <typename Output>
auto Reindenter<Output>::run() -> Result<decltype(std::declval<Output&>().finish())> {
  const char* p = begin_;
  for (;;) {
    // A value starts here.
    p = jsonscan::skipSpace(p, end_);
    if (p == end_) return jsonscan::endOfInputError();
    switch (*p) {
      case '{':
      case '[': {
        if (objects_.size() >= jsonscan::kMaxDepth) return jsonscan::depthError(p, begin_);
        bool object = *p == '{';
        out_.put(*p);
        p = jsonscan::skipSpace(p + 1, end_);
        if (p == end_) return jsonscan::endOfInputError();
        if (*p == (object ? '}' : ']')) {
          out_.put(*p++);
          break;
        }
        objects_.push_back(object);
        out_.newline(objects_.size());
        if (object && (p = copyKey(p)) == nullptr) return failure();
        continue;
      }
      case '"':
        if ((p = copyString(p)) == nullptr) return failure();
        break;
      case 't':
      case 'f':
      case 'n': {
        const char* start = p;
        if ((p = jsonscan::scanLiteral(p, end_, fail_)) == nullptr) return failure();
        out_.put(start, static_cast<size_t>(p - start));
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
      case '9': {
        const char* start = p;
        jsonscan::NumberParts unused;
        if ((p = jsonscan::scanNumber<false>(p, end_, unused, fail_)) == nullptr) return failure();
        out_.number(start, p);
        out_.put(start, static_cast<size_t>(p - start));
        break;
      }
      default:
        return failure(p, "looking for beginning of value");
    }
    // A value is complete: close the containers that end here, until the
    // next value starts.
    for (;;) {
      if (objects_.empty()) {
        const char* rest = p;
        p = jsonscan::skipSpace(p, end_);
        if (p != end_) return failure(p, "after top-level value");
        out_.put(rest, static_cast<size_t>(end_ - rest));
        return out_.finish();
      }
      bool object = objects_.back();
      p = jsonscan::skipSpace(p, end_);
      if (p == end_) return jsonscan::endOfInputError();
      if (*p == ',') {
        out_.put(',');
        out_.newline(objects_.size());
        p = jsonscan::skipSpace(p + 1, end_);
        if (object) {
          if (p == end_) return jsonscan::endOfInputError();
          if ((p = copyKey(p)) == nullptr) return failure();
        }
        break;
      }
      if (*p != (object ? '}' : ']')) {
        return failure(p, object ? "after object key:value pair" : "after array element");
      }
      objects_.pop_back();
      out_.newline(objects_.size());
      out_.put(*p++);
    }
  }
}

}  // namespace

Result<std::string> reindentJson(std::string_view text, std::string_view indent) {
  return Reindenter<StringOutput>(text, text.size(), indent).run();
}

Status checkJson(std::string_view text) {
  ZCHECK(Reindenter<NoOutput>(text).run());
  return Ok();
}

Status jsonscan::checkJsonRange(std::string_view text, bool& mayLeaveDoubleRange) {
  ZCHECK(Reindenter<RangeWatch>(text, mayLeaveDoubleRange).run());
  return Ok();
}

Status writeReindentedJson(std::string_view text, io::BufferedWriter& out, std::string_view indent) {
  ZCHECK(checkJson(text));
  // The text is valid, so the second pass cannot fail half-way.
  ZCHECK(Reindenter<StreamOutput>(text, out, indent).run());
  return out.status();
}

}  // namespace zelvan::formats
