#include "cmd/project/project.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::project {

std::unique_ptr<cli::Command> ProjectCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("project", "Manage Projects");
  cmd->addCommand(cmdSave(deps));
  // What `project list` prints completes a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete(deps)), deps, keyEntries);
  common::CompleteFromServer(cmd->addCommand(cmdRename(deps)), deps, keyEntries);
  cmd->addCommand(cmdList(deps));
  return cmd;
}

}  // namespace zelvan::cmd::project
