#include "sandbox/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "sandbox/api.h"

namespace zelvan::sandbox {

using Clock = std::chrono::steady_clock;

struct ConnectionGuard::Entry {
  ConnectionGuard* guard = nullptr;
  int fd = -1;
  std::string address;
  // The end of the current phase (request head, then body); max: none.
  Clock::time_point deadline = Clock::time_point::max();
  bool waiting = false;  // for a request head; guarded by the guard's mutex
  Clock::time_point waitingSince;
  std::list<Entry*>::iterator position;
  bool closeAfter = false;
  bool headSeen = false;  // the current request's head was whole
};

thread_local ConnectionGuard::Entry* ConnectionGuard::current_ = nullptr;

namespace {

constexpr size_t kBufferSize = 16384;

std::string addressText(const sockaddr_storage& addr, int* port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    if (port != nullptr) *port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    if (port != nullptr) *port = ntohs(in6.sin6_port);
  }
  return text;
}

std::string peerAddress(int fd, int* port = nullptr) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return addressText(addr, port);
}

std::string localAddress(int fd, int* port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return addressText(addr, port);
}

// Milliseconds to wait: at most `limit`, and no later than `deadline`;
// 0 when the deadline has passed.
int waitMs(std::chrono::milliseconds limit, Clock::time_point deadline) {
  auto wait = limit;
  if (deadline != Clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
  }
  return static_cast<int>(wait.count());
}

// Whether the descriptor becomes ready for `events` within `ms`.
bool ready(int fd, short events, int ms) {
  if (ms <= 0) return false;
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// How often a connection waiting for bytes looks whether others need its thread.
constexpr std::chrono::milliseconds kPressureCheck{100};

// Waits until the descriptor is ready for `events`, at most until `end`;
// false also once the connection should give its thread to others (a long
// wait for a request head while connections wait for a thread).
bool await(ConnectionGuard::Entry& entry, short events, Clock::time_point end) {
  for (;;) {
    if (entry.guard->yieldsThread(entry)) return false;
    const int ms = waitMs(kPressureCheck, end);
    if (ms <= 0) return false;
    if (ready(entry.fd, events, ms)) return true;
  }
}

// A connection's bytes for the HTTP library's parser: buffered reads that
// fail once the current phase's deadline has passed, over TLS or not.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(ConnectionGuard::Entry& entry, SSL* ssl, const ConnectionLimits& limits)
      : entry_(entry), ssl_(ssl), limits_(limits) {}

  [[nodiscard]] bool hasBuffered() const { return pos_ < len_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0); }

  bool is_readable() const override { return hasBuffered() || await(entry_, POLLIN, readEnd()); }

  bool is_writable() const override {
    return ready(entry_.fd, POLLOUT, static_cast<int>(limits_.writeTimeout.count()));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      ssize_t n = fill();
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      if (ssl_ == nullptr) {
        ssize_t n = ::send(entry_.fd, ptr, size, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!is_writable()) return -1;
        continue;
      }
      int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      if (n > 0) return n;
      if (!waitFor(SSL_get_error(ssl_, n), limits_.writeTimeout, Clock::time_point::max())) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = peerAddress(entry_.fd, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = localAddress(entry_.fd, &port); }
  socket_t socket() const override { return entry_.fd; }

 private:
  // Reads what is there into the buffer, waiting at most the read timeout
  // and never past the deadline.
  ssize_t fill() {
    pos_ = len_ = 0;
    for (;;) {
      if (entry_.deadline != Clock::time_point::max() && Clock::now() >= entry_.deadline) return -1;
      if (ssl_ == nullptr) {
        ssize_t n = ::recv(entry_.fd, buffer_, sizeof buffer_, 0);
        if (n > 0) {
          len_ = static_cast<size_t>(n);
          return n;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!await(entry_, POLLIN, readEnd())) return -1;
        continue;
      }
      int n = SSL_read(ssl_, buffer_, static_cast<int>(sizeof buffer_));
      if (n > 0) {
        len_ = static_cast<size_t>(n);
        return n;
      }
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err == SSL_ERROR_WANT_READ && await(entry_, POLLIN, readEnd())) continue;
      if (err == SSL_ERROR_WANT_WRITE && await(entry_, POLLOUT, readEnd())) continue;
      return -1;
    }
  }

  // The end of one read's wait: the read timeout, never past the deadline.
  [[nodiscard]] Clock::time_point readEnd() const {
    return std::min(Clock::now() + limits_.readTimeout, entry_.deadline);
  }

  // Waits for what OpenSSL asks for; false for any other error or when the
  // wait runs out.
  bool waitFor(int sslError, std::chrono::milliseconds limit, Clock::time_point deadline) const {
    if (sslError == SSL_ERROR_WANT_READ) return ready(entry_.fd, POLLIN, waitMs(limit, deadline));
    if (sslError == SSL_ERROR_WANT_WRITE) return ready(entry_.fd, POLLOUT, waitMs(limit, deadline));
    return false;
  }

  ConnectionGuard::Entry& entry_;
  SSL* ssl_;
  const ConnectionLimits& limits_;
  char buffer_[kBufferSize];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The TLS handshake, within the entry's deadline.
