// `zelvan policy`: save, delete, rename, list and clone global policies, which
// the server identifies by their policy key.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::policy {

class SaveOptions : public common::SaveOptions {
 public:
  bool ReCertify = false;
};
class DeleteOptions : public common::DeleteOptions {};
class RenameOptions : public common::RenameOptions {};
class ListOptions : public common::ListOptions {};
class CloneOptions : public common::CloneOptions {
 public:
  bool Promote = false;
};

std::unique_ptr<cli::Command> CreatePolicyCommand();

std::unique_ptr<cli::Command> cmdSave();
std::unique_ptr<cli::Command> cmdDelete();
std::unique_ptr<cli::Command> cmdRename();
std::unique_ptr<cli::Command> cmdList();
std::unique_ptr<cli::Command> cmdClone();

Status save(cli::Command& cmd, SaveOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status rename(cli::Command& cmd, RenameOptions& opts);
Status list(cli::Command& cmd, ListOptions& opts);
Status clone(cli::Command& cmd, CloneOptions& opts);

}  // namespace zelvan::cmd::policy
