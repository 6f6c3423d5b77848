// `zelvan sdd run`: starts sensitive data discovery jobs on the data sources
// named on the command line, or, after a confirmation, on every data source
// of the server, and prints what the server reports about the jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "formats/value.h"

namespace zelvan::cmd::sdd {

// The body of a run on named data sources. Encoded with its members in this
// order: "dryRun", "wait", "template" (left out when empty), "sources".
struct SpecifiedRunOptions {
  bool DryRun = false;
  int64_t Wait = -1;  // seconds the server waits for the jobs; -1: until they finish
  std::string Template;
  std::vector<std::string> Sources;

  [[nodiscard]] Result<std::string> toJson() const;
};

class RunOptions : public common::RunOptions {
 public:
  bool All = false;    // no data source named: run on every one
  bool Force = false;  // --force: do not ask before a run on every data source
  SpecifiedRunOptions SpecifiedRunOpts;

  void SetArgs(const cli::Args& args) override {
    SpecifiedRunOpts.Sources = args;
    All = args.empty();
  }
};

// One data source's entry in the answer to a run on named data sources.
struct SddJobStatus {
  std::string ID;
  std::string State;
  formats::Object Output;
};

// Asks whether to run on every data source, through the bundle's prompter:
// the answer, or an error. The error text "interrupt" means the user pressed
// the interrupt key. Standard input that is not a terminal (as the bundle
// has it) is refused with an error that names --force, before anything is
// asked.
Result<bool> verifyAll(const client::Deps& deps);

std::unique_ptr<cli::Command> cmdRun(const common::DepsPtr& deps);

// Confirms a run on every data source (unless forced), sends the request and
// prints the report.
Status run(cli::Command& cmd, RunOptions& opts);

// The report of a run: "Started N SDD jobs" for an answer with "jobCount";
// otherwise one "NAME\tID\tSTATE" line per data source, sorted, STATE being
// "skipped" when the entry's output has a member "skipped".
Result<std::string> parseResult(std::string_view resp);

}  // namespace zelvan::cmd::sdd
