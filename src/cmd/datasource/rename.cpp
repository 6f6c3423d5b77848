/*
 * `datasource rename <old> <new>`: rename hands both keys from RenameOptions to common::renameKey.
 * It passes /api/v2/data as the base path and newConnectionKey as the field name for the new key.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/datasource/datasource.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& deps) {
  return common::newCommand(
      deps, std::make_shared<RenameOptions>(),
      {.use = "rename <old connection key> <new connection key> [flags]", .shortDesc = "Rename the connection key"},
      rename);
}

Status rename(cli::Command& /*cmd*/, RenameOptions& opts) {
  return common::renameKey(opts, "Renaming data source key from " + opts.OldKey() + " to " + opts.NewKey() + "...",
                           "/api/v2/data", "newConnectionKey");
}

}  // namespace zelvan::cmd::datasource
