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
//  - At most `waitingPerAddress` connections of one client address should
//    wait for a request head at once. A connection that starts waiting
//    beyond that closes the one of its address that has waited longest, if
//    that one has waited at least `evictAfter`; otherwise both wait.
//  - While connections wait for a thread (all ConnectionThreads are busy),
//    each new one, and each connection that starts waiting for a head,
//    closes the connection that has waited longest for its head, if that one
//    has waited at least `evictAfter`: a thread held by a slow client goes
//    to a waiting connection. A client that sends its requests promptly is
//    never the one closed.
//  - At most `queueLimit` connections wait for a thread; one more is
//    answered 503 with "Retry-After" (over TLS: closed) at once.
// Each read also has a per-read timeout, and each write a write timeout.
#pragma once

#include <httplib.h>

#include <atomic>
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
  size_t queueLimit = 4096;  // connections waiting for a thread
};

class ConnectionGuard {
 public:
  // Parses and answers one request from the stream (the library's
  // process_request).
  using ProcessRequest = std::function<bool(httplib::Stream&, bool closeConnection, bool& connectionClosed)>;
  struct Entry;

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

  // Answers a connection that finds the queue full: 503 with Retry-After
  // (plain HTTP; over TLS it is only closed), then closes it. Called on the
  // accepting thread, without waiting for the client.
  void refuseBusy(int fd, bool tls);
  // How many connections wait for a thread (ConnectionThreads tells).
  void setQueued(size_t queued);
  // Closes the connection that has waited longest for a request head, if it
  // has waited at least `evictAfter`.
  void evictLongestWaiting();

  // Whether a connection waiting for a request head should give up its
  // thread now: connections wait for one, and it has waited at least
  // `evictAfter`. True also takes it off the waiting list.
  bool yieldsThread(Entry& entry);

  // Connections closed because they waited too long for their head while
  // others needed their place, and connections answered 503.
  [[nodiscard]] size_t evicted() const;
  [[nodiscard]] size_t refused() const;
  // Connections taken from the listening socket so far: served, waiting for
  // a thread or refused (ConnectionThreads counts them).
  void countAccepted() { accepted_.fetch_add(1, std::memory_order_relaxed); }
  [[nodiscard]] size_t accepted() const { return accepted_.load(std::memory_order_relaxed); }

  [[nodiscard]] const ConnectionLimits& limits() const { return limits_; }

 private:
  // Registers a connection that begins waiting for a request head, closing
  // a long-waiting one where its place is needed (see above).
  void startWaiting(Entry& entry);
  void stopWaiting(Entry& entry);
  void evictLocked(std::list<Entry*>& line);

  ConnectionLimits limits_;
  mutable std::mutex mu_;
  std::map<std::string, std::list<Entry*>> waiting_;  // by client address, longest waiting first
  size_t evicted_ = 0;
  size_t refused_ = 0;
  size_t queued_ = 0;
  std::atomic<size_t> accepted_{0};
  // The connection the calling worker serves.
  static thread_local Entry* current_;
};

// Runs each connection on a thread of its own: an idle one, or a new one
// while fewer than `max` exist; beyond that connections wait their turn, at
// most the guard's queueLimit of them. A connection beyond that is run on
// the calling (accepting) thread with busy() true, to be refused at once.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  ConnectionThreads(size_t max, ConnectionGuard* guard) : max_(max > 0 ? max : 1), guard_(guard) {}
  ~ConnectionThreads() override { shutdown(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then joins every thread.
  void shutdown() override;

  // Whether the connection being started is one the queue had no room for.
  static bool busy() { return busy_; }

 private:
  void work();

  static thread_local bool busy_;
  size_t max_;
  ConnectionGuard* guard_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zelvan::sandbox
