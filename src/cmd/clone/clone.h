// `zelvan clone DIR`: every data source, global policy, purpose and project
// of the server into DIR/<kind>/<name>.yaml, the four kinds fetched and
// written at once; with --sdd, the SDD classifiers and templates as well.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/common/clone.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::clone {

class CloneOptions : public common::CloneOptions {
 public:
  bool Sdd = false;
  // --force, and --sdd.
  void AddFlags(cli::Command& cmd) override;
};

// The per-kind operation, shared with `zelvan policy clone`.
using common::cleanFileName;
using common::Execute;
using common::makeFile;

// The kinds whose clones failed, in the order they ended.
class CloneError : public ErrorInfo {
 public:
  explicit CloneError(std::vector<Error> errors) : errors(std::move(errors)) {}
  [[nodiscard]] std::string message() const override;

  std::vector<Error> errors;
};

std::unique_ptr<cli::Command> CmdClone(const common::DepsPtr& deps);

Status clone(cli::Command& cmd, CloneOptions& opts);

}  // namespace zelvan::cmd::clone
