// `zelvan completion [bash|zsh|fish|powershell]`: writes a shell-completion
// script for the whole command tree.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zelvan::cmd::completion {

std::unique_ptr<cli::Command> CmdCompletion();

}  // namespace zelvan::cmd::completion
