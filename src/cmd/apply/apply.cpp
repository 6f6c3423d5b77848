/*
 * Runs apply end to end: it checks the flags, optionally reads a saved plan and has prepare's
 * digests checked against it, prints the plan, confirms deletions, then hands the changes to
 * execute and prints a summary. The Send, Runner, Hooks and BatchDone lambdas share the Pace, the
 * Progress line, the finished outcomes, the nextLine cursor and the outputGone flag. Result lines
 * come out in plan order even though requests finish out of order. LimitedRequests must be applied
 * before prepare so that every request of the run, reads included, carries the --timeout and
 * --retries limits.
 */
#include "cmd/apply/apply.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "base/strings.h"
#include "base/teardown.h"
#include "cmd/apply/execute.h"
#include "cmd/apply/interrupt.h"
#include "cmd/apply/requests.h"
#include "cmd/apply/workers.h"
#include "cmd/common/command.h"

namespace zelvan::cmd::apply {

namespace {

// The --help text. The exit status 1 cases it names (closed output, declined confirmation, failed
// change, refused plan) are the ones apply returns below, so keep the two in step.
const char* const kApplyLong = R"(
Compares a directory of request files with the server as "zelvan diff" does, prints one line for each
object to change ("+" create, "~" update, "-" delete) and the summary, then saves only what differs
through each kind's save endpoint: SDD classifiers and templates first (when their folders exist),
then purposes, data sources, projects and global policies; deletions run in the reverse order. The
objects of one kind are sent --concurrency at a time. When one fails, its file and the server's error
are reported, the others of its kind go on, later kinds are not started, and the last lines say what
was and was not applied (exit status 1).

Every file is read and converted before anything is sent: bad files, and files holding the same key,
are all named, and the run stops with nothing changed. Which folders are read, and what --prune may
delete, is as "zelvan diff --help" says.

Deletion happens only with --prune. Every deletion is listed before anything is sent and confirmed on
the terminal; without a terminal, --prune also needs --yes. A connection key's data sources are deleted
only when no file holds the connection key; a data source that no file holds under a key that files hold
is listed as left on the server (the server has no way to remove one data source of a key); a project is
disabled, or deleted with --hardDelete.

--dryRun sends each change with the server's dry run, which validates it and changes nothing. Since
nothing changes, every kind is sent even after one was rejected, every rejected object is named, and
the exit status is 1 if any was. SDD classifiers and templates have no dry run: their changes are
listed, marked "not sent", and not checked.

Each request may take --timeout and is sent again up to --retries times after a refused connection, a
429, 502, 503 or 504 answer (after the server's Retry-After, else a growing random pause), or a
connection lost before the answer (reads and saves only: the server saves by key, so a save sent
twice changes nothing more). Answers of 429 or 503 also make fewer requests run at once until answers
succeed again. Each result line is printed, in the plan's order, as soon as its request and those
before it are over.

The first interrupt (SIGINT or SIGTERM) starts no new request, lets those in flight finish, and says
what was applied, what failed and what was not started (exit status 130 or 143); a second one ends at
once. When standard output is closed, no new request is started and standard error says what was and
was not applied (exit status 1). Running apply again finishes the job.

Secrets the server stubs are not compared (see "zelvan diff --help"). To push a rotated secret, run
apply with --push-secrets: every object whose file fills a secret (from EnvVar or ReadFile) is saved as
well, marked "secrets only", and the last line says how many were pushed. An object to save whose file
still holds the stub <REDACTED> where a secret goes is refused before anything is sent (the server would
store the stub): write the secret there as '{{EnvVar "NAME"}}' or '{{ReadFile "path"}}'. Unlike diff,
apply needs every variable EnvVar reads.

Declining the confirmation ends the run with "Apply cancelled; nothing was changed." and exit status 1.

Part of a tree: PATHs after the directory and --kind limit the run as they limit "zelvan diff".

A saved plan: "zelvan diff <directory> --out PLAN" saves the plan a reviewer approves, and
"apply --plan PLAN <directory>" carries out exactly that plan: it reads the files and the server
again, and refuses with nothing sent (exit status 1) when a file of the plan's changes differs from its
digest in the plan, or the server's object of one of them has changed since (or appeared, or gone),
naming each. Otherwise it saves and deletes only what the plan lists, deletions only when the plan was
made with --prune (confirmed as above). The plan names its own objects and --prune: --plan takes no
PATH, --kind, --prune or --push-secrets.
)";

const char* const kApplyExample =
    "$ zelvan diff ./governance --prune\n"
    "$ zelvan apply ./governance --prune --dryRun\n"
    "$ zelvan apply ./governance --prune --yes --concurrency 8\n"
    "$ zelvan apply ./governance ./governance/policy/data--conditional--masking.yaml\n"
    "$ zelvan diff ./governance --prune --out plan.json && zelvan apply --plan plan.json ./governance --yes\n";

// Builds the query arguments of one change's request. SDD kinds get none at all, so they never see
// dryRun. Deletions get dryRun, plus hardDelete for projects only. Saves add one flag of their
// kind. For example, a Purpose save under --dryRun gets dryRun set to common::boolText(true) and
// reAcknowledgeRequired set to common::boolText(false).
Query queryFor(const Change& change, const ApplyOptions& opts) {
  if (isSdd(change.kind)) return {};  // the SDD endpoints take none
  Query query{{"dryRun", common::boolText(opts.DryRun)}};
  if (change.action == Action::Delete) {
    if (change.kind == Kind::Project) query["hardDelete"] = common::boolText(opts.HardDelete);
    return query;
  }
  // Every Kind is listed and there is no default, so a new kind needs its own case here.
  switch (change.kind) {
    case Kind::Purpose:
      query["reAcknowledgeRequired"] = common::boolText(opts.ReAcknowledge);
      break;
    case Kind::Data:
      // Wait is passed as a number; its default of -1 goes out as "-1".
      query["wait"] = std::to_string(opts.Wait);
      break;
    case Kind::Project:
      query["deleteDataSourcesOnWorkspaceDelete"] = common::boolText(opts.DeleteDataSourcesOnWorkspaceDelete);
      break;
    case Kind::Policy:
      query["reCertify"] = common::boolText(opts.ReCertify);
      break;
    // Listed so the switch covers every kind; they add no save arguments.
    case Kind::Classifier:
    case Kind::Template:
      break;
  }
  return query;
}

// "3/10 sent, 1 failed" on standard error while requests run, when it is a
// terminal.
class Progress {
 public:
  // With shown false, no method writes anything, but done still counts.
  Progress(io::Writer& err, size_t total, bool shown) : err_(err), total_(total), shown_(shown) {}
  // Called once per finished change from the changeDone hook. The mutex keeps the counters and the
  // written line together when changes finish on several threads.
  void done(bool failed) {
    std::lock_guard lock(mu_);
    ++done_;
    if (failed) ++failed_;
    show();
  }
  // Takes no lock itself. done and redraw call it while holding mu_, and the Runner calls it only
  // before forEachConcurrently starts the workers.
  void show() {
    if (!shown_) return;
    // "\r\x1b[K" returns to the start of the line and erases it, so each draw replaces the last
    // one in place. Write errors are ignored because the line is only cosmetic.
    std::string line = "\r\x1b[K" + std::to_string(done_) + "/" + std::to_string(total_) + " sent";
    if (failed_ > 0) line += ", " + std::to_string(failed_) + " failed";
    (void)err_.write(line);
  }
  void redraw() {
    std::lock_guard lock(mu_);
    show();
  }
  // Erases the progress line, so a result line or the summary does not land after it.
  void clear() {
    std::lock_guard lock(mu_);
    if (shown_) (void)err_.write("\r\x1b[K");
  }