bool acceptTls(SSL* ssl, ConnectionGuard::Entry& entry) {
  for (;;) {
    int n = SSL_accept(ssl);
    if (n == 1) return true;
    const int err = SSL_get_error(ssl, n);
    if (err == SSL_ERROR_WANT_READ && await(entry, POLLIN, entry.deadline)) continue;
    if (err == SSL_ERROR_WANT_WRITE && await(entry, POLLOUT, entry.deadline)) continue;
    return false;
  }
}

// Waits for the first byte of the next request on a kept-alive connection,
// looking at the server's state now and then.
bool awaitRequest(const GuardedStream& stream, ConnectionGuard::Entry& entry, const ConnectionLimits& limits,
                  const std::function<bool()>& stopping) {
  if (stream.hasBuffered()) return true;
  const auto end = std::min(Clock::now() + limits.keepAliveTimeout, entry.deadline);
  while (!stopping()) {
    if (entry.guard->yieldsThread(entry)) return false;
    const int ms = waitMs(std::chrono::milliseconds(100), end);
    if (ms <= 0) return false;
    if (ready(entry.fd, POLLIN, ms)) return true;
  }
  return false;
}

// Before a connection is closed with a request body unread: answer first,
// then read and drop what is still coming for a moment, so that a client
// still sending its body sees the answer rather than a reset.
void linger(GuardedStream& stream, ConnectionGuard::Entry& entry, uint64_t budget) {
  entry.deadline = Clock::now() + std::chrono::seconds(2);
  char sink[16384];
  for (uint64_t dropped = 0; dropped < budget;) {
    // A client that has sent everything waits for the end of the answer.
    if (!stream.hasBuffered() && !ready(entry.fd, POLLIN, waitMs(std::chrono::milliseconds(200), entry.deadline))) {
      break;
    }
    const ssize_t n = stream.read(sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<uint64_t>(n);
  }
}

}  // namespace

