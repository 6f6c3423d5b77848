// A generic data value: what JSON and YAML documents decode into, what the
// encoders and writers take, and what templates walk over.
//
// Objects keep their members sorted by name in byte order with unique names
// (a flat sorted array: compact and fast to look up). Code that needs a
// document's own member order works on the text instead (see json.h).
//
// The layout is chosen for decoded documents, which are mostly short strings
// and small objects: a Value takes 16 bytes and keeps strings of up to 14
// bytes in place, longer ones in an immutable block shared by copies; a
// member name takes 8 bytes, keeps up to 7 bytes in place and shares longer
// names the same way; arrays and objects are one heap block each. Decoders
// share equal names, and equal strings, within a document.
#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "formats/compact_vector.h"

namespace zelvan::formats {

static_assert(std::endian::native == std::endian::little, "Value's layout assumes a little-endian machine");

// An object member's name: immutable, 8 bytes. Names of up to 7 bytes are
// held in place; longer ones in a reference-counted block shared by copies.
class Name {
 public:
  Name() noexcept { raw_[0] = 1; }
  Name(std::string_view s) { assign(s); }                    // NOLINT(google-explicit-constructor)
  Name(const std::string& s) : Name(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)
  Name(const char* s) : Name(std::string_view(s)) {}         // NOLINT(google-explicit-constructor)
  Name(const Name& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    if (Block* b = block()) b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Name(Name&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[0] = 1;
  }
  Name& operator=(const Name& other) noexcept {
    if (this != &other) {
      Name copy(other);
      swap(copy);
    }
    return *this;
  }
  Name& operator=(Name&& other) noexcept {
    if (this != &other) {
      Name taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  ~Name() { release(); }

  void swap(Name& other) noexcept {
    unsigned char t[8];
    std::memcpy(t, raw_, 8);
    std::memcpy(raw_, other.raw_, 8);
    std::memcpy(other.raw_, t, 8);
  }

  [[nodiscard]] std::string_view view() const {
    if (const Block* b = block()) return {b->chars(), b->size};
    return {reinterpret_cast<const char*>(raw_ + 1), static_cast<size_t>(raw_[0] >> 1)};
  }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] const char* data() const { return view().data(); }
  [[nodiscard]] size_t size() const { return view().size(); }
  [[nodiscard]] bool empty() const { return view().empty(); }
  [[nodiscard]] int compare(std::string_view other) const { return view().compare(other); }

  friend bool operator==(const Name& a, const Name& b) {
    return std::memcmp(a.raw_, b.raw_, sizeof a.raw_) == 0 || a.view() == b.view();
  }
  friend bool operator==(const Name& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Name& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Name& a, std::string_view b) { return a.view() <=> b; }

 private:
  struct Block {
    std::atomic<uint32_t> refs;
    uint32_t size;
    [[nodiscard]] const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
    char* chars() { return reinterpret_cast<char*>(this + 1); }
  };
  static constexpr size_t kInline = 7;

  // The first byte is odd for a name held in place ((size << 1) | 1); a block
  // pointer is even (blocks are aligned).
  [[nodiscard]] Block* block() const {
    if ((raw_[0] & 1) != 0) return nullptr;
    Block* b = nullptr;
    std::memcpy(&b, raw_, sizeof b);  // NOLINT(bugprone-sizeof-expression): the pointer itself
    return b;
  }
  void assign(std::string_view s);
  void release() noexcept;

  alignas(8) unsigned char raw_[8];
};

class Value;
class Object;
using Array = CompactVector<Value>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };

