/*
 * Stub servers for tests on 127.0.0.1. TestServer runs an httplib server on its own thread. Each
 * request of any method goes to Impl::serve, which under one mutex records it and picks the newest
 * matching Route with its next scripted reply or handler; it then answers outside the lock. The
 * destructor stops the server and fails the test for requests that matched no route and for
 * replies never sent. RawServer instead writes one fixed byte string to each connection, or holds
 * the connection open without answering.
 */
#include "support/test_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "support/net.h"

namespace zelvan::test {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The CRC-32 that the gzip trailer stores, computed byte by byte with a lookup table built once on
// first use.
uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void putLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// httplib's request headers also carry the peer's address as pseudo headers.
bool isPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Splits the target at its first '?': "/a?b=1" gives path "/a" and query "b=1"; without a '?' the
// path is the whole target and the query stays empty.
RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    if (!isPseudoHeader(name)) r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  r.remotePort = req.remote_port;
  return r;
}

// Content-Type is taken out of the headers, found in any letter case, and handed to httplib
// separately; every other header is added as written, duplicates included.
void send(const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  std::string contentType;
  for (const auto& [name, value] : reply.headers) {
    if (lower(name) == "content-type") {
      contentType = value;
    } else {
      res.headers.emplace(name, value);
    }
  }
  if (reply.gzip) res.headers.emplace("Content-Encoding", "gzip");
  // Shared, so the provider below keeps the body alive after send() returns, until httplib has
  // written it.
  auto body = std::make_shared<const std::string>(reply.gzip ? gzipBytes(reply.body) : reply.body);
  if (body->empty()) {
    if (!contentType.empty()) res.headers.emplace("Content-Type", contentType);
    return;
  }
  // A provider with a known length is sent as it is; set_content() would let
  // the server compress the body when the client accepts gzip.
  res.set_content_provider(body->size(), contentType, [body](size_t offset, size_t length, httplib::DataSink& sink) {
    sink.write(body->data() + offset, length);
    return true;
  });
  // Removes any Content-Type the provider call added, so a reply without one carries none.
  if (contentType.empty()) res.headers.erase("Content-Type");
}

}  // namespace

// Returns the first header with the name in any letter case; it gives "" both when the header is
// absent and when it is empty, and hasHeader() tells these apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  for (const auto& kv : headers) {
    if (lower(kv.first) == lower(name)) return true;
  }
  return false;
}

std::string gzipBytes(std::string_view data) {
  // Header: magic, deflate, no flags, no time, no extra flags, unknown OS.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  size_t pos = 0;
  // A do-while, so empty input still yields one final block of length zero.
  do {
    // A stored block holds at most 65535 bytes, the limit of its 16-bit length: 70000 bytes become
    // blocks of 65535 and 4465.
    const size_t n = std::min<size_t>(65535, data.size() - pos);
    const bool last = pos + n == data.size();
    // Only the last block has its final flag set; the block type is stored, without compression.
    out.push_back(last ? 1 : 0);  // stored block
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(data.substr(pos, n));
    pos += n;
  } while (pos < data.size());
  putLE32(out, crc32(data));
  putLE32(out, static_cast<uint32_t>(data.size()));
  return out;
}

// ---- Route ----

Route& Route::reply(int status, std::string body, std::string contentType) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  if (!contentType.empty()) r.headers.emplace_back("Content-Type", std::move(contentType));
  return reply(std::move(r));
}

// Replies are queued in order; serve() sends one per matching request and repeats the last once
// all were sent.
Route& Route::reply(Reply r) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(r));
  return *this;
}

// header() and gzip() change the most recently added reply, creating a default one when none
// exists yet.
Route& Route::header(std::string name, std::string value) {
  std::lock_guard<std::mutex> lock(mu_);
  if (replies_.empty()) replies_.emplace_back();
  replies_.back().headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Route& Route::gzip() {
  std::lock_guard<std::mutex> lock(mu_);
  if (replies_.empty()) replies_.emplace_back();
  replies_.back().gzip = true;
  return *this;
}

Route& Route::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return reply(std::move(r));
}

// A handler takes precedence over queued replies; serve() calls a copy of it outside the lock,
// once per matching request.
Route& Route::handle(std::function<Reply(const RecordedRequest&)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  fn_ = std::move(fn);
  return *this;
}

