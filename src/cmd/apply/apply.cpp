#include "cmd/apply/apply.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "cmd/apply/server.h"
#include "cmd/common/command.h"
#include "prompt/prompt.h"

namespace zelvan::cmd::apply {

namespace {

const char* const kApplyLong = R"(
Compares a directory of request files with the server as "zelvan diff" does, prints one line for each
object to change ("+" create, "~" update, "-" delete) and the summary, then saves only what differs
through each kind's save endpoint: purposes first, then data sources, projects and global policies;
deletions run in the reverse order. The objects of one kind are sent --concurrency at a time. When one
fails, its file and the server's error are reported, the others of its kind go on, later kinds are not
started, and the last lines say what was and was not applied (exit status 1).

Every file is read and converted before anything is sent: a bad file, or two files holding the same
key, stop the run with nothing changed.

Deletion happens only with --prune. Every deletion is listed before anything is sent and confirmed on
the terminal; without a terminal, --prune also needs --yes. A connection key's data sources are deleted
only when no file holds the connection key; a project is disabled, or deleted with --hardDelete.

--dryRun sends each change with the server's dry run, which validates it and changes nothing.

Secrets the server stubs are not compared (see "zelvan diff --help"): to push a changed secret, save
that file with its kind's save command.
)";

const char* const kApplyExample =
    "$ zelvan diff ./governance --prune\n"
    "$ zelvan apply ./governance --prune --dryRun\n"
    "$ zelvan apply ./governance --prune --yes --concurrency 8\n";

// What a change did, as its line says it.
std::string_view verb(const Change& change, bool dryRun, bool hardDelete) {
  const bool disable = change.kind == Kind::Project && !hardDelete;
  switch (change.action) {
    case Action::Create:
      return dryRun ? "would create" : "created";
    case Action::Update:
      return dryRun ? "would update" : "updated";
    case Action::Delete:
      if (disable) return dryRun ? "would disable" : "disabled";
      return dryRun ? "would delete" : "deleted";
  }
  return "";
}

std::string described(const Change& change) {
  std::string text = std::string(wordOf(change.kind)) + " \"" + escapeControls(change.key) + "\"";
  if (!change.file.empty()) text += " (" + escapeControls(change.file) + ")";
  return text;
}

Query queryFor(const Change& change, const ApplyOptions& opts) {
  Query query{{"dryRun", common::boolText(opts.DryRun)}};
  if (change.action == Action::Delete) {
    if (change.kind == Kind::Project) query["hardDelete"] = common::boolText(opts.HardDelete);
    return query;
  }
  switch (change.kind) {
    case Kind::Purpose:
      query["reAcknowledgeRequired"] = common::boolText(opts.ReAcknowledge);
      break;
    case Kind::Data:
      query["wait"] = std::to_string(opts.Wait);
      break;
    case Kind::Project:
      query["deleteDataSourcesOnWorkspaceDelete"] = common::boolText(opts.DeleteDataSourcesOnWorkspaceDelete);
      break;
    case Kind::Policy:
      query["reCertify"] = common::boolText(opts.ReCertify);
      break;
  }
  return query;
}

// "3/10 sent, 1 failed" on standard error while requests run, when it is a
// terminal.
class Progress {
 public:
  Progress(io::Writer& err, size_t total, bool shown) : err_(err), total_(total), shown_(shown) {}
  void done(bool failed) {
    std::lock_guard lock(mu_);
    ++done_;
    if (failed) ++failed_;
    show();
  }
  void show() {
    if (!shown_) return;
    std::string line = "\r\x1b[K" + std::to_string(done_) + "/" + std::to_string(total_) + " sent";
    if (failed_ > 0) line += ", " + std::to_string(failed_) + " failed";
    (void)err_.write(line);
  }
  void clear() {
    std::lock_guard lock(mu_);
    if (shown_) (void)err_.write("\r\x1b[K");
  }

 private:
  io::Writer& err_;
  std::mutex mu_;
  size_t total_;
  size_t done_ = 0;
  size_t failed_ = 0;
  bool shown_;
};

enum class Outcome { NotStarted, Done, Failed };

}  // namespace

Result<bool> askOnTerminal(std::string_view question) {
  if (!inputIsTerminal()) {
    return Error::msg(
        "standard input is not a terminal, so the deletions cannot be confirmed: pass --yes to "
        "delete without asking; nothing was sent");
  }
  return prompt::AskConfirm(question, false);
}

std::function<Result<bool>(std::string_view question)> confirmPrune = askOnTerminal;