  Value() noexcept { tag_ = kNull; }
  Value(std::nullptr_t) noexcept : Value() {}                          // NOLINT(google-explicit-constructor)
  Value(bool b) noexcept { setScalar(kBool, b); }                      // NOLINT(google-explicit-constructor)
  Value(int i) noexcept { setScalar(kInt, static_cast<int64_t>(i)); }  // NOLINT(google-explicit-constructor)
  Value(int64_t i) noexcept { setScalar(kInt, i); }                    // NOLINT(google-explicit-constructor)
  Value(uint64_t u) noexcept { setScalar(kUint, u); }                  // NOLINT(google-explicit-constructor)
  Value(double d) noexcept { setScalar(kFloat, d); }                   // NOLINT(google-explicit-constructor)
  Value(std::string_view s) { setString(s); }                          // NOLINT(google-explicit-constructor)
  Value(const char* s) : Value(std::string_view(s)) {}                 // NOLINT(google-explicit-constructor)
  Value(const std::string& s) : Value(std::string_view(s)) {}          // NOLINT(google-explicit-constructor)
  Value(formats::Array a) noexcept;                                    // NOLINT(google-explicit-constructor)
  Value(formats::Object o) noexcept;                                   // NOLINT(google-explicit-constructor)
  Value(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    tag_ = other.tag_;
    other.tag_ = kNull;
  }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      swap(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Value taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  // Deeply nested values are taken apart without recursing once per level.
  ~Value() {
    if (tag_ >= kHeapString) destroy();
  }

  void swap(Value& other) noexcept {
    unsigned char t[sizeof bytes_];
    std::memcpy(t, bytes_, sizeof t);
    std::memcpy(bytes_, other.bytes_, sizeof t);
    std::memcpy(other.bytes_, t, sizeof t);
    std::swap(tag_, other.tag_);
  }

  [[nodiscard]] Kind kind() const {
    static constexpr Kind kKinds[] = {Kind::Null,   Kind::Bool,   Kind::Int,   Kind::Uint,  Kind::Float,
                                      Kind::String, Kind::String, Kind::Array, Kind::Object};
    return kKinds[tag_];
  }
  [[nodiscard]] bool isNull() const { return tag_ == kNull; }
  [[nodiscard]] bool isBool() const { return tag_ == kBool; }
  [[nodiscard]] bool isInt() const { return tag_ == kInt; }
  [[nodiscard]] bool isUint() const { return tag_ == kUint; }
  [[nodiscard]] bool isFloat() const { return tag_ == kFloat; }
  [[nodiscard]] bool isNumber() const { return tag_ == kInt || tag_ == kUint || tag_ == kFloat; }
  [[nodiscard]] bool isString() const { return tag_ == kSmallString || tag_ == kHeapString; }
  [[nodiscard]] bool isArray() const { return tag_ == kArray; }
  [[nodiscard]] bool isObject() const { return tag_ == kObject; }

  // The accessors expect the kind they name (checked in debug builds).
  [[nodiscard]] bool asBool() const { return scalar<bool>(kBool); }
  [[nodiscard]] int64_t asInt() const { return scalar<int64_t>(kInt); }
  [[nodiscard]] uint64_t asUint() const { return scalar<uint64_t>(kUint); }
  [[nodiscard]] double asFloat() const { return scalar<double>(kFloat); }
  // Any number as a double.
  [[nodiscard]] double toDouble() const;
  [[nodiscard]] std::string_view asString() const;
  [[nodiscard]] const formats::Array& asArray() const;
  [[nodiscard]] formats::Array& asArray();
  [[nodiscard]] const formats::Object& asObject() const;
  [[nodiscard]] formats::Object& asObject();

  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  friend class StringTable;
  // tag_ values; kHeapString and above own memory.
  enum : uint8_t { kNull, kBool, kInt, kUint, kFloat, kSmallString, kHeapString, kArray, kObject };
  // A string of up to 14 bytes is held in place, its size in bytes_[14]; a
  // longer one is a reference-counted block, {count, bytes}: pointer in
  // bytes_[0..7], size in bytes_[8..14].
  static constexpr size_t kInlineString = 14;
  struct StringBlock {
    std::atomic<uint32_t> refs;
    [[nodiscard]] const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
    char* chars() { return reinterpret_cast<char*>(this + 1); }
  };
  [[nodiscard]] StringBlock* stringBlock() const {
    StringBlock* b = nullptr;
    std::memcpy(&b, bytes_, sizeof b);  // NOLINT(bugprone-sizeof-expression): the pointer itself
    return b;
  }

  template <class T>
  void setScalar(uint8_t tag, T v) {
    static_assert(sizeof(T) <= 8);
    std::memcpy(bytes_, &v, sizeof v);
    tag_ = tag;
  }
  template <class T>
  [[nodiscard]] T scalar([[maybe_unused]] uint8_t tag) const {
#ifndef NDEBUG
    if (tag_ != tag) badAccess(tag);
#endif
    T v;
    std::memcpy(&v, bytes_, sizeof v);
    return v;
  }
  [[noreturn]] void badAccess(uint8_t wanted) const;
  void setString(std::string_view s);
  void destroy() noexcept;
  template <class C>
  C* container(uint8_t tag) const;

  alignas(8) unsigned char bytes_[15]{};
  uint8_t tag_ = 0;
};
static_assert(sizeof(Value) == 16);

// An object member: a name and its value.
struct Member {
  Member() = default;
  Member(Name name, Value value) noexcept : first(std::move(name)), second(std::move(value)) {}

  Name first;
  Value second;
  friend bool operator==(const Member& a, const Member& b) = default;
};
static_assert(sizeof(Member) == 24);

// Members sorted by name (byte order), names unique.
//
// set() on a large object does not shift the members after the new name
// into place one call at a time: a name that does not go at the end is set
// aside (appended, and indexed by name), and the set-aside members are
// sorted into place together when the object is next walked (begin/end,
// comparison, copy) or once they outnumber the others. Building an object
// name by name in any order so takes O(n log n).
//
// Addresses of members (from find(), set(), begin()) hold until the object
// is changed, or until a walk puts set-aside members into place. Walks and
// lookups may run on several threads at once (the first walk sorts under a
// lock).
class Object {
 public:
  using Member = formats::Member;
  using const_iterator = const Member*;
  using iterator = Member*;

