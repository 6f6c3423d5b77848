/*
 * Defines `sdd classifier create <filepath>` (alias "save"), which posts one request file to the
 * classifier path. It also defines the example file and the documentation pointer that the update
 * help reuses.
 */
#include "cmd/common/command.h"
#include "cmd/sdd/classifier/classifier.h"

namespace zelvan::cmd::sdd::classifier {

// The second and later lines of the listing start with tabs, so they show indented under the `cat`
// line in help output.
const char* const kExampleFile =
    "$ cat ./regexClassifier.yaml\n"
    "> \tname: ACCOUNT_NUMBER_CLASSIFIER\n"
    "\tdisplayName: Account Number Classifier\n"
    "\tdescription: This classifier identifies account numbers using a regex\n"
    "\ttype: regex\n"
    "\tconfig:\n"
    "\t\tregex: \"^[0-9]{9}-[0-9]{3}-[0-9]{1}$\"\n"
    "\t\tminConfidence: 0.5\n"
    "\t\ttags:\n"
    "\t\t\t- Discovered.account-number\n";

const char* const kMoreOptions =
    "For more classifier options, see: "
    "https://documentation.zelvan.com/latest/sensitive-data-discovery/how-to-guides/create-a-custom-classifier.\n";

// The example is the file listing, a blank line, the command, two blank lines and then the
// documentation pointer.
std::unique_ptr<cli::Command> cmdCreate(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<CreateOptions>(),
                            {.use = "create <filepath> [flags]",
                             .shortDesc = "Create an SDD classifier",
                             .aliases = {"save"},
                             .example = std::string(kExampleFile) +
                                        "\n"
                                        "$ zelvan sdd classifier create ./regexClassifier.yaml\n"
                                        "\n\n" +
                                        kMoreOptions},
                            create);
}

// The file path comes from FileArgOptions::SetArgs (args[0], "-" for standard input); createObject
// posts that file to /sdd/classifier. The command itself is not used.
Status create(cli::Command& /*cmd*/, CreateOptions& opts) { return createObject(opts, kClassifier); }

}  // namespace zelvan::cmd::sdd::classifier
