#include "cmd/datasource/datasource.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> CreateDataSourceCommand() {
  auto cmd = common::newGroup("datasource", "Manage Data Sources");
  cmd->addCommand(cmdSave());
  // The connection keys of `datasource list keys` complete a key argument.
  common::CompleteFromServer(cmd->addCommand(cmdDelete()), common::ListingStep(&list::keys));
  common::CompleteFromServer(cmd->addCommand(cmdRename()), common::ListingStep(&list::keys));
  cmd->addCommand(list::CreateDataSourceListCommand());
  return cmd;
}

}  // namespace zelvan::cmd::datasource