void ConnectionGuard::serve(int fd, SSL_CTX* tls, const std::function<bool()>& stopping,
                            const ProcessRequest& process) {
  if (ConnectionThreads::busy()) {
    refuseBusy(fd, tls != nullptr);
    return;
  }
  Entry entry;
  entry.guard = this;
  entry.fd = fd;
  entry.address = peerAddress(fd);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  current_ = &entry;
  entry.deadline = Clock::now() + limits_.headTime;
  startWaiting(entry);
  bool ok = true;

  SSL* ssl = nullptr;
  if (ok && tls != nullptr) {
    ssl = SSL_new(tls);
    ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && acceptTls(ssl, entry);
  }
  if (ok) {
    GuardedStream stream(entry, ssl, limits_);
    for (size_t left = limits_.keepAliveMax; left > 0 && !stopping(); --left) {
      if (left != limits_.keepAliveMax) {
        entry.deadline = Clock::now() + limits_.headTime;
        startWaiting(entry);
      }
      if (!awaitRequest(stream, entry, limits_, stopping)) break;
      bool closed = false;
      entry.headSeen = false;
      const bool served = process(stream, left == 1, closed);
      stopWaiting(entry);
      // A head that did not arrive whole (too slow, or malformed) was
      // answered with an error: what follows it cannot be trusted either.
      if (!entry.headSeen) break;
      if (served && entry.closeAfter) linger(stream, entry, limits_.lingerBytes);
      if (!served || closed || entry.closeAfter) break;
    }
  }
  stopWaiting(entry);
  current_ = nullptr;
  if (ssl != nullptr) {
    if (ok) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

void ConnectionGuard::evictLocked(std::list<Entry*>& line) {
  Entry* oldest = line.front();
  line.pop_front();
  oldest->waiting = false;
  // Its thread still holds the descriptor open: this ends its reads only.
  ::shutdown(oldest->fd, SHUT_RDWR);
  ++evicted_;
}

void ConnectionGuard::startWaiting(Entry& entry) {
  bool threadsNeeded = false;
  {
    std::lock_guard lock(mu_);
    if (entry.waiting) return;
    const auto now = Clock::now();
    std::list<Entry*>& line = waiting_[entry.address];
    while (line.size() >= limits_.waitingPerAddress && now - line.front()->waitingSince >= limits_.evictAfter) {
      evictLocked(line);
    }
    line.push_back(&entry);
    entry.position = std::prev(line.end());
    entry.waiting = true;
    entry.waitingSince = now;
    threadsNeeded = queued_ > 0;
  }
  // Connections wait for a thread: this one's start frees one more.
  if (threadsNeeded) evictLongestWaiting();
}

void ConnectionGuard::evictLongestWaiting() {
  std::lock_guard lock(mu_);
  std::list<Entry*>* longest = nullptr;
  for (auto& [address, line] : waiting_) {
    if (!line.empty() && (longest == nullptr || line.front()->waitingSince < longest->front()->waitingSince)) {
      longest = &line;
    }
  }
  if (longest == nullptr || Clock::now() - longest->front()->waitingSince < limits_.evictAfter) return;
  const std::string address = longest->front()->address;
  evictLocked(*longest);
  if (longest->empty()) waiting_.erase(address);
}

bool ConnectionGuard::yieldsThread(Entry& entry) {
  std::lock_guard lock(mu_);
  if (queued_ == 0 || !entry.waiting || Clock::now() - entry.waitingSince < limits_.evictAfter) return false;
  auto it = waiting_.find(entry.address);
  it->second.erase(entry.position);
  if (it->second.empty()) waiting_.erase(it);
  entry.waiting = false;
  ++evicted_;
  return true;
}

void ConnectionGuard::setQueued(size_t queued) {
  std::lock_guard lock(mu_);
  queued_ = queued;
}

void ConnectionGuard::refuseBusy(int fd, bool tls) {
  {
    std::lock_guard lock(mu_);
    ++refused_;
  }
  if (!tls) {
    // What the client has sent already is read first: closing a socket with
    // unread data resets the connection, and the answer may be lost.
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    const std::string body = errorRecord(503, "the sandbox is busy: too many connections wait; try again");
    const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
        "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
}

void ConnectionGuard::stopWaiting(Entry& entry) {
  std::lock_guard lock(mu_);
  if (!entry.waiting) return;
  auto it = waiting_.find(entry.address);
  it->second.erase(entry.position);
  if (it->second.empty()) waiting_.erase(it);
  entry.waiting = false;
}

void ConnectionGuard::headArrived() {
  if (current_ == nullptr) return;
  current_->guard->stopWaiting(*current_);
  current_->headSeen = true;
  current_->deadline = Clock::now() + current_->guard->limits_.bodyTime;
}

void ConnectionGuard::bodyRead() {
  if (current_ != nullptr) current_->deadline = Clock::time_point::max();
}

void ConnectionGuard::closeAfterAnswer() {
  if (current_ != nullptr) current_->closeAfter = true;
}

size_t ConnectionGuard::evicted() const {
  std::lock_guard lock(mu_);
  return evicted_;
}

size_t ConnectionGuard::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

thread_local bool ConnectionThreads::busy_ = false;

void ConnectionThreads::enqueue(std::function<void()> fn) {
  guard_->countAccepted();
  std::unique_lock lock(mu_);
  if (threads_.size() >= max_ && jobs_.size() >= idle_ + guard_->limits().queueLimit) {
    lock.unlock();
    busy_ = true;
    fn();  // refused at once (ConnectionGuard::serve)
    busy_ = false;
    return;
  }
  jobs_.push_back(std::move(fn));
  if (jobs_.size() > idle_ && threads_.size() < max_) {
    ++idle_;  // the new thread's, counted from now: the job is not queued
    threads_.emplace_back([this] { work(); });
  }
  const size_t queued = jobs_.size() > idle_ ? jobs_.size() - idle_ : 0;
  cv_.notify_one();
  lock.unlock();
  guard_->setQueued(queued);
  if (queued > 0) guard_->evictLongestWaiting();
}

void ConnectionThreads::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    guard_->setQueued(jobs_.size() > idle_ ? jobs_.size() - idle_ : 0);
    lock.unlock();
    job();
    lock.lock();
    ++idle_;
  }
}

void ConnectionThreads::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace zelvan::sandbox
