/*
 * `policy list`, alias ls and keys, prints global policy keys through common::listKeys. keyEntries
 * fetches the same kListPath, which policy.cpp uses to complete the key arguments of delete and
 * rename.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/policy/policy.h"

namespace zelvan::cmd::policy {

std::unique_ptr<cli::Command> cmdList(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<ListOptions>(),
                            {.use = "list [flags]", .shortDesc = "List all policy keys", .aliases = {"ls", "keys"}},
                            list);
}

namespace {
const char* const kListPath = "/api/v2/policy/list";
}  // namespace

Status list(cli::Command& /*cmd*/, ListOptions& opts) {
  return common::listKeys(opts, "Listing all global policy keys...", kListPath);
}

// The typed text is not used as a filter; every entry at kListPath is fetched whatever was typed.
Result<common::Entries> keyEntries(const client::Deps& deps, std::string_view /*typed*/) {
  return common::fetchEntries(deps, {.path = kListPath});
}

}  // namespace zelvan::cmd::policy
