/*
 * Defines `sdd classifier get <classifierName>`: one argument, stored by GetOptions::SetArgs,
 * fetched from /sdd/classifier/NAME and printed as indented JSON.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/classifier/classifier.h"

namespace zelvan::cmd::sdd::classifier {

std::unique_ptr<cli::Command> cmdGet(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<GetOptions>(),
                            {.use = "get <classifierName> [flags]", .shortDesc = "Get an SDD classifier"}, get);
}

Status get(cli::Command& /*cmd*/, GetOptions& opts) { return getObject(opts, kClassifier, opts.ClassifierName); }

}  // namespace zelvan::cmd::sdd::classifier
