#include "cmd/datasource/list/list.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::datasource::list {

std::unique_ptr<cli::Command> CreateDataSourceListCommand() {
  auto cmd = common::newGroup("list", "List Data Source keys and sources");
  cmd->aliases = {"ls"};
  cmd->addCommand(cmdKeys());
  cmd->addCommand(cmdSources());
  return cmd;
}

}  // namespace zelvan::cmd::datasource::list
