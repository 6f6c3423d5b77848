#include "cmd/policy/policy.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> CreatePolicyCommand() {
  auto cmd = common::newGroup("policy", "Manage Global Policies");
  cmd->addCommand(cmdSave());
  cmd->addCommand(cmdDelete());
  cmd->addCommand(cmdRename());
  cmd->addCommand(cmdList());
  cmd->addCommand(cmdClone());
  return cmd;
}

}  // namespace zelvan::cmd::policy
