// `zelvan datasource list`: connection keys, and the data sources of one key.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::datasource::list {

// The list commands of this group spell their deprecated switch's help in
// lower case.
class ListOptions : public common::ListOptions {
 public:
  void AddFlags(cli::Command& cmd) override { addVerboseFlag(cmd, "will print response as json"); }
};
// One argument: the connection key.
class ListSourcesOptions : public ListOptions {
 public:
  std::string Key;
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::exactArgs(1); }
  void SetArgs(const cli::Args& args) override {
    ListOptions::SetArgs(args);
    Key = args[0];
  }
};

std::unique_ptr<cli::Command> CreateDataSourceListCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdKeys(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdSources(const common::DepsPtr& deps);

Status keys(cli::Command& cmd, ListOptions& opts);
// The connection keys `keys` lists.
Result<common::Entries> keyEntries(const client::Deps& deps, std::string_view typed);
Status sources(cli::Command& cmd, ListSourcesOptions& opts);

}  // namespace zelvan::cmd::datasource::list
