#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource::list {

std::unique_ptr<cli::Command> cmdKeys() {
  return common::newCommand(std::make_shared<ListOptions>(),
                            {.use = "keys [flags]", .shortDesc = "List all data source connection keys"}, keys);
}

Status keys(cli::Command& cmd, ListOptions& opts) {
  return common::listKeys(cmd, opts, "Listing all data source connection keys...", "/api/v2/data/list");
}

}  // namespace zelvan::cmd::datasource::list
