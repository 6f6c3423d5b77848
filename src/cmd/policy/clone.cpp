/*
 * `policy clone <filepath>`: --promote sets CloneOptions::Promote, which clone adds as the promote
 * query argument. It then prints a progress line and hands off to common::Execute with the kind
 * policy.
 */
#include "cmd/common/clone.h"

#include "cmd/common/command.h"
#include "cmd/policy/policy.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> cmdClone(const common::DepsPtr& deps) {
  auto opts = std::make_shared<CloneOptions>();
  auto cmd = common::newCommand(
      deps, opts, {.use = "clone <filepath> [flags]", .shortDesc = "Clone all global policies into files"}, clone);
  cmd->flags().boolVar(&opts->Promote, "promote", 0, false, "Promote all eligible policies");
  return cmd;
}

// If the progress line cannot be written, the write's error is returned and Execute is never
// reached.
Status clone(cli::Command& cmd, CloneOptions& opts) {
  opts.AddQueryArgs({{"promote", common::boolText(opts.Promote)}});
  ZCHECK(cmd.out().write("Cloning all global policies...\n"));
  return common::Execute(cmd, "policy", opts);
}

}  // namespace zelvan::cmd::policy
