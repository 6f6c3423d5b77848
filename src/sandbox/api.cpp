/*
 * Shared helpers for the sandbox handlers: turning errors into JSON error replies and taking
 * requests apart. Handlers carry failures as an HttpError inside a Result; errorReply keeps its
 * status or falls back to 500, and errorRecord wraps the message with its reason phrase. splitPath
 * percent-decodes path segments, the query readers take the first matching argument, and the body
 * readers parse a JSON object and check members, naming each member through aboutMember.
 */
#include "sandbox/api.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/hex.h"
#include "formats/json.h"

namespace zelvan::sandbox {

// The scan runs in order, so with a repeated argument ("?a=1&a=2") the first value wins.
const std::string* ApiRequest::arg(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return &value;
  }
  return nullptr;
}

Error httpError(int status, std::string message) { return Error::make<HttpError>(status, std::move(message)); }

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    // Statuses not listed get a generic phrase by class: 418 gives "Client Error", 502 gives
    // "Server Error".
    default:
      return status >= 500 ? "Server Error" : "Client Error";
  }
}

std::string errorRecord(int status, std::string_view message) {
  Object record;
  record.set("error", reasonPhrase(status));
  record.set("message", std::string(message));
  record.set("statusCode", static_cast<int64_t>(status));
  auto text = formats::encodeJson(Value(std::move(record)));
  // Only strings and an integer: encoding cannot fail, but stay total.
  return text.ok() ? std::move(text).value() : std::string("{\"statusCode\":500}");
}

ApiReply errorReply(int status, std::string_view message) {
  return ApiReply::json(status, errorRecord(status, message));
}

ApiReply errorReply(const Error& error) {
  if (const auto* http = error.as<HttpError>()) return errorReply(http->status(), http->message());
  return errorReply(500, error.message());
}

ApiReply jsonReply(const Value& value, int status) {
  auto text = formats::encodeJson(value);
  if (!text.ok()) return errorReply(500, "cannot encode the answer: " + text.error().message());
  return ApiReply::json(status, std::move(text).value());
}

ApiReply changedReply(const Value& value) {
  ApiReply reply = jsonReply(value);
  // changed is set only when encoding succeeded; a 500 from jsonReply leaves it false, so nothing
  // is saved.
  reply.changed = reply.status == 200;
  return reply;
}

namespace {

// Each "%" followed by two hex digits becomes one byte, so "a%41" gives "aA". Because decoding
// runs per segment, after the split, "%2F" stays inside its segment as '/'. A '+' is kept as it
// is.
Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // "%" with fewer than two characters after it, as in "%4" at the end, leaves hi at -1.
    int hi = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
    int lo = hi >= 0 ? hexDigit(text[i + 2]) : -1;
    // A bad first digit forces lo to -1 too, so this single test covers both digits.
    if (lo < 0) return badRequest("malformed escape in path: " + std::string(text));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

const char* kindWord(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Bool:
      return "a boolean";
    case Value::Kind::String:
      return "a string";
    case Value::Kind::Array:
      return "an array";
    case Value::Kind::Object:
      return "an object";
    case Value::Kind::Null:
      return "null";
    // Every kind not listed above is numeric and reads as "a number".
    default:
      return "a number";
  }
}

bool kindMatches(const Value& value, Value::Kind kind) {
  // Any numeric kind accepts any number, so asking for Int still accepts 1.5; optionalInteger is
  // the check for whole numbers.
  if (kind == Value::Kind::Int || kind == Value::Kind::Uint || kind == Value::Kind::Float) return value.isNumber();
  return value.kind() == kind;
}

}  // namespace

