/*
 * Carries out a plan in batches and words what it did. batches splits the plan's changes into runs
 * that share a kind and are all saves or all deletions. execute hands each run to the Runner and
 * records each change's Outcome at that change's index in the plan, under a mutex. It tells
 * BatchDone once the batch is over, then decides whether the next batch may start. The line texts
 * and report read those outcomes by the same indexes, so the outcomes need one entry per change in
 * plan.changes.
 */
#include "cmd/apply/execute.h"

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "cmd/apply/render.h"
#include "prompt/prompt.h"

namespace zelvan::cmd::apply {

namespace {

// What a change did, as its line says it.
std::string_view verb(const Change& change, Wording wording) {
  // Only a project's deletion is worded as disabling it, and only when the run is not a hard
  // delete. A deletion of any other kind is always worded as a deletion.
  const bool disable = change.kind == Kind::Project && !wording.hardDelete;
  switch (change.action) {
    case Action::Create:
      return wording.dryRun ? "would create" : "created";
    case Action::Update:
      return wording.dryRun ? "would update" : "updated";
    case Action::Delete:
      if (disable) return wording.dryRun ? "would disable" : "disabled";
      return wording.dryRun ? "would delete" : "deleted";
  }
  return "";
}

std::string described(const Change& change) {
  // The part in brackets is left out when the change has no file. addDelete builds its deletions
  // without one, so deletions show only the kind and the quoted key.
  std::string text = std::string(wordOf(change.kind)) + " " + quoted(change.key);
  // Every control character in the path is escaped, so a path holding a newline still stays on the
  // change's one line.
  if (!change.file.empty()) text += " (" + escapeControls(change.file, ControlsKept::None) + ")";
  return text;
}

size_t deletionsOf(const Plan& plan) {
  return static_cast<size_t>(std::count_if(plan.changes.begin(), plan.changes.end(),
                                           [](const Change& c) { return c.action == Action::Delete; }));
}

}  // namespace

std::vector<Batch> batches(const Plan& plan) {
  std::vector<Batch> out;
  const std::vector<Change>& changes = plan.changes;
  // A batch ends where the kind changes or where the change switches between save and deletion.
  // For example, saves of purpose, purpose and project, then deletions of project and purpose,
  // give the batches [0,2), [2,3), [3,4) and [4,5).
  for (size_t begin = 0; begin < changes.size();) {
    const Change& first = changes[begin];
    size_t end = begin + 1;
    while (end < changes.size() && changes[end].kind == first.kind &&
           (changes[end].action == Action::Delete) == (first.action == Action::Delete)) {
      ++end;
    }
    out.push_back({begin, end});
    begin = end;
  }
  return out;
}

Result<std::vector<Outcome>> execute(const Plan& plan, const Send& send, const Runner& run, const BatchDone& done,
                                     const Hooks& hooks) {
  // Every change starts as NotStarted. Changes of batches that never run, or that are skipped once
  // stopping holds, keep that state, and report lists them as not started.
  std::vector<Outcome> outcomes(plan.changes.size());
  // Serialises the writes to outcomes and the calls to changeDone, which the hooks promise come
  // one change at a time.
  std::mutex told;
  const auto stopping = [&] { return hooks.stopping && hooks.stopping(); };
  for (const Batch& batch : batches(plan)) {
    // Checked before each batch and again before each change. A stop therefore leaves the rest of
    // a running batch NotStarted, while the changes already sent finish.
    if (stopping()) break;
    run(batch.end - batch.begin, [&](size_t offset) {
      if (stopping()) return;
      const size_t i = batch.begin + offset;
      // The send runs outside the lock, so changes of one batch can be in flight together; only
      // recording the outcome is serialised.
      Status sent = send(plan.changes[i]);
      Outcome outcome = sent.ok() ? Outcome{State::Done, {}} : Outcome{State::Failed, sent.error().message()};
      std::lock_guard lock(told);
      outcomes[i] = std::move(outcome);
      if (hooks.changeDone) hooks.changeDone(i, outcomes[i]);
    });
    // run returns only after all its work has returned, so BatchDone sees this batch's outcomes
    // complete. An error from BatchDone returns at once, and the outcomes gathered so far are
    // dropped.
    ZCHECK(done(batch, outcomes));
    // Only this batch's range is checked. A failure lets its own batch finish, but no later batch
    // starts unless everyBatch is set.
    if (!hooks.everyBatch && std::any_of(outcomes.begin() + static_cast<std::ptrdiff_t>(batch.begin),
                                         outcomes.begin() + static_cast<std::ptrdiff_t>(batch.end),
                                         [](const Outcome& o) { return o.state == State::Failed; })) {
      break;
    }
  }
  return outcomes;
}

bool anyFailed(const std::vector<Outcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.state == State::Failed; });
}

