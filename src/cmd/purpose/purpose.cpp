#include "cmd/purpose/purpose.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> CreatePurposeCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("purpose", "Manage Purposes");
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    group.addCommand(cmdSave(deps));
    // What `purpose list` prints completes a key argument.
    common::CompleteFromServer(group.addCommand(cmdDelete(deps)), deps, keyEntries);
    group.addCommand(cmdList(deps));
  });
  return cmd;
}

}  // namespace zelvan::cmd::purpose
