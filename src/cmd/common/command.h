// The shape every resource subcommand shares.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::common {

// A subcommand bound to `options`: the record is initialised, the usage string
// is shown exactly as written (no flags marker appended) and the output flags
// --output/-o and --outputTemplate are registered.
std::unique_ptr<cli::Command> newCommand(baseOptions& options, std::string use, std::string shortDesc);

// A command group without an action of its own.
std::unique_ptr<cli::Command> newGroup(std::string use, std::string shortDesc);

const char* boolText(bool value);

}  // namespace zelvan::cmd::common
