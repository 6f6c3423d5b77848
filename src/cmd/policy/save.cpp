/*
 * `policy save <filepath>`, also create and update, sends a global policy file to /api/v2/policy
 * through common::saveFile. --reCertify writes into the SaveOptions object shared with newCommand.
 * save then turns it into the reCertify query argument before the file is sent.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/policy/policy.h"

namespace zelvan::cmd::policy {

namespace {
// The help example shows a masking policy file followed by a dry-run save of it.
const char* const kExample =
    "$ cat ./policyInfo.yaml\n"
    "> \tname: Conditional Masking\n"
    "\tpolicyKey: data conditional masking\n"
    "\ttype: data\n"
    "\tactions:\n"
    "\t\t- rules:\n"
    "\t\t- type: Masking\n"
    "\t\t\tconfig:\n"
    "\t\t\t\tfields:\n"
    "\t\t\t\t- type: columnTags\n"
    "\t\t\t\t\tcolumnTag: Discovered.PII\n"
    "\t\t\t\tconditionalPredicate: \"@columnTagged('Discovered.Country') = 'USA'\"\n"
    "\t\t\t\tmaskingConfig:\n"
    "\t\t\t\t\ttype: Hash\n"
    "\tcircumstanceOperator: all\n"
    "\tcircumstances:\n"
    "\t\t- type: columnTags\n"
    "\t\t\tcolumnTag: Discovered.PII\n"
    "\t\t- type: columnTags\n"
    "\t\t\tcolumnTag: Discovered.Country\n"
    "$ zelvan policy save ./policyInfo.yaml --dryRun\n";
}  // namespace

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps) {
  auto opts = std::make_shared<SaveOptions>();
  auto cmd = common::newCommand(deps, opts,
                                {.use = "save <filepath> [flags]",
                                 .shortDesc = "Create/Update a Global Policy in Zelvan",
                                 .aliases = {"create", "update"},
                                 .example = kExample},
                                save);
  // The flag is off unless given, and save sends it either way.
  cmd->flags().boolVar(&opts->ReCertify, "reCertify", 0, false,
                       "If the certification has changed, someone will need to re-certify this policy on all "
                       "impacted data sources");
  return cmd;
}

Status save(cli::Command& /*cmd*/, SaveOptions& opts) {
  // boolText renders the flag, so the argument is present on every save, whether true or false.
  opts.AddQueryArgs({{"reCertify", common::boolText(opts.ReCertify)}});
  return common::saveFile(opts, "Saving global policy from " + opts.FilePath() + "...", "/api/v2/policy");
}

}  // namespace zelvan::cmd::policy