std::string planText(const Plan& plan) {
  std::string text;
  // The changes come first, in plan order, then the data sources left on the server, then the
  // summary line.
  for (const Change& change : plan.changes) text += planLine(change) + "\n";
  for (const LeftOver& left : plan.leftOnServer) text += leftOverLine(left) + "\n";
  return text + summaryLine(plan) + "\n";
}

BatchLines batchLines(const Plan& plan, const Batch& batch, const std::vector<Outcome>& outcomes, Wording wording) {
  BatchLines lines;
  for (size_t i = batch.begin; i < batch.end; ++i) {
    BatchLines one = changeLines(plan.changes[i], outcomes[i], wording);
    lines.out += one.out;
    lines.err += one.err;
  }
  return lines;
}

// A NotStarted outcome gives neither line.
BatchLines changeLines(const Change& change, const Outcome& outcome, Wording wording) {
  BatchLines lines;
  if (outcome.state == State::Done) {
    lines.out = std::string(verb(change, wording)) + " " + described(change) +
                (wording.dryRun && isSdd(change.kind) ? " (not sent: SDD objects have no dry run)" : "") + "\n";
  } else if (outcome.state == State::Failed) {
    lines.err = "Error: " + described(change) + ": " + escapeControls(outcome.error, ControlsKept::Tab) + "\n";
  }
  return lines;
}

std::string report(const Plan& plan, const std::vector<Outcome>& outcomes, Wording wording) {
  // The three counters are printed as create, update and delete. Each change is therefore counted
  // at the integer value of its Action.
  size_t done[3] = {0, 0, 0};
  size_t failures = 0;
  size_t notStarted = 0;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].state == State::Done) ++done[static_cast<size_t>(plan.changes[i].action)];
    if (outcomes[i].state == State::Failed) ++failures;
    if (outcomes[i].state == State::NotStarted) ++notStarted;
  }
  std::string text;
  if (wording.dryRun) {
    text = "Dry run: would create " + std::to_string(done[0]) + ", update " + std::to_string(done[1]) + ", delete " +
           std::to_string(done[2]) + "; nothing was changed.\n";
  } else {
    text = "Applied: " + std::to_string(done[0]) + " created, " + std::to_string(done[1]) + " updated, " +
           std::to_string(done[2]) + " deleted.\n";
  }
  if (failures + notStarted > 0) {
    text += "Not applied: " + std::to_string(failures) + " failed, " + std::to_string(notStarted) + " not started:\n";
    for (size_t i = 0; i < outcomes.size(); ++i) {
      // Failed and not-started changes are listed together in plan order, each with its plan line.
      if (outcomes[i].state == State::Done) continue;
      text += (outcomes[i].state == State::Failed ? "  failed       " : "  not started  ") + planLine(plan.changes[i]) +
              "\n";
    }
  }
  return text;
}

Result<bool> confirmDeletions(const Plan& plan, bool yes, Wording wording, bool inputIsTerminal,
                              const client::Prompter& prompter) {
  const size_t deletions = deletionsOf(plan);
  // No deletions, or --yes, needs no prompt, even when standard input is not a terminal.
  if (deletions == 0 || yes) return true;
  // This refusal says nothing was sent, so confirmDeletions belongs before execute.
  if (!inputIsTerminal) {
    return Error::msg(
        "standard input is not a terminal, so the deletions cannot be confirmed: pass --yes to "
        "delete without asking; nothing was sent");
  }
  if (!prompter.confirmOnErr) return Error::msg("no way to confirm the deletions: pass --yes");
  Result<bool> answer =
      prompter.confirmOnErr(wording.dryRun ? "Send the " + std::to_string(deletions) + " deletions above as a dry run?"
                                           : "Delete the " + std::to_string(deletions) + " objects marked \"-\" above?",
                            false);
  if (!answer.ok()) {
    // An interrupt at the prompt counts as a no, not as an error; any other prompt error is
    // returned.
    if (prompt::isInterrupt(answer.error())) return false;
    return answer.error();
  }
  return *answer;
}

}  // namespace zelvan::cmd::apply
