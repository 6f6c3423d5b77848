// `zelvan datasource list`: connection keys, and the data sources of one key.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::datasource::list {

class ListOptions : public common::ListOptions {};
class ListSourcesOptions : public common::ListOptions {
 public:
  std::string Key;
};

std::unique_ptr<cli::Command> CreateDataSourceListCommand();

std::unique_ptr<cli::Command> cmdKeys();
std::unique_ptr<cli::Command> cmdSources();

Status keys(cli::Command& cmd, ListOptions& opts);
Status sources(cli::Command& cmd, ListSourcesOptions& opts);

// Registers the deprecated --verbose/-v switch of the list commands.
void addVerboseFlag(cli::Command& cmd, bool* verbose);

}  // namespace zelvan::cmd::datasource::list
