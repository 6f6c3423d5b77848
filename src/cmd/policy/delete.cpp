/*
 * Builds `policy delete <policy key>`. remove passes the key to common::deleteKey with base path
 * /api/v2/policy and a progress message naming the policy.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/policy/policy.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<DeleteOptions>(),
                            {.use = "delete <policy key> [flags]", .shortDesc = "Delete a global policy by policy key"},
                            remove);
}

Status remove(cli::Command& /*cmd*/, DeleteOptions& opts) {
  return common::deleteKey(opts, "Deleting global policy: " + opts.Key + "...", "/api/v2/policy");
}

}  // namespace zelvan::cmd::policy
