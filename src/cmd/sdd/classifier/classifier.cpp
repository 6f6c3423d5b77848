#include "cmd/sdd/classifier/classifier.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::sdd::classifier {

const Kind kClassifier = {
    .noun = "classifier", .plural = "classifiers", .title = "Classifiers", .path = "/sdd/classifier"};

std::unique_ptr<cli::Command> CreateClassifierCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("classifier", "Manage Sensitive Data Discovery Classifiers");
  cmd->addCommand(cmdSearch(deps));
  cmd->addCommand(cmdCreate(deps));
  completeObjectNames<SearchOptions>(cmd->addCommand(cmdUpdate(deps)), deps, kClassifier, hitEntries);
  completeObjectNames<SearchOptions>(cmd->addCommand(cmdDelete(deps)), deps, kClassifier, hitEntries);
  completeObjectNames<SearchOptions>(cmd->addCommand(cmdGet(deps)), deps, kClassifier, hitEntries);
  return cmd;
}

}  // namespace zelvan::cmd::sdd::classifier
