#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/project/project.h"

namespace zelvan::cmd::project {

std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
  auto opts = std::make_shared<DeleteOptions>();
  auto cmd = common::newCommand(
      deps, opts, {.use = "delete <old project key> [flags]", .shortDesc = "Delete a project by project key"}, remove);
  cmd->flags().boolVar(&opts->HardDelete, "hardDelete", 0, false,
                       "If set, will delete everything related to the project in zelvan. If not set will only "
                       "disable the project");
  return cmd;
}

// The same request disables or deletes; only "hardDelete" tells the server
// which, and the progress and success lines follow the same choice.
Status remove(cli::Command& /*cmd*/, DeleteOptions& opts) {
  opts.AddQueryArgs({{"hardDelete", common::boolText(opts.HardDelete)}});
  const std::string action = opts.HardDelete ? "Deleting" : "Disabling";
  return common::deleteKey(opts, action + " project: " + opts.Key + "...", "/api/v2/project",
                           opts.HardDelete ? "Delete successful." : "Disable successful.");
}

}  // namespace zelvan::cmd::project
