// Typed reading of decoded JSON and the wording of its type errors.
#include "formats/json_typed.h"

#include <cmath>

#include "base/strings.h"
#include "formats/numbers.h"

namespace zelvan::formats {

namespace {

// Both errors start with this prefix, and numberOfRangeError recognises a range error by the
// prefix plus kRangeTail, which is the ending that numberRangeError produces through
// valueTypeError.
constexpr std::string_view kUnmarshal = "json: cannot unmarshal ";
constexpr std::string_view kRangeTail = " into value of type float64";

// The member to read, or nullptr when absent or null (the field is kept).
const Value* member(const Value& object, std::string_view key) {
  // A value that is not an object yields no members, so reading fields from it leaves every field
  // unchanged and returns Ok.
  if (!object.isObject()) return nullptr;
  const Value* v = object.asObject().find(key);
  return v != nullptr && !v->isNull() ? v : nullptr;
}

// The literal shown in "number <text>" messages: integers in decimal, floats as formatFloatJSON
// writes them.
std::string numberText(const Value& v) {
  if (v.isInt()) return std::to_string(v.asInt());
  if (v.isUint()) return std::to_string(v.asUint());
  return formatFloatJSON(v.asFloat());
}

}  // namespace

const char* jsonKind(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
    case Value::Kind::Uint:
    case Value::Kind::Float:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
    case Value::Kind::Null:
      // Null falls through to the return below, which also covers any kind outside the listed
      // cases.
      break;
  }
  return "null";
}

Error fieldTypeError(std::string_view what, std::string_view record, std::string_view key, std::string_view type) {
  std::string msg(kUnmarshal);
  msg.append(what).append(" into field ").append(record).append(".").append(key).append(" of type ").append(type);
  return Error::msg(std::move(msg));
}

Error valueTypeError(std::string_view what, std::string_view type) {
  std::string msg(kUnmarshal);
  msg.append(what).append(" into value of type ").append(type);
  return Error::msg(std::move(msg));
}

Error numberRangeError(std::string_view number) { return valueTypeError("number " + std::string(number), "float64"); }

std::optional<std::string_view> numberOfRangeError(std::string_view message) {
  constexpr std::string_view kHead = "json: cannot unmarshal number ";
  // The size test comes before substr, so a message shorter than head plus tail can't make the
  // size arithmetic wrap. Example: "json: cannot unmarshal number 1e400 into value of type
  // float64" gives "1e400", a view into `message` that lives only as long as it does.
  if (!startsWith(message, kHead) || message.size() < kHead.size() + kRangeTail.size() ||
      message.substr(message.size() - kRangeTail.size()) != kRangeTail) {
    return std::nullopt;
  }
  return message.substr(kHead.size(), message.size() - kHead.size() - kRangeTail.size());
}

Status readField(const Value& object, std::string_view record, std::string_view key, int64_t& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return Ok();
  switch (v->kind()) {
    case Value::Kind::Int:
      out = v->asInt();
      return Ok();
    case Value::Kind::Uint:
      // A Uint above INT64_MAX breaks out to the number error, e.g. "number 18446744073709551615
      // into field R.k of type int64".
      if (v->asUint() <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(v->asUint());
        return Ok();
      }
      break;
    case Value::Kind::Float: {
      double d = v->asFloat();
      // -2^63 <= d < 2^63, and whole.
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d) {
        // The cast is defined only because the range test above passed; 3.7 fails the trunc test
        // and is reported as "number 3.7".
        out = static_cast<int64_t>(d);
        return Ok();
      }
      break;
    }
    default:
      // A value that is not a number is reported by its kind word, e.g. "cannot unmarshal string
      // into field R.k of type int64".
      return fieldTypeError(jsonKind(*v), record, key, "int64");
  }
  return fieldTypeError("number " + numberText(*v), record, key, "int64");
}

Status readField(const Value& object, std::string_view record, std::string_view key, std::string& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return Ok();
  if (!v->isString()) return fieldTypeError(jsonKind(*v), record, key, "string");
  out = v->asString();
  return Ok();
}

Status readField(const Value& object, std::string_view record, std::string_view key, bool& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return Ok();
  if (!v->isBool()) return fieldTypeError(jsonKind(*v), record, key, "bool");
  out = v->asBool();
  return Ok();
}

Status readField(const Value& object, std::string_view record, std::string_view key, double& out) {
  const Value* v = member(object, key);
  if (v == nullptr) return Ok();
  if (!v->isNumber()) return fieldTypeError(jsonKind(*v), record, key, "float64");
  out = v->toDouble();
  return Ok();
}

Status expectObject(const Value& value, std::string_view record) {
  // A null passes like an absent member, so it reads as a record with no fields set.
  if (value.isObject() || value.isNull()) return Ok();
  return valueTypeError(jsonKind(value), record);
}

Result<const Array*> listField(const Value& object, std::string_view record, std::string_view key,
                               std::string_view item) {
  const Value* v = member(object, key);
  // An absent or null member is a success holding nullptr, so callers must check for nullptr as
  // well as for an error.
  if (v == nullptr) return static_cast<const Array*>(nullptr);
  if (!v->isArray()) return fieldTypeError(jsonKind(*v), record, key, "[]" + std::string(item));
  return &v->asArray();
}

Result<const Value*> objectField(const Value& object, std::string_view record, std::string_view key,
                                 std::string_view type) {
  const Value* v = member(object, key);
  // An absent or null member passes through as a success holding nullptr, just as in listField.
  if (v != nullptr && !v->isObject()) return fieldTypeError(jsonKind(*v), record, key, type);
  return v;
}

}  // namespace zelvan::formats
