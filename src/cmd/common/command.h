// Building commands: a subcommand is its options record, its texts and its
// run step; everything else comes from the options kind.
//
//   std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
//     return common::newCommand(deps, std::make_shared<DeleteOptions>(),
//                               {.use = "delete <policy key> [flags]",
//                                .shortDesc = "Delete a global policy by policy key"},
//                               remove);
//   }
//   Status remove(cli::Command& /*cmd*/, DeleteOptions& opts) {
//     return common::deleteKey(opts, "Deleting global policy: " + opts.Key + "...", "/api/v2/policy");
//   }
//
// (src/cmd/policy/delete.cpp; CONTRIBUTING.md walks through adding one.)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/command.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::common {

struct Texts {
  std::string use;  // shown exactly as written: no flags marker is appended
  std::string shortDesc;
  std::vector<std::string> aliases{};
  std::string example{};
  std::string longDesc{};
};

// A subcommand bound to `options`: the record is initialised and handed the
// bundle, the texts set, the output flags (when the kind has them) and the
// kind's own flags registered, and the kind's argument check installed.
// Register the subcommand's own flags on the result.
std::unique_ptr<cli::Command> newCommand(const DepsPtr& deps, baseOptions& options, Texts texts);

template <class Options>
using RunStep = std::function<Status(cli::Command&, Options&)>;

// As above, with a run handler that points the output handler at the
// command's output stream, copies the positional arguments into the record
// (SetArgs), refuses an output template that does not parse (before any
// request), warns on standard error about a template that has no effect,
// and calls `run`.
template <class Options>
std::unique_ptr<cli::Command> newCommand(const DepsPtr& deps, const std::shared_ptr<Options>& options, Texts texts,
                                         std::type_identity_t<RunStep<Options>> run) {
  auto cmd = newCommand(deps, static_cast<baseOptions&>(*options), std::move(texts));
  cmd->run = [options, run = std::move(run)](cli::Command& self, const cli::Args& args) -> Status {
    options->OutputHandler->SetWriter(self.out());
    options->SetArgs(args);
    ZCHECK(options->OutputHandler->CheckTemplate());
    options->OutputHandler->WarnUnusedTemplate(self.err());
    return run(self, *options);
  };
  return cmd;
}

// A command group without an action of its own.
std::unique_ptr<cli::Command> newGroup(std::string use, std::string shortDesc);

}  // namespace zelvan::cmd::common
