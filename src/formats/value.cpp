#include "formats/value.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

namespace zelvan::formats {

// --- Name

void Name::assign(std::string_view s) {
  if (s.size() <= kInline) {
    std::memset(raw_, 0, sizeof raw_);
    raw_[0] = static_cast<unsigned char>((s.size() << 1) | 1);
    if (!s.empty()) std::memcpy(raw_ + 1, s.data(), s.size());
    return;
  }
  if (s.size() > UINT32_MAX) throw std::length_error("Name: too long");
  void* memory = ::operator new(sizeof(Block) + s.size());
  auto* b = new (memory) Block{{1}, static_cast<uint32_t>(s.size())};
  std::memcpy(b->chars(), s.data(), s.size());
  std::memcpy(raw_, &b, sizeof b);
}

void Name::release() noexcept {
  Block* b = block();
  if (b == nullptr || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  b->~Block();
  ::operator delete(b);
}

Name NameTable::get(std::string_view text) {
  if (text.size() <= 7) return Name(text);
  Name& slot = slots_[std::hash<std::string_view>{}(text) % kSlots];
  if (slot.view() != text) slot = Name(text);
  return slot;
}

Value StringTable::get(std::string_view text) {
  if (text.size() <= Value::kInlineString || text.size() > kMaxShared) return Value(text);
  if (!slots_) slots_ = std::make_unique<Value[]>(kSlots);
  Value& slot = slots_[std::hash<std::string_view>{}(text) % kSlots];
  if (!slot.isString() || slot.asString() != text) slot = Value(text);
  return slot;
}

// --- Value

Value::Value(const Value& other) {
  switch (other.tag_) {
    case kHeapString:
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      stringBlock()->refs.fetch_add(1, std::memory_order_relaxed);
      tag_ = kHeapString;
      return;
    case kArray:
      new (bytes_) formats::Array(other.asArray());
      tag_ = kArray;
      return;
    case kObject:
      new (bytes_) formats::Object(other.asObject());
      tag_ = kObject;
      return;
    default:
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      tag_ = other.tag_;
  }
}

void Value::setString(std::string_view s) {
  if (s.size() <= kInlineString) {
    std::memset(bytes_, 0, sizeof bytes_);
    if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
    bytes_[kInlineString] = static_cast<unsigned char>(s.size());
    tag_ = kSmallString;
    return;
  }
  void* memory = ::operator new(sizeof(StringBlock) + s.size());
  auto* b = new (memory) StringBlock{{1}};
  std::memcpy(b->chars(), s.data(), s.size());
  uint64_t n = s.size();
  std::memcpy(bytes_, &b, sizeof b);
  std::memcpy(bytes_ + 8, &n, 7);
  tag_ = kHeapString;
}

void Value::badAccess(uint8_t wanted) const {
  static constexpr const char* kTags[] = {"null",   "bool",        "int",   "uint",  "float",
                                          "string", "long string", "array", "object"};
  std::fprintf(stderr, "internal error: a %s value read as %s\n", kTags[tag_], kTags[wanted]);
  std::abort();
}

void Value::destroy() noexcept {
  if (tag_ == kHeapString) {
    StringBlock* b = stringBlock();
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      b->~StringBlock();
      ::operator delete(b);
    }
    tag_ = kNull;
    return;
  }
  auto nonEmptyContainer = [](const Value& v) {
    return (v.isArray() && !v.asArray().empty()) || (v.isObject() && !v.asObject().empty());
  };
  auto destroyContainer = [](Value& v) {
    if (v.tag_ == kArray) v.asArray().~Array();
    if (v.tag_ == kObject) v.asObject().~Object();
    v.tag_ = kNull;
  };
  if (!nonEmptyContainer(*this)) {
    destroyContainer(*this);
    return;
  }
  // Shallow levels are destroyed recursively, the ordinary way; below that,
  // nested containers are moved to a list and destroyed one at a time.
  constexpr unsigned kRecursiveLevels = 64;
  thread_local unsigned level = 0;
  if (level < kRecursiveLevels) {
    ++level;
    destroyContainer(*this);
    --level;
    return;
  }
  std::vector<Value> pending;
  auto detachChildren = [&](Value& v) {
    auto detach = [&](Value& child) {
      if (nonEmptyContainer(child)) pending.push_back(std::move(child));
    };
    if (v.isArray()) {
      for (Value& e : v.asArray()) detach(e);
    } else if (v.isObject()) {
      for (auto& m : v.asObject()) detach(m.second);
    }
  };
  detachChildren(*this);
  destroyContainer(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    detachChildren(v);  // v's own destruction then finds only empty containers
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.asBool() == b.asBool();
    case Value::Kind::Int:
      return a.asInt() == b.asInt();
    case Value::Kind::Uint:
      return a.asUint() == b.asUint();
    case Value::Kind::Float:
      return a.asFloat() == b.asFloat();
    case Value::Kind::String:
      return a.asString() == b.asString();
    case Value::Kind::Array:
      return a.asArray() == b.asArray();
    case Value::Kind::Object:
      return a.asObject() == b.asObject();
  }
  return false;
}

double Value::toDouble() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(asInt());
    case Kind::Uint:
      return static_cast<double>(asUint());
    case Kind::Float:
      return asFloat();
    default:
      return 0;
  }
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Uint:
      return "uint";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "unknown";
}

// --- Object

namespace {
bool lessName(const Member& m, std::string_view name) { return m.first < name; }
}  // namespace

const Value* Object::find(std::string_view name) const {
  const auto* it = std::lower_bound(members_.begin(), members_.end(), name, lessName);
  return it != members_.end() && it->first == name ? &it->second : nullptr;
}

Value& Object::set(Name name, Value value) {
  auto* it = std::lower_bound(members_.begin(), members_.end(), name.view(), lessName);
  if (it != members_.end() && it->first == name) {
    it->second = std::move(value);
    return it->second;
  }
  return members_.insert(it, Member{std::move(name), std::move(value)})->second;
}

void Object::finish() {
  // Stable sort keeps the order of equal names; the last of each run wins.
  std::stable_sort(members_.begin(), members_.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].first == members_[i].first) continue;
    if (out != i) members_[out] = std::move(members_[i]);
    ++out;
  }
  members_.erase(members_.begin() + out, members_.end());
}

}  // namespace zelvan::formats
