#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/policy/policy.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> cmdRename() {
  return common::newCommand(
      std::make_shared<RenameOptions>(),
      {.use = "rename <old policy key> <new policy key> [flags]", .shortDesc = "Rename the global policy key"}, rename);
}

Status rename(cli::Command& cmd, RenameOptions& opts) {
  return common::renameKey(cmd, opts,
                           "Renaming global policy key from " + opts.OldKey() + " to " + opts.NewKey() + "...",
                           "/api/v2/policy", "newPolicyKey");
}

}  // namespace zelvan::cmd::policy
