// A tiny HTTP forward proxy on 127.0.0.1 for tests of proxy selection. It
// sends every request to 127.0.0.1:<upstream port>, whatever host the
// request names, so tests can use host names that resolve nowhere:
// "GET http://api.zelvan.test/x" is forwarded in origin form, and
// "CONNECT api.zelvan.test:443" opens a tunnel. One request per connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zelvan::test {

class ForwardProxy {
 public:
  explicit ForwardProxy(int upstreamPort);
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;
  // The request lines received, such as "CONNECT api.zelvan.test:443 HTTP/1.1".
  [[nodiscard]] std::vector<std::string> requestLines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace zelvan::test
