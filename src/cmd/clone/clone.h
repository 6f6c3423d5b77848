// `zelvan clone DIR`: every data source, global policy, purpose and project
// of the server into DIR/<kind>/<name>.yaml, the four kinds fetched and
// written at once; with --sdd, the SDD classifiers and templates as well.
#pragma once

#include <functional>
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
  bool Refresh = false;  // --refresh: bring an existing tree up to date in place
  bool Prune = false;    // --prune: with --refresh, remove the files of objects gone from the server
  bool Sdd = false;      // --sdd: also the SDD classifiers and templates
  // --force, --refresh, --prune, --sdd.
  void AddFlags(cli::Command& cmd) override;
};

// Brings the tree in `dir` up to date with the server (`prune`: removing the
// files whose object is gone). It compares a tree as diff does, so the root
// hands it in from there; a clone command without one refuses --refresh.
using Refresher =
    std::function<Status(cli::Command& cmd, const client::Deps& deps, const std::string& dir, bool prune)>;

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

std::unique_ptr<cli::Command> CmdClone(const common::DepsPtr& deps, Refresher refresher = {});

Status clone(cli::Command& cmd, CloneOptions& opts);

}  // namespace zelvan::cmd::clone
