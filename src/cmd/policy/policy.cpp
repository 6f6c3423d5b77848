#include "cmd/policy/policy.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> CreatePolicyCommand() {
  auto cmd = common::newGroup("policy", "Manage Global Policies");
  cmd->addCommand(cmdSave());
  // What `policy list` prints completes a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete()), common::ListingStep(&list));
  common::CompleteFromServer(cmd->addCommand(cmdRename()), common::ListingStep(&list));
  cmd->addCommand(cmdList());
  cmd->addCommand(cmdClone());
  return cmd;
}

}  // namespace zelvan::cmd::policy
