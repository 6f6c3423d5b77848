// `zelvan policy`: save, delete, rename, list and clone global policies, which
// the server identifies by their policy key.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::policy {

// ReCertify is bound to --reCertify in save.cpp and sent as the reCertify query argument on every
// save.
class SaveOptions : public common::SaveOptions {
 public:
  bool ReCertify = false;
};
// These three add nothing to the shared options; they only give each command its own options type
// to run with.
class DeleteOptions : public common::DeleteOptions {};
class RenameOptions : public common::RenameOptions {};
class ListOptions : public common::ListOptions {};
// Promote is bound to --promote in clone.cpp and sent as the promote query argument on every
// clone.
class CloneOptions : public common::CloneOptions {
 public:
  bool Promote = false;
};

// The subcommands are added only when a line, help or completion goes through the group, as
// policy.cpp does.
std::unique_ptr<cli::Command> CreatePolicyCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdSave(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdList(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdClone(const common::DepsPtr& deps);

Status save(cli::Command& cmd, SaveOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status rename(cli::Command& cmd, RenameOptions& opts);
Status list(cli::Command& cmd, ListOptions& opts);
// The keys `list` lists.
Result<common::Entries> keyEntries(const client::Deps& deps, std::string_view typed);
Status clone(cli::Command& cmd, CloneOptions& opts);

}  // namespace zelvan::cmd::policy
