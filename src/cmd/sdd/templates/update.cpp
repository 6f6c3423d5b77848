/*
 * Builds `update` for SDD templates. It takes a template name and a request file, and its run
 * hands both, through the options, to the shared update under the template kind.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/templates/templates.h"

namespace zelvan::cmd::sdd::templates {

std::unique_ptr<cli::Command> cmdUpdate(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<UpdateTemplateOptions>(),
                            {.use = "update <templateName> <filepath> [flags]",
                             .shortDesc = "Update an SDD template",
                             .example = std::string(kExampleFile) +
                                        "$ zelvan sdd template update MY_FIRST_TEMPLATE ./template.yaml\n"
                                        "\n\n" +
                                        kDocumentation},
                            update);
}

// NameFileArgOptions reads both arguments, and TemplateName repeats args[0], the name handed on
// here.
Status update(cli::Command& /*cmd*/, UpdateTemplateOptions& opts) {
  return updateObject(opts, kTemplate, opts.TemplateName);
}

}  // namespace zelvan::cmd::sdd::templates
