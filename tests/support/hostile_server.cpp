#include "support/hostile_server.h"

#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/net.h"

namespace zelvan::test {

std::string gzipZeros(uint64_t n) {
  std::string out;
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  static const std::vector<unsigned char> zeros(1 << 20, 0);
  unsigned char buf[65536];
  for (uint64_t fed = 0;;) {
    const uint64_t step = std::min<uint64_t>(zeros.size(), n - fed);
    const bool last = fed + step == n;
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = static_cast<uInt>(step);
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    fed += step;
    if (last) break;
  }
  deflateEnd(&z);
  return out;
}

bool HostileServer::Connection::write(std::string_view data) { return net::writeAll(fd_, data); }

bool HostileServer::Connection::sendChunked(uint64_t total) {
  const std::string piece(64 << 10, 'x');
  char size[32];
  for (uint64_t sent = 0; total == 0 || sent < total;) {
    const uint64_t n = total == 0 ? piece.size() : std::min<uint64_t>(piece.size(), total - sent);
    std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
    if (!write(size) || !write(std::string_view(piece).substr(0, n)) || !write("\r\n")) return false;
    sent += n;
    sent_ += n;
  }
  return write("0\r\n\r\n");
}

bool HostileServer::Connection::sendGzipZeros(uint64_t total) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  static const std::vector<unsigned char> zeros(1 << 20, 0);
  std::vector<unsigned char> out(64 << 10);
  bool ok = true;
  for (uint64_t fed = 0; ok;) {
    const bool last = total != 0 && total - fed <= zeros.size();
    const uint64_t n = last ? total - fed : zeros.size();
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      const size_t produced = out.size() - z.avail_out;
      if (produced > 0 && !write(std::string_view(reinterpret_cast<const char*>(out.data()), produced))) ok = false;
    } while (ok && z.avail_out == 0);
    fed += n;
    sent_ += n;
    if (last) break;
  }
  deflateEnd(&z);
  return ok;
}

namespace {

// TCP segments received on the connection so far (every one, empty ones
// included); 0 when the kernel does not tell.
uint32_t segmentsIn(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_segs_in;
}

}  // namespace

HostileServer::Connection::Connection(int fd, std::string head, std::atomic<uint64_t>& sent)
    : fd_(fd), head_(std::move(head)), sent_(sent), segmentsAtStart_(segmentsIn(fd)) {}

bool HostileServer::Connection::waitForSegments(uint32_t n, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (segmentsIn(fd_) - segmentsAtStart_ < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string HostileServer::Connection::readRest(int timeoutMs) {
  std::string got;
  char buf[4096];
  while (net::waitReadable(fd_, timeoutMs)) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

struct HostileServer::Impl {
  Script script;
  std::mutex mu;
  std::condition_variable idle;
  std::vector<std::thread> scripts;
  std::vector<int> open;  // connections whose script runs
  int running = 0;
  std::atomic<int> connections{0};
  std::atomic<uint64_t> sent{0};
  std::unique_ptr<net::LoopbackListener> listener;

  void accept(int fd) {
    ++connections;
    std::lock_guard lock(mu);
    ++running;
    open.push_back(fd);
    scripts.emplace_back([this, fd] { serve(fd); });
  }

  void serve(int fd) {
    std::string head;
    std::string rest;
    if (net::readHead(fd, head, rest, 10000)) {
      Connection c(fd, head + rest, sent);
      script(c);
    }
    {
      std::lock_guard lock(mu);
      std::erase(open, fd);
      ::close(fd);
      --running;
    }
    idle.notify_all();
  }
};

HostileServer::HostileServer(Script script) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.script = std::move(script);
  d.listener = std::make_unique<net::LoopbackListener>("hostile server", [&d](int fd) { d.accept(fd); });
  port_ = d.listener->port();
}

HostileServer::~HostileServer() {
  Impl& d = *impl_;
  d.listener->stop();
  {
    std::lock_guard lock(d.mu);
    for (int fd : d.open) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : d.scripts) t.join();
}

std::string HostileServer::url(std::string_view path) const { return impl_->listener->url(path); }

int HostileServer::connections() const { return impl_->connections.load(); }

uint64_t HostileServer::bytesSent() const { return impl_->sent.load(); }

bool HostileServer::waitIdle(int timeoutMs) const {
  std::unique_lock lock(impl_->mu);
  return impl_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->running == 0; });
}

}  // namespace zelvan::test
