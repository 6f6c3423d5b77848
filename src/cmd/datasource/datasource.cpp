#include "cmd/datasource/datasource.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> CreateDataSourceCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("datasource", "Manage Data Sources");
  cmd->addCommand(cmdSave(deps));
  // The connection keys of `datasource list keys` complete a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete(deps)), deps, list::keyEntries);
  common::CompleteFromServer(cmd->addCommand(cmdRename(deps)), deps, list::keyEntries);
  cmd->addCommand(list::CreateDataSourceListCommand(deps));
  return cmd;
}

}  // namespace zelvan::cmd::datasource
