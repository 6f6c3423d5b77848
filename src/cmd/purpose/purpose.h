// `zelvan purpose`: save, delete and list purposes.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::purpose {

// Adds one flag to the common save options.
class SaveOptions : public common::SaveOptions {
 public:
  // Sent as "reAcknowledgeRequired" on every save; set by --reAcknowledge.
  bool ReAcknowledgeRequired = false;
};
// Purpose deletion and listing add nothing to the common options.
class DeleteOptions : public common::DeleteOptions {};
class ListOptions : public common::ListOptions {};

std::unique_ptr<cli::Command> CreatePurposeCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdList(const common::DepsPtr& deps);

// The steps that newCommand runs for each subcommand, each given that command's options after flag
// parsing.
Status save(cli::Command& cmd, SaveOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status list(cli::Command& cmd, ListOptions& opts);
// The names `list` lists.
Result<common::Entries> keyEntries(const client::Deps& deps, std::string_view typed);

}  // namespace zelvan::cmd::purpose