// "/a/b/" gives ["a","b"], "/" and "//" give [], "/a//b" gives ["a","","b"], and "" or "a" is a
// 400.
Result<std::vector<std::string>> splitPath(std::string_view rawPath) {
  std::vector<std::string> segments;
  if (rawPath.empty() || rawPath.front() != '/') return badRequest("request path must start with \"/\"");
  std::string_view rest = rawPath.substr(1);
  // Only one trailing slash is dropped.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return segments;
  while (true) {
    size_t slash = rest.find('/');
    ZTRY(std::string segment, percentDecode(rest.substr(0, slash)));
    segments.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

Result<bool> boolArg(const ApiRequest& req, std::string_view name, bool fallback) {
  const std::string* value = req.arg(name);
  if (value == nullptr) return fallback;
  if (*value == "true") return true;
  if (*value == "false") return false;
  return badRequest("query argument " + aboutMember(name, "must be true or false, not \"" + *value + "\""));
}

Result<int64_t> intArg(const ApiRequest& req, std::string_view name, int64_t fallback) {
  const std::string* value = req.arg(name);
  if (value == nullptr) return fallback;
  // errno is cleared because strtoll sets it only on overflow. The checks refuse an empty value,
  // trailing text ("12x") and out-of-range numbers; leading blanks and a sign (" +5") still parse.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(value->c_str(), &end, 10);
  if (value->empty() || end != value->c_str() + value->size() || errno == ERANGE) {
    return badRequest("query argument " + aboutMember(name, "must be an integer, not \"" + *value + "\""));
  }
  return static_cast<int64_t>(n);
}

std::string stringArg(const ApiRequest& req, std::string_view name) {
  const std::string* value = req.arg(name);
  return value == nullptr ? std::string() : *value;
}

Result<Value> objectBody(const ApiRequest& req) {
  // A body made only of blanks counts as empty.
  if (req.body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return badRequest("request body is empty; a JSON object is expected");
  }
  auto parsed = formats::parseJson(req.body, formats::JsonNumbers::Exact);
  if (!parsed.ok()) return badRequest("request body is not valid JSON: " + parsed.error().message());
  if (!parsed->isObject()) {
    return badRequest(std::string("request body must be a JSON object, not ") + kindWord(parsed->kind()));
  }
  return std::move(parsed).value();
}

Result<std::string> requiredString(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  // A null member is treated like an absent one; an empty string is refused.
  if (value == nullptr || value->isNull()) return badRequest(aboutMember(key, "is required"));
  if (!value->isString()) return badRequest(aboutMember(key, "must be a string"));
  if (value->asString().empty()) return badRequest(aboutMember(key, "must not be empty"));
  return std::string(value->asString());
}

Result<std::optional<std::string>> optionalString(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  // Unlike requiredString, an empty string is accepted here.
  if (value == nullptr || value->isNull()) return std::optional<std::string>();
  if (!value->isString()) return badRequest(aboutMember(key, "must be a string"));
  return std::optional<std::string>(value->asString());
}

Status optionalKind(const Object& object, std::string_view key, Value::Kind kind) {
  const Value* value = object.find(key);
  if (value == nullptr || value->isNull() || kindMatches(*value, kind)) return Ok();
  return badRequest(aboutMember(key, std::string("must be ") + kindWord(kind)));
}

bool isInteger(const Value& value) {
  if (value.isInt() || value.isUint()) return true;
  // A float counts only when it is finite and whole: 3.0 passes, while 3.5 and infinity do not.
  return value.isFloat() && std::isfinite(value.asFloat()) && std::trunc(value.asFloat()) == value.asFloat();
}

Status optionalInteger(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  if (value == nullptr || value->isNull() || isInteger(*value)) return Ok();
  return badRequest(aboutMember(key, "must be an integer"));
}

Value namesValue(const std::vector<std::string>& names) {
  Array out;
  for (const auto& name : names) out.emplace_back(name);
  return out;
}

std::string nowTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // The time is in UTC, to whole seconds.
  gmtime_r(&now, &utc);
  // 32 bytes comfortably hold the 20-character text of a four-digit year.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string aboutMember(std::string_view key, std::string_view text) {
  // Built by appending: GCC 12 warns falsely about overlapping copies in
  // `"\"" + std::string(key)` at -O2.
  std::string out;
  // The extra 3 bytes are the two quotes and the space.
  out.reserve(key.size() + text.size() + 3);
  out += '"';
  out.append(key);
  out += "\" ";
  out.append(text);
  return out;
}

}  // namespace zelvan::sandbox
