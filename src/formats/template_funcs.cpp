/*
 * Implements the built-in template functions and exposes them through one fixed table, which
 * findBuiltin searches by name and builtinAt reads by position. Each entry pairs a name and its
 * arity rules with a function pointer that takes the evaluated arguments and the first argument's
 * source text. The entries for and/or have no pointer. The escaping functions first join their
 * arguments into one text through argText. The comparison functions share equal, less and
 * compareNumbers, which compare signed integers, unsigned integers and floats by exact value.
 */
#include "formats/template_funcs.h"

#include <cmath>
#include <optional>
#include <string>

#include "formats/template_fmt.h"
#include "formats/template_text.h"

namespace zelvan::formats::tmpl {

namespace {

// ---- Helpers ----

Error fail(std::string message) { return Error::msg(std::move(message)); }

// "%s" of a value, as messages show operands.
std::string show(const Val& v, std::string_view verb = "%v") {
  // Renders one value with the given verb through the same Sprintf formatter that the template
  // printf uses, so messages show operands the way printf would.
  std::string out;
  appendSprintf(out, verb, {v});
  return out;
}

const Value& nullValue() {
  // Function-local static, so the reference that indexFn passes to Val::child stays valid after
  // this returns.
  static const Value kNull;
  return kNull;
}

// An index argument: an integer in [0, cap].
Result<int64_t> indexArg(const Val& index, size_t cap) {
  if (!index.valid()) return fail("cannot index slice/array with nil");
  int64_t x = 0;
  const Value& v = index.value();
  // Signed and unsigned integers are accepted; any other kind, floats included, is an error.
  if (v.isInt()) {
    x = v.asInt();
  } else if (v.isUint()) {
    // A uint above the int64 maximum wraps to a negative value here and is then rejected below;
    // for example, 2^64-1 becomes -1.
    x = static_cast<int64_t>(v.asUint());
  } else {
    return fail("cannot index slice/array with type " + typeName(index));
  }
  // The upper bound is inclusive so that slice can use cap as an end index; indexFn rejects x ==
  // len itself. With cap 3, index 3 passes here.
  if (x < 0 || static_cast<uint64_t>(x) > cap) return fail("index out of range: " + std::to_string(x));
  return x;
}

// The arguments of html, js and urlquery as one text, missing values shown
// as "<no value>".
Result<std::string> argText(const std::vector<Val>& args) {
  // A lone string argument is returned as it is and never goes through Sprint formatting.
  if (args.size() == 1 && args[0].valid() && args[0].value().isString()) return std::string(args[0].value().asString());
  static const Value kNoValue("<no value>");
  std::vector<Val> shown;
  shown.reserve(args.size());
  // Missing values become the literal placeholder string before printing.
  for (const Val& a : args) shown.push_back(a.valid() ? a : Val::of(kNoValue));
  std::string out;
  // appendSprint reports false when a value is nested too deeply to print.
  if (!appendSprint(out, shown)) return fail("value nested too deeply to print");
  return out;
}

// ---- Comparison ----

enum class Basic { Invalid, Bool, Int, Uint, Float, String };

// Only scalar kinds get their own tag. Missing values and every other kind, such as lists and
// maps, map to Invalid, which equal and less handle separately.
Basic basicKind(const Val& v) {
  if (!v.valid()) return Basic::Invalid;
  switch (v.kind()) {
    case Value::Kind::Bool:
      return Basic::Bool;
    case Value::Kind::Int:
      return Basic::Int;
    case Value::Kind::Uint:
      return Basic::Uint;
    case Value::Kind::Float:
      return Basic::Float;
    case Value::Kind::String:
      return Basic::String;
    default:
      return Basic::Invalid;
  }
}

bool isNumber(Basic k) { return k == Basic::Int || k == Basic::Uint || k == Basic::Float; }

// Three-way result: -1 when less, 1 when greater, 0 otherwise.
int sign(bool less, bool greater) { return less ? -1 : greater ? 1 : 0; }

// Compares i with d exactly, without converting i to double, a conversion that can round large
// integers.
std::optional<int> compareIntFloat(int64_t i, double d) {
  if (std::isnan(d)) return std::nullopt;
  // 2^63 and above lie beyond every int64, so i is less; below -2^63, i is greater.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  double t = std::trunc(d);
  auto ti = static_cast<int64_t>(t);
  if (i != ti) return sign(i<ti, i> ti);
  // Equal integer parts leave the fraction to decide. For i=3, d=3.5 the fraction 0.5 > 0 gives
  // -1; for i=-3, d=-3.5 the fraction -0.5 gives 1.
  return sign(d - t > 0, d - t < 0);
}

std::optional<int> compareUintFloat(uint64_t u, double d) {
  if (std::isnan(d)) return std::nullopt;
  // Every negative d is below any uint.
  if (d < 0) return 1;
  // 2^64 and above exceed every uint64.
  if (d >= 18446744073709551616.0) return -1;
  double t = std::trunc(d);
  auto tu = static_cast<uint64_t>(t);
  if (u != tu) return sign(u<tu, u> tu);
  // With d >= 0 the fraction is never negative, so u can only be equal or less once the integer
  // parts match.
  return sign(d - t > 0, false);
}

// Numbers of any representation compare by their exact values; nullopt
// when one is NaN.
std::optional<int> compareNumbers(const Value& a, const Value& b) {
  // flip negates a result and keeps nullopt as it is.
  auto flip = [](std::optional<int> c) { return c ? std::optional<int>(-*c) : c; };
  if (a.isFloat() && b.isFloat()) {
    double x = a.asFloat();
    double y = b.asFloat();
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return sign(x<y, x> y);
  }
  // A float on the left is handled by swapping the operands and negating the result.
  if (a.isFloat()) return flip(compareNumbers(b, a));
  if (b.isFloat())
    return a.isInt() ? compareIntFloat(a.asInt(), b.asFloat()) : compareUintFloat(a.asUint(), b.asFloat());
  if (a.isInt() && b.isInt()) return sign(a.asInt() < b.asInt(), a.asInt() > b.asInt());
  if (a.isUint() && b.isUint()) return sign(a.asUint() < b.asUint(), a.asUint() > b.asUint());
  // Mixed signed and unsigned: a negative int is below every uint; otherwise both values fit in
  // uint64.
  if (a.isInt()) {
    if (a.asInt() < 0) return -1;
    auto x = static_cast<uint64_t>(a.asInt());
    return sign(x<b.asUint(), x> b.asUint());
  }
  // Only uint against int remains. For example, Uint 5 vs Int -1 becomes flip(compare(-1, 5)) =
  // flip(-1) = 1.
  return flip(compareNumbers(b, a));
}

// The kind of container for "non-comparable" checks: 0 none, 1 list, 2 map.
int containerKind(const Val& v) {
  // A missing value gives 0, an array 1, an object 2, and any other valid value 3.
  if (!v.valid()) return 0;
  return v.value().isArray() ? 1 : v.value().isObject() ? 2 : 3;
}

// Reports whether a equals any of others[from..], so eq a b c is true when a equals b or c. The
// first match returns at once, so later operands are never checked for errors.
Result<bool> equal(const Val& a, const std::vector<Val>& others, size_t from) {
  Basic k1 = basicKind(a);
  for (size_t i = from; i < others.size(); ++i) {
    const Val& b = others[i];
    Basic k2 = basicKind(b);
    bool truth = false;
    // Numbers of different representations compare by value, so Int 1 equals Float 1.0 and Uint 1;
    // NaN equals nothing.
    if (isNumber(k1) && isNumber(k2)) {
      auto c = compareNumbers(a.value(), b.value());
      truth = c && *c == 0;
    } else if (k1 != k2) {
      // Two present values of different basic kinds are an error, but a missing value against a
      // scalar is simply unequal.
      if (a.valid() && b.valid()) return fail("incompatible types for comparison");
    } else if (k1 == Basic::Bool) {
      truth = a.value().asBool() == b.value().asBool();
    } else if (k1 == Basic::String) {
      truth = a.value().asString() == b.value().asString();
    } else {
      // Lists, maps and missing values: only nil compares.
      int c1 = containerKind(a);
      // Reached only when both kinds are Invalid, that is, when each side is missing or not a
      // scalar.
      int c2 = containerKind(b);
      if (c1 != c2 && c1 != 0 && c2 != 0) {
        return fail("non-comparable types " + show(a, "%s") + ": " + typeName(a) + ", " + typeName(b) + ": " + show(b));
      }
      // Two missing values are equal; a missing value against a list or map is unequal.
      if (!a.valid() || !b.valid()) {
        truth = a.valid() == b.valid();
      } else {
        // Two present non-scalars, even of the same kind, cannot be compared.
        return fail("non-comparable type " + show(b, "%s") + ": " + typeName(b));
      }
    }
    if (truth) return true;
  }
  return false;
}

// Missing values, non-scalars and bools are errors. Numbers compare by value, and NaN is never
// less. Strings compare lexicographically.
Result<bool> less(const Val& a, const Val& b) {
  Basic k1 = basicKind(a);
  Basic k2 = basicKind(b);
  if (k1 == Basic::Invalid || k2 == Basic::Invalid) return fail("invalid type for comparison");
  if (isNumber(k1) && isNumber(k2)) {
    auto c = compareNumbers(a.value(), b.value());
    return c && *c < 0;
  }
  if (k1 != k2) return fail("incompatible types for comparison");
  if (k1 == Basic::Bool) return fail("invalid type for comparison");
  return a.value().asString() < b.value().asString();
}

// negate flips the result, so ne, ge and gt reuse equal, less and lessOrEqual; errors pass through
// unchanged.
Result<Val> fromBool(const Result<bool>& r, bool negate) {
  if (!r.ok()) return r.error();
  return boolVal(*r != negate);
}

// ---- The functions ----

Result<Val> callFn(const std::vector<Val>& args, std::string_view firstArg) {
  // Both branches fail: a missing value and a present value alike produce an error, and the second
  // one names firstArg as written in the source.
  if (!args[0].valid()) return fail("call of nil");
  return fail("non-function " + std::string(firstArg) + " of type " + typeName(args[0]));
}

Result<Val> htmlFn(const std::vector<Val>& args, std::string_view) {
  ZTRY(std::string s, argText(args));
  std::string out;
  out.reserve(s.size());
  // Each byte is handled alone. The five HTML-special characters become entities and a NUL byte
  // becomes a fixed three-byte sequence; every other byte, including the bytes of multi-byte
  // UTF-8, is copied.
  for (char c : s) {
    switch (c) {
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
        break;
    }
  }
  return Val::owned(Value(out));
}

Result<Val> jsFn(const std::vector<Val>& args, std::string_view) {
  ZTRY(std::string s, argText(args));
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      Rune r = decodeRune(s, i);
      if (isPrintable(r.value)) {
        out.append(s, i, r.width);
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r.value));
        out += buf;
      }
      i += r.width;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (c < ' ') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
    ++i;
  }
  return Val::owned(Value(out));
}

