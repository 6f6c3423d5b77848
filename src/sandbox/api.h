// The sandbox's transport-neutral view of a request and its answer, the
// error record, and the small readers that every handler uses to take query
// arguments and JSON bodies apart. Nothing here knows about HTTP libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "formats/value.h"

namespace zelvan::sandbox {

using formats::Array;
using formats::Object;
using formats::Value;

struct ApiRequest {
  std::string method;                                      // "GET", "POST", ...
  std::string path;                                        // as received, without the query
  std::vector<std::string> segments;                       // percent-decoded path segments
  std::vector<std::pair<std::string, std::string>> query;  // decoded query arguments
  std::string_view body;

  // The first value of a query argument, or nullptr.
  [[nodiscard]] const std::string* arg(std::string_view name) const;
};

struct ApiReply {
  static ApiReply json(int status, std::string body) {
    ApiReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }

  int status = 200;
  std::string body;      // JSON text
  bool changed = false;  // the state was modified and must be saved
  // Instead of `body`: a large answer kept in a cache, sent without a copy.
  std::shared_ptr<const std::string> sharedBody;
};

// An answer other than success, carried through Result<> by the handlers.
class HttpError : public ErrorInfo {
 public:
  HttpError(int status, std::string text) : status_(status), text_(std::move(text)) {}
  [[nodiscard]] std::string message() const override { return text_; }
  [[nodiscard]] int status() const { return status_; }

 private:
  int status_;
  std::string text_;
};

Error httpError(int status, std::string message);
inline Error badRequest(std::string message) { return httpError(400, std::move(message)); }
inline Error notFound(std::string message) { return httpError(404, std::move(message)); }
inline Error conflict(std::string message) { return httpError(409, std::move(message)); }

// The standard reason phrase of a status ("Not Found").
const char* reasonPhrase(int status);

// {"error": <reason>, "message": <message>, "statusCode": <status>}
std::string errorRecord(int status, std::string_view message);
ApiReply errorReply(int status, std::string_view message);
// An HttpError keeps its status; any other error is a 500.
ApiReply errorReply(const Error& error);
// Compact JSON of the value; a value that cannot be encoded is a 500.
ApiReply jsonReply(const Value& value, int status = 200);
ApiReply changedReply(const Value& value);

// Splits a raw request path into percent-decoded segments. A trailing slash
// is ignored; a malformed escape is a 400.
Result<std::vector<std::string>> splitPath(std::string_view rawPath);

// Query readers: an absent argument gives the default; a malformed one is a 400.
Result<bool> boolArg(const ApiRequest& req, std::string_view name, bool fallback);
Result<int64_t> intArg(const ApiRequest& req, std::string_view name, int64_t fallback);
std::string stringArg(const ApiRequest& req, std::string_view name);

// The request body as a JSON object (400 for empty, malformed or non-object bodies).
Result<Value> objectBody(const ApiRequest& req);

// Member readers for validating request bodies; messages name the member
// ("\"connectionKey\" must be a string").
Result<std::string> requiredString(const Object& object, std::string_view key);
Result<std::optional<std::string>> optionalString(const Object& object, std::string_view key);
// Null or absent is no error; any other kind than the one asked for is a 400.
Status optionalKind(const Object& object, std::string_view key, Value::Kind kind);
Status optionalInteger(const Object& object, std::string_view key);
bool isInteger(const Value& value);

// A message about a member of a body: "\"<key>\" <text>".
std::string aboutMember(std::string_view key, std::string_view text);

// A list of names as a JSON array of strings.
Value namesValue(const std::vector<std::string>& names);

// Timestamps in the sandbox's records ("2024-05-01T12:00:00Z").
std::string nowTimestamp();

}  // namespace zelvan::sandbox
