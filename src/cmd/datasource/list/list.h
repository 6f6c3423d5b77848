// `zelvan datasource list`: connection keys, and the data sources of one key.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common/options.h"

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

std::unique_ptr<cli::Command> CreateDataSourceListCommand();

std::unique_ptr<cli::Command> cmdKeys();
std::unique_ptr<cli::Command> cmdSources();

Status keys(cli::Command& cmd, ListOptions& opts);
Status sources(cli::Command& cmd, ListSourcesOptions& opts);

}  // namespace zelvan::cmd::datasource::list
