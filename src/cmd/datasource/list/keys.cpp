#include "client/operations.h"
#include "cmd/common/command.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource::list {

std::unique_ptr<cli::Command> cmdKeys() {
  auto opts = std::make_shared<ListOptions>();
  auto cmd = common::newCommand(*opts, "keys [flags]", "List all data source connection keys");
  cmd->args = cli::exactArgs(0);
  addVerboseFlag(*cmd, &opts->Verbose);
  cmd->run = [opts](cli::Command& self, const cli::Args&) { return keys(self, *opts); };
  return cmd;
}

Status keys(cli::Command& cmd, ListOptions& opts) {
  if (opts.Verbose) *opts.OutputHandler->OutputFormat = "json";
  ZCHECK(opts.OutputHandler->Prologue("Listing all data source connection keys..."));
  ZTRY(client::Response resp, client::Get(cmd, "/api/v2/data/list", opts));
  return opts.OutputHandler->List(resp.body);
}

}  // namespace zelvan::cmd::datasource::list
