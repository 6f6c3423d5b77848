#include "cmd/purpose/purpose.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> CreatePurposeCommand() {
  auto cmd = common::newGroup("purpose", "Manage Purposes");
  cmd->addCommand(cmdSave());
  // What `purpose list` prints completes a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete()), common::ListingStep(&list));
  cmd->addCommand(cmdList());
  return cmd;
}

}  // namespace zelvan::cmd::purpose
