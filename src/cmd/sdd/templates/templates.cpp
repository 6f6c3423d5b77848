#include "cmd/sdd/templates/templates.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::sdd::templates {

const Kind kTemplate = {.noun = "template", .plural = "templates", .title = "Templates", .path = "/sdd/template"};

std::unique_ptr<cli::Command> CreateTemplateCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("template", "Manage Sensitive Data Discovery Templates");
  completeObjectNames<SearchAllTemplateOptions>(cmd->addCommand(cmdGet(deps)), deps, kTemplate, hitEntries);
  completeObjectNames<SearchAllTemplateOptions>(cmd->addCommand(cmdDelete(deps)), deps, kTemplate, hitEntries);
  cmd->addCommand(cmdSearch(deps));
  completeObjectNames<SearchAllTemplateOptions>(cmd->addCommand(cmdUpdate(deps)), deps, kTemplate, hitEntries);
  cmd->addCommand(cmdCreate(deps));
  cmd->addCommand(cmdGetGlobal(deps));
  return cmd;
}

}  // namespace zelvan::cmd::sdd::templates