 private:
  io::Writer& err_;
  // Guards done_, failed_ and the writes to err_.
  std::mutex mu_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
  bool shown_;
};

}  // namespace

// The hidden reAcknowledgeRequired and deleteDataSourcesOnWorkspaceDelete flags bind the same
// fields as their visible names, so either spelling sets the same option.
void ApplyOptions::AddFlags(cli::Command& cmd) {
  cmd.flags().boolVar(&Prune, "prune", 0, false, "Also delete what the server holds and no file does");
  cmd.flags().boolVar(&Yes, "yes", 'y', false, "Delete without asking (needed for --prune without a terminal)");
  cmd.flags().boolVar(&DryRun, "dryRun", 'd', false,
                      "Send each change with the server's dry run: validated, nothing is changed");
  cmd.flags().boolVar(&PushSecrets, "push-secrets", 0, false,
                      "Also save every object whose file fills a secret (a rotated password), even when nothing "
                      "else differs");
  addKindFlag(cmd, *this);
  cmd.flags().stringVar(&PlanFile, "plan", 0, "",
                        "Carry out the plan \"zelvan diff --out\" saved to this file, only if nothing it was made "
                        "from has changed");
  // apply refuses values below 1 and runs at most 256 threads, whatever is given here.
  cmd.flags().int64Var(&Concurrency, "concurrency", 0, 4, "How many objects of a kind are sent at a time");
  addLimitFlags(cmd, *this);
  cmd.flags().int64Var(&Wait, "wait", 'w', -1, "How long to wait for data source creation. Default is until it's done");
  cmd.flags().boolVar(&ReCertify, "reCertify", 0, false,
                      "If the certification of a global policy has changed, someone will need to re-certify it on "
                      "all impacted data sources");
  cmd.flags().boolVar(&ReAcknowledge, "reAcknowledge", 0, false,
                      "Will require all users of any projects using a saved purpose to re-acknowledge any updated "
                      "acknowledgement statements");
  cmd.flags().boolVar(&DeleteDataSourcesOnWorkspaceDelete, "deleteWorkSpaceDataSources", 0, false,
                      "If set, will delete all data and the data sources associated with a project workspace when "
                      "the workspace is deleted");
  cmd.flags().boolVar(&HardDelete, "hardDelete", 0, false,
                      "Delete the projects that --prune removes instead of disabling them");
  // The query arguments' own names, accepted as well.
  cmd.flags().boolVar(&ReAcknowledge, "reAcknowledgeRequired", 0, false, "Same as --reAcknowledge").hidden = true;
  cmd.flags()
      .boolVar(&DeleteDataSourcesOnWorkspaceDelete, "deleteDataSourcesOnWorkspaceDelete", 0, false,
               "Same as --deleteWorkSpaceDataSources")
      .hidden = true;
}

// Wraps apply in reported, so a failed run prints its error without the usage text.
std::unique_ptr<cli::Command> CmdApply(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<ApplyOptions>(),
                            {.use = "apply <directory> [PATH...] [flags]",
                             .shortDesc = "Save a directory of request files to the server, only what differs",
                             .example = kApplyExample,
                             .longDesc = kApplyLong},
                            [](cli::Command& self, ApplyOptions& opts) { return reported(self, apply(self, opts)); });
}

