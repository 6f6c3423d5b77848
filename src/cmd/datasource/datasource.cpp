#include "cmd/datasource/datasource.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> CreateDataSourceCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("datasource", "Manage Data Sources");
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    group.addCommand(cmdSave(deps));
    // The connection keys of `datasource list keys` complete a key argument.
    common::CompleteFromServer(group.addCommand(cmdDelete(deps)), deps, list::keyEntries);
    common::CompleteFromServer(group.addCommand(cmdRename(deps)), deps, list::keyEntries);
    group.addCommand(list::CreateDataSourceListCommand(deps));
  });
  return cmd;
}

}  // namespace zelvan::cmd::datasource
