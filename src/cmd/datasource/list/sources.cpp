#include "client/operations.h"
#include "cmd/common/command.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource::list {

std::unique_ptr<cli::Command> cmdSources() {
  auto opts = std::make_shared<ListSourcesOptions>();
  auto cmd =
      common::newCommand(*opts, "sources <connection key> [flags]", "List all data sources for a given connection key");
  cmd->args = cli::exactArgs(1);
  addVerboseFlag(*cmd, &opts->Verbose);
  cmd->run = [opts](cli::Command& self, const cli::Args& args) {
    opts->Key = args[0];
    return sources(self, *opts);
  };
  return cmd;
}

Status sources(cli::Command& cmd, ListSourcesOptions& opts) {
  if (opts.Verbose) *opts.OutputHandler->OutputFormat = "json";
  opts.AddPathParam("key", opts.Key);
  ZCHECK(opts.OutputHandler->Prologue("Listing all data sources for: " + opts.Key + "..."));
  ZTRY(client::Response resp, client::Get(cmd, "/api/v2/data/list/{key}", opts));
  return opts.OutputHandler->List(resp.body);
}

}  // namespace zelvan::cmd::datasource::list
