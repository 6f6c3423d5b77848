/*
 * Defines the template kind shared by every template command and assembles the `sdd template`
 * group from them.
 */
#include "cmd/sdd/templates/templates.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::sdd::templates {

// path is the base of every template request; noun, plural and title are the words used for
// templates in messages.
const Kind kTemplate = {.noun = "template", .plural = "templates", .title = "Templates", .path = "/sdd/template"};

std::unique_ptr<cli::Command> CreateTemplateCommand(const common::DepsPtr& deps) {
  auto cmd = common::newGroup("template", "Manage Sensitive Data Discovery Templates");
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    // get, delete and update take a template name, so their first argument completes from a
    // template search whose hits hitEntries extracts; search, create and global get no name
    // completion.
    completeObjectNames<SearchAllTemplateOptions>(group.addCommand(cmdGet(deps)), deps, kTemplate, hitEntries);
    completeObjectNames<SearchAllTemplateOptions>(group.addCommand(cmdDelete(deps)), deps, kTemplate, hitEntries);
    group.addCommand(cmdSearch(deps));
    completeObjectNames<SearchAllTemplateOptions>(group.addCommand(cmdUpdate(deps)), deps, kTemplate, hitEntries);
    group.addCommand(cmdCreate(deps));
    group.addCommand(cmdGetGlobal(deps));
  });
  return cmd;
}

}  // namespace zelvan::cmd::sdd::templates
