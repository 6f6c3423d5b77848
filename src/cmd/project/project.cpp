#include "cmd/project/project.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::project {

std::unique_ptr<cli::Command> ProjectCommand() {
  auto cmd = common::newGroup("project", "Manage Projects");
  cmd->addCommand(cmdSave());
  cmd->addCommand(cmdDelete());
  cmd->addCommand(cmdRename());
  cmd->addCommand(cmdList());
  return cmd;
}

}  // namespace zelvan::cmd::project
