/*
 * Deletes one purpose, named by the argument, through the shared delete step at the purpose path.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/purpose/purpose.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<DeleteOptions>(),
                            {.use = "delete <purpose name> [flags]", .shortDesc = "Delete a purpose by name"}, remove);
}

Status remove(cli::Command& /*cmd*/, DeleteOptions& opts) {
  // Unlike the project delete, no query argument is added, so there is no choice between disabling
  // and deleting.
  return common::deleteKey(opts, "Deleting purpose: " + opts.Key + "...", "/api/v2/purpose");
}

}  // namespace zelvan::cmd::purpose
