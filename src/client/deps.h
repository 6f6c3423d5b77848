// What a run reaches the outside world through, read once at the entry point
// and handed down to every command and client:
//
//   client::Deps deps{.out = &out, .err = &err, .in = &in, .fs = memory,
//                     .profile = {}, .transport = fake, .prompter = scripted,
//                     .terminal = {.in = true}, .env = lookup};
//   int status = cmd::root::Execute(args, deps);
//
// The bundle is made complete once, at the entry point (cmd::root's
// ProcessBundle for the process; a test's fakes, as the in-process harness
// of tests/support/in_process.h makes them): every member is set, and
// nothing below the entry supplies a missing one.
// The profile is filled once the global flags are parsed and the profile is
// loaded, before any run step starts; after that the bundle is only read, so
// it may be shared between threads (the transport and the file system serve
// several at once).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "client/http.h"
#include "config/config.h"
#include "fs/fs.h"

namespace zelvan::client {

// The questions a command asks its user. Each fails with an error value when
// there is no terminal to ask on; the error text "interrupt" means the user
// pressed the interrupt key. The process's own ask on the terminal; a test
// scripts the answers.
struct Prompter {
  // A line of text echoed as typed; an empty answer gives `defaultValue`, or
  // is refused when `required` and there is no default.
  std::function<Result<std::string>(std::string_view message, std::string_view defaultValue, bool required)> text{};
  // A line echoed as asterisks (a key, a password).
  std::function<Result<std::string>(std::string_view message)> secret{};
  // Yes or no; an empty answer gives `defaultValue`.
  std::function<Result<bool>(std::string_view message, bool defaultValue)> confirm{};
  // The same, asked on standard error: for a command whose standard output
  // is its result, which may be redirected into a file a script reads.
  std::function<Result<bool>(std::string_view message, bool defaultValue)> confirmOnErr{};
};

// What the run's standard streams are connected to, and the user's wish
// about colour, read once at the entry point.
struct Terminal {
  bool in = false;       // standard input is a terminal
  bool out = false;      // standard output is a terminal
  bool err = false;      // standard error is a terminal
  bool noColor = false;  // NO_COLOR is set and not empty

  // Colour codes on standard output: only on a terminal, and not against NO_COLOR.
  [[nodiscard]] bool colourOnOut() const { return out && !noColor; }
};

// Reads one environment variable: its value, or nothing when it is unset.
using EnvLookup = http::EnvLookup;

struct Deps {
  io::Writer* out = nullptr;
  io::Writer* err = nullptr;
  io::Reader* in = nullptr;  // read only for a request file "-"
  std::shared_ptr<fs::FileSystem> fs{};
  config::ZelvanConfig profile{};
  std::shared_ptr<http::Transport> transport{};
  Prompter prompter{};
  Terminal terminal{};
  EnvLookup env{};
  // Time limit and retries of every request; unset: ZELVAN_TIMEOUT and
  // ZELVAN_RETRIES, read by each client (limitsFromEnvironment). Commands
  // with limits of their own set them on their copy of the bundle.
  std::optional<RequestLimits> limits{};
};

// The limits ZELVAN_TIMEOUT (a duration: "30s", "2m") and ZELVAN_RETRIES (a
// whole number from 0 to 100) ask for; without them, no time limit and no
// retry. A value that does not parse is an error naming the variable.
Result<RequestLimits> limitsFromEnvironment(const EnvLookup& env);

// The process's own: standard streams, the operating system's file system,
// the libcurl transport, an empty profile, the terminal facts of descriptors
// 0, 1 and 2 and the process environment. The only place that asks the
// operating system about terminals and the environment (besides the
// configuration loader, the proxy settings and the EnvVar function of
// request files). The prompter is left empty: the terminal's questions live
// above this layer (common::terminalPrompter).
Deps processDeps();

}  // namespace zelvan::client
