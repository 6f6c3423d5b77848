// The sandbox against clients that try to take it down: bodies without end
// or that inflate a thousandfold, and many connections that send their
// requests a line at a time.
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "sandbox_fixture.h"
#include "support/hostile_server.h"
#include "support/net.h"
#include "support/test_server.h"

namespace zelvan::sandbox::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

const std::string kAuth = std::string("Authorization: Bearer ") + kApiKey + "\r\n";

// A raw exchange: sends `head`, then `body` (or, with `endless`, chunks
// without end until the server stops reading), and returns the answer's
// status line and body as far as the server wrote them.
struct RawAnswer {
  std::string statusLine;
  std::string text;
  uint64_t bodyBytesSent = 0;
};

RawAnswer exchange(int port, const std::string& head, const std::string& body, bool endless = false) {
  RawAnswer answer;
  const int fd = test::net::connectLoopback(port);
  if (fd < 0) {
    ADD_FAILURE() << "cannot connect";
    return answer;
  }
  std::atomic<uint64_t> sent{0};
  std::thread writer([&] {
    if (!test::net::writeAll(fd, head)) return;
    if (!endless) {
      if (test::net::writeAll(fd, body)) sent = body.size();
      return;
    }
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    while (sent < (uint64_t{1} << 30) && test::net::writeAll(fd, chunk)) sent += 0x10000;
  });
  std::string got;
  char buf[4096];
  while (test::net::waitReadable(fd, 10000)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  answer.statusLine = got.substr(0, got.find("\r\n"));
  const size_t start = got.find("\r\n\r\n");
  answer.text = start == std::string::npos ? "" : got.substr(start + 4);
  answer.bodyBytesSent = sent;
  return answer;
}

// A sandbox with the given configuration, for tests that need several.
struct SandboxFixtureRunner : SandboxFixture {
  explicit SandboxFixtureRunner(const ServerConfig& config) { start(State{}, {}, config); }
  ~SandboxFixtureRunner() override { stop(); }
  SandboxFixtureRunner(const SandboxFixtureRunner&) = delete;
  SandboxFixtureRunner& operator=(const SandboxFixtureRunner&) = delete;
  [[nodiscard]] int port() const { return server_->port(); }
  void TestBody() override {}
};

class HostileClientsTest : public SandboxFixture {
 protected:
  void SetUp() override {
    ServerConfig config;
    config.payloadLimit = 1 << 20;
    start(State{}, {}, config);
  }
};

TEST_F(HostileClientsTest, BodiesAreCappedAfterDecompression) {
  const int port = server_->port();
  const std::string policy = R"({"name":"p1","type":"data"})";
  const std::string gzipHead = "Content-Type: application/json\r\nContent-Encoding: gzip\r\n";
  struct Case {
    std::string name, head, body;
    bool endless;
    std::string wantStatus;
  };
  const std::string bomb = test::gzipZeros(uint64_t{256} << 20);  // 256 MiB inflated
  const std::vector<Case> cases = {
      {"chunked body without end",
       "POST /api/v2/policy HTTP/1.1\r\nHost: x\r\n" + kAuth +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       "", true, "HTTP/1.1 413 Payload Too Large"},
      {"compressed body that inflates beyond the limit",
       "POST /api/v2/policy HTTP/1.1\r\nHost: x\r\n" + kAuth + gzipHead +
           "Content-Length: " + std::to_string(bomb.size()) + "\r\n\r\n",
       bomb, false, "HTTP/1.1 413 Payload Too Large"},
      {"chunked body on a GET",
       "GET /api/v2/policy/list HTTP/1.1\r\nHost: x\r\n" + kAuth + "Transfer-Encoding: chunked\r\n\r\n", "", true,
       "HTTP/1.1 413 Payload Too Large"},
      {"stated length beyond the limit",
       "PUT /sdd/classifier/x HTTP/1.1\r\nHost: x\r\n" + kAuth + "Content-Length: 5000000000\r\n\r\n", "", true,
       "HTTP/1.1 413 Payload Too Large"},
      // Bodies within the limit still pass, compressed or chunked.
      {"compressed body within the limit",
       "POST /api/v2/policy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + kAuth + gzipHead +
           "Content-Length: " + std::to_string(test::gzipBytes(policy).size()) + "\r\n\r\n",
       test::gzipBytes(policy), false, "HTTP/1.1 200 OK"},
      {"chunked body within the limit",
       "POST /api/v2/policy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + kAuth +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       std::string("1b\r\n") + R"({"name":"p2","type":"data"})" + "\r\n0\r\n\r\n", false, "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    RawAnswer answer = exchange(port, c.head, c.body, c.endless);
    EXPECT_EQ(answer.statusLine, c.wantStatus) << answer.text;
    if (c.wantStatus == "HTTP/1.1 200 OK") continue;
    EXPECT_THAT(answer.text, HasSubstr("request body exceeds the limit of 1 MB"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_LT(answer.bodyBytesSent, uint64_t{512} << 20) << "the server kept reading";
  }
  EXPECT_EQ(get("/api/v2/policy/list").strings(), (std::vector<std::string>{"p1", "p2"}));
}

// A NUL byte in a header is refused, not read as the end of the value.
TEST_F(HostileClientsTest, HeadersHoldingNulAreRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string name, headers, wantStatus;
  };
  const std::vector<Case> cases = {
      {"the key followed by NUL and more", "Authorization: Bearer "s + kApiKey + "\0xyz\r\n"s,
       "HTTP/1.1 400 Bad Request"},
      {"NUL in another header", kAuth + "X-Note: a\0b\r\n"s, "HTTP/1.1 400 Bad Request"},
      {"the key alone", kAuth, "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawAnswer answer =
        exchange(server_->port(),
                 "GET /api/v2/policy/list HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.headers + "\r\n", "");
    EXPECT_EQ(answer.statusLine, c.wantStatus) << answer.text;
  }
}

// Reads what the server has sent on `fd` until it closes or stays silent
// for `quietMs`.
std::string readAnswer(int fd, int quietMs) {
  std::string got;
  char buf[4096];
  while (test::net::waitReadable(fd, quietMs)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Many clients of one address connecting at once are all served, however
// few of them the per-address limit lets wait at a time.
TEST(ConnectionQueueTest, ABurstOfConnectionsFromOneAddressIsServed) {
  ServerConfig config;
  config.connections.waitingPerAddress = 4;
  SandboxFixtureRunner f(config);
  std::vector<int> fds;
  for (int i = 0; i < 64; ++i) fds.push_back(test::net::connectLoopback(f.port()));
  for (int fd : fds) {
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::net::writeAll(
        fd, "GET /api/v2/policy/list HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + kAuth + "\r\n"));
  }
  int served = 0;
  for (int fd : fds) {
    served += readAnswer(fd, 10000).starts_with("HTTP/1.1 200 OK") ? 1 : 0;
    ::close(fd);
  }
  EXPECT_EQ(served, 64);
}

// Beyond the threads and the queue, a connection is answered 503 at once.
TEST(ConnectionQueueTest, AFullQueueIsAnswered503WithRetryAfter) {
  ServerConfig config;
  config.threads = 1;
  config.connections.queueLimit = 1;
  config.connections.evictAfter = std::chrono::minutes(1);  // nobody gives way here
  SandboxFixtureRunner f(config);
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(test::net::connectLoopback(f.port()));
  int refused = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    ASSERT_GE(fds[i], 0);
    const std::string answer = readAnswer(fds[i], 300);
    if (answer.empty()) continue;  // on the thread or in the queue
    EXPECT_NE(i, 0U) << "the first connection has the thread";
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_THAT(answer, HasSubstr("\r\nRetry-After: 1\r\n"));
    EXPECT_THAT(answer, HasSubstr(R"("statusCode":503)"));
    ++refused;
  }
  // One thread and one place in the queue: two of the four are refused.
  EXPECT_EQ(refused, 2);
  ASSERT_TRUE(test::net::writeAll(
      fds[0], "GET /api/v2/policy/list HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + kAuth + "\r\n"));
  EXPECT_THAT(readAnswer(fds[0], 10000), StartsWith("HTTP/1.1 200 OK"));
  for (int fd : fds) ::close(fd);
}

// Connections that send one header line now and then.
class SlowClients {
 public:
  SlowClients(int port, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = test::net::connectLoopback(port);
      if (fd >= 0) fds_.push_back(fd);
    }
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      for (int line = 0; !stop_; ++line) {
        for (int fd : fds_) {
          (void)!::send(fd, line == 0 ? "GET /api/v2/policy/list HTTP/1.1\r\n" : "X-Slow: 1\r\n", line == 0 ? 35 : 11,
                        MSG_NOSIGNAL);
        }
        started_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stop_; });
      }
    });
  }
  ~SlowClients() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  [[nodiscard]] int count() const { return static_cast<int>(fds_.size()); }
  // Waits until every one of them has sent the first line of its head.
  bool waitStarted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [this] { return started_; });
  }
  // How many of them the server has closed.
  [[nodiscard]] int closedByServer() const {
    int closed = 0;
    for (int fd : fds_) {
      // Whatever the server said last (a 400 for a head cut off), then the end.
      char buf[4096];
      ssize_t n = 0;
      while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    }
    return closed;
  }

 private:
  std::vector<int> fds_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool started_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Polls `done` every 10 ms until it holds or `timeout` has passed; whether
// it held.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(SlowClientsTest, CannotStarveOtherClients) {
  struct Case {
    std::string name;
    ServerConfig config;
    int slowClients;
  };
  ServerConfig tight;
  tight.threads = 8;
  tight.connections.waitingPerAddress = 4;
  tight.connections.evictAfter = std::chrono::milliseconds(200);
  tight.connections.headTime = std::chrono::milliseconds(1500);
  const std::vector<Case> cases = {
      {"default limits", ServerConfig{}, 40},
      {"more slow clients than connections served at once", tight, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Fixture : SandboxFixture {
      using SandboxFixture::get;
      using SandboxFixture::server_;
      using SandboxFixture::start;
      using SandboxFixture::stop;
      void TestBody() override {}
    } f;
    f.start(State{}, {}, c.config);
    {
      SlowClients slow(f.server_->port(), c.slowClients);
      ASSERT_EQ(slow.count(), c.slowClients);
      // The request below comes after every slow client has begun its head
      // and been taken from the listening socket.
      ASSERT_TRUE(slow.waitStarted(std::chrono::seconds(5)));
      ASSERT_TRUE(pollUntil([&] { return f.server_->accepted() >= static_cast<size_t>(c.slowClients); },
                            std::chrono::seconds(5)))
          << f.server_->accepted() << " accepted";
      const auto start = Clock::now();
      EXPECT_EQ(f.get("/api/v2/policy/list").status, 200);
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
      if (c.config.connections.headTime < std::chrono::seconds(2)) {
        // Once the time a request head may take has passed, none of them is
        // left (polled until then, with a second of slack beyond it).
        const auto headTime = c.config.connections.headTime;
        EXPECT_TRUE(pollUntil([&] { return slow.closedByServer() == c.slowClients; },
                              headTime + std::chrono::milliseconds(1000)))
            << slow.closedByServer() << " of " << c.slowClients << " closed";
      }
    }
    f.stop();
  }
}

}  // namespace
}  // namespace zelvan::sandbox::testing
