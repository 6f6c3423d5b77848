// The HTTP(S) front of the sandbox: authorisation, the error record for
// every failure (including the transport's own: oversized bodies, malformed
// requests), the payload limit, and one log line per request.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

struct ServerConfig {
  std::string host = "127.0.0.1";  // an address to bind, already checked
  int port = 0;                    // 0: a free port
  std::string apiKey;              // requests must carry "Authorization: Bearer <apiKey>"
  bool tls = false;
  std::string certFile;  // PEM, with tls
  std::string keyFile;
  size_t payloadLimit = size_t{64} << 20;  // larger bodies answer 413
  int threads = 32;                        // connections served at once
  // Receives one line per request: method, target, status, duration. The
  // API key and the Authorization header never appear in it.
  std::function<void(std::string_view)> log;
};

class SandboxServer {
 public:
  // Binds the listening socket (so the port is known and connections queue)
  // without serving yet.
  static Result<std::unique_ptr<SandboxServer>> bind(ServerConfig config, std::shared_ptr<Store> store);
  ~SandboxServer();
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  [[nodiscard]] int port() const;
  // "http://127.0.0.1:PORT" or "https://...".
  [[nodiscard]] std::string url() const;

  // Serves until stop(); call it on its own thread.
  void run();
  // Safe from any thread, before, during or after run(). Destroy the server
  // only after run() has returned.
  void stop();

 private:
  struct Impl;
  explicit SandboxServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvan::sandbox
