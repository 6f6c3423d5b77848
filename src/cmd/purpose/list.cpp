#include "client/operations.h"
#include "cmd/common/command.h"
#include "cmd/purpose/purpose.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> cmdList() {
  auto opts = std::make_shared<ListOptions>();
  auto cmd = common::newCommand(*opts, "list [flags]", "List all purposes");
  cmd->aliases = {"ls"};
  cmd->args = cli::exactArgs(0);
  cmd->flags().boolVar(&opts->Verbose, "verbose", 'v', false, "Will print response as json");
  (void)cmd->flags().markDeprecated("verbose", "Use --output instead.");
  cmd->run = [opts](cli::Command& self, const cli::Args&) {
    opts->AddQueryArgs({{"noLimit", "true"}});
    return list(self, *opts);
  };
  return cmd;
}

Status list(cli::Command& cmd, ListOptions& opts) {
  if (opts.Verbose) *opts.OutputHandler->OutputFormat = "json";
  ZCHECK(opts.OutputHandler->Prologue("Listing all purposes..."));
  ZTRY(client::Response resp, client::Get(cmd, "/governance/purpose", opts));
  return opts.OutputHandler->PurposeList(resp.body);
}

}  // namespace zelvan::cmd::purpose
