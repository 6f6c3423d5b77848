// `zelvan project`: save, disable or delete, rename and list projects, which
// the server identifies by their project key.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"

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

std::unique_ptr<cli::Command> ProjectCommand();

std::unique_ptr<cli::Command> cmdSave();
std::unique_ptr<cli::Command> cmdDelete();
std::unique_ptr<cli::Command> cmdRename();
std::unique_ptr<cli::Command> cmdList();

Status save(cli::Command& cmd, SaveOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status rename(cli::Command& cmd, RenameOptions& opts);
Status list(cli::Command& cmd, ListOptions& opts);

}  // namespace zelvan::cmd::project