void ApplyOptions::AddFlags(cli::Command& cmd) {
  cmd.flags().boolVar(&Prune, "prune", 0, false, "Also delete what the server holds and no file does");
  cmd.flags().boolVar(&Yes, "yes", 'y', false, "Delete without asking (needed for --prune without a terminal)");
  cmd.flags().boolVar(&DryRun, "dryRun", 'd', false,
                      "Send each change with the server's dry run: validated, nothing is changed");
  cmd.flags().int64Var(&Concurrency, "concurrency", 0, 4, "How many objects of a kind are sent at a time");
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

std::unique_ptr<cli::Command> CmdApply(const common::DepsPtr& deps) {
  return common::newCommand(deps, std::make_shared<ApplyOptions>(),
                            {.use = "apply <directory> [flags]",
                             .shortDesc = "Save a directory of request files to the server, only what differs",
                             .example = kApplyExample,
                             .longDesc = kApplyLong},
                            [](cli::Command& self, ApplyOptions& opts) { return reported(self, apply(self, opts)); });
}

Status apply(cli::Command& cmd, ApplyOptions& opts) {
  if (opts.Concurrency < 1) return Error::msg("--concurrency must be at least 1");
  const auto threads = static_cast<size_t>(std::min<int64_t>(opts.Concurrency, 256));
  ZTRY(Plan plan, prepare(cmd, opts, std::max<size_t>(threads, 2)));

  io::Writer& out = cmd.out();
  size_t deletions = 0;
  {
    std::string text;
    for (const Change& change : plan.changes) {
      text += planLine(change) + "\n";
      if (change.action == Action::Delete) ++deletions;
    }
    text += summaryLine(plan) + "\n";
    ZCHECK(out.write(text));
  }
  if (plan.empty()) return out.write("Nothing to apply.\n");

  if (deletions > 0 && !opts.Yes) {
    if (!confirmPrune) return Error::msg("no way to confirm the deletions: pass --yes");
    Result<bool> answer =
        confirmPrune(opts.DryRun ? "Send the " + std::to_string(deletions) + " deletions above as a dry run?"
                                 : "Delete the " + std::to_string(deletions) + " objects marked \"-\" above?");
    if (!answer.ok()) {
      if (prompt::isInterrupt(answer.error())) return out.write("Nothing was applied.\n");
      return answer.error();
    }
    if (!*answer) return out.write("Nothing was applied.\n");
  }

  const size_t total = plan.changes.size();
  std::vector<Outcome> outcomes(total, Outcome::NotStarted);
  std::vector<std::optional<Error>> errors(total);
  Progress progress(cmd.err(), total, errorIsTerminal());
  bool failed = false;
  size_t start = 0;
  while (start < total && !failed) {
    // One kind's saves, or one kind's deletions.
    const Change& first = plan.changes[start];
    size_t end = start;
    while (end < total && plan.changes[end].kind == first.kind &&
           (plan.changes[end].action == Action::Delete) == (first.action == Action::Delete)) {
      ++end;
    }
    progress.show();
    forEachConcurrently(end - start, threads, [&](size_t offset) {
      const size_t i = start + offset;
      const Change& change = plan.changes[i];
      const Query query = queryFor(change, opts);
      Result<std::string> answer = change.action == Action::Delete
                                       ? sendDelete(opts.deps(), change.kind, change.key, query)
                                       : sendSave(opts.deps(), change.kind, change.body, query);
      outcomes[i] = answer.ok() ? Outcome::Done : Outcome::Failed;
      if (!answer.ok()) errors[i] = answer.error();
      progress.done(!answer.ok());
    });
    progress.clear();
    std::string lines;
    for (size_t i = start; i < end; ++i) {
      const Change& change = plan.changes[i];
      if (outcomes[i] == Outcome::Done) {
        lines += std::string(verb(change, opts.DryRun, opts.HardDelete)) + " " + described(change) + "\n";
      } else {
        failed = true;
        ZCHECK(cmd.err().write("Error: " + described(change) + ": " + escapeControls(errors[i]->message()) + "\n"));
      }
    }
    ZCHECK(out.write(lines));
    start = end;
  }

  size_t done[3] = {0, 0, 0};
  size_t failures = 0;
  size_t notStarted = 0;
  for (size_t i = 0; i < total; ++i) {
    if (outcomes[i] == Outcome::Done) ++done[static_cast<size_t>(plan.changes[i].action)];
    if (outcomes[i] == Outcome::Failed) ++failures;
    if (outcomes[i] == Outcome::NotStarted) ++notStarted;
  }
  std::string text;
  if (opts.DryRun) {
    text = "Dry run: would create " + std::to_string(done[0]) + ", update " + std::to_string(done[1]) + ", delete " +
           std::to_string(done[2]) + "; nothing was changed.\n";
  } else {
    text = "Applied: " + std::to_string(done[0]) + " created, " + std::to_string(done[1]) + " updated, " +
           std::to_string(done[2]) + " deleted.\n";
  }
  if (failures + notStarted > 0) {
    text += "Not applied: " + std::to_string(failures) + " failed, " + std::to_string(notStarted) + " not started";
    text += ":\n";
    for (size_t i = 0; i < total; ++i) {
      if (outcomes[i] == Outcome::Done) continue;
      text +=
          (outcomes[i] == Outcome::Failed ? "  failed       " : "  not started  ") + planLine(plan.changes[i]) + "\n";
    }
  }
  ZCHECK(out.write(text));
  if (failed) return Error::make<cli::ExitStatus>(1);
  return Ok();
}

}  // namespace zelvan::cmd::apply
