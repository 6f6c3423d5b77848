#include "client/operations.h"
#include "cmd/common/args.h"
#include "cmd/common/command.h"
#include "cmd/purpose/purpose.h"

namespace zelvan::cmd::purpose {

namespace {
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

std::unique_ptr<cli::Command> cmdSave() {
  auto opts = std::make_shared<SaveOptions>();
  auto cmd = common::newCommand(*opts, "save <filepath> ", "Create/update a purpose in Zelvan");
  cmd->aliases = {"create", "update"};
  cmd->example = kExample;
  cmd->args = common::SingleFileArgCheck;
  cmd->flags().boolVar(&opts->DryRun, "dryRun", 'd', false, "No updates will actually be made");
  cmd->flags().boolVar(&opts->ReAcknowledgeRequired, "reAcknowledge", 0, false,
                       "Will require all users of any projects using this purpose to re-acknowledge any updated "
                       "acknowledgement statements");
  cmd->run = [opts](cli::Command& self, const cli::Args& args) {
    opts->AddQueryArgs({{"reAcknowledgeRequired", common::boolText(opts->ReAcknowledgeRequired)}});
    opts->SetFilePath(args[0]);
    return save(self, *opts);
  };
  return cmd;
}

Status save(cli::Command& cmd, SaveOptions& opts) {
  ZCHECK(opts.OutputHandler->Prologue("Saving purpose from " + opts.FilePath() + "..."));
  ZTRY(client::Response resp, client::Post(cmd, "/api/v2/purpose", opts));
  return opts.OutputHandler->String(resp.body, "Save successful.");
}

}  // namespace zelvan::cmd::purpose
