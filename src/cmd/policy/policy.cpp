#include "cmd/policy/policy.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> CreatePolicyCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("policy", "Manage Global Policies");
  cmd->addCommand(cmdSave(deps));
  // What `policy list` prints completes a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete(deps)), deps, keyEntries);
  common::CompleteFromServer(cmd->addCommand(cmdRename(deps)), deps, keyEntries);
  cmd->addCommand(cmdList(deps));
  cmd->addCommand(cmdClone(deps));
  return cmd;
}

}  // namespace zelvan::cmd::policy
