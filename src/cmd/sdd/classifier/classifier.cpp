/*
 * Builds the `sdd classifier` command group. Its five verbs are added only when the group is
 * reached, and each verb works through the shared steps with kClassifier. Update, delete and get
 * also complete names from the server: each completion runs a classifier search with the typed
 * word and reads the hits with hitEntries.
 */
#include "cmd/sdd/classifier/classifier.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::sdd::classifier {

const Kind kClassifier = {
    .noun = "classifier", .plural = "classifiers", .title = "Classifiers", .path = "/sdd/classifier"};

std::unique_ptr<cli::Command> CreateClassifierCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("classifier", "Manage Sensitive Data Discovery Classifiers");
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    group.addCommand(cmdSearch(deps));
    group.addCommand(cmdCreate(deps));
    // completeObjectNames captures the Kind by reference; kClassifier is a namespace-scope
    // constant, so it is still alive whenever a completion runs later.
    completeObjectNames<SearchOptions>(group.addCommand(cmdUpdate(deps)), deps, kClassifier, hitEntries);
    completeObjectNames<SearchOptions>(group.addCommand(cmdDelete(deps)), deps, kClassifier, hitEntries);
    completeObjectNames<SearchOptions>(group.addCommand(cmdGet(deps)), deps, kClassifier, hitEntries);
  });
  return cmd;
}

}  // namespace zelvan::cmd::sdd::classifier
