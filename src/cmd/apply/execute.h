// Carrying out a plan, apart from how a change is sent: the changes in
// batches (one kind's saves, or one kind's deletions) in the plan's order,
// the rule that a failure lets its own batch finish and starts no later one,
// the confirmation of deletions, and the texts that say what was done.
//
//   ZTRY(bool go, confirmDeletions(plan, yes, wording, deps.terminal.in, deps.prompter));
//   ZTRY(auto outcomes, execute(plan, send, run, printBatch));
//   out.write(report(plan, outcomes, wording));
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "client/deps.h"
#include "cmd/apply/plan.h"

namespace zelvan::cmd::apply {

// The changes [begin, end) of a plan that are sent together.
struct Batch {
  size_t begin = 0;
  size_t end = 0;
};

// The plan's runs of one kind's saves or one kind's deletions, in order.
std::vector<Batch> batches(const Plan& plan);

enum class State { NotStarted, Done, Failed };

struct Outcome {
  State state = State::NotStarted;
  std::string error;  // the failure's message
};

// Sends one change; called from several threads at once.
using Send = std::function<Status(const Change& change)>;
// Calls work(0), ..., work(count - 1), perhaps several at once, and returns
// when all have returned.
using Runner = std::function<void(size_t count, const std::function<void(size_t)>& work)>;
// Told of each batch once it is over, with the outcomes so far; its error
// (a failed write) ends the run.
using BatchDone = std::function<Status(const Batch& batch, const std::vector<Outcome>& outcomes)>;

// What else a run of the plan may ask for.
struct Hooks {
  // Told of each change as soon as its request is over, on the worker that
  // sent it, one change at a time.
  std::function<void(size_t index, const Outcome& outcome)> changeDone{};
  // Asked before each change is started: true once no more is to start (an
  // interrupt, standard output gone); the rest stay NotStarted.
  std::function<bool()> stopping{};
  // A failure does not stop later batches: a dry run, where nothing changes,
  // so a later kind does not depend on an earlier one.
  bool everyBatch = false;
};

// Sends the plan's changes batch by batch through `run`; after a batch with
// a failure, or once `hooks.stopping`, no later batch is started (a failure
// stops nothing with `hooks.everyBatch`). The outcome of each change, by its
// index in the plan.
Result<std::vector<Outcome>> execute(const Plan& plan, const Send& send, const Runner& run, const BatchDone& done,
                                     const Hooks& hooks = {});

// Whether any change failed.
bool anyFailed(const std::vector<Outcome>& outcomes);

// How the run is worded: a dry run says what would be done; a project's
// deletion disables it unless it is a hard one.
struct Wording {
  bool dryRun = false;
  bool hardDelete = false;
};

// The plan as printed before anything is sent: its lines and summary.
std::string planText(const Plan& plan);

// What a batch did: "created purpose "P" (purpose/p.yaml)" for each change
// done (standard output), "Error: purpose "P" (purpose/p.yaml): <message>"
// for each that failed (standard error).
struct BatchLines {
  std::string out;
  std::string err;
};
BatchLines batchLines(const Plan& plan, const Batch& batch, const std::vector<Outcome>& outcomes, Wording wording);
// The same for one change.
BatchLines changeLines(const Change& change, const Outcome& outcome, Wording wording);

// The last lines: what was applied ("Applied: 1 created, ..." or "Dry run:
// would create 1, ..."), then what was not, if anything, change by change.
std::string report(const Plan& plan, const std::vector<Outcome>& outcomes, Wording wording);

// Whether the plan's deletions may be sent: yes when there are none or with
// `yes`; otherwise the user answers through the prompter, which needs
// standard input to be a terminal (without one the run is refused with an
// error saying to pass --yes). No, and the interrupt key, give false.
Result<bool> confirmDeletions(const Plan& plan, bool yes, Wording wording, bool inputIsTerminal,
                              const client::Prompter& prompter);

}  // namespace zelvan::cmd::apply
