// How the sandbox serves one connection: its own streams under the HTTP
// library's request parser, so that clients which are slow to send their
// requests cannot starve the others.
//
//  - Each connection is served on a thread of its own, up to
//    ServerConfig::threads at once (ConnectionThreads): a connection that
//    waits for its request holds a cheap thread, not one of a few workers.
//  - A request head (and, with TLS, the handshake before it) must arrive
//    within `headTime` of the moment the connection began waiting for it,
//    and its body within `bodyTime` after the head.
//  - At most `waitingPerAddress` connections of one client address may wait
//    for a request head at once. A new connection beyond that closes the
//    one of its address that has waited longest, if that one has waited at
//    least `evictAfter`; otherwise the new connection is closed at once.
//    A client that sends its requests promptly is never the one closed.
// Each read also has a per-read timeout, and each write a write timeout.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvan::sandbox {

struct ConnectionLimits {
  std::chrono::milliseconds headTime{10000};
  std::chrono::milliseconds bodyTime{60000};
  size_t waitingPerAddress = 64;
  std::chrono::milliseconds evictAfter{1000};
  std::chrono::milliseconds readTimeout{5000};
  std::chrono::milliseconds writeTimeout{5000};
  std::chrono::milliseconds keepAliveTimeout{2000};  // idle time between requests on one connection
  size_t keepAliveMax = 100000;                      // requests on one connection
  // After an answer that leaves a request body unread, at most this much of
  // it is read and dropped (within 2 s) before the connection is closed, so
  // that a client still sending sees the answer rather than a reset.
  uint64_t lingerBytes = uint64_t{64} << 20;
};

class ConnectionGuard {
 public:
  // Parses and answers one request from the stream (the library's
  // process_request).
  using ProcessRequest = std::function<bool(httplib::Stream&, bool closeConnection, bool& connectionClosed)>;

  explicit ConnectionGuard(ConnectionLimits limits) : limits_(limits) {}

  // Serves one accepted connection on the calling worker until it ends, and
  // closes it. `tls`: the server's context, or nullptr for plain HTTP.
  // `stopping` tells that the server is shutting down.
  void serve(int fd, SSL_CTX* tls, const std::function<bool()>& stopping, const ProcessRequest& process);

  // For the request handlers, on the worker that serves the connection:
  // the request head has arrived (the body's time starts).
  static void headArrived();
  // The body has been read.
  static void bodyRead();
  // Close the connection once the answer is written (a body that was not
  // read to its end, say).
  static void closeAfterAnswer();

  // Connections closed because a newer one of their address came while
  // they waited, or refused because too many of their address waited.
  [[nodiscard]] size_t evicted() const;
  [[nodiscard]] size_t refused() const;

  struct Entry;

 private:
  // Registers a connection that begins waiting for a request head, closing
  // the longest-waiting one of its address when there are too many. False:
  // a new connection that must be refused.
  bool startWaiting(Entry& entry, bool isNew);
  void stopWaiting(Entry& entry);

  ConnectionLimits limits_;
  mutable std::mutex mu_;
  std::map<std::string, std::list<Entry*>> waiting_;  // by client address, longest waiting first
  size_t evicted_ = 0;
  size_t refused_ = 0;
  // The connection the calling worker serves.
  static thread_local Entry* current_;
};

// Runs each connection on a thread of its own: an idle one, or a new one
// while fewer than `max` exist; beyond that connections wait their turn.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max) : max_(max > 0 ? max : 1) {}
  ~ConnectionThreads() override { shutdown(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then joins every thread.
  void shutdown() override;

 private:
  void work();

  size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zelvan::sandbox
