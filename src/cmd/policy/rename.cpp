/*
 * `policy rename <old> <new>`: rename gives both keys from RenameOptions to common::renameKey. It
 * passes /api/v2/policy as the base path and newPolicyKey as the field name for the new key.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/policy/policy.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& deps) {
  return common::newCommand(
      deps, std::make_shared<RenameOptions>(),
      {.use = "rename <old policy key> <new policy key> [flags]", .shortDesc = "Rename the global policy key"}, rename);
}

Status rename(cli::Command& /*cmd*/, RenameOptions& opts) {
  return common::renameKey(opts, "Renaming global policy key from " + opts.OldKey() + " to " + opts.NewKey() + "...",
                           "/api/v2/policy", "newPolicyKey");
}

}  // namespace zelvan::cmd::policy
