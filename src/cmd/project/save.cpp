/*
 * Creates or updates a project from a file through the shared save step; the command adds one
 * flag, which is turned into a query argument before the file is sent to the project path.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/project/project.h"

namespace zelvan::cmd::project {

namespace {
// Help text: a sample project file with its name, key, data sources, purposes and workspace, then
// a dry-run save of it.
const char* const kExample =
    "$ cat ./projectInfo.yaml\n"
    "> \tname: Databricks Native Project\n"
    "\tprojectKey: databricks native project\n"
    "\tdatasources:\n"
    "\t\t- Data Source Name 1\n"
    "\t\t- Data Source Name 2\n"
    "\tpurposes:\n"
    "\t\t- Use Purposes\n"
    "\tworkspace:\n"
    "\t\ttype: databricks\n"
    "\t\tconfig:\n"
    "\t\t\tdatabase: native\n"
    "\t\t\tdirectory: native\n"
    "\t\t\tworkspaceConfigurationName: S3\n"
    "$ zelvan project save ./projectInfo.yaml --dryRun\n";
}  // namespace

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps) {
  auto opts = std::make_shared<SaveOptions>();
  // create and update are aliases, since the same request does both.
  auto cmd = common::newCommand(deps, opts,
                                {.use = "save <filepath> [flags]",
                                 .shortDesc = "Create/Update a Project in Zelvan",
                                 .aliases = {"create", "update"},
                                 .example = kExample},
                                save);
  // The flag says "WorkSpace"; the query argument it sets says "Workspace".
  cmd->flags().boolVar(&opts->DeleteDataSourcesOnWorkspaceDelete, "deleteWorkSpaceDataSources", 0, false,
                       "If set, will delete all data and the data sources associated with a project workspace when "
                       "the workspace is deleted");
  // The flag writes into opts, which save reads when the command runs.
  return cmd;
}

Status save(cli::Command& /*cmd*/, SaveOptions& opts) {
  // Added on every save, whether or not the flag was given, so the server always receives an
  // explicit value.
  opts.AddQueryArgs(
      {{"deleteDataSourcesOnWorkspaceDelete", common::boolText(opts.DeleteDataSourcesOnWorkspaceDelete)}});
  return common::saveFile(opts, "Saving project from " + opts.FilePath() + "...", "/api/v2/project");
}

}  // namespace zelvan::cmd::project
