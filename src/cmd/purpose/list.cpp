/*
 * Lists purposes from the governance path, both for `purpose list` and for completing a purpose
 * name, with noLimit set in both so they see the same set.
 */
#include "cmd/common/command.h"
#include "cmd/common/steps.h"
#include "cmd/purpose/purpose.h"

namespace zelvan::cmd::purpose {

std::unique_ptr<cli::Command> cmdList(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<ListOptions>(),
                            {.use = "list [flags]", .shortDesc = "List all purposes", .aliases = {"ls"}}, list);
}

namespace {
const char* const kListPath = "/governance/purpose";
// Adapts purposeEntries to the callback shape that fetchEntries takes.
Result<common::Entries> purposeNames(std::string&& body) { return common::purposeEntries(body); }
}  // namespace

Status list(cli::Command& /*cmd*/, ListOptions& opts) {
  opts.AddQueryArgs({{"noLimit", "true"}});
  // Printed with the output handler's purpose list format rather than the key format.
  return common::listKeys(opts, "Listing all purposes...", kListPath, &common::OutputHandler::PurposeList);
}

// typed is not used: the full list is fetched on every completion.
Result<common::Entries> keyEntries(const client::Deps& deps, std::string_view /*typed*/) {
  return common::fetchEntries(deps, {.path = kListPath, .query = {{"noLimit", "true"}}}, purposeNames);
}

}  // namespace zelvan::cmd::purpose