Result<Val> urlqueryFn(const std::vector<Val>& args, std::string_view) {
  ZTRY(std::string s, argText(args));
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unreserved bytes pass through and a space becomes '+'. Every other byte, each byte of a UTF-8
  // sequence included, becomes %XX in upper-case hex, so "a b/c" gives "a+b%2Fc".
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return Val::owned(Value(out));
}

Result<Val> indexFn(const std::vector<Val>& args, std::string_view) {
  // item moves one level down per index argument, so index x 1 2 reads x[1][2].
  Val item = args[0];
  if (!item.valid()) return fail("index of untyped nil");
  for (size_t i = 1; i < args.size(); ++i) {
    // A boxed item is unwrapped before each step, and a boxed null stops with an error.
    if (item.boxed()) {
      if (item.value().isNull()) return fail("index of nil pointer");
      item = item.unboxed();
    }
    const Val& index = args[i];
    const Value& v = item.value();
    if (v.isArray() || v.isString()) {
      size_t len = v.isArray() ? v.asArray().size() : v.asString().size();
      ZTRY(int64_t x, indexArg(index, len));
      // indexArg lets x == len through because slicing needs it, so indexing rejects that case
      // here.
      if (static_cast<size_t>(x) >= len) return fail("index out of range: " + std::to_string(x));
      if (v.isArray()) {
        item = Val::child(item, v.asArray()[static_cast<size_t>(x)]);
      } else {
        // Indexing a string yields a single byte value, not a one-character string.
        item = Val::byte(static_cast<unsigned char>(v.asString()[static_cast<size_t>(x)]));
      }
    } else if (v.isObject()) {
      if (!index.valid()) return fail("value is nil; should be of type string");
      if (!index.value().isString()) return fail("value has type " + typeName(index) + "; should be string");
      const Value* found = v.asObject().find(index.value().asString());
      // A missing key gives the shared null value rather than an error.
      item = Val::child(item, found != nullptr ? *found : nullValue());
    } else {
      return fail("can't index item of type " + typeName(item));
    }
  }
  return item;
}

