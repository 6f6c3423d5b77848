#include "client/operations.h"
#include "cmd/common/command.h"
#include "cmd/datasource/datasource.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> cmdDelete() {
  auto opts = std::make_shared<DeleteOptions>();
  auto cmd = common::newCommand(*opts, "delete <connection key> [flags]",
                                "Delete all data sources for the given connection key");
  cmd->args = cli::exactArgs(1);
  cmd->flags().boolVar(&opts->DryRun, "dryRun", 'd', false, "No updates will actually be made");
  cmd->run = [opts](cli::Command& self, const cli::Args& args) {
    opts->Key = args[0];
    return remove(self, *opts);
  };
  return cmd;
}

Status remove(cli::Command& cmd, DeleteOptions& opts) {
  ZCHECK(opts.OutputHandler->Prologue("Deleting all data sources for connection key: " + opts.Key + "..."));
  ZTRY(client::Response resp, client::DeleteResource(cmd, "/api/v2/data", opts.Key, opts));
  return opts.OutputHandler->String(resp.body, "Delete successful.");
}

}  // namespace zelvan::cmd::datasource
