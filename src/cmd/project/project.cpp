#include "cmd/project/project.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::project {

std::unique_ptr<cli::Command> ProjectCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("project", "Manage Projects");
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    group.addCommand(cmdSave(deps));
    // What `project list` prints completes a key argument.
    common::CompleteFromServer(group.addCommand(cmdDelete(deps)), deps, keyEntries);
    common::CompleteFromServer(group.addCommand(cmdRename(deps)), deps, keyEntries);
    group.addCommand(cmdList(deps));
  });
  return cmd;
}

}  // namespace zelvan::cmd::project
