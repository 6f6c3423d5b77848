/*
 * Creates or updates a purpose from a file through the shared save step; the command adds one
 * flag, which becomes a query argument sent with the file to the purpose path.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/purpose/purpose.h"

namespace zelvan::cmd::purpose {

namespace {
// Help text: a sample hierarchy whose subpurposes are named by dotted paths from the root, one of
// them overriding the root's acknowledgement, then a dry-run save.
const char* const kExample =
    "$ cat ./purposeInfo.yaml\n"
    "> \tname: Purpose Hierarchy\n"
    "\tacknowledgement: The root acknowledgement\n"
    "\tsubpurposes:\n"
    "\t\t- name: Purpose Hierarchy.Child 1\n"
    "\t\t\tacknowledgement: Override the root acknowledgement\n"
    "\t\t- name: Purpose Hierarchy.Child 2\n"
    "\t\t- name: Purpose Hierarchy.Child 1.Grandchild 1\n"
    "\t\t- name: Purpose Hierarchy.Child 1.Grandchild 2\n"
    "\t\t- name: Purpose Hierarchy.Child 2.Grandchild 1\n"
    "\t\t- name: Purpose Hierarchy.Child 2.Grandchild 2\n"
    "$ zelvan purpose save ./purposeInfo.yaml --dryRun\n";
}  // namespace

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps) {
  auto opts = std::make_shared<SaveOptions>();
  // create and update are aliases, since one request does both.
  auto cmd = common::newCommand(deps, opts,
                                {.use = "save <filepath> ",
                                 .shortDesc = "Create/update a purpose in Zelvan",
                                 .aliases = {"create", "update"},
                                 .example = kExample},
                                save);
  // The flag writes into opts, which save reads when the command runs.
  cmd->flags().boolVar(&opts->ReAcknowledgeRequired, "reAcknowledge", 0, false,
                       "Will require all users of any projects using this purpose to re-acknowledge any updated "
                       "acknowledgement statements");
  return cmd;
}

Status save(cli::Command& /*cmd*/, SaveOptions& opts) {
  // Sent on every save, whether or not the flag was given, so the server always gets an explicit
  // value.
  opts.AddQueryArgs({{"reAcknowledgeRequired", common::boolText(opts.ReAcknowledgeRequired)}});
  return common::saveFile(opts, "Saving purpose from " + opts.FilePath() + "...", "/api/v2/purpose");
}

}  // namespace zelvan::cmd::purpose
