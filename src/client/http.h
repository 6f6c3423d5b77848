// The HTTP transport shared by every client of the process.
//
// The HTTP stack (libcurl, and the OpenSSL it uses) is loaded on the first
// request (http_library.h), so that runs which send no request start
// without it. Connections are pooled per thread and per TLS trust: a
// connection (or TLS session) made under one trust is never reused under
// another.
//
// Settings: connect timeout 30 s, TLS handshake timeout 10 s, TCP keep-alive
// probes on every connection (first after 60 s of silence, then every 20 s;
// the third unanswered one ends the request), idle pooled connections
// dropped after 90 s, HTTP/2 when the server offers it, gzip answers
// decompressed, proxies from the environment
// (proxy.h). An answer may hold at most kAnswerLimit bytes after
// decompression: reading stops as soon as it would hold more, or at once
// when its Content-Length says so.
//
// Redirects are followed, at most 10 in a row. 307 and 308 repeat the
// request as it was. 301, 302 and 303 are followed with GET (HEAD stays
// HEAD) only when that changes nothing: a request with a body, or with a
// method other than GET or HEAD, fails instead, naming the status and the
// new location, so that a change is never reported done after it was sent
// to the wrong place as a GET. Authorization and cookie headers go along
// only while every hop stays on the first URL's host (or a subdomain of it)
// and port, and never after a switch from https to http.
//
// Time limit and retries are the request's own (RequestLimits): by default
// there is no overall time limit and no read timeout (a live server may
// take as long as it needs) and the request is sent once. A request that
// is retried is sent again, redirects and all, after:
//   - a connection refused (nothing was sent);
//   - a connection lost before any answer byte, once the whole request may
//     have reached the server, only when the request is safe to repeat
//     (Request::repeatable);
//   - an answer of status 429, 502, 503 or 504: after its Retry-After
//     (seconds or an HTTP date) when it has one, at most the time limit (or
//     a minute without one); else after exponential backoff with full
//     jitter (retry.h).
// A request that ran out of time is not sent again. When every attempt
// failed, the error's last line says how many were made.
//
// With ZELVAN_DEBUG=api every hop and every retry is traced on standard
// error (trace.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zelvan::client {

// How long each attempt of a request may take and how often it is sent again.
struct RequestLimits {
  // From the connection to the answer's last byte, for each attempt; none:
  // no limit. Ends with an error naming the URL and the limit.
  std::optional<std::chrono::milliseconds> timeout{};
  int retries = 0;  // attempts after the first
  // Told, on the sending thread, of each answer that asks the client to
  // slow down (429, 503), retried or not.
  std::function<void()> onPushback{};
};

// One request, from the run step that builds it to the transport that sends
// it. Members carry default initializers so that designated initializers may
// leave any of them out without a warning.
struct Request {
  std::string method = "GET";
  // Relative to the base URL ("/api/v2/data"), or a whole URL with a scheme.
  // "{name}" placeholders take their values from pathParams (see composeUrl).
  std::string path{};
  std::map<std::string, std::string> pathParams{};
  std::map<std::string, std::string> query{};
  // Headers set by the caller, sent as given (names are case-insensitive).
  // Authorization is replaced by the bearer token when the profile has a
  // key; User-Agent is added when absent; when Accept is absent and the
  // Content-Type here is a JSON or XML type, Accept is set to that type.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> body{};  // sent byte for byte
  // The content type that follows from the body, used when `headers` sets
  // none. Unlike a Content-Type header it adds no Accept header.
  std::string bodyContentType{};
  RequestLimits limits{};
  // Whether the request may be sent again when it may already have been
  // carried out (the connection was lost after the whole request was sent
  // and before any answer came): saves, which the server treats as upserts
  // by key. GET and HEAD always may; renames never.
  bool repeatable = false;
};

}  // namespace zelvan::client

namespace zelvan::client::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most an answer body may hold after decompression.
inline constexpr uint64_t kAnswerLimit = uint64_t{1} << 30;

// The first value of a header, names compared without regard to case.
const std::string* findHeader(const Headers& headers, std::string_view name);

enum class TlsTrust {
  System,  // the system's roots (SSL_CERT_FILE / SSL_CERT_DIR override them)
  Ignore,  // no verification of chain or host name
  Roots,   // only the certificates in `roots`
};

struct TlsConfig {
  TlsTrust trust = TlsTrust::System;
  // DER certificates (Roots only). Those that do not parse as X.509 are
  // skipped; with none left every verification fails.
  std::shared_ptr<const std::vector<std::string>> roots;
};

struct Reply {
  long status = 0;
  Headers headers;  // of the final answer; Content-Encoding and Content-Length are gone when it was decompressed
  std::string body;
  int attempts = 1;  // how many times the request was sent
};

// Reads one environment variable: its value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Sends the request's method, headers (sent as given; empty values are sent
// empty) and body to `url`, an absolute http or https URL, under `tls`
// (following redirects) and reads the whole answer. The request's path,
// parameters and query are already part of `url`. SSL_CERT_FILE,
// SSL_CERT_DIR and ZELVAN_DEBUG are looked up through `env`.
// Errors read like `Get "https://host/path": <what went wrong>`.
Result<Reply> send(const Request& request, std::string_view url, const TlsConfig& tls, const EnvLookup& env);

// What sends requests: the libcurl transport above, or a test's fake in its
// place. One transport serves every thread of the process at once.
class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;
  [[nodiscard]] virtual Result<Reply> send(const Request& request, std::string_view url, const TlsConfig& tls) = 0;
};

// The transport over send(), looking its variables up through `env` at
// each request.
std::shared_ptr<Transport> curlTransport(EnvLookup env);
// The same over the process's environment; defined beside the bundle's
// maker (client::processDeps), whose lookup it uses.
std::shared_ptr<Transport> curlTransport();

// Whether a redirect from `from` to `to` may carry credentials (see above).
bool mayForwardCredentials(std::string_view from, std::string_view to);

// From now on every transfer of the process must end by `deadline`: one
// still running then fails as timed out, and so does one started after it.
// For a caller that may wait only so long (shell completion). The default,
// and std::nullopt, is no deadline.
void setRequestDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

// Tests shorten the TLS handshake timeout, the answer limit and the
// keep-alive probing with these. The keep-alive settings apply to
// connections opened afterwards.
void setTlsHandshakeTimeoutForTesting(std::chrono::milliseconds timeout);
void setAnswerLimitForTesting(uint64_t bytes);
void setKeepAliveForTesting(std::chrono::seconds idle, std::chrono::seconds interval, int probes);

}  // namespace zelvan::client::http
