/*
 * Lists data source connection keys both as the `keys` command and as keyEntries for argument
 * completion. Both read kKeysPath, so the command and the completions ask the server at the same
 * path.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/datasource/list/list.h"

namespace zelvan::cmd::datasource::list {

std::unique_ptr<cli::Command> cmdKeys(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<ListOptions>(),
                            {.use = "keys [flags]", .shortDesc = "List all data source connection keys"}, keys);
}

namespace {
const char* const kKeysPath = "/api/v2/data/list";
}  // namespace

Status keys(cli::Command& /*cmd*/, ListOptions& opts) {
  return common::listKeys(opts, "Listing all data source connection keys...", kKeysPath);
}

// The typed text is not used as a filter; every entry at kKeysPath is fetched whatever was typed.
Result<common::Entries> keyEntries(const client::Deps& deps, std::string_view /*typed*/) {
  return common::fetchEntries(deps, {.path = kKeysPath});
}

}  // namespace zelvan::cmd::datasource::list
