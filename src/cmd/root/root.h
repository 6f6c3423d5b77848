// The root command, the entry point and the profile check.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::root {

// The program's version, fixed at build time.
extern const char* const Version;

// Parsed values of the global flags --config and --profile.
extern std::string cfgFile;
extern std::string profile;

// Builds the whole command tree with its help flags, every command handed
// `deps`, and registers the profile loader as the tree's initialiser (it
// fills the bundle's profile).
std::unique_ptr<cli::Command> CreateRootCommand(const common::DepsPtr& deps);

// Printed after a server's 401 error record when the API key came from
// ZELVAN_API_KEY.
inline constexpr const char* kKeyFromEnvironmentNote =
    "The API key was taken from the environment variable ZELVAN_API_KEY.\n";

// The process's complete bundle, made once at the entry: client::processDeps
// with the questions asked on the terminal and the file system that start-up
// prepared (config::State.Fs).
client::Deps ProcessBundle();

// Runs the program on its command line; returns the exit status (0 or 1).
// An exception (a failed allocation among them) never escapes: it is printed
// as "Error: <what>" on standard error and gives status 1. Made for a
// process that ends right after (io::exitProcess): the command tree it
// builds is left for the process's end to take back.
int Execute(int argc, char** argv);

// The same run with the arguments after the program name and the bundle the
// commands reach the outside through (streams, file system, transport,
// prompter, terminal facts, environment), which must be complete; the
// profile is loaded into a copy of it. Returns the exit status. Exceptions
// propagate.
int Execute(const cli::Args& args, const client::Deps& deps);

// The pre-run check of every command that talks to the server: the selected
// profile (the bundle's) must have a host and an API key.
Status checkConfig(const client::Deps& deps, cli::Command& cmd, const cli::Args& args);

}  // namespace zelvan::cmd::root
