// A generic data value: what JSON and YAML documents decode into, what the
// encoders and writers take, and what templates walk over.
//
// Objects keep their members sorted by name in byte order with unique names
// (a flat sorted vector: compact and fast to look up). Code that needs a
// document's own member order works on the text instead (see json.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelvan::formats {

class Value;

// Members sorted by name (byte order), names unique.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;

  // Defined below Value: member functions that use members_ need Value complete.
  [[nodiscard]] size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;
  iterator begin();
  iterator end();

  // nullptr when absent.
  [[nodiscard]] const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  // Inserts or replaces (a later value of the same name wins).
  Value& set(std::string name, Value value);

  // Bulk building: append members in any order, then call finish(), which
  // sorts them and keeps the last value given for each name.
  void appendUnsorted(std::string name, Value value);
  void finish();
  // Room for n members, so that bulk building allocates once.
  void reserve(size_t n);

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  Value(bool b) : v_(b) {}  // NOLINT(google-explicit-constructor)
  Value(int i) : v_(static_cast<int64_t>(i)) {}  // NOLINT(google-explicit-constructor)
  Value(int64_t i) : v_(i) {}  // NOLINT(google-explicit-constructor)
  Value(uint64_t u) : v_(u) {}  // NOLINT(google-explicit-constructor)
  Value(double d) : v_(d) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(formats::Array a) : v_(std::move(a)) {}  // NOLINT(google-explicit-constructor)
  Value(formats::Object o) : v_(std::move(o)) {}  // NOLINT(google-explicit-constructor)
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Deeply nested values (the JSON decoder accepts 10000 levels) are taken
  // apart without recursing once per level.
  ~Value();

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool isNull() const { return kind() == Kind::Null; }
  [[nodiscard]] bool isBool() const { return kind() == Kind::Bool; }
  [[nodiscard]] bool isInt() const { return kind() == Kind::Int; }
  [[nodiscard]] bool isUint() const { return kind() == Kind::Uint; }
  [[nodiscard]] bool isFloat() const { return kind() == Kind::Float; }
  [[nodiscard]] bool isNumber() const { return isInt() || isUint() || isFloat(); }
  [[nodiscard]] bool isString() const { return kind() == Kind::String; }
  [[nodiscard]] bool isArray() const { return kind() == Kind::Array; }
  [[nodiscard]] bool isObject() const { return kind() == Kind::Object; }

  [[nodiscard]] bool asBool() const { return std::get<bool>(v_); }
  [[nodiscard]] int64_t asInt() const { return std::get<int64_t>(v_); }
  [[nodiscard]] uint64_t asUint() const { return std::get<uint64_t>(v_); }
  [[nodiscard]] double asFloat() const { return std::get<double>(v_); }
  // Any number as a double.
  [[nodiscard]] double toDouble() const;
  [[nodiscard]] const std::string& asString() const { return std::get<std::string>(v_); }
  [[nodiscard]] std::string& asString() { return std::get<std::string>(v_); }
  [[nodiscard]] const formats::Array& asArray() const { return std::get<formats::Array>(v_); }
  [[nodiscard]] formats::Array& asArray() { return std::get<formats::Array>(v_); }
  [[nodiscard]] const formats::Object& asObject() const { return std::get<formats::Object>(v_); }
  [[nodiscard]] formats::Object& asObject() { return std::get<formats::Object>(v_); }

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, formats::Array, formats::Object> v_;
};

inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline void Object::reserve(size_t n) { members_.reserve(n); }

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// Name of a kind, for messages ("null", "bool", "int", ...).
const char* kindName(Value::Kind kind);

}  // namespace zelvan::formats
