#include "cmd/common/options.h"

#include "cmd/common/args.h"
#include "cmd/common/command.h"

namespace zelvan::cmd::common {

void baseOptions::Init() {
  OutputHandler = std::make_unique<common::OutputHandler>();
  queryArgs.clear();
  pathParams.clear();
}

void baseOptions::SetQueryArg(const std::string& key, std::string value) {
  if (value.empty()) return;
  queryArgs[key] = std::move(value);
}

QueryMap SaveOptions::defaultQueryArgs() const { return {{"dryRun", boolText(DryRun)}}; }

QueryMap DeleteOptions::defaultQueryArgs() const { return {{"dryRun", boolText(DryRun)}}; }

QueryMap SearchOptions::defaultQueryArgs() const {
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

Status CloneOptions::ValidateOptions() const {
  if (OutputDirForce) return Ok();
  ZTRY(bool empty, IsEmpty(OutputDir));
  if (!empty) {
    return Error::msg(OutputDir + " is not empty. Pass the --force flag to overwrite target subdirectories.");
  }
  return Ok();
}

QueryMap QueryArgs(CmdOptions& options) {
  QueryMap args = options.defaultQueryArgs();
  for (const auto& [k, v] : options.extraQueryArgs()) args[k] = v;
  return args;
}

}  // namespace zelvan::cmd::common
