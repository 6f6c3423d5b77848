// `zelvan version`: the deprecated way of asking for the version.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelvan::cmd::version {

std::unique_ptr<cli::Command> CmdVersion();

}  // namespace zelvan::cmd::version
