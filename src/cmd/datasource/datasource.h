// `zelvan datasource`: save, delete, rename and list data sources, which the
// server groups by the connection key of their database connection.
#pragma once

#include <cstdint>
#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::datasource {

class SaveOptions : public common::SaveOptions {
 public:
  int64_t Wait = -1;
};
class DeleteOptions : public common::DeleteOptions {};
class RenameOptions : public common::RenameOptions {};

std::unique_ptr<cli::Command> CreateDataSourceCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& deps);

Status save(cli::Command& cmd, SaveOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status rename(cli::Command& cmd, RenameOptions& opts);

}  // namespace zelvan::cmd::datasource
