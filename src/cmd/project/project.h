// `zelvan project`: save, disable or delete, rename and list projects, which
// the server identifies by their project key.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::project {

class SaveOptions : public common::SaveOptions {
 public:
  // Sent as "deleteDataSourcesOnWorkspaceDelete".
  bool DeleteDataSourcesOnWorkspaceDelete = false;
};
class DeleteOptions : public common::DeleteOptions {
 public:
  // Delete everything related to the project instead of disabling it.
  bool HardDelete = false;
};
class RenameOptions : public common::RenameOptions {};
class ListOptions : public common::ListOptions {};

std::unique_ptr<cli::Command> ProjectCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdList(const common::DepsPtr& deps);

Status save(cli::Command& cmd, SaveOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status rename(cli::Command& cmd, RenameOptions& opts);
Status list(cli::Command& cmd, ListOptions& opts);
// The keys `list` lists.
Result<common::Entries> keyEntries(const client::Deps& deps, std::string_view typed);

}  // namespace zelvan::cmd::project
