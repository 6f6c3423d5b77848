#include "sandbox/server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>

#include "fs/fs.h"
#include "sandbox/connections.h"
#include "sandbox/router.h"

namespace zelvan::sandbox {

namespace {

// Not "application/json" exactly: the HTTP library compresses that type on
// request, and compressing a clone of tens of megabytes costs seconds while
// the sandbox only ever talks over the loopback.
constexpr const char* kJsonType = "application/json; charset=utf-8";

// When the current request's handling began; set before routing, read by
// the logger, on the same worker thread.
thread_local std::chrono::steady_clock::time_point requestStart;
thread_local bool requestStarted = false;

// The socket of the connection this worker thread serves, for the failures
// that close it without an answer.
thread_local int servingSocket = -1;

// Ends the connection at once (a reset where the system allows it); the
// library's later attempts to write on it fail.
void breakConnection() {
  if (servingSocket < 0) return;
  const linger abort{1, 0};
  ::setsockopt(servingSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::shutdown(servingSocket, SHUT_RDWR);
}

std::string transportMessage(int status, size_t payloadLimit) {
  switch (status) {
    case 413:
      return "request body exceeds the limit of " + std::to_string(payloadLimit >> 20) + " MB";
    case 400:
      return "malformed HTTP request";
    case 414:
      return "request target is too long";
    default:
      return reasonPhrase(status);
  }
}

// The whole stored value: the library's own getter hands it on as a C
// string, cut at a NUL byte.
bool authorized(const httplib::Request& req, const std::string& apiKey) {
  const std::string expected = "Bearer " + apiKey;
  const auto [first, last] = req.headers.equal_range("Authorization");
  if (first == last || std::next(first) != last) return false;
  const std::string& given = first->second;
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A NUL byte in a header: what its value means differs between readers that
// stop at it and readers that do not, so such a request is not answered.
bool holdsNul(const httplib::Headers& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const auto& header) {
    return header.first.find('\0') != std::string::npos || header.second.find('\0') != std::string::npos;
  });
}

// One line, printable: a request target cannot break the log's layout.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

// The HTTP library with the sandbox's connection handling (connections.h)
// in place of its own, and a wider listen backlog: the library listens with
// a backlog of 5, and a burst of clients connecting at once (parallel
// benchmark runs) overflows it, their SYNs dropped and retried a second
// later. Listening again on the bound socket raises it.
template <class Base>
class GuardedServer : public Base {
 public:
  using Base::Base;
  void setGuard(ConnectionGuard* guard) { guard_ = guard; }
  bool widenBacklog() { return ::listen(this->svr_sock_, SOMAXCONN) == 0; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    SSL_CTX* tls = nullptr;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) tls = this->ssl_context();
    servingSocket = sock;
    guard_->serve(
        sock, tls, [this] { return this->svr_sock_ == INVALID_SOCKET; },
        [this](httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
          return this->process_request(stream, closeConnection, connectionClosed, nullptr);
        });
    return true;
  }

  ConnectionGuard* guard_ = nullptr;
};
using HttpServer = GuardedServer<httplib::Server>;
using HttpsServer = GuardedServer<httplib::SSLServer>;

template <class F>
bool withGuarded(httplib::Server& server, F&& f) {
  if (auto* https = dynamic_cast<HttpsServer*>(&server)) return f(*https);
  if (auto* http = dynamic_cast<HttpServer*>(&server)) return f(*http);
  return false;
}

// Methods whose bodies the sandbox reads itself, within the payload limit
// counted after decompression.
bool readsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

struct SandboxServer::Impl {
  ServerConfig config;
  std::shared_ptr<Store> store;
  Router router = makeRouter();
  std::unique_ptr<ConnectionGuard> guard;
  std::unique_ptr<httplib::Server> http;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  FailurePlan failures;
  // Stalled requests wait on this until the server stops.
  std::mutex stallMutex;
  std::condition_variable stallEnd;

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (failing(res)) return;
    respond(answer(req, req.body), res);
    if (dropping) breakConnection();
  }

