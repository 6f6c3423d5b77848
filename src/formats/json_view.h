// Reading a JSON text without building it: a view of one value inside a text
// that passed the check of jsonViewable(). Members and elements are found by
// skipping over the text, and only what is asked for is decoded, with the
// results the decoder (parseJson, Float numbers) gives for the same bytes:
// of members with equal names the last one counts.
#pragma once

#include <string>
#include <string_view>

#include "formats/value.h"

namespace zelvan::formats {

// Whether `text` is one JSON document that parseJson decodes without an error
// in Float mode, so that views of it may skip checks. A text that might hold
// a number beyond the double range counts as not viewable: decode it instead.
bool jsonViewable(std::string_view text);

class JsonView {
 public:
  JsonView() = default;
  // The document of a text for which jsonViewable() holds; the text must
  // outlive every view of it.
  static JsonView document(std::string_view text);

  // False for a default-made view, which stands for nothing.
  [[nodiscard]] bool present() const { return begin_ != nullptr; }
  [[nodiscard]] Value::Kind kind() const;
  [[nodiscard]] bool isNull() const { return *begin_ == 'n'; }
  [[nodiscard]] bool isObject() const { return *begin_ == '{'; }
  [[nodiscard]] bool isArray() const { return *begin_ == '['; }
  [[nodiscard]] bool isString() const { return *begin_ == '"'; }
  // An array or object without elements.
  [[nodiscard]] bool emptyContainer() const;
  // The text of the value as written.
  [[nodiscard]] std::string_view text() const;

  // The member `name` of an object (the last of that name), or a view that
  // is not present.
  [[nodiscard]] JsonView member(std::string_view name) const;

  // Calls f(JsonView) for each element of an array in order while it
  // returns true; returns false when f stopped the walk.
  template <typename F>
  bool forEachElement(F&& f) const {
    const char* p = firstInside();
    while (p != nullptr) {
      forgetScanned();
      if (!f(JsonView(p, end_))) return false;
      const char* end = scannedEnd(p);
      p = nextInside(end != nullptr ? end : skipValue(p, end_));
    }
    return true;
  }

  // Appends the decoded text of a string.
  void appendString(std::string& out) const;
  // The value decoded as parseJson decodes it in Float mode.
  [[nodiscard]] Value decode() const;

 private:
  // `end` bounds the value: its own end or that of a value around it.
  JsonView(const char* begin, const char* end) : begin_(begin), end_(end) {}
  // member() notes the end of the object it read through, so that a walk
  // over a list need not skip the element a second time.
  static void forgetScanned();
  // The end of the object at `begin` when member() last read through it.
  static const char* scannedEnd(const char* begin);
  // The first element or member inside a container, or nullptr when empty.
  [[nodiscard]] const char* firstInside() const;
  // After an element or member value ending at p: the next one, or nullptr.
  static const char* nextInside(const char* p);
  // The end of the value starting at p, inside a text ending at `end`.
  static const char* skipValue(const char* p, const char* end);

  const char* begin_ = nullptr;
  const char* end_ = nullptr;  // bounds the value (see the constructor)
};

}  // namespace zelvan::formats
