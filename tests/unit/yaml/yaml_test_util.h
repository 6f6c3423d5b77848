// Helpers for the YAML tests: building values tersely and printing them.
#pragma once

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

#include "formats/value.h"

namespace zelvan::formats {

// Calls set for each pair in the given order, then moves the Object into a Value.
inline Value obj(std::initializer_list<std::pair<std::string, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.set(k, v);
  return Value(std::move(o));
}

inline Value arr(std::initializer_list<Value> items) { return Value(Array(items)); }

// Writes a one-line debug form of v, recursing through arrays and objects. Numbers carry their
// kind, as in int(3) or float(3), so a failure shows an int where a float was wanted even when
// both print as 3.
inline void debugText(std::ostream& os, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      os << "null";
      break;
    case Value::Kind::Bool:
      os << (v.asBool() ? "true" : "false");
      break;
    case Value::Kind::Int:
      os << "int(" << v.asInt() << ")";
      break;
    case Value::Kind::Uint:
      os << "uint(" << v.asUint() << ")";
      break;
    case Value::Kind::Float:
      os << "float(" << v.asFloat() << ")";
      break;
    case Value::Kind::String: {
      os << '"';
      for (char c : v.asString()) {
        auto u = static_cast<unsigned char>(c);
        // Control bytes, DEL, the quote and the backslash become \x with two lowercase hex digits,
        // so a tab gives \x09. Other bytes, multi-byte UTF-8 included, pass through, and the
        // quoted text cannot end early.
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') {
          static const char* hex = "0123456789abcdef";
          os << "\\x" << hex[u >> 4] << hex[u & 15];
        } else {
          os << c;
        }
      }
      os << '"';
      break;
    }
    case Value::Kind::Array: {
      os << '[';
      bool first = true;
      for (const auto& item : v.asArray()) {
        if (!first) os << ", ";
        first = false;
        debugText(os, item);
      }
      os << ']';
      break;
    }
    case Value::Kind::Object: {
      os << '{';
      bool first = true;
      for (const auto& [k, item] : v.asObject()) {
        if (!first) os << ", ";
        first = false;
        // Keys go through the string branch, so they are quoted and escaped like string values.
        debugText(os, Value(k));
        os << ": ";
        debugText(os, item);
      }
      os << '}';
      break;
    }
  }
}

// Lets GoogleTest print values in failure messages.
inline void PrintTo(const Value& v, std::ostream* os) { debugText(*os, v); }

// Equality that lets a whole float come back as an integer of the same
// value (the writers print 3.0 as 3) and NaN equal NaN.
inline bool sameNumbersAsText(const Value& a, const Value& b) {
  // Numbers compare by value across kinds. A NaN on the left equals only a float NaN, and the same
  // kind uses Value equality. With one float, both sides compare as doubles, so Int 3 equals Float
  // 3.0. Int against Uint needs a non-negative int: Int 5 equals Uint 5, while Int -1 equals no
  // Uint.
  if (a.isNumber() && b.isNumber()) {
    if (a.isFloat() && std::isnan(a.asFloat())) return b.isFloat() && std::isnan(b.asFloat());
    if (a.kind() == b.kind()) return a == b;
    if (a.isFloat() || b.isFloat()) return a.toDouble() == b.toDouble();
    // Int against Uint: the same non-negative number.
    const Value& i = a.isInt() ? a : b;
    const Value& u = a.isInt() ? b : a;
    return i.asInt() >= 0 && static_cast<uint64_t>(i.asInt()) == u.asUint();
  }
  if (a.kind() != b.kind()) return false;
  if (a.isArray()) {
    const Array &x = a.asArray(), &y = b.asArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!sameNumbersAsText(x[i], y[i])) return false;
    return true;
  }
  if (a.isObject()) {
    const Object &x = a.asObject(), &y = b.asObject();
    if (x.size() != y.size()) return false;
    // Members are compared pairwise in iteration order, so keys must match position by position,
    // not just as a set.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
      if (i->first != j->first || !sameNumbersAsText(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

}  // namespace zelvan::formats
