/*
 * Starts the sandbox binary on a loopback port the system picks, then waits for its "listening on
 * " line and keeps the rest of that line as the URL. The destructor sends SIGTERM and waits up to
 * 10 seconds.
 */
#include "support/sandbox.h"

#include <signal.h>

#include <chrono>
#include <string_view>

namespace zelvan::test {

namespace {

RunOptions runOptions(const SandboxProcess::Options& options) {
  RunOptions o;
  o.args = {"--listen", "127.0.0.1:0", "--api-key", options.apiKey};
  if (options.seed) o.args.emplace_back("--seed");
  if (options.quiet) o.args.emplace_back("--quiet");
  if (!options.fail.empty()) o.args.insert(o.args.end(), {"--fail", options.fail});
  o.inheritEnv = true;
  return o;
}

constexpr std::string_view kListening = "listening on ";

}  // namespace

SandboxProcess::SandboxProcess(const Options& options) : process_(ZELVAN_SANDBOX_BINARY, runOptions(options)) {
  const std::string line = process_.waitForLine(kListening);
  // When the line never came, waitForLine() returns "" and url_ stays empty.
  if (!line.empty()) url_ = line.substr(kListening.size());
}

SandboxProcess::~SandboxProcess() {
  process_.signal(SIGTERM);
  process_.wait(std::chrono::seconds(10));
}

}  // namespace zelvan::test
