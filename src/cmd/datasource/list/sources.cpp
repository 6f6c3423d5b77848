/*
 * `datasource list sources <connection key>`: the key read by ListSourcesOptions is added as path
 * parameter key before listKeys runs, matching the {key} placeholder of /api/v2/data/list/{key}.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource::list {

std::unique_ptr<cli::Command> cmdSources(const common::DepsPtr& deps) {
  return common::newCommand(
      deps, std::make_shared<ListSourcesOptions>(),
      {.use = "sources <connection key> [flags]", .shortDesc = "List all data sources for a given connection key"},
      sources);
}

Status sources(cli::Command& /*cmd*/, ListSourcesOptions& opts) {
  opts.AddPathParam("key", opts.Key);
  return common::listKeys(opts, "Listing all data sources for: " + opts.Key + "...", "/api/v2/data/list/{key}");
}

}  // namespace zelvan::cmd::datasource::list
