#include "cmd/sdd/classifier/classifier.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::sdd::classifier {

const Kind kClassifier = {
    .noun = "classifier", .plural = "classifiers", .title = "Classifiers", .path = "/sdd/classifier"};

std::unique_ptr<cli::Command> CreateClassifierCommand() {
  auto cmd = common::newGroup("classifier", "Manage Sensitive Data Discovery Classifiers");
  cmd->addCommand(cmdSearch());
  cmd->addCommand(cmdCreate());
  completeObjectNames(cmd->addCommand(cmdUpdate()), &search);
  completeObjectNames(cmd->addCommand(cmdDelete()), &search);
  completeObjectNames(cmd->addCommand(cmdGet()), &search);
  return cmd;
}

}  // namespace zelvan::cmd::sdd::classifier
