// zelvan-sandbox: serves a stateful stand-in for the governance REST API on
// the loopback interface until SIGINT or SIGTERM.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/strings.h"
#include "sandbox/options.h"
#include "sandbox/server.h"
#include "sandbox/startup.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", zelvan::escapeControls(message).c_str());
  return 1;
}

// Written to by the signal handler (whichever thread takes the signal) and
// by the serving thread when it ends; the main thread waits on it.
int wakePipe[2] = {-1, -1};

void onStopSignal(int sig) {
  const int saved = errno;
  const char what = sig == SIGINT ? 'i' : 't';
  (void)!write(wakePipe[1], &what, 1);
  errno = saved;
}

void logLine(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

int run(int argc, char** argv) {
  using namespace zelvan::sandbox;
  auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) return fail(options.error().message());
  if (options->help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }

  if (pipe2(wakePipe, O_CLOEXEC) != 0) return fail("cannot create a pipe");
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a client that goes away is not our end

  auto startup = prepareStartup(*options);
  if (!startup.ok()) return fail(startup.error().message());
  for (const auto& note : startup->notes) logLine(note);
  if (!options->quiet) startup->server.log = logLine;

  auto server = SandboxServer::bind(startup->server, startup->store);
  if (!server.ok()) return fail(server.error().message());

  if (!startup->generatedCertificate.empty()) std::printf("certificate: %s\n", startup->generatedCertificate.c_str());
  std::printf("listening on %s\n", (*server)->url().c_str());
  std::fflush(stdout);

  // Nothing between starting the thread and joining it may throw: a
  // joinable thread that is destroyed ends the process. What the serving
  // thread throws is handed over and thrown again here.
  std::exception_ptr serveFailure;
  std::thread serving([&] {
    try {
      (*server)->run();
    } catch (...) {
      serveFailure = std::current_exception();
    }
    const char what = 'x';
    (void)!write(wakePipe[1], &what, 1);
  });

  char why = 0;
  while (read(wakePipe[0], &why, 1) < 0 && errno == EINTR) {
  }
  if (why != 'x') logLine(why == 'i' ? "received SIGINT, stopping" : "received SIGTERM, stopping");
  (*server)->stop();
  serving.join();
  if (serveFailure) std::rethrow_exception(serveFailure);
  if (why == 'x') return fail("the server stopped unexpectedly");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zelvan::io::openStandardDescriptors();
  return zelvan::io::runReportingExceptions(run, argc, argv);
}
