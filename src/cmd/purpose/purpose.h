// `zelvan purpose`: save, delete and list purposes.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::purpose {

class SaveOptions : public common::SaveOptions {
 public:
  bool ReAcknowledgeRequired = false;
};
class DeleteOptions : public common::DeleteOptions {};
class ListOptions : public common::ListOptions {};

std::unique_ptr<cli::Command> CreatePurposeCommand();

std::unique_ptr<cli::Command> cmdSave();
std::unique_ptr<cli::Command> cmdDelete();
std::unique_ptr<cli::Command> cmdList();

Status save(cli::Command& cmd, SaveOptions& opts);
Status remove(cli::Command& cmd, DeleteOptions& opts);
Status list(cli::Command& cmd, ListOptions& opts);

}  // namespace zelvan::cmd::purpose
