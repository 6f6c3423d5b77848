#include "client/operations.h"
#include "cmd/common/command.h"
#include "cmd/purpose/purpose.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> cmdDelete() {
  auto opts = std::make_shared<DeleteOptions>();
  auto cmd = common::newCommand(*opts, "delete <purpose name> [flags]", "Delete a purpose by name");
  cmd->args = cli::exactArgs(1);
  cmd->flags().boolVar(&opts->DryRun, "dryRun", 'd', false, "No updates will actually be made");
  cmd->run = [opts](cli::Command& self, const cli::Args& args) {
    opts->Key = args[0];
    return remove(self, *opts);
  };
  return cmd;
}

Status remove(cli::Command& cmd, DeleteOptions& opts) {
  ZCHECK(opts.OutputHandler->Prologue("Deleting purpose: " + opts.Key + "..."));
  ZTRY(client::Response resp, client::DeleteResource(cmd, "/api/v2/purpose", opts.Key, opts));
  return opts.OutputHandler->String(resp.body, "Delete successful.");
}

}  // namespace zelvan::cmd::purpose