int Route::hits() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hits_;
}

bool Route::matches(const RecordedRequest& r) const {
  if (method_ != "*" && method_ != r.method) return false;
  const std::string& subject = pattern_.find('?') != std::string::npos ? r.target : r.path;
  if (!pattern_.empty() && pattern_.back() == '*') {
    return subject.compare(0, pattern_.size() - 1, pattern_, 0, pattern_.size() - 1) == 0;
  }
  return subject == pattern_;
}

// ---- TestServer ----

struct TestServer::Impl {
  bool https = false;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  mutable std::condition_variable arrived;
  // Held through pointers in a deque, so the Route& that on() returned stays valid as more routes
  // are added.
  std::deque<std::unique_ptr<Route>> routes;
  std::vector<RecordedRequest> requests;
  std::vector<RecordedRequest> unmatched;
  bool allowUnmatched = false;
  bool allowUnusedReplies = false;

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = record(req);
    bool matched = false;
    Reply reply;
    std::function<Reply(const RecordedRequest&)> fn;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Newest route first, so a later on() overrides an earlier one for the same request.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        Route& route = **it;
        if (!route.matches(r)) continue;
        matched = true;
        ++route.hits_;
        if (route.fn_) {
          fn = route.fn_;
        } else if (!route.replies_.empty()) {
          // With replies A and B, requests get A, B, B, B; served_ keeps counting past the end,
          // and the destructor compares it with the number of replies.
          reply = route.replies_[std::min(route.served_, route.replies_.size() - 1)];
          ++route.served_;
        }
        break;
      }
      requests.push_back(r);
      if (!matched) unmatched.push_back(r);
    }
    // Waiters are woken after the lock is released; an unmatched request also counts for
    // waitForRequests().
    arrived.notify_all();
    if (!matched) {
      reply.status = 404;
      reply.body = "no route for " + r.method + " " + r.target;
      reply.headers.emplace_back("Content-Type", "text/plain");
    } else if (fn) {
      // The handler runs outside the lock, so it may call the server's own methods.
      reply = fn(r);
    }
    send(reply, res);
  }
};

TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.https = options.https;
  if (options.https) {
    // Without certificates in the options, the shared test certificates are used; the callback
    // loads their chain and key into the TLS context.
    const TestCerts* certs = options.certs != nullptr ? options.certs : &TestCerts::shared();
    d.server = std::make_unique<httplib::SSLServer>([certs](SSL_CTX& ctx) {
      return SSL_CTX_use_certificate_chain_file(&ctx, certs->chainFile().c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(&ctx, certs->keyFile().c_str(), SSL_FILETYPE_PEM) == 1;
    });
  } else {
    d.server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *d.server;
  // The server makes its task queue once, when it has started to run: the
  // moment from which stop() ends it.
  auto running = std::make_shared<std::promise<void>>();
  std::future<void> started = running->get_future();
  // The flag lets only the first call fulfil the promise, since a second set_value() would throw;
  // the pool has 32 worker threads.
  s.new_task_queue = [running, told = std::make_shared<std::atomic<bool>>(false)] {
    if (!told->exchange(true)) running->set_value();
    return new httplib::ThreadPool(32);
  };
  s.set_keep_alive_max_count(1000000);
  s.set_tcp_nodelay(true);
  auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.serve(req, res); };
  // Every path of these methods goes to serve(), so matching is done by the routes alone.
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Patch(".*", handler);
  s.Delete(".*", handler);
  s.Options(".*", handler);

  // Binds a free loopback port chosen by the system; after a failure no server thread is started,
  // and the destructor skips the join because the thread is not joinable.
  d.port = s.bind_to_any_port("127.0.0.1");
  if (!s.is_valid() || d.port <= 0) {
    ADD_FAILURE() << "test server: cannot listen on 127.0.0.1";
    return;
  }
  d.thread = std::thread([&s] { s.listen_after_bind(); });
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !s.is_running()) {
    ADD_FAILURE() << "test server: did not start running";
  }
}

