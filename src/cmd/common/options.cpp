/*
 * Implements the options records: each kind's flags, default query arguments and argument check.
 * It also assembles a request's query as the kind's defaults overlaid by extra arguments.
 * QueryArgs and RequestTo read a record through CmdOptions, so each kind's defaults come from its
 * own defaultQueryArgs override.
 */
#include "cmd/common/options.h"

#include "cmd/common/args.h"

namespace zelvan::cmd::common {

void baseOptions::Init() {
  OutputHandler->Reset();
  queryArgs.clear();
  pathParams.clear();
}

void baseOptions::SetQueryArg(const std::string& key, std::string value) {
  // An empty value keeps any earlier value for the key instead of sending an empty argument.
  if (value.empty()) return;
  queryArgs[key] = std::move(value);
}

namespace {

void addDryRunFlag(cli::Command& cmd, bool* dryRun) {
  cmd.flags().boolVar(dryRun, "dryRun", 'd', false, "No updates will actually be made");
}

}  // namespace

void ListOptions::addVerboseFlag(cli::Command& cmd, std::string usage) {
  cmd.flags().boolVar(&Verbose, "verbose", 'v', false, std::move(usage));
  (void)cmd.flags().markDeprecated("verbose", "Use --output instead.");
}

void ListOptions::ApplyVerbose() {
  // This overwrites whatever --output chose; without --verbose the chosen format stands.
  if (Verbose) OutputHandler->OutputFormat = "json";
}

QueryMap SaveOptions::defaultQueryArgs() const { return {{"dryRun", boolText(DryRun)}}; }
void SaveOptions::AddFlags(cli::Command& cmd) { addDryRunFlag(cmd, &DryRun); }
cli::ArgsValidator SaveOptions::ArgsCheck() const { return SingleFileArgCheck(files()); }

QueryMap DeleteOptions::defaultQueryArgs() const { return {{"dryRun", boolText(DryRun)}}; }
void DeleteOptions::AddFlags(cli::Command& cmd) { addDryRunFlag(cmd, &DryRun); }

QueryMap SearchOptions::defaultQueryArgs() const {
  // With the default flags this gives offset=0 and limit=25. Sort and search arguments are added
  // only when non-empty, so --order desc adds sortOrder=desc.
  QueryMap args{{"offset", std::to_string(Offset)}, {"limit", std::to_string(Limit)}};
  if (!SortField.empty()) args["sortField"] = SortField;
  if (!SortOrder.empty()) args["sortOrder"] = SortOrder;
  if (!SearchText.empty()) args["searchText"] = SearchText;
  return args;
}

void SearchOptions::AddFlags(cli::Command& cmd) {
  cmd.flags().int64Var(&Offset, "offset", 0, 0, "The search offset for pagination");
  cmd.flags().int64Var(&Limit, "limit", 0, 25, "The search limit for pagination");
  cmd.flags().var(std::make_unique<EnumFlag>(std::vector<std::string>{"asc", "desc"}, &SortOrder), "order", 0,
                  "Sort order");
}

void CloneOptions::AddFlags(cli::Command& cmd) {
  cmd.flags().boolVar(&OutputDirForce, "force", 0, false,
                      "Force overwrite of output directory targets. If omitted, will error when the output directory "
                      "exists and is non-empty.");
}

cli::ArgsValidator CloneOptions::ArgsCheck() const { return ExactDirectoryArgs(files(), 1, false); }

Status CloneOptions::ValidateOptions() const {
  // With --force the directory's contents are not inspected. Otherwise IsEmpty decides, and a
  // failure of that check is returned as it is.
  if (OutputDirForce) return Ok();
  ZTRY(bool empty, IsEmpty(*files(), OutputDir));
  if (!empty) {
    return Error::msg(OutputDir + " is not empty. Pass the --force flag to overwrite target subdirectories.");
  }
  return Ok();
}

// Valid only after newCommand has set Deps.
const client::Deps& baseOptions::deps() const { return *Deps; }

std::shared_ptr<fs::FileSystem> baseOptions::files() const { return deps().fs; }

client::Request RequestTo(std::string_view path, CmdOptions& options) {
  return {.path = std::string(path), .pathParams = options.PathParams(), .query = QueryArgs(options)};
}

const char* boolText(bool value) { return value ? "true" : "false"; }

QueryMap QueryArgs(CmdOptions& options) {
  QueryMap args = options.defaultQueryArgs();
  // Extra arguments win on a clash: defaults {dryRun: false} with extra {dryRun: true} send
  // dryRun=true.
  for (const auto& [k, v] : options.extraQueryArgs()) args[k] = v;
  return args;
}

}  // namespace zelvan::cmd::common
