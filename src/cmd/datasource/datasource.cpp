#include "cmd/datasource/datasource.h"

#include "cmd/common/command.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> CreateDataSourceCommand() {
  auto cmd = common::newGroup("datasource", "Manage Data Sources");
  cmd->addCommand(cmdSave());
  cmd->addCommand(cmdDelete());
  cmd->addCommand(cmdRename());
  cmd->addCommand(list::CreateDataSourceListCommand());
  return cmd;
}

}  // namespace zelvan::cmd::datasource
