#include "cmd/common/command.h"

namespace zelvan::cmd::common {

std::unique_ptr<cli::Command> newCommand(baseOptions& options, std::string use, std::string shortDesc) {
  options.Init();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  cmd->disableFlagsInUseLine = true;
  options.OutputHandler->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> newGroup(std::string use, std::string shortDesc) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  cmd->disableFlagsInUseLine = true;
  return cmd;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace zelvan::cmd::common