  // The failure plan's step for this request. True when it was answered
  // (or left unanswered) in its place; `dropping` is set when the answer
  // is to be lost after the request is carried out.
  static thread_local bool dropping;
  bool failing(httplib::Response& res) {
    dropping = false;
    if (failures.empty()) return false;
    const FailureStep step = failures.next();
    switch (step.kind) {
      case FailureStep::Kind::Pass:
        return false;
      case FailureStep::Kind::Drop:
        dropping = true;
        return false;
      case FailureStep::Kind::Delay: {
        std::unique_lock lock(stallMutex);
        stallEnd.wait_for(lock, step.delay, [this] { return stopping.load(); });
        return false;
      }
      case FailureStep::Kind::Stall: {
        std::unique_lock lock(stallMutex);
        stallEnd.wait(lock, [this] { return stopping.load(); });
        breakConnection();
        return true;
      }
      case FailureStep::Kind::Reset:
        breakConnection();
        return true;
      case FailureStep::Kind::Status:
        break;
    }
    res.status = step.status;
    if (step.retryAfterSeconds >= 0) {
      res.set_header("Retry-After", step.retryAfterDate ? httpDateFromNow(step.retryAfterSeconds)
                                                        : std::to_string(step.retryAfterSeconds));
    }
    res.set_content(
        "<html><body><h1>" + std::to_string(step.status) + " " + reasonPhrase(step.status) + "</h1></body></html>\n",
        "text/html");
    return true;
  }

  // Reads the body within the payload limit, counted after decompression
  // (the library checks only a Content-Length, before it), and stops at
  // once when it is passed: a chunked or compressed body may be endless.
  void handleWithBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, size_t n) {
      if (n > config.payloadLimit - body.size()) {
        tooLarge = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    ConnectionGuard::bodyRead();
    if (tooLarge || res.status == 413) {
      ConnectionGuard::closeAfterAnswer();
      respond(errorReply(413, transportMessage(413, config.payloadLimit)), res);
      return;
    }
    if (!complete) {
      ConnectionGuard::closeAfterAnswer();
      respond(errorReply(400, "the request body could not be read"), res);
      return;
    }
    if (failing(res)) return;
    respond(answer(req, body), res);
    if (dropping) breakConnection();
  }

  void respond(ApiReply reply, httplib::Response& res) const {
    res.status = reply.status;
    if (reply.sharedBody) {
      const size_t size = reply.sharedBody->size();
      res.set_content_provider(
          size, kJsonType, [text = std::move(reply.sharedBody)](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(text->data() + offset, std::min<size_t>(length, size_t{1} << 20));
          });
      return;
    }
    res.body = std::move(reply.body);
    res.set_header("Content-Type", kJsonType);
  }

  ApiReply answer(const httplib::Request& req, const std::string& body) const {
    if (holdsNul(req.headers)) return errorReply(400, "a header holds a NUL byte");
    if (!authorized(req, config.apiKey)) {
      return errorReply(401, "missing or invalid API key: send \"Authorization: Bearer <key>\"");
    }
    ApiRequest api;
    api.method = req.method;
    api.path = req.target.substr(0, req.target.find('?'));
    auto segments = splitPath(api.path);
    if (!segments.ok()) return errorReply(segments.error());
    api.segments = std::move(segments).value();
    api.query.assign(req.params.begin(), req.params.end());
    api.body = body;
    return router.dispatch(api, *store);
  }

  void log(const httplib::Request& req, const httplib::Response& res) const {
    if (!config.log) return;
    std::string duration = "-";
    if (requestStarted) {
      auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - requestStart);
      char text[32];
      std::snprintf(text, sizeof text, "%.1fms", static_cast<double>(micros.count()) / 1000.0);
      duration = text;
    }
    requestStarted = false;
    config.log(printable(req.method) + " " + printable(req.target.empty() ? req.path : req.target) + " " +
               std::to_string(res.status) + " " + duration);
  }
};

thread_local bool SandboxServer::Impl::dropping = false;

SandboxServer::SandboxServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SandboxServer::~SandboxServer() { stop(); }

