/*
 * Lists every project key through the shared listing step, which sends its request to the project
 * list path and reports progress with the given line.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/project/project.h"

namespace zelvan::cmd::project {

std::unique_ptr<cli::Command> cmdList() {
  return common::newCommand(std::make_shared<ListOptions>(),
                            {.use = "list [flags]", .shortDesc = "List all project keys", .aliases = {"ls", "keys"}},
                            list);
}

// The command argument is passed through so the listing step can write to it.
Status list(cli::Command& cmd, ListOptions& opts) {
  return common::listKeys(cmd, opts, "Listing all project keys...", "/api/v2/project/list");
}

}  // namespace zelvan::cmd::project
