#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/policy/policy.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> cmdList() {
  return common::newCommand(std::make_shared<ListOptions>(),
                            {.use = "list [flags]", .shortDesc = "List all policy keys", .aliases = {"ls", "keys"}},
                            list);
}

Status list(cli::Command& cmd, ListOptions& opts) {
  return common::listKeys(cmd, opts, "Listing all global policy keys...", "/api/v2/policy/list");
}

}  // namespace zelvan::cmd::policy
