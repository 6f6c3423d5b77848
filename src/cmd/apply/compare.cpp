#include "cmd/apply/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "cmd/common/clone.h"

namespace zelvan::cmd::apply {

using formats::Array;
using formats::Object;
using formats::Value;

namespace {

// Numbers of any representation compared by value, exactly: a double equals
// an integer only when it holds that whole number.
bool sameNumber(const Value& a, const Value& b) {
  if (a.isFloat() && b.isFloat()) return a.asFloat() == b.asFloat();
  if (a.isFloat() || b.isFloat()) {
    const double d = (a.isFloat() ? a : b).asFloat();
    const Value& whole = a.isFloat() ? b : a;
    if (std::trunc(d) != d) return false;  // a fraction, or not a number
    if (whole.isInt()) return d >= -0x1p63 && d < 0x1p63 && static_cast<int64_t>(d) == whole.asInt();
    return d >= 0 && d < 0x1p64 && static_cast<uint64_t>(d) == whole.asUint();
  }
  if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
  if (a.isUint() && b.isUint()) return a.asUint() == b.asUint();
  const Value& s = a.isInt() ? a : b;  // one signed, one unsigned
  const Value& u = a.isInt() ? b : a;
  return s.asInt() >= 0 && static_cast<uint64_t>(s.asInt()) == u.asUint();
}

// As sameValue, with stubs on the file's side matching too when `both`.
bool equalValues(const Value& server, const Value& file, bool both) {
  if (isStub(server) || holdsUnset(file) || (both && (isStub(file) || holdsUnset(server)))) return true;
  if (server.isNumber() && file.isNumber()) return sameNumber(server, file);
  if (server.kind() != file.kind()) return false;
  switch (server.kind()) {
    case Value::Kind::Array: {
      const Array& a = server.asArray();
      const Array& b = file.asArray();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!equalValues(a[i], b[i], both)) return false;
      }
      return true;
    }
    case Value::Kind::Object: {
      const Object& a = server.asObject();
      const Object& b = file.asObject();
      if (a.size() != b.size()) return false;
      // Both sorted by name.
      const auto* bi = b.begin();
      for (const auto& [name, value] : a) {
        if (bi->first != name || !equalValues(value, bi->second, both)) return false;
        ++bi;
      }
      return true;
    }
    default:
      return server == file;
  }
}

std::optional<std::string_view> nameOf(const Value& v) {
  if (!v.isObject()) return std::nullopt;
  const Value* n = v.asObject().find("name");
  if (n == nullptr || !n->isString()) return std::nullopt;
  return n->asString();
}

// Items by their "name" member; items without one after those with one.
bool nameOrder(const Value& a, const Value& b) {
  auto na = nameOf(a);
  auto nb = nameOf(b);
  if (!na || !nb) return na.has_value() && !nb.has_value();
  return *na < *nb;
}

// A list's items ordered by their "name" member (stably; items without one
// keep their place after those with one): the server lists subpurposes by
// name whatever order they were saved in.
void sortByName(Value& list) {
  Array& items = list.asArray();
  std::vector<Value> sorted(items.begin(), items.end());
  std::stable_sort(sorted.begin(), sorted.end(), nameOrder);
  Array out;
  out.reserve(sorted.size());
  for (Value& v : sorted) out.push_back(std::move(v));
  list = Value(std::move(out));
}

// A data source as the server keeps it: an object with a string name.
bool namedSource(const Value& item) { return nameOf(item).has_value(); }

// The data sources as objects with a name: a string is the object holding
// that name; what has no name is left out.
void namedSources(Value& list) {
  Array out;
  out.reserve(list.asArray().size());
  for (Value& item : list.asArray()) {
    if (item.isString()) {
      Object named;
      named.set("name", Value(item.asString()));
      out.push_back(Value(std::move(named)));
    } else if (namedSource(item)) {
      out.push_back(std::move(item));
    }
  }
  list = Value(std::move(out));
}

}  // namespace

bool isStub(const Value& v) { return v.isString() && v.asString() == kStub; }

namespace {
constexpr std::string_view kUnsetPrefix = "<unset $";
}  // namespace

std::string unsetValue(std::string_view name) { return std::string(kUnsetPrefix) + std::string(name) + ">"; }

bool holdsUnset(const Value& v) { return v.isString() && v.asString().find(kUnsetPrefix) != std::string_view::npos; }

bool sameValue(const Value& server, const Value& file) { return equalValues(server, file, false); }

bool fillsSecret(const Value& server, const Value& file) {
  if (isStub(server)) return !isStub(file) && !holdsUnset(file) && !file.isNull();
  if (server.isArray() && file.isArray()) {
    const Array& a = server.asArray();
    const Array& b = file.asArray();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (fillsSecret(a[i], b[i])) return true;
    }
    return false;
  }
  if (server.isObject() && file.isObject()) {
    for (const auto& [name, value] : server.asObject()) {
      const Value* mine = file.asObject().find(name);
      if (mine != nullptr && fillsSecret(value, *mine)) return true;
    }
  }
  return false;
}

bool sameIgnoringStubs(const Value& a, const Value& b) { return equalValues(a, b, true); }

std::optional<Value> normalised(Kind kind, const Value& body) {
  if (!body.isObject()) return std::nullopt;
  if (isSdd(kind)) return common::sddRequestForm(folderOf(kind), body);
  if (kind == Kind::Purpose) {
    const Value* subs = body.asObject().find("subpurposes");
    if (subs == nullptr || !subs->isArray() ||
        std::is_sorted(subs->asArray().begin(), subs->asArray().end(), nameOrder)) {
      return std::nullopt;
    }
    Value out = body;
    sortByName(*out.asObject().find("subpurposes"));
    return out;
  }
  if (kind == Kind::Data) {
    const Value* sources = body.asObject().find("sources");
    if (sources == nullptr || !sources->isArray() ||
        std::all_of(sources->asArray().begin(), sources->asArray().end(), namedSource)) {
      return std::nullopt;
    }
    Value out = body;
    namedSources(*out.asObject().find("sources"));
    return out;
  }
  return std::nullopt;
}

}  // namespace zelvan::cmd::apply
