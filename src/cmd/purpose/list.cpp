#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/purpose/purpose.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> cmdList() {
  return common::newCommand(std::make_shared<ListOptions>(),
                            {.use = "list [flags]", .shortDesc = "List all purposes", .aliases = {"ls"}}, list);
}

Status list(cli::Command& cmd, ListOptions& opts) {
  opts.AddQueryArgs({{"noLimit", "true"}});
  return common::listKeys(cmd, opts, "Listing all purposes...", "/governance/purpose",
                          &common::OutputHandler::PurposeList);
}

}  // namespace zelvan::cmd::purpose
