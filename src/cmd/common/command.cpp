/*
 * Builds cli::Command objects. newCommand initialises an options record and binds it to a command
 * with its texts, flags and argument check. newGroup makes a bare group that has only its use line
 * and short description.
 */
#include "cmd/common/command.h"

namespace zelvan::cmd::common {

std::unique_ptr<cli::Command> newCommand(const DepsPtr& deps, baseOptions& options, Texts texts) {
  // Init runs before any flag is registered, so the record's maps and output settings are cleared
  // first and flags bind to the reset fields.
  options.Init();
  options.Deps = deps;
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = std::move(texts.use);
  cmd->shortDesc = std::move(texts.shortDesc);
  cmd->longDesc = std::move(texts.longDesc);
  cmd->example = std::move(texts.example);
  cmd->aliases = std::move(texts.aliases);
  cmd->disableFlagsInUseLine = true;
  if (options.HasOutputFlags()) options.OutputHandler->AddFlags(*cmd);
  options.AddFlags(*cmd);
  cmd->args = options.ArgsCheck();
  return cmd;
}

std::unique_ptr<cli::Command> newGroup(std::string use, std::string shortDesc) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  cmd->disableFlagsInUseLine = true;
  return cmd;
}

}  // namespace zelvan::cmd::common
