/*
 * Defines `sdd classifier delete <classifierName>`; deleteObject sends the request using
 * DeleteResourceOptions' ResourceName and the classifier path.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/classifier/classifier.h"

namespace zelvan::cmd::sdd::classifier {

std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<DeleteOptions>(),
                            {.use = "delete <classifierName> [flags]", .shortDesc = "Delete the passed SDD classifier"},
                            remove);
}

// The command itself is not used here.
Status remove(cli::Command& /*cmd*/, DeleteOptions& opts) { return deleteObject(opts, kClassifier); }

}  // namespace zelvan::cmd::sdd::classifier