Status apply(cli::Command& cmd, ApplyOptions& opts) {
  if (opts.Concurrency < 1) return Error::msg("--concurrency must be at least 1");
  // For example, --concurrency 1000 runs 256 threads and --concurrency 0 is refused on the line
  // above. Pace starts from this thread count.
  const auto threads = static_cast<size_t>(std::min<int64_t>(opts.Concurrency, 256));
  Pace pace(threads);
  LimitedRequests limited(opts);
  // From here on opts carries a bundle with the run's limits, and every answer asking to slow down
  // calls pace.pushback. The shared bundle comes back when limited goes out of scope at the end of
  // apply.
  ZCHECK(limited.apply(cmd, [&pace] { pace.pushback(); }));
  std::optional<SavedPlan> saved;
  if (!opts.PlanFile.empty()) {
    // The plan fixes its own scope, so flags that would widen or narrow it are refused before
    // anything is read.
    if (!opts.Paths.empty() || !opts.Kinds.empty() || opts.Prune || opts.PushSecrets) {
      return Error::msg("--plan takes no PATH, --kind, --prune or --push-secrets: the plan names what it changes");
    }
    ZTRY(std::string text, opts.deps().fs->readFile(opts.PlanFile));
    ZTRY(saved, readSavedPlan(text, escapeControls(opts.PlanFile, ControlsKept::None)));
    // --prune was checked to be false just above, so the plan's own setting is the only one that
    // applies.
    opts.Prune = saved->prune;
  }
  // Filled by prepare only when a saved plan is given; planAsSaved then compares the plan's
  // digests with what was actually read.
  std::map<std::string, std::string> digests;
  ZTRY(Plan plan, prepare(cmd, opts, true, opts.PushSecrets, saved ? &digests : nullptr));
  if (saved) {
    // Checked against the bytes the changes to send were read from.
    ZTRY(plan, planAsSaved(*saved, std::move(plan), digestsOf(digests)));
  }
  const io::LeftForExit keepPlan(plan);

  io::Writer& out = cmd.out();
  // If the plan cannot be printed, standard output is gone. Nothing has been sent yet, so the run
  // says so on standard error and ends with status 1.
  if (Status shown = out.write(planText(plan)); !shown.ok()) {
    ZCHECK(cmd.err().write("Standard output was closed (" + shown.error().message() + "): nothing was applied.\n"));
    return Error::make<cli::ExitStatus>(1);
  }
  if (plan.empty()) return out.write("Nothing to apply.\n");

  const client::Deps& deps = opts.deps();
  const Wording wording{.dryRun = opts.DryRun, .hardDelete = opts.HardDelete};
  ZTRY(bool confirmed, confirmDeletions(plan, opts.Yes, wording, deps.terminal.in, deps.prompter));
  if (!confirmed) {
    // Declined: not a success a script may take for "applied".
    ZCHECK(cmd.err().write("Apply cancelled; nothing was changed.\n"));
    return Error::make<cli::ExitStatus>(1);
  }

  // The progress line appears only when standard error is a terminal.
  Progress progress(cmd.err(), plan.changes.size(), deps.terminal.err);
  // Interrupts::started and finished bracket each request, and pace.success follows only a request
  // that succeeded.
  const Send send = [&](const Change& change) {
    const Query query = queryFor(change, opts);
    // The SDD endpoints have no dry run: a dry run sends nothing of theirs.
    if (opts.DryRun && isSdd(change.kind)) return Status(Ok());
    Interrupts::started();
    Status sent = change.action == Action::Delete ? sendDelete(deps, change.kind, change.key, query)
                                                  : sendSave(deps, change, query);
    Interrupts::finished();
    if (sent.ok()) pace.success();
    return sent;
  };
  const Runner run = [&](size_t count, const std::function<void(size_t)>& work) {
    progress.show();
    forEachConcurrently(count, threads, work, &pace);
    progress.clear();
  };
  // Result lines in the plan's order, each as soon as its request and those
  // before it in the plan are over; a write that fails means standard
  // output is gone, and no more requests are started.
  std::atomic<bool> outputGone{false};
  // Set only together with outputGone, inside printLine.
  std::string outputError;
  std::vector<Outcome> finished(plan.changes.size());
  // Only changeDone and batchDone move it, and only forward.
  size_t nextLine = 0;  // the first change whose line is not printed yet
  const auto printLine = [&](size_t i) {
    const BatchLines lines = changeLines(plan.changes[i], finished[i], wording);
    // The progress line gives way to a line written on its screen, and comes back after it.
    const bool onScreen = !lines.err.empty() || deps.terminal.out;
    if (onScreen) progress.clear();
    if (!lines.err.empty()) (void)cmd.err().write(lines.err);
    if (!lines.out.empty() && !outputGone) {
      if (Status written = out.write(lines.out); !written.ok()) {
        outputError = written.error().message();
        outputGone = true;
      }
    }
    if (onScreen) progress.redraw();
  };
  const Hooks hooks{.changeDone =
                        [&](size_t i, const Outcome& outcome) {
                          finished[i] = outcome;
                          progress.done(outcome.state == State::Failed);
                          for (; nextLine < finished.size() && finished[nextLine].state != State::NotStarted;
                               ++nextLine) {
                            printLine(nextLine);
                          }
                        },
                    .stopping = [&] { return outputGone.load() || Interrupts::received() != 0; },
                    .everyBatch = opts.DryRun};
  // What a stop left behind in a batch: the lines of the changes done after
  // one that was never started.
  const BatchDone batchDone = [&](const Batch& batch, const std::vector<Outcome>&) -> Status {
    for (; nextLine < batch.end; ++nextLine) {
      if (finished[nextLine].state != State::NotStarted) printLine(nextLine);
    }
    return Ok();
  };
  std::vector<Outcome> outcomes;
  {
    // Interrupt handling covers only execute; Interrupts::received is still read after this scope
    // ends.
    const Interrupts interrupts;
    ZTRY(outcomes, execute(plan, send, run, batchDone, hooks));
  }
  const std::string summary = report(plan, outcomes, wording);
  // The summary goes to standard error here, because standard output has already failed.
  if (outputGone) {
    ZCHECK(cmd.err().write("Standard output was closed (" + outputError + "): no more requests were started.\n" +
                           summary));
    return Error::make<cli::ExitStatus>(1);
  }
  ZCHECK(out.write(summary));
  if (opts.PushSecrets) {
    size_t pushed = 0;
    // Counts only saves that actually ran and were made solely to push a secret.
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i].state == State::Done && plan.changes[i].secretsOnly) ++pushed;
    }
    ZCHECK(out.write(std::string(opts.DryRun ? "Secrets that would be pushed: " : "Secrets pushed: ") +
                     std::to_string(pushed) + " objects that differ in nothing else.\n"));
  }
  // Checked after the summary, so an interrupted run still reports what was applied before it
  // exits with the interrupt's status.
  if (Interrupts::received() != 0) {
    ZCHECK(cmd.err().write("Interrupted: the changes not started were not sent; run apply again to finish.\n"));
    return Error::make<cli::ExitStatus>(Interrupts::exitStatus());
  }
  // Exit status 1 when any change failed, including changes rejected by a dry run.
  if (anyFailed(outcomes)) return Error::make<cli::ExitStatus>(1);
  return Ok();
}

}  // namespace zelvan::cmd::apply
