/*
 * Builds `get` for SDD templates, whose run fetches one template by the name given as its first
 * argument.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/templates/templates.h"

namespace zelvan::cmd::sdd::templates {

std::unique_ptr<cli::Command> cmdGet(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<GetTemplateOptions>(),
                            {.use = "get <templateName> [flags]", .shortDesc = "Get an SDD template."}, getTemplate);
}

// TemplateName comes from args[0] in SetArgs, so at least one argument must reach the options
// before this runs.
Status getTemplate(cli::Command& /*cmd*/, GetTemplateOptions& opts) {
  return getObject(opts, kTemplate, opts.TemplateName);
}

}  // namespace zelvan::cmd::sdd::templates
