#include "cmd/sdd/sdd.h"

#include "cmd/common/command.h"

namespace zelvan::cmd::sdd {

std::unique_ptr<cli::Command> CreateSDDCommand() {
  auto cmd = common::newGroup("sdd", "Manage Sensitive Data Discovery");
  return cmd;
}

}  // namespace zelvan::cmd::sdd
