/*
 * `datasource save <filepath>`, also reachable as create and update, sends a data source file to
 * /api/v2/data through common::saveFile. The --wait flag writes into the same SaveOptions object
 * that newCommand holds. save then turns that value into the wait query argument before the file
 * goes out.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/datasource/datasource.h"

namespace zelvan::cmd::datasource {

namespace {
// The help example shows two connection files with different handlers, the save lines for them,
// and what happens when no sources section is given.
const char* const kExample =
    "$ cat ./datasourceInfo.yaml\n"
    "> \tconnection:\n"
    "\t\tssl: true\n"
    "\t\tport: 5432\n"
    "\t\thostname: postgres.example.com\n"
    "\t\tdatabase: public\n"
    "\t\tschema: public\n"
    "\t\tusername: user\n"
    "\t\tpassword: '{{EnvVar \"myPassword\"}}'\n"
    "\t\thandler: PostgreSQL\n"
    "\tconnectionKey: 'a connection key'\n"
    "\n"
    "$ zelvan datasource save ./datasourceInfo.yaml --dryRun\n"
    "\n"
    "$ zelvan datasource save ./datasourceInfo.yaml --wait 10\n"
    "\n"
    "$ cat ./datasourceInfoFile.yaml\n"
    "> \tconnection:\n"
    "\t\thostname: myaccount.snowflake.example.com\n"
    "\t\tport: 443\n"
    "\t\tssl: true\n"
    "\t\tdatabase: DATABASE\n"
    "\t\tauthenticationMethod: PRIV_KEY_FILE\n"
    "\t\tusername: KEY_FILE_USER\n"
    "\t\twarehouse: WAREHOUSE\n"
    "\t\thandler: Snowflake\n"
    "\t\tuserFiles:\n"
    "\t\t\t- keyName: PRIV_KEY_FILE\n"
    "\t\t\tuserFilename: snowflake_key.p8\n"
    "\t\t\tcontent: '{{ReadFile \"/path/to/key/file\"}}'\n"
    "\tconnectionKey: 'a snowflake connection'\n"
    "\n"
    "$ zelvan datasource save ./datasourceInfo.yaml\n"
    "\n"
    "When no \"sources\" section is specified, data sources will be created for every table in the given "
    "schema/database.\n"
    "\n"
    "For more payload options, see the data source payload attributes in your Zelvan server's API documentation.\n";
}  // namespace

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps) {
  auto opts = std::make_shared<SaveOptions>();
  auto cmd = common::newCommand(
      deps, opts,
      {.use = "save <filepath> [flags]",
       .shortDesc = "Create/Update all specified data sources in Zelvan given connection info to the remote data base",
       .aliases = {"create", "update"},
       .example = kExample},
      save);
  // The flag's default of -1 matches the field's initial value in SaveOptions, so an absent flag
  // and the unset field agree.
  cmd->flags().int64Var(&opts->Wait, "wait", 'w', -1,
                        "How long to wait for data source creation. Default is until it's done");
  return cmd;
}

Status save(cli::Command& /*cmd*/, SaveOptions& opts) {
  // Wait is always sent, -1 included, so --wait 10 adds wait=10 and no flag adds wait=-1.
  opts.AddQueryArgs({{"wait", std::to_string(opts.Wait)}});
  return common::saveFile(opts, "Saving data sources from " + opts.FilePath() + "...", "/api/v2/data");
}

}  // namespace zelvan::cmd::datasource
