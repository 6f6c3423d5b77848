// Loopback servers that misbehave on purpose: answers without end, bodies
// that inflate a thousandfold, peers that vanish without a word.
//
//   HostileServer srv([](HostileServer::Connection& c) {
//     c.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
//     c.sendGzipZeros(0);  // until the client stops reading
//   });
//   ... request srv.url("/x") ...
//   EXPECT_LT(srv.bytesSent(), 64u << 20);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelvan::test {

// A gzip stream holding `n` zero bytes: about a thousand times smaller.
std::string gzipZeros(uint64_t n);

class HostileServer {
 public:
  // One accepted connection, handed to the script after its request head
  // was read. Writes never raise SIGPIPE; they fail once the client is gone.
  class Connection {
   public:
    Connection(int fd, std::string head, std::atomic<uint64_t>& sent);
    [[nodiscard]] int fd() const { return fd_; }
    // The request head as the client sent it, blank line included.
    [[nodiscard]] const std::string& head() const { return head_; }
    bool write(std::string_view data);
    // Writes a chunked body of 64 KiB chunks until `total` bytes (0: without
    // end) or until the client is gone; then the closing chunk.
    bool sendChunked(uint64_t total);
    // Writes a gzip stream whose content is `total` zero bytes (0: without
    // end), made as it is sent: a few kilobytes on the wire per hundred
    // megabytes inflated. Counts the inflated bytes in bytesSent().
    bool sendGzipZeros(uint64_t total);
    // Reads whatever the client sends until it closes or `timeoutMs` passes
    // with nothing new.
    std::string readRest(int timeoutMs);
    // Waits until `n` TCP segments more than when the script began have
    // arrived from the client, counting those that carry nothing (the
    // keep-alive probes of a client waiting for its answer, say); false after
    // `timeoutMs`.
    bool waitForSegments(uint32_t n, int timeoutMs);

   private:
    int fd_;
    std::string head_;
    std::atomic<uint64_t>& sent_;
    uint32_t segmentsAtStart_;
  };
  using Script = std::function<void(Connection&)>;

  explicit HostileServer(Script script);
  // Stops accepting, shuts every open connection down and waits for the
  // scripts to return.
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "") const;
  [[nodiscard]] int connections() const;
  // Body bytes the scripts got out (inflated bytes for sendGzipZeros).
  [[nodiscard]] uint64_t bytesSent() const;
  // Waits until every script that started has returned; false on timeout.
  bool waitIdle(int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace zelvan::test
