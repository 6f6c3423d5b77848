/*
 * Builds `delete` for SDD templates, whose run hands the parsed options and the template kind to
 * the shared deletion.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/templates/templates.h"

namespace zelvan::cmd::sdd::templates {

std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<DeleteTemplateOptions>(),
                            {.use = "delete <templateName> [flags]", .shortDesc = "Delete the passed SDD template"},
                            remove);
}

// Named remove because delete is a C++ keyword.
Status remove(cli::Command& /*cmd*/, DeleteTemplateOptions& opts) { return deleteObject(opts, kTemplate); }

}  // namespace zelvan::cmd::sdd::templates
