/*
 * Builds `global`, which fetches the server's global template from a fixed path below the
 * templates path.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/templates/templates.h"

namespace zelvan::cmd::sdd::templates {

std::unique_ptr<cli::Command> cmdGetGlobal(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<common::CreateOptions>(),
                            {.use = "global [flags]", .shortDesc = "Get SDD's global template"}, getGlobalTemplate);
}

Status getGlobalTemplate(cli::Command& /*cmd*/, common::CreateOptions& opts) {
  return fetch(opts, "Getting global template...", kTemplate.path + "/global");
}

}  // namespace zelvan::cmd::sdd::templates
