// zelvan-sandbox: serves a stateful stand-in for the governance REST API on
// the loopback interface until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sandbox/options.h"
#include "sandbox/server.h"
#include "sandbox/startup.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

void logLine(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelvan::sandbox;
  auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) return fail(options.error().message());
  if (options->help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }

  // Blocked here, before any thread starts, so that every thread inherits
  // the mask and the signals reach only the sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away is not our end

  auto startup = prepareStartup(*options);
  if (!startup.ok()) return fail(startup.error().message());
  for (const auto& note : startup->notes) logLine(note);
  if (!options->quiet) startup->server.log = logLine;

  auto server = SandboxServer::bind(startup->server, startup->store);
  if (!server.ok()) return fail(server.error().message());

  if (!startup->generatedCertificate.empty()) std::printf("certificate: %s\n", startup->generatedCertificate.c_str());
  std::printf("listening on %s\n", (*server)->url().c_str());
  std::fflush(stdout);

  std::atomic<bool> endedByItself{false};
  std::thread serving([&] {
    (*server)->run();
    endedByItself = true;
    kill(getpid(), SIGTERM);  // wake the main thread
  });

  int received = 0;
  sigwait(&stopSignals, &received);
  const bool unexpected = endedByItself;
  if (!unexpected) logLine(std::string("received ") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
  (*server)->stop();
  serving.join();
  if (unexpected) return fail("the server stopped unexpectedly");
  return 0;
}
