/*
 * Names the types of template values the way error messages show them, and decides whether a value
 * counts as true. typeName on a Val settles "<nil>" and "interface {}" from the Val's own state
 * before it looks at the value. isTrue unboxes first, so a boxed null counts as no value and is
 * false. trueValue and falseValue return static constants, so boolVal can make plain references to
 * them that never dangle.
 */
#include "formats/template_value.h"

namespace zelvan::formats::tmpl {

const char* typeName(const Value& v, bool isByte) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "<nil>";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      // A byte taken from a string is stored as an Int, so only the flag makes it read "uint8"
      // instead of "int".
      return isByte ? "uint8" : "int";
    case Value::Kind::Uint:
      return "uint";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "[]interface {}";
    case Value::Kind::Object:
      return "map[string]interface {}";
  }
  return "<nil>";
}

std::string typeName(const Val& v) {
  if (!v.valid()) return "<nil>";
  // A boxed value reads "interface {}" whatever it holds, even null; only a Val with no value at
  // all reads "<nil>".
  if (v.boxed()) return "interface {}";
  return typeName(v.value(), v.isByte());
}

bool isTrue(const Val& val) {
  Val v = val.unboxed();
  if (!v.valid()) return false;
  // A list or map in JSON text is not decoded to be tested.
  if (const JsonView* j = v.json(); j != nullptr && (j->isArray() || j->isObject())) return !j->emptyContainer();
  const Value& x = v.value();
  switch (x.kind()) {
    case Value::Kind::Bool:
      return x.asBool();
    case Value::Kind::Int:
      return x.asInt() != 0;
    case Value::Kind::Uint:
      return x.asUint() != 0;
    case Value::Kind::Float:
      return x.asFloat() != 0;
    case Value::Kind::String:
      return !x.asString().empty();
    case Value::Kind::Array:
      return !x.asArray().empty();
    case Value::Kind::Object:
      return !x.asObject().empty();
    case Value::Kind::Null:
      break;
  }
  return false;
}

const Value& trueValue() {
  static const Value kTrue(true);
  return kTrue;
}

const Value& falseValue() {
  static const Value kFalse(false);
  return kFalse;
}

}  // namespace zelvan::formats::tmpl
