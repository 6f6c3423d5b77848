#include "formats/value.h"

#include <algorithm>

namespace zelvan::formats {

namespace {
bool lessName(const Object::Member& m, std::string_view name) { return m.first < name; }
}  // namespace

const Value* Object::find(std::string_view name) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, lessName);
  return it != members_.end() && it->first == name ? &it->second : nullptr;
}

Value* Object::find(std::string_view name) {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, lessName);
  return it != members_.end() && it->first == name ? &it->second : nullptr;
}

Value& Object::set(std::string name, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, lessName);
  if (it != members_.end() && it->first == name) {
    it->second = std::move(value);
    return it->second;
  }
  return members_.emplace(it, std::move(name), std::move(value))->second;
}

void Object::appendUnsorted(std::string name, Value value) {
  members_.emplace_back(std::move(name), std::move(value));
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
  members_.resize(out);
}

Value::~Value() {
  auto nonEmptyContainer = [](const Value& v) {
    return (v.isArray() && !v.asArray().empty()) || (v.isObject() && !v.asObject().empty());
  };
  if (!nonEmptyContainer(*this)) return;
  // Shallow levels are destroyed recursively, the ordinary way; below that,
  // nested containers are moved to a list and destroyed one at a time.
  constexpr unsigned kRecursiveLevels = 64;
  thread_local unsigned level = 0;
  if (level < kRecursiveLevels) {
    ++level;
    v_ = std::monostate();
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
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    detachChildren(v);  // v's own destruction then finds only empty containers
  }
}

double Value::toDouble() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(asInt());
    case Kind::Uint: return static_cast<double>(asUint());
    case Kind::Float: return asFloat();
    default: return 0;
  }
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Uint: return "uint";
    case Value::Kind::Float: return "float64";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Object: return "object";
  }
  return "unknown";
}

}  // namespace zelvan::formats
