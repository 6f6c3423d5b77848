// Plain loopback sockets for the test servers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zelvan::test::net {

// A socket listening on 127.0.0.1 at an ephemeral port (stored in `port`);
// -1 on failure.
int listenLoopback(int& port);

// A port of 127.0.0.1 that refuses every connection for as long as the
// returned socket is open: it is bound but never listens, so no other test
// can take the port meanwhile (a port closed after use could be reused).
// -1 on failure.
int refusingLoopbackPort(int& port);

// A connection to 127.0.0.1:port, or -1.
int connectLoopback(int port);

bool writeAll(int fd, std::string_view data);

// Reads up to the end of a request or response head ("\r\n\r\n"). The head
// (with its terminator) goes to `head`, bytes read beyond it to `rest`.
// false on end of stream, error or timeout.
bool readHead(int fd, std::string& head, std::string& rest, int timeoutMs);

// Whether `fd` becomes readable within `timeoutMs`.
bool waitReadable(int fd, int timeoutMs);

// Shuts down every connected socket of this process whose local port is
// `port`: the server side of connections a client keeps alive, so that
// server threads waiting on them end now.
void shutdownAcceptedSockets(int port);

// A loopback port that refuses connections and that no one else gets while
// this lives: a socket bound to 127.0.0.1 at an ephemeral port that never
// listens. Use it where a test needs a port where nothing answers; a port
// that was open and got closed may be handed to another test at any time.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The listen/stop skeleton of the hand-written test servers: listens on
// 127.0.0.1 at an ephemeral port and hands every accepted connection to
// `onAccept` on one accepting thread. stop() (the destructor calls it) wakes
// that thread and joins it; the connections belong to onAccept. A listener
// that could not listen fails the test and accepts nothing.
class LoopbackListener {
 public:
  using OnAccept = std::function<void(int fd)>;
  LoopbackListener(std::string_view what, OnAccept onAccept);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  void stop();
  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;

 private:
  void run();

  OnAccept onAccept_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zelvan::test::net
