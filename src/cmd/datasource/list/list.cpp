/*
 * Builds the `datasource list` group, alias ls, holding keys and sources. The connection key
 * argument of sources completes from keyEntries.
 */
#include "cmd/datasource/list/list.h"

#include "cmd/common/command.h"
#include "cmd/common/complete.h"

namespace zelvan::cmd::datasource::list {

std::unique_ptr<cli::Command> CreateDataSourceListCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("list", "List Data Source keys and sources");
  cmd->aliases = {"ls"};
  cmd->addCommand(cmdKeys(deps));
  common::CompleteFromServer(cmd->addCommand(cmdSources(deps)), deps, keyEntries);
  return cmd;
}

}  // namespace zelvan::cmd::datasource::list
