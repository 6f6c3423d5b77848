#include "cmd/purpose/purpose.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> CreatePurposeCommand() {
  auto cmd = common::newGroup("purpose", "Manage Purposes");
  cmd->addCommand(cmdSave());
  cmd->addCommand(cmdDelete());
  cmd->addCommand(cmdList());
  return cmd;
}

}  // namespace zelvan::cmd::purpose
