#include "client/operations.h"
#include "cmd/common/command.h"
#include "cmd/datasource/datasource.h"

namespace zelvan::cmd::datasource {

std::unique_ptr<cli::Command> cmdRename() {
  auto opts = std::make_shared<RenameOptions>();
  auto cmd = common::newCommand(*opts, "rename <old connection key> <new connection key> [flags]",
                                "Rename the connection key");
  cmd->args = cli::exactArgs(2);
  cmd->run = [opts](cli::Command& self, const cli::Args& args) {
    opts->SetOldKey(args[0]);
    opts->SetNewKey(args[1]);
    return rename(self, *opts);
  };
  return cmd;
}

Status rename(cli::Command& cmd, RenameOptions& opts) {
  ZCHECK(
      opts.OutputHandler->Prologue("Renaming data source key from " + opts.OldKey() + " to " + opts.NewKey() + "..."));
  ZTRY(client::Response resp, client::UpdateKey(cmd, "/api/v2/data", "newConnectionKey", opts));
  return opts.OutputHandler->String(resp.body, "Rename successful.");
}

}  // namespace zelvan::cmd::datasource
