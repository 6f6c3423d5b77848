/*
 * Builds `datasource delete <connection key>`. When run, remove passes the key from DeleteOptions
 * to common::deleteKey with /api/v2/data as the base path and a progress message naming the key.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/datasource/datasource.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
  return common::newCommand(
      deps, std::make_shared<DeleteOptions>(),
      {.use = "delete <connection key> [flags]", .shortDesc = "Delete all data sources for the given connection key"},
      remove);
}

Status remove(cli::Command& /*cmd*/, DeleteOptions& opts) {
  return common::deleteKey(opts, "Deleting all data sources for connection key: " + opts.Key + "...", "/api/v2/data");
}

}  // namespace zelvan::cmd::datasource
