/*
 * Builds the `create` command for SDD templates, also reachable as `save`. Its help shows a sample
 * request file and the call that sends it, and its run hands the options holding the file argument
 * to the shared object creation under the template kind.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/templates/templates.h"

namespace zelvan::cmd::sdd::templates {

// A YAML request that names the template, lists its classifiers by name and sets a sample size;
// the update example begins with the same text.
const char* const kExampleFile =
    "$ cat ./template.yaml\n"
    "> \tname: MY_FIRST_TEMPLATE\n"
    "\tdisplayName: My First Template\n"
    "\tdescription: This is the first template I've created.\n"
    "\tclassifiers:\n"
    "\t- name: MY_COLUMN_NAME_REGEX_CLASSIFIER\n"
    "\t- name: MY_REGEX_CLASSIFIER\n"
    "\tsampleSize: 100\n"
    "\n"
    "\n";

const char* const kDocumentation =
    "https://documentation.zelvan.com/latest/sensitive-data-discovery/how-to-guides/create-a-template";

std::unique_ptr<cli::Command> cmdCreate(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<CreateTemplateOptions>(),
                            {.use = "create <filepath> [flags]",
                             .shortDesc = "Create an SDD template",
                             .aliases = {"save"},
                             .example = std::string(kExampleFile) +
                                        "$ zelvan sdd template create ./template.yaml\n"
                                        "\n"
                                        "\t\t\n"
                                        "For more template options, see: " +
                                        kDocumentation + "\n"},
                            create);
}

// The command object is not read; all input comes through the options.
Status create(cli::Command& /*cmd*/, CreateTemplateOptions& opts) { return createObject(opts, kTemplate); }

}  // namespace zelvan::cmd::sdd::templates
