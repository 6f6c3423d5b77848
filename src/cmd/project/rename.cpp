/*
 * Renames a project key through the shared rename step, taking the old and new keys from the two
 * positional arguments and sending the new one as "newProjectKey".
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/project/project.h"

namespace zelvan::cmd::project {

std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& deps) {
  return common::newCommand(
      deps, std::make_shared<RenameOptions>(),
      {.use = "rename <old project key> <new project key> [flags]", .shortDesc = "Rename the project key"}, rename);
}

// The last argument of renameKey names the field that carries the new key.
Status rename(cli::Command& /*cmd*/, RenameOptions& opts) {
  return common::renameKey(opts, "Renaming project key from " + opts.OldKey() + " to " + opts.NewKey() + "...",
                           "/api/v2/project", "newProjectKey");
}

}  // namespace zelvan::cmd::project