  Object() = default;
  Object(const Object& other);
  Object(Object&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Object& operator=(const Object& other) {
    if (this != &other) {
      Object copy(other);
      std::swap(block_, copy.block_);
    }
    return *this;
  }
  Object& operator=(Object&& other) noexcept {
    if (this != &other) {
      Object taken(std::move(other));
      std::swap(block_, taken.block_);
    }
    return *this;
  }
  ~Object();

  [[nodiscard]] size_t size() const { return block_ == nullptr ? 0 : block_->size; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const_iterator begin() const { return inOrder(); }
  [[nodiscard]] const_iterator end() const { return inOrder() + size(); }
  iterator begin() { return inOrder(); }
  iterator end() { return inOrder() + size(); }

  // nullptr when absent.
  [[nodiscard]] const Value* find(std::string_view name) const;
  Value* find(std::string_view name) { return const_cast<Value*>(std::as_const(*this).find(name)); }
  // Inserts or replaces (a later value of the same name wins).
  Value& set(Name name, Value value);

  // Bulk building: append members in any order, then call finish(), which
  // sorts them and keeps the last value given for each name.
  void appendUnsorted(Name name, Value value);
  void finish();
  // Room for n members, so that bulk building allocates once.
  void reserve(size_t n);

  friend bool operator==(const Object& a, const Object& b);

 private:
  struct Pending;  // the set-aside members' index
  // One heap block: this header, then the members.
  struct Block {
    uint32_t size = 0;
    uint32_t capacity = 0;
    std::atomic<Pending*> pending{nullptr};  // nullptr: every member is in order
    std::atomic_flag busy;                   // held while set-aside members are sorted in
    Member* members() { return std::launder(reinterpret_cast<Member*>(this + 1)); }
  };
  static_assert(sizeof(Block) % alignof(Member) == 0);

  // Small objects take a new name in place; larger ones set it aside.
  static constexpr size_t kSetAsideFrom = 32;

  Member* data() const { return block_ == nullptr ? nullptr : block_->members(); }
  Member* inOrder() const {
    if (block_ == nullptr) return nullptr;
    if (block_->pending.load(std::memory_order_acquire) != nullptr) settle();
    return block_->members();
  }
  void settle() const;
  void release() noexcept;
  Member& emplaceBack(Name name, Value value);
  void grow(size_t needed);

  Block* block_ = nullptr;
};
static_assert(sizeof(Object) == 8 && sizeof(Array) == 8);

template <class C>
C* Value::container([[maybe_unused]] uint8_t tag) const {
#ifndef NDEBUG
  if (tag_ != tag) badAccess(tag);
#endif
  return std::launder(reinterpret_cast<C*>(const_cast<unsigned char*>(bytes_)));
}

inline Value::Value(formats::Array a) noexcept {
  new (bytes_) formats::Array(std::move(a));
  tag_ = kArray;
}
inline Value::Value(formats::Object o) noexcept {
  new (bytes_) formats::Object(std::move(o));
  tag_ = kObject;
}

inline std::string_view Value::asString() const {
  if (tag_ == kSmallString) return {reinterpret_cast<const char*>(bytes_), bytes_[kInlineString]};
#ifndef NDEBUG
  if (tag_ != kHeapString) badAccess(kSmallString);
#endif
  uint64_t n = 0;
  std::memcpy(&n, bytes_ + 8, 7);
  return {stringBlock()->chars(), static_cast<size_t>(n)};
}
inline const formats::Array& Value::asArray() const { return *container<formats::Array>(kArray); }
inline formats::Array& Value::asArray() { return *container<formats::Array>(kArray); }
inline const formats::Object& Value::asObject() const { return *container<formats::Object>(kObject); }
inline formats::Object& Value::asObject() { return *container<formats::Object>(kObject); }

// Name of a kind, for messages ("null", "bool", "int", ...).
const char* kindName(Value::Kind kind);

// Shares equal member names among the objects a decoder builds: the first
// name of each text is kept and later equal names are copies of it. Short
// names (held in place anyway) are not kept.
class NameTable {
 public:
  Name get(std::string_view text);

 private:
  static constexpr size_t kSlots = 1024;
  Name slots_[kSlots];
};

// The same for string values: equal strings of a document share one block.
// Only strings of moderate length are looked up (long texts seldom repeat).
class StringTable {
 public:
  Value get(std::string_view text);

 private:
  static constexpr size_t kSlots = 4096;
  static constexpr size_t kMaxShared = 64;
  std::unique_ptr<Value[]> slots_;  // made with the first string worth sharing
};

}  // namespace zelvan::formats
