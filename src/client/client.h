// The client every request to the server goes through.
//
//   ZelvanClient client = CreateClient(deps);
//   Request req{.method = "GET", .path = "/api/v2/data/list/{key}"};
//   req.pathParams["key"] = key;
//   ZTRY(Response res, client.execute(std::move(req)));
//
// A client is built from the bundle's profile for one request and dropped
// afterwards; only the transport (and its pooled connections) is shared,
// between all clients of the process and safely between threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "base/version.h"
#include "client/deps.h"
#include "client/http.h"
#include "client/zelvan_error.h"

namespace zelvan::client {

// Sent as User-Agent when a request sets none.
inline const std::string kUserAgent = std::string("zelvan/") + kVersion;

// The most a request file (or the standard input read in its place) may hold.
inline constexpr uint64_t kRequestFileLimit = uint64_t{256} << 20;

// The most a profile's certificate file (external_tls) may hold. Only a
// regular file is read; anything else, or a larger file, leaves the set of
// trusted roots empty, so that requests fail certificate verification.
inline constexpr uint64_t kExternalTlsLimit = uint64_t{4} << 20;

// Appended to the message of an error record that states status 401.
inline constexpr std::string_view kInvalidKeyHint =
    "\n\nYour API key is no longer valid. Please run: `zelvan configure` to provide a new API key.\n";

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int attempts = 1;  // how many times the request was sent

  // The first value of a header ("" when absent), name without regard to case.
  [[nodiscard]] std::string header(std::string_view name) const;
};

class ZelvanClient {
 public:
  // `baseUrl` as baseUrlFromHost makes it; `apiKey` as stored in the profile.
  // Of `deps` the client keeps the input stream, the file system and the
  // transport (not the profile).
  ZelvanClient(const Deps& deps, std::string baseUrl, std::string apiKey, http::TlsConfig tls);

  [[nodiscard]] io::Reader& stdIn() const { return *stdIn_; }
  [[nodiscard]] const std::string& baseUrl() const { return baseUrl_; }
  [[nodiscard]] const http::TlsConfig& tls() const { return tls_; }

  // The request's full URL: base URL, path with parameters, query string.
  [[nodiscard]] std::string url(const Request& request) const;

  // Sends the request (following redirects) under the bundle's limits, once
  // unless they ask for retries, and reads the whole answer.
  // Errors: the transport's (`Get "https://host/x": ...`); for an answer of
  // status 400 or more with a JSON body, the JSON decoder's error when the
  // body does not decode into the record, else the ZelvanError when the record
  // states a statusCode of 400 or more (with kInvalidKeyHint appended to
  // Message for 401); otherwise "Unknown error occurred making request to
  // <full URL>", followed by a line with the status, its reason and the
  // server's Retry-After ("The server answered 503 Service Unavailable; it
  // asked to retry after 1 s."). A success answer is returned undecoded.
  // The request itself is what reaches the transport, with the headers above
  // added to it. No error text holds the API key or the password of the
  // host's URL: every form of either that the trace masks reads "***" (the
  // server's error record stays a ZelvanError, its message masked).
  [[nodiscard]] Result<Response> execute(Request request) const;

  // The bytes of a request file: "-" reads stdIn to its end, any other path
  // a regular file or a stream (a pipe, /dev/stdin) through the bundle's file system
  // (a directory is refused unread). At most kRequestFileLimit bytes:
  // a larger input fails ("read <path>: larger than 256 MiB"; standard input
  // is named "standard input") without being read further.
  [[nodiscard]] Result<std::string> ReadFile(std::string_view path) const;

 private:
  [[nodiscard]] Result<Response> send(Request request) const;

  io::Reader* stdIn_;
  std::shared_ptr<fs::FileSystem> fs_;
  std::shared_ptr<http::Transport> transport_;
  std::string baseUrl_;
  std::string apiKey_;
  http::TlsConfig tls_;
  Result<RequestLimits> limits_;
};

// Builds a client from the bundle's profile: base URL from the host,
// the API key as bearer token, and the TLS trust (ignore_tls; else the
// certificates of the external_tls file as the only roots; else the system's).
// Never fails: an unreadable or certificate-less external_tls file only makes
// every request fail verification.
ZelvanClient CreateClient(const Deps& deps);

// The line after "Unknown error occurred making request to ...": the
// status and reason, the server's Retry-After when it sent one, and how
// many attempts were made when there were several.
std::string unknownErrorDetail(const Response& response);

// Turns an error answer into the request's error as execute() describes;
// Ok for a status below 400. `url` is the request's full URL.
Status checkResponse(const Response& response, std::string_view url);

}  // namespace zelvan::client