Result<Val> sliceFn(const std::vector<Val>& args, std::string_view) {
  const Val& item = args[0];
  if (!item.valid()) return fail("slice of untyped nil");
  // At most three indexes: low, high and, for lists only, max.
  size_t nIdx = args.size() - 1;
  if (nIdx > 3) return fail("too many slice indexes: " + std::to_string(nIdx));
  const Value& v = item.value();
  size_t cap = 0;
  if (v.isString()) {
    if (nIdx == 3) return fail("cannot 3-index slice a string");
    cap = v.asString().size();
  } else if (v.isArray()) {
    cap = v.asArray().size();
  } else {
    return fail("can't slice item of type " + typeName(item));
  }
  // Omitted indexes keep the defaults low 0 and high cap. slice "hello" 1 3 gives idx {1, 3, 0}
  // and returns "el"; slice "hello" 2 keeps high 5 and returns "llo".
  int64_t idx[3] = {0, static_cast<int64_t>(cap), 0};
  for (size_t i = 0; i < nIdx; ++i) {
    ZTRY(idx[i], indexArg(args[i + 1], cap));
  }
  if (idx[0] > idx[1]) return fail("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  // The third index is only checked for order; the result still ends at high.
  if (nIdx == 3 && idx[1] > idx[2]) {
    return fail("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  auto from = static_cast<size_t>(idx[0]);
  auto to = static_cast<size_t>(idx[1]);
  // Both results are new owned values holding a copy of the range.
  if (v.isString()) return Val::owned(Value(v.asString().substr(from, to - from)));
  return Val::owned(Value(Array(v.asArray().begin() + static_cast<std::ptrdiff_t>(from),
                                v.asArray().begin() + static_cast<std::ptrdiff_t>(to))));
}

Result<Val> lenFn(const std::vector<Val>& args, std::string_view) {
  const Val& item = args[0];
  if (!item.valid()) return fail("len of nil pointer");
  const Value& v = item.value();
  size_t n = 0;
  // Strings count bytes, not runes.
  if (v.isString()) {
    n = v.asString().size();
  } else if (v.isArray()) {
    n = v.asArray().size();
  } else if (v.isObject()) {
    n = v.asObject().size();
  } else {
    return fail("len of type " + typeName(item));
  }
  return Val::owned(Value(static_cast<int64_t>(n)));
}

Result<Val> notFn(const std::vector<Val>& args, std::string_view) { return boolVal(!isTrue(args[0])); }

Result<Val> printFn(const std::vector<Val>& args, std::string_view) {
  std::string out;
  if (!appendSprint(out, args)) return fail("value nested too deeply to print");
  return Val::owned(Value(out));
}

Result<Val> printfFn(const std::vector<Val>& args, std::string_view) {
  std::string out;
  std::vector<Val> rest(args.begin() + 1, args.end());
  // args[0] is read as the format string, which the table's stringFirst flag marks for printf; the
  // remaining arguments feed its verbs.
  if (!appendSprintf(out, args[0].value().asString(), rest)) return fail("value nested too deeply to print");
  return Val::owned(Value(out));
}

Result<Val> printlnFn(const std::vector<Val>& args, std::string_view) {
  std::string out;
  if (!appendSprintln(out, args)) return fail("value nested too deeply to print");
  return Val::owned(Value(out));
}

Result<Val> eqFn(const std::vector<Val>& args, std::string_view) {
  // eq needs at least two arguments; with more, it is true when the first equals any later one.
  if (args.size() < 2) return fail("missing argument for comparison");
  return fromBool(equal(args[0], args, 1), false);
}

// ne is the negation of equal; the table gives it exactly two arguments.
Result<Val> neFn(const std::vector<Val>& args, std::string_view) { return fromBool(equal(args[0], args, 1), true); }

Result<Val> ltFn(const std::vector<Val>& args, std::string_view) { return fromBool(less(args[0], args[1]), false); }

// ge is the negation of less.
Result<Val> geFn(const std::vector<Val>& args, std::string_view) { return fromBool(less(args[0], args[1]), true); }

// a <= b is a < b or a == b.
Result<bool> lessOrEqual(const Val& a, const Val& b) {
  ZTRY(bool lt, less(a, b));
  if (lt) return true;
  // When a is not less, the result is equality with b alone, passed as a one-element list searched
  // from 0.
  return equal(a, {b}, 0);
}

Result<Val> leFn(const std::vector<Val>& args, std::string_view) {
  return fromBool(lessOrEqual(args[0], args[1]), false);
}

Result<Val> gtFn(const std::vector<Val>& args, std::string_view) {
  // gt is the negation of lessOrEqual.
  return fromBool(lessOrEqual(args[0], args[1]), true);
}

// findBuiltin returns positions in this table, and builtinAt reads them, so each entry's position
// is the index that callers keep.
constexpr Builtin kBuiltins[] = {
    {"and", 1, true, false, nullptr},
    {"call", 1, true, false, callFn},
    {"html", 0, true, false, htmlFn},
    {"index", 1, true, false, indexFn},
    {"slice", 1, true, false, sliceFn},
    {"js", 0, true, false, jsFn},
    {"len", 1, false, false, lenFn},
    {"not", 1, false, false, notFn},
    {"or", 1, true, false, nullptr},
    {"print", 0, true, false, printFn},
    {"printf", 1, true, true, printfFn},
    {"println", 0, true, false, printlnFn},
    {"urlquery", 0, true, false, urlqueryFn},
    {"eq", 1, true, false, eqFn},
    {"ge", 2, false, false, geFn},
    {"gt", 2, false, false, gtFn},
    {"le", 2, false, false, leFn},
    {"lt", 2, false, false, ltFn},
    {"ne", 2, false, false, neFn},
};

}  // namespace

int findBuiltin(std::string_view name) {
  // Linear search over the table; -1 when no name matches.
  for (size_t i = 0; i < std::size(kBuiltins); ++i)
    if (kBuiltins[i].name == name) return static_cast<int>(i);
  return -1;
}

// index must be a non-negative result of findBuiltin.
const Builtin& builtinAt(int index) { return kBuiltins[index]; }

}  // namespace zelvan::formats::tmpl
