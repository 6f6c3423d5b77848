#include "cmd/version/version.h"

namespace zelvan::cmd::version {

std::unique_ptr<cli::Command> CmdVersion() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "version";
  cmd->shortDesc = "The version of the Zelvan CLI";
  cmd->deprecated = "Please use `zelvan --version` instead";
  cmd->args = cli::arbitraryArgs();
  // Runs without a usable profile.
  cmd->preRun = [](cli::Command&, const cli::Args&) { return Ok(); };
  cmd->run = [](cli::Command& self, const cli::Args&) -> Status {
    // The root prints the version for --version before loading anything.
    cli::Outcome again = self.root().execute({"--version"});
    if (again.error) return again.error;
    return Ok();
  };
  return cmd;
}

}  // namespace zelvan::cmd::version
