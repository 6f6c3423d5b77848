#include "cmd/sdd/sdd.h"

#include "cmd/common/command.h"
#include "cmd/sdd/classifier/classifier.h"
#include "cmd/sdd/run.h"
#include "cmd/sdd/templates/templates.h"

namespace zelvan::cmd::sdd {

std::unique_ptr<cli::Command> CreateSDDCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("sdd", "Manage Sensitive Data Discovery");
  cmd->addCommand(cmdRun(deps));
  cmd->addCommand(classifier::CreateClassifierCommand(deps));
  cmd->addCommand(templates::CreateTemplateCommand(deps));
  return cmd;
}

}  // namespace zelvan::cmd::sdd
