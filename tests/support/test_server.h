// A scripted HTTP(S) server for tests, on 127.0.0.1 at an ephemeral port,
// ready when the constructor returns.
//
//   TestServer srv(TestServer::Https());                 // or TestServer srv;  (plain HTTP)
//   srv.on("GET", "/api/v2/data/list").reply(200, R"({"a":1})", "application/json");
//   srv.on("POST", "/api/v2/data").reply(500, R"({"statusCode":401})", "application/json");
//   ... run the code under test against srv.url() ...
//   RecordedRequest r = srv.lastRequest();
//   EXPECT_EQ(r.query, "dryRun=true&wait=-1");
//
// Routes match the method ("*" for any) and the raw path as sent, before
// any decoding: "/a%20b" matches only "/a%20b". A pattern ending in "*"
// matches every path with that prefix; a pattern holding "?" is compared
// with the whole target, query included. Later routes win over earlier ones.
//
// Strict both ways by default: a request that matches no route is answered
// 404 and recorded in unmatched(), and the destructor fails the running test
// if there was any (call allowUnmatched() where that is expected); and the
// destructor fails the test for every scripted reply that was never sent (a
// route that was never requested, or fewer requests than its replies; call
// allowUnusedReplies() where that is expected).
//
// Replies are sent exactly as scripted (the server never compresses on its
// own). Every request is recorded, safely for use from several threads.
// Request bodies are read for POST, PUT, PATCH and DELETE only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/certs.h"

namespace zelvan::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target up to "?", not decoded
  std::string query;   // the target after "?", not decoded; "" when none
  HeaderList headers;  // names as sent
  std::string body;
  int remotePort = 0;  // the client's port: equal for requests on one connection

  // The first value of a header ("" when absent); names without regard to case.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool hasHeader(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  HeaderList headers;  // Content-Type among them, if any
  bool gzip = false;   // send the body gzip-compressed, with Content-Encoding: gzip
};

// Valid gzip data holding `data` (stored, not compressed).
std::string gzipBytes(std::string_view data);

class Route {
 public:
  // Adds a reply. Replies are served in the order added; the last one is
  // repeated. A route without replies answers 200 with no body.
  Route& reply(int status, std::string body = {}, std::string contentType = {});
  Route& reply(Reply r);
  // Adds a header to the last reply.
  Route& header(std::string name, std::string value);
  // Sends the last reply's body gzip-compressed.
  Route& gzip();
  // Adds a redirect reply.
  Route& redirect(int status, std::string location);
  // Computes every reply from the request instead (called on a server thread).
  Route& handle(std::function<Reply(const RecordedRequest&)> fn);

  // Requests this route answered so far.
  [[nodiscard]] int hits() const;

 private:
  friend class TestServer;
  Route(std::mutex& mu, std::string method, std::string pattern)
      : mu_(mu), method_(std::move(method)), pattern_(std::move(pattern)) {}
  [[nodiscard]] bool matches(const RecordedRequest& r) const;

  std::mutex& mu_;
  std::string method_;
  std::string pattern_;
  std::vector<Reply> replies_;
  std::function<Reply(const RecordedRequest&)> fn_;
  size_t served_ = 0;
  int hits_ = 0;
};

class TestServer {
 public:
  struct Options {
    bool https = false;
    const TestCerts* certs = nullptr;  // must outlive the server
  };
  static Options Http() { return {}; }
  // Presents the leaf and the intermediate of `certs`.
  static Options Https(const TestCerts& certs = TestCerts::shared()) { return {true, &certs}; }

  explicit TestServer(Options options = Http());
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  Route& on(std::string method, std::string pattern);

  [[nodiscard]] int port() const;
  [[nodiscard]] bool https() const;
  // "http(s)://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;
  // The same server under another host name that resolves to loopback
  // ("localhost", "sub.localhost"): "http(s)://<host>:<port><path>".
  [[nodiscard]] std::string urlWithHost(std::string_view host, std::string_view path = "") const;

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> unmatched() const;
  // The most recent request; fails the test and returns an empty record when
  // there is none.
  [[nodiscard]] RecordedRequest lastRequest() const;
  // Waits until at least `n` requests arrived; false on timeout.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  void allowUnmatched();
  void allowUnusedReplies();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TCP server for answers no well-behaved HTTP server gives. It reads each
// connection's request head and writes `answer` as it is, then closes
// (Mode::Answer), or holds the connection and never says anything
// (Mode::Silent).
class RawServer {
 public:
  enum class Mode { Answer, Silent };
  explicit RawServer(std::string answer, Mode mode = Mode::Answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "") const;
  [[nodiscard]] int connections() const;
  // Waits until `n` whole request heads arrived; false on timeout.
  bool waitForRequests(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace zelvan::test
