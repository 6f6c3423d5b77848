#include "cmd/policy/policy.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> CreatePolicyCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("policy", "Manage Global Policies");
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    group.addCommand(cmdSave(deps));
    // What `policy list` prints completes a key argument.
    common::CompleteFromServer(group.addCommand(cmdDelete(deps)), deps, keyEntries);
    common::CompleteFromServer(group.addCommand(cmdRename(deps)), deps, keyEntries);
    group.addCommand(cmdList(deps));
    group.addCommand(cmdClone(deps));
  });
  return cmd;
}

}  // namespace zelvan::cmd::policy
