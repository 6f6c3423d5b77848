// The server's error record: what an error answer with a JSON body decodes
// into. A request that fails this way returns an Error whose info is a
// ZelvanError, so callers can read the fields:
//   if (const auto* ze = err.find<client::ZelvanError>()) ze->StatusCode ...
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace zelvan::client {

class ZelvanError : public ErrorInfo {
 public:
  int64_t StatusCode = 0;     // "statusCode": the status the body states
  std::string ResponseError;  // "error": kept, never printed
  std::string Message;        // "message"; the client may append a hint

  ZelvanError() = default;
  ZelvanError(int64_t statusCode, std::string responseError, std::string message)
      : StatusCode(statusCode), ResponseError(std::move(responseError)), Message(std::move(message)) {}

  // "status code: %d\tmessage: %s"
  [[nodiscard]] std::string message() const override {
    return "status code: " + std::to_string(StatusCode) + "\tmessage: " + Message;
  }
};

}  // namespace zelvan::client
