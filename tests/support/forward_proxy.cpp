#include "support/forward_proxy.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "support/net.h"

namespace zelvan::test {

namespace {

// Copies bytes both ways until either side closes or `stop` is set.
void relay(int a, int b, const std::atomic<bool>& stop) {
  char buf[16384];
  while (!stop) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    int rc = ::poll(fds, 2, 100);
    if (rc < 0 && errno != EINTR) return;
    if (rc <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (!net::writeAll(i == 0 ? b : a, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

// "GET http://host:1/p?q HTTP/1.1" -> "GET /p?q HTTP/1.1", with the request
// made to close its connection after the answer.
std::string originForm(const std::string& head) {
  auto lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (auto scheme = target.find("://"); scheme != std::string::npos) {
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  std::string out = line.substr(0, sp1) + " " + target + line.substr(sp2) + "\r\n";
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    std::string h = head.substr(pos, end - pos);
    pos = end + 2;
    if (h.empty()) break;
    std::string lowerName;
    for (char c : h.substr(0, h.find(':'))) lowerName += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowerName == "connection" || lowerName == "proxy-connection") continue;
    out += h + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

struct ForwardProxy::Impl {
  int listenFd = -1;
  int upstreamPort = 0;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> workers;
  std::vector<std::string> lines;

  void serve(int client) {
    std::string head;
    std::string rest;
    if (!net::readHead(client, head, rest, 5000)) {
      ::close(client);
      return;
    }
    std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(line);
    }
    int upstream = net::connectLoopback(upstreamPort);
    if (upstream < 0) {
      net::writeAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(client);
      return;
    }
    bool ok = line.rfind("CONNECT ", 0) == 0 ? net::writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")
                                             : net::writeAll(upstream, originForm(head));
    if (ok && !rest.empty()) ok = net::writeAll(upstream, rest);
    if (ok) relay(client, upstream, stop);
    ::close(upstream);
    ::close(client);
  }

  void run() {
    while (!stop) {
      if (!net::waitReadable(listenFd, 100)) continue;
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

ForwardProxy::ForwardProxy(int upstreamPort) : impl_(std::make_unique<Impl>()) {
  impl_->upstreamPort = upstreamPort;
  impl_->listenFd = net::listenLoopback(port_);
  if (impl_->listenFd < 0) {
    ADD_FAILURE() << "forward proxy: cannot listen on 127.0.0.1";
    return;
  }
  impl_->acceptor = std::thread([d = impl_.get()] { d->run(); });
}

ForwardProxy::~ForwardProxy() {
  impl_->stop = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  for (auto& t : impl_->workers) t.join();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ForwardProxy::requestLines() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->lines;
}

}  // namespace zelvan::test
