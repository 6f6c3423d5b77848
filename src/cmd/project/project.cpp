#include "cmd/project/project.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::project {

std::unique_ptr<cli::Command> ProjectCommand() {
  auto cmd = common::newGroup("project", "Manage Projects");
  cmd->addCommand(cmdSave());
  // What `project list` prints completes a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete()), common::ListingStep(&list));
  common::CompleteFromServer(cmd->addCommand(cmdRename()), common::ListingStep(&list));
  cmd->addCommand(cmdList());
  return cmd;
}

}  // namespace zelvan::cmd::project
