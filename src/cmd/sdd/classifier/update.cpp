/*
 * Defines `sdd classifier update <classifierName> <filepath>`. UpdateOptions takes the name from
 * args[0] and the file from args[1], and the file is sent with PUT to /sdd/classifier/NAME.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/classifier/classifier.h"

namespace zelvan::cmd::sdd::classifier {

std::unique_ptr<cli::Command> cmdUpdate(const common::DepsPtr& deps) {
  // Unlike the create example, no blank line separates the file listing from the command.
  return common::newCommand(deps, std::make_shared<UpdateOptions>(),
                            {.use = "update <classifierName> <filepath> [flags]",
                             .shortDesc = "Update an SDD classifier",
                             .example = std::string(kExampleFile) +
                                        "$ zelvan sdd classifier update ACCOUNT_NUMBER_CLASSIFIER "
                                        "./regexClassifier.yaml\n"
                                        "\n\n" +
                                        kMoreOptions},
                            update);
}

// The name goes through objectPath, which percent-encodes it segment by segment but keeps its
// slashes.
Status update(cli::Command& /*cmd*/, UpdateOptions& opts) {
  return updateObject(opts, kClassifier, opts.ClassifierName);
}

}  // namespace zelvan::cmd::sdd::classifier
