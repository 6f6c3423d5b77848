// Values while a template runs.
//
// A Val refers to a Value in the data, in the parsed template (constants) or
// in storage it shares (results of functions). Like the data model of the
// language users know, it tells three states apart:
//   - no value at all (a missing member, nil): printed as "<no value>";
//   - a value held in a member or element slot of a container ("boxed"),
//     which may itself be null: its type reads "interface {}";
//   - a plain value.
// Pipelines unbox their results: a boxed null becomes no value.
//
// A Val may also refer to a value still in its JSON text (a JsonView): the
// executor walks such values on the text, and value() decodes one only when
// something asks for it as a whole (a function's argument, a printed map).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "formats/json_view.h"
#include "formats/value.h"

namespace zelvan::formats::tmpl {

class Val {
 public:
  Val() = default;

  // A plain reference; null means no value. `v` must outlive the Val.
  static Val of(const Value& v) {
    Val r;
    if (!v.isNull()) r.v_ = &v;
    return r;
  }
  // A plain value of its own; null means no value.
  static Val owned(Value v) {
    Val r;
    if (v.isNull()) return r;
    r.own_ = std::make_shared<const Value>(std::move(v));
    r.v_ = r.own_.get();
    return r;
  }
  // A plain value in JSON text; null means no value.
  static Val ofJson(JsonView j) {
    Val r;
    if (!j.isNull()) r.json_ = j;
    return r;
  }
  // A member or element still in JSON text, boxed.
  static Val jsonChild(JsonView j) {
    Val r;
    r.json_ = j;
    r.boxed_ = true;
    return r;
  }
  // A byte taken from a string (prints as a number, types as uint8).
  static Val byte(unsigned char b) {
    Val r = owned(Value(static_cast<int64_t>(b)));
    r.byte_ = true;
    return r;
  }
  // The element `elem` of the container `parent` refers to, boxed, sharing
  // the parent's storage.
  static Val child(const Val& parent, const Value& elem) {
    Val r;
    r.own_ = parent.own_;
    r.v_ = &elem;
    r.boxed_ = true;
    return r;
  }

  [[nodiscard]] bool valid() const { return v_ != nullptr || json_.present(); }
  [[nodiscard]] bool boxed() const { return boxed_; }
  [[nodiscard]] bool isByte() const { return byte_; }
  // Only when valid(). A value in JSON text is decoded on the first call.
  [[nodiscard]] const Value& value() const {
    if (v_ == nullptr) decode();
    return *v_;
  }
  [[nodiscard]] Value::Kind kind() const { return json_.present() ? json_.kind() : v_->kind(); }
  // Only when valid().
  [[nodiscard]] bool isNull() const { return json_.present() ? json_.isNull() : v_->isNull(); }
  // The value's JSON text, when it has one; nullptr otherwise.
  [[nodiscard]] const JsonView* json() const { return json_.present() ? &json_ : nullptr; }

  // The value out of its slot; a boxed null becomes no value.
  [[nodiscard]] Val unboxed() const {
    if (!boxed_) return *this;
    Val r;
    if (isNull()) return r;
    r = *this;
    r.boxed_ = false;
    return r;
  }

 private:
  void decode() const {
    own_ = std::make_shared<const Value>(json_.decode());
    v_ = own_.get();
  }

  // Set on the first value() of a value in JSON text.
  mutable const Value* v_ = nullptr;
  mutable std::shared_ptr<const Value> own_;
  JsonView json_;
  bool boxed_ = false;
  bool byte_ = false;
};

// The type of a plain value as messages show it: "float64", "string",
// "map[string]interface {}", ...
const char* typeName(const Value& v, bool isByte = false);
// The type of a Val: "interface {}" when boxed; "<nil>" for no value.
std::string typeName(const Val& v);

// Truth: false, 0, nil, no value and empty strings, lists and maps are false.
bool isTrue(const Val& v);

// Shared constants for results.
const Value& trueValue();
const Value& falseValue();
inline Val boolVal(bool b) { return Val::of(b ? trueValue() : falseValue()); }

// Recursion guard by the stack in use since the guard was made.
class StackGuard {
 public:
  explicit StackGuard(size_t budget) : base_(address()), budget_(budget) {}
  [[nodiscard]] bool exhausted() const {
    uintptr_t here = address();
    return (here < base_ ? base_ - here : here - base_) > budget_;
  }

 private:
  static uintptr_t address() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }
  uintptr_t base_;
  size_t budget_;
};

}  // namespace zelvan::formats::tmpl
