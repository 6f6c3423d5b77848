#include "formats/json_view.h"

#include <cstdint>

#include "formats/json.h"
#include "formats/json_scan.h"

namespace zelvan::formats {

namespace {

using jsonscan::isSpace;

// The byte after the string whose opening quote is at p; `end` bounds the
// scan (the text is valid, so the quote comes first).
const char* skipString(const char* p, const char* end) {
  ++p;
  for (;;) {
    p = jsonscan::findStringSpecial<false>(p, end);
    if (*p == '"') return p + 1;
    p += 2;  // a backslash and the byte it escapes; \u's hex digits need no care
  }
}

// The object member() last read through to its end: only ever compared
// with the start of an element while the text holding both is alive (see
// forEachElement).
struct Scanned {
  const char* begin = nullptr;
  const char* end = nullptr;
};
thread_local Scanned lastScanned;

}  // namespace

void JsonView::forgetScanned() { lastScanned.begin = nullptr; }

const char* JsonView::scannedEnd(const char* begin) { return lastScanned.begin == begin ? lastScanned.end : nullptr; }

std::string_view JsonView::text() const { return {begin_, static_cast<size_t>(skipValue(begin_, end_) - begin_)}; }

bool jsonViewable(std::string_view text) {
  bool beyond = false;
  return jsonscan::checkJsonRange(text, beyond).ok() && !beyond;
}

JsonView JsonView::document(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && isSpace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && isSpace(static_cast<unsigned char>(end[-1]))) --end;
  return {begin, end};
}

Value::Kind JsonView::kind() const {
  switch (*begin_) {
    case '{':
      return Value::Kind::Object;
    case '[':
      return Value::Kind::Array;
    case '"':
      return Value::Kind::String;
    case 't':
    case 'f':
      return Value::Kind::Bool;
    case 'n':
      return Value::Kind::Null;
    default:
      return Value::Kind::Float;
  }
}

const char* JsonView::skipValue(const char* p, const char* end) {
  switch (*p) {
    case '"':
      return skipString(p, end);
    case '{':
    case '[': {
      size_t depth = 0;
      for (;;) {
        const char c = *p;
        if (c == '"') {
          p = skipString(p, end);
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return p + 1;
        }
        ++p;
      }
    }
    default:
      // A number or a literal: up to the byte that ends it.
      while (p < end && *p != ',' && *p != ']' && *p != '}' && !isSpace(static_cast<unsigned char>(*p))) ++p;
      return p;
  }
}

const char* JsonView::firstInside() const {
  const char* p = begin_ + 1;
  while (isSpace(static_cast<unsigned char>(*p))) ++p;
  return *p == ']' || *p == '}' ? nullptr : p;
}

const char* JsonView::nextInside(const char* p) {
  while (isSpace(static_cast<unsigned char>(*p))) ++p;
  if (*p != ',') return nullptr;
  ++p;
  while (isSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

bool JsonView::emptyContainer() const { return firstInside() == nullptr; }

JsonView JsonView::member(std::string_view name) const {
  JsonView found;
  std::string decoded;
  const char* p = firstInside();
  if (p == nullptr) return found;
  for (;;) {
    // A plain name is compared as written; one with escapes or bytes outside
    // ASCII as the decoder reads it.
    const char* q = jsonscan::findStringSpecial<true>(p + 1, end_);
    bool same = false;
    if (*q == '"') {
      same = std::string_view(p + 1, static_cast<size_t>(q - p - 1)) == name;
      p = q + 1;
    } else {
      decoded.clear();
      jsonscan::Failure f;
      p = jsonscan::decodeString(p, end_, decoded, f);
      same = decoded == name;
    }
    while (*p != ':') ++p;
    ++p;
    while (isSpace(static_cast<unsigned char>(*p))) ++p;
    const char* valueEnd = skipValue(p, end_);
    if (same) found = JsonView(p, valueEnd);
    p = valueEnd;
    while (isSpace(static_cast<unsigned char>(*p))) ++p;
    if (*p != ',') break;
    ++p;
    while (isSpace(static_cast<unsigned char>(*p))) ++p;
  }
  lastScanned = {begin_, p + 1};  // p is at the closing brace
  return found;
}

void JsonView::appendString(std::string& out) const {
  const char* q = jsonscan::findStringSpecial<true>(begin_ + 1, end_);
  if (*q == '"') {
    out.append(begin_ + 1, q);
    return;
  }
  jsonscan::Failure f;
  jsonscan::decodeString(begin_, end_, out, f);
}

Value JsonView::decode() const {
  auto v = parseJson(text(), JsonNumbers::Float);
  return v.ok() ? std::move(v).value() : Value();
}

}  // namespace zelvan::formats