TestServer::~TestServer() {
  Impl& d = *impl_;
  d.server->stop();
  // Server threads wait on connections that clients keep alive; end them.
  if (d.port > 0) net::shutdownAcceptedSockets(d.port);
  if (d.thread.joinable()) d.thread.join();
  std::lock_guard<std::mutex> lock(d.mu);
  if (!d.allowUnmatched && !d.unmatched.empty()) {
    std::string list;
    for (const auto& r : d.unmatched) list += "\n  " + r.method + " " + r.target;
    ADD_FAILURE() << "test server: requests that matched no route:" << list;
  }
  if (!d.allowUnusedReplies) {
    std::string list;
    for (const auto& route : d.routes) {
      const std::string name = "\n  " + route->method_ + " " + route->pattern_;
      // A route with three replies of which one was sent is listed as "2 of 3 replies never sent";
      // a route with only a handler is listed only when it was never requested.
      if (route->hits_ == 0) {
        list += name + ": never requested";
      } else if (route->served_ < route->replies_.size()) {
        list += name + ": " + std::to_string(route->replies_.size() - route->served_) + " of " +
                std::to_string(route->replies_.size()) + " replies never sent";
      }
    }
    if (!list.empty()) {
      ADD_FAILURE() << "test server: scripted replies that were never used (allowUnusedReplies() where that is "
                       "expected):"
                    << list;
    }
  }
}

Route& TestServer::on(std::string method, std::string pattern) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes.push_back(std::unique_ptr<Route>(new Route(impl_->mu, std::move(method), std::move(pattern))));
  return *impl_->routes.back();
}

int TestServer::port() const { return impl_->port; }
bool TestServer::https() const { return impl_->https; }

// Always the numeric loopback host; urlWithHost() puts another name in front of the same port, and
// path is appended as given.
std::string TestServer::url(std::string_view path) const { return urlWithHost("127.0.0.1", path); }

std::string TestServer::urlWithHost(std::string_view host, std::string_view path) const {
  return std::string(impl_->https ? "https://" : "http://") + std::string(host) + ":" + std::to_string(impl_->port) +
         std::string(path);
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> TestServer::unmatched() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->unmatched;
}

// With no request yet, it fails the test and returns an empty record.
RecordedRequest TestServer::lastRequest() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->requests.empty()) {
    ADD_FAILURE() << "test server: no request arrived";
    return {};
  }
  return impl_->requests.back();
}

// Counts unmatched requests too; the predicate is checked first, so it returns at once when n
// requests already arrived, and false on timeout.
bool TestServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

void TestServer::allowUnmatched() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->allowUnmatched = true;
}

void TestServer::allowUnusedReplies() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->allowUnusedReplies = true;
}

// ---- RawServer ----

struct RawServer::Impl {
  std::string answer;
  Mode mode = Mode::Answer;
  // Accepted connections, counted as they arrive, including those whose request head never
  // completed.
  std::atomic<int> connections{0};
  std::mutex mu;
  std::condition_variable arrived;
  int requests = 0;       // whole request heads read
  std::vector<int> held;  // silent connections, closed at the end
  std::unique_ptr<net::LoopbackListener> listener;

  void serve(int fd) {
    ++connections;
    std::string head;
    std::string rest;
    // Waits up to 5000 ms for a whole request head; an incomplete head is not counted but still
    // gets the answer, unless the mode is Silent.
    const bool whole = net::readHead(fd, head, rest, 5000);
    {
      std::lock_guard lock(mu);
      if (whole) ++requests;
      // A silent connection stays open without an answer until the destructor closes it.
      if (mode == Mode::Silent) held.push_back(fd);
    }
    arrived.notify_all();
    if (mode == Mode::Silent) return;
    net::writeAll(fd, answer);
    // Close gently: unread request bytes would turn the close into a reset
    // that can destroy the answer before the client read it.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    // Drains until the client closes, an error occurs, or 1 s passes without data.
    while (net::waitReadable(fd, 1000) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }
};

RawServer::RawServer(std::string answer, Mode mode) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.answer = std::move(answer);
  d.mode = mode;
  d.listener = std::make_unique<net::LoopbackListener>("raw server", [&d](int fd) { d.serve(fd); });
  port_ = d.listener->port();
}

RawServer::~RawServer() {
  Impl& d = *impl_;
  d.listener->stop();
  for (int fd : d.held) ::close(fd);
}

std::string RawServer::url(std::string_view path) const { return impl_->listener->url(path); }

bool RawServer::waitForRequests(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests >= n; });
}

int RawServer::connections() const { return impl_->connections.load(); }

}  // namespace zelvan::test
