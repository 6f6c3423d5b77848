// The request trace that ZELVAN_DEBUG=api turns on: every hop of every
// request, written to standard error as it happens (standard output is never
// touched):
//
//   * request 1: POST https://zelvan.example.com/api/v2/data?dryRun=true
//   > Authorization: Bearer ***
//   > Content-Type: application/json
//   >
//   > {"connectionKey":"shop"}
//   * request 1: HTTP/1.1 200 OK
//   < Content-Type: application/json
//   <
//   < {"status":"ok"}
//   * request 1: 12.3 ms
//
// The request lines show the headers the client hands to the transport
// (which adds Host and the body's length). A redirect's next hop is
// "* request 1, hop 2: GET <location>"; a hop that fails ends with
// "* request 1: failed after 3.0 ms: <error>". A body is cut after
// kTraceBodyLimit bytes, followed by "* request 1: 1234 more bytes of the
// body left out"; control characters other than tab and line feed are shown
// escaped. Requests are numbered in the order they start; the lines of one
// step (a request, an answer) are written together, so that the concurrent
// requests of one run never mix their lines.
//
// No credential reaches the trace: Authorization and Proxy-Authorization
// show their scheme and "***", Cookie and Set-Cookie "***"; and the
// credentials of the first hop's Authorization header, as they are or
// escaped as a URL or JSON text would hold them, are replaced by "***"
// wherever they appear: in URLs, header values, bodies (a server that echoes
// the key) and errors, on every hop. The password of a URL
// ("https://user:***@host/") is masked in URLs, header values and errors,
// a header whose name says it holds a secret (formats::isSecretName:
// "X-Api-Key", "X-Auth-Token") shows "***", and so does, in a JSON body
// sent or received, the value of a member named so ("password", "apiKey")
// and the "content" of an item of a "userFiles" list, whatever the value
// is: {"password":"***"}, {"pin":***}.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "client/http.h"

namespace zelvan::client::http {

// The most of a body the trace shows.
inline constexpr size_t kTraceBodyLimit = size_t{64} << 10;

// Whether a ZELVAN_DEBUG value asks for the trace: "api", alone or among
// words separated by commas.
bool traceRequested(std::string_view value);

// The credentials that the Authorization headers carry: the value after its
// scheme word, or the whole value when it has none.
std::vector<std::string> credentialsOf(const Headers& headers);

// `text` with every occurrence of each secret, in each of the forms named
// above, and the password of every URL in it replaced by "***". Empty
// secrets are ignored.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// The trace of one request, hop after hop.
class Trace {
 public:
  // Writes to `out` (nothing at all when it is null), masking `secrets`.
  Trace(io::Writer* out, const std::vector<std::string>& secrets);
  // The process's trace of an exchange: to standard error when `debug` (the
  // value of ZELVAN_DEBUG, if set) asks for it, masking the credentials of
  // `headers`; otherwise inactive.
  static Trace forExchange(const Headers& headers, const std::optional<std::string>& debug);

  [[nodiscard]] bool active() const { return out_ != nullptr; }

  // A hop is sent; starts its clock.
  void request(std::string_view method, std::string_view url, const Headers& headers,
               std::optional<std::string_view> body);
  // Its answer arrived whole.
  void answer(std::string_view statusLine, const Headers& headers, std::string_view body);
  // It failed with `error`.
  void failure(std::string_view error);
  // The request is sent again, attempt `attempt` of `attempts`, after
  // `wait`, because of `why`; its next hop is traced as its first.
  void retry(int attempt, int attempts, std::chrono::milliseconds wait, std::string_view why);

 private:
  void emit(const std::string& text);
  // `text` with the secrets and the passwords of URLs masked.
  [[nodiscard]] std::string masked(std::string_view text) const;
  [[nodiscard]] std::string label() const;
  [[nodiscard]] std::string elapsed() const;
  void addHeaders(std::string& text, char mark, const Headers& headers) const;
  void addBody(std::string& text, char mark, std::string_view body) const;

  io::Writer* out_;
  std::vector<std::string> secrets_;
  long number_ = 0;
  int hop_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace zelvan::client::http