Result<std::unique_ptr<SandboxServer>> SandboxServer::bind(ServerConfig config, std::shared_ptr<Store> store) {
  if (config.apiKey.empty()) return Error::msg("an API key is required");
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->store = std::move(store);
  impl->failures = FailurePlan(impl->config.failures);
  const ServerConfig& cfg = impl->config;
  if (cfg.tls) {
    auto https = std::make_unique<HttpsServer>(cfg.certFile.c_str(), cfg.keyFile.c_str());
    if (!https->is_valid()) {
      return Error::msg("cannot use the TLS certificate " + cfg.certFile + " with the key " + cfg.keyFile);
    }
    impl->http = std::move(https);
  } else {
    impl->http = std::make_unique<HttpServer>();
  }
  impl->guard = std::make_unique<ConnectionGuard>(cfg.connections);
  withGuarded(*impl->http, [&](auto& guarded) {
    guarded.setGuard(impl->guard.get());
    return true;
  });
  httplib::Server& http = *impl->http;
  const int threads = cfg.threads > 0 ? cfg.threads : 1;
  ConnectionGuard* guard = impl->guard.get();
  http.new_task_queue = [threads, guard] { return new ConnectionThreads(static_cast<size_t>(threads), guard); };
  http.set_payload_max_length(cfg.payloadLimit);
  http.set_tcp_nodelay(true);  // answers go out at once, not after a delayed ACK

  Impl* self = impl.get();
  auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->handle(req, res); };
  auto withBody = [self](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    self->handleWithBody(req, res, reader);
  };
  http.Get(".*", handler);
  http.Post(".*", withBody);
  http.Put(".*", withBody);
  http.Patch(".*", withBody);
  http.Delete(".*", withBody);
  http.Options(".*", handler);
  http.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    ConnectionGuard::headArrived();
    requestStart = std::chrono::steady_clock::now();
    requestStarted = true;
    // A body stated to be too large is refused before a byte of it is read.
    // Other methods' bodies would be read whole by the library: only those
    // of a stated length within the limit are let through.
    const std::string length = req.get_header_value("Content-Length");
    uint64_t stated = 0;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), stated);
    const bool tooLarge =
        ec == std::errc() && end == length.data() + length.size() && stated > self->config.payloadLimit;
    const bool unsized = req.has_header("Transfer-Encoding") || req.has_header("Content-Encoding");
    if (tooLarge || (!readsBody(req.method) && unsized)) {
      ConnectionGuard::closeAfterAnswer();
      res.status = 413;
      res.set_content(errorRecord(413, transportMessage(413, self->config.payloadLimit)), kJsonType);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Failures found by the HTTP library itself (oversized or malformed
  // requests) get the same error record as the sandbox's own.
  const size_t limit = cfg.payloadLimit;
  http.set_error_handler(httplib::Server::HandlerWithResponse([limit](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(errorRecord(res.status, transportMessage(res.status, limit)), kJsonType);
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr& error) {
    std::string what = "unexpected failure";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what += std::string(": ") + e.what();
    } catch (...) {
    }
    res.status = 500;
    res.set_content(errorRecord(500, what), kJsonType);
  });
  http.set_logger([self](const httplib::Request& req, const httplib::Response& res) { self->log(req, res); });

  if (cfg.port == 0) {
    impl->port = http.bind_to_any_port(cfg.host);
  } else {
    impl->port = http.bind_to_port(cfg.host, cfg.port) ? cfg.port : -1;
  }
  if (impl->port <= 0) {
    return Error::msg("cannot listen on " + cfg.host + ":" + std::to_string(cfg.port) +
                      " (address in use or not available)");
  }
  const bool widened = withGuarded(http, [](auto& guarded) { return guarded.widenBacklog(); });
  if (!widened) return Error::msg("cannot listen on " + cfg.host + ": " + fs::errnoText(errno));
  return std::unique_ptr<SandboxServer>(new SandboxServer(std::move(impl)));
}

int SandboxServer::port() const { return impl_->port; }

size_t SandboxServer::accepted() const { return impl_->guard->accepted(); }

std::string SandboxServer::url() const {
  const std::string& host = impl_->config.host;
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(impl_->config.tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(impl_->port);
}

void SandboxServer::run() {
  impl_->running = true;
  if (!impl_->stopping) impl_->http->listen_after_bind();
  impl_->running = false;
}

void SandboxServer::stop() {
  {
    std::lock_guard lock(impl_->stallMutex);
    impl_->stopping = true;
  }
  impl_->stallEnd.notify_all();
  // The library ignores a stop that comes before it has started listening:
  // wait for run() to get there, unless it is not running at all.
  while (impl_->running && !impl_->http->is_running()) std::this_thread::yield();
  impl_->http->stop();
}

}  // namespace zelvan::sandbox
