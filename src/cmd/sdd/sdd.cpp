#include "cmd/sdd/sdd.h"

#include "cmd/common/command.h"
#include "cmd/sdd/classifier/classifier.h"
#include "cmd/sdd/run.h"
#include "cmd/sdd/templates/templates.h"

namespace zelvan::cmd::sdd {

std::unique_ptr<cli::Command> CreateSDDCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("sdd", "Manage Sensitive Data Discovery");
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    group.addCommand(cmdRun(deps));
    group.addCommand(classifier::CreateClassifierCommand(deps));
    group.addCommand(templates::CreateTemplateCommand(deps));
  });
  return cmd;
}

}  // namespace zelvan::cmd::sdd
