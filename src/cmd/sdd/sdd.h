// `zelvan sdd`: sensitive data discovery. `run` starts jobs; the classifier
// group (folder classifier/, namespace sdd::classifier) and the template group
// (folder templates/, namespace sdd::templates: `template` is a keyword) sit
// below it.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::sdd {

std::unique_ptr<cli::Command> CreateSDDCommand(const common::DepsPtr& deps);

}  // namespace zelvan::cmd::sdd
