// Sequential GETs against a loopback server, each through a freshly built
// client as the commands do, compared with the curl tool fetching the same
// URL over one connection.
//
//   build-dir/bench/client_bench --benchmark_filter=Get
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "config/config.h"

namespace {

// A keep-alive HTTP/1.1 server that answers every request with the same
// small JSON document; just enough server to measure the client.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("loopback server");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    static const std::string kBody = R"({"dataSources":[{"name":"a"},{"name":"b"}]})";
    static const std::string kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
        "\r\n\r\n" + kBody;
    std::string buf;
    char chunk[8192];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t end;
      while ((end = buf.find("\r\n\r\n")) != std::string::npos) {  // GETs only: no bodies
        buf.erase(0, end + 4);
        if (::send(c, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

LoopbackServer& server() {
  static LoopbackServer s;
  return s;
}

// One request as a command makes it: build a client from the profile, send.
void BM_ClientGet(benchmark::State& state) {
  zelvan::io::StringReader in;
  zelvan::client::Deps deps = zelvan::client::processDeps();
  deps.in = &in;
  deps.profile = {"bench-key", server().url(), false, "", ""};
  for (auto _ : state) {
    zelvan::client::ZelvanClient client = zelvan::client::CreateClient(deps);
    auto res = client.execute({.path = "/api/v2/data/list", .query = {{"noLimit", "true"}}});
    if (!res.ok()) {
      state.SkipWithError(res.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(res->body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientGet)->Unit(benchmark::kMicrosecond)->Iterations(1000)->Repetitions(3)->UseRealTime();

// The curl tool fetching the same URL `range(0)` times in one invocation,
// reusing its connection; the time per request is reported as us_per_request.
void BM_CurlToolGets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string config = "/tmp/zelvan_client_bench_curl.cfg";
  {
    std::ofstream cfg(config);
    for (int i = 0; i < n; ++i) {
      cfg << "url = \"" << server().url() << "/api/v2/data/list?noLimit=true\"\noutput = \"/dev/null\"\n";
    }
  }
  if (std::system("curl --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("curl is not installed");
    return;
  }
  const std::string cmd = "curl -s -H 'Authorization: Bearer bench-key' -K " + config;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    spent += std::chrono::steady_clock::now() - start;
  }
  std::remove(config.c_str());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["us_per_request"] =
      std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(state.iterations() * n);
}
BENCHMARK(BM_CurlToolGets)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
