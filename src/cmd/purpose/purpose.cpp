#include "cmd/purpose/purpose.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> CreatePurposeCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("purpose", "Manage Purposes");
  cmd->addCommand(cmdSave(deps));
  // What `purpose list` prints completes a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete(deps)), deps, keyEntries);
  cmd->addCommand(cmdList(deps));
  return cmd;
}

}  // namespace zelvan::cmd::purpose
