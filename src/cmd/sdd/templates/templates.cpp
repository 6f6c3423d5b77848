#include "cmd/sdd/templates/templates.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::sdd::templates {

const Kind kTemplate = {.noun = "template", .plural = "templates", .title = "Templates", .path = "/sdd/template"};

std::unique_ptr<cli::Command> CreateTemplateCommand() {
  auto cmd = common::newGroup("template", "Manage Sensitive Data Discovery Templates");
  completeObjectNames(cmd->addCommand(cmdGet()), &search);
  completeObjectNames(cmd->addCommand(cmdDelete()), &search);
  cmd->addCommand(cmdSearch());
  completeObjectNames(cmd->addCommand(cmdUpdate()), &search);
  cmd->addCommand(cmdCreate());
  cmd->addCommand(cmdGetGlobal());
  return cmd;
}

}  // namespace zelvan::cmd::sdd::templates
