/*
 * Runs the diff command: it reads a directory of request files and fetches the server's objects at
 * the same time, pairs each kind's files with that kind's answer, and prints the resulting plan as
 * unified diffs or as data. LimitedRequests settles the request limits first. prepare then starts
 * a fetching thread, and both the fetched answers and the reader's per-kind file lists go to a
 * Meeting, which hands each complete pair to the Planner that the tree listing created. prepare
 * gathers read problems, fetch failures and planning errors into one error, and diff turns a
 * non-empty plan into exit status 1, leaving 2 for errors.
 */
#include <array>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "base/teardown.h"
#include "client/retry.h"
#include "cmd/apply/apply.h"
#include "cmd/apply/directory.h"
#include "cmd/apply/plan_json.h"
#include "cmd/apply/render.h"
#include "cmd/apply/requests.h"
#include "cmd/apply/scope.h"
#include "cmd/common/args.h"
#include "cmd/common/command.h"
#include "fs/fs.h"

namespace zelvan::cmd::apply {

namespace {

// The behaviours promised here (the exit statuses, pruning only whole folders, unset variables not
// compared) are carried out by diff, reported, pruneOf and readWholeTree, so a change to them must
// be mirrored in this text.
const char* const kDiffLong = R"(
Compares a directory of request files, in the layout clone writes (data/, policy/, purpose/ and project/,
with --sdd classifier/ and template/ too), with the server, and shows what "zelvan apply" would change:
for each object that differs, a unified diff of the server's object against the file's, both written as
clone writes its files; new objects as added lines; with --prune, objects of the server that no file
holds as removed lines. A summary line comes last.

With --prune, a data source that no file holds under a connection key that files still hold is shown as
"! data source ...: left on the server" and counted apart: the server removes a connection key's data
sources only all at once, so apply cannot remove it either ("zelvan datasource delete <key>", then apply,
rebuilds the key from its files).

Every *.yaml, *.yml and *.json file (the extension in any letter case) of those folders and of their
subfolders, at any depth, is read as the kind's save command reads it (templates, EnvVar, ReadFile);
anything else is listed as ignored on standard error, apart from the directory's own entries whose
names begin with "." (.git/). A directory holding none of the folders is an error (exit status 2).
Objects are matched by the key their body holds: connectionKey, policyKey, projectKey, and the name of
a purpose, classifier or template (a policy or project without a key is matched by its name). The
classifier/ and template/ folders are read only when they exist; the server's classifiers and templates
are then read page by page. Several files may hold one connection key, each with its own data sources.

--prune acts only on the kinds whose folder exists: a missing folder never deletes its kind, an empty
one deletes all of it. While anything under a kind's folder is ignored, or a top-level folder is the
kind's folder spelled another way (policies/, Policy/), that kind is not pruned, and standard error says so.

Values the server stubs (database passwords and file contents, shown as <REDACTED>) are not compared,
so a file that fills them from EnvVar or ReadFile does not differ. EnvVar of a variable that is not
set reads as a value that is not compared, and standard error names such variables once, so a job
without secrets can run diff. An object that differs while its file still holds the stub where a secret
goes is an error, as apply would refuse to send it. To push a rotated secret, run
"zelvan apply <directory> --push-secrets".

Colours mark the lines when the output is a terminal and NO_COLOR is not set.

Part of a tree: PATHs after the directory (files or folders inside it, such as governance/policy or
governance/data/pg.yaml) limit the comparison to their files, and --kind (data, policy, ...; several
separated by commas) to the kinds named. --prune then deletes only objects of a kind whose whole folder
is compared: a kind named by --kind, or whose folder (or the directory) is a PATH. A PATH outside the
directory, or not in a kind folder, is an error.

-o json or -o yaml prints the plan as data instead of diffs (version 1): for each change its kind, key,
file, action and the members that differ, with the server's ("old") and the file's ("new") values,
secrets masked as in the diffs; the objects left on the server; the counts of the summary.

--out PLAN also saves the plan to the file PLAN (readable by its owner only) for
"zelvan apply --plan PLAN <directory>", which carries out exactly this plan, or nothing when a file
of its changes or the server's object of one has changed since. The plan holds the -o json form with
the digests of those files and objects; no secret.

Exit status: 0 when nothing differs, 1 when something differs (a data source left on the server too),
2 on an error.
)";

const char* const kDiffExample =
    "$ zelvan clone ./governance\n"
    "$ vi ./governance/policy/data--conditional--masking.yaml\n"
    "$ zelvan diff ./governance --prune\n"
    "$ zelvan diff ./governance ./governance/policy ./governance/purpose -o json\n"
    "$ zelvan diff ./governance --prune --out plan.json && zelvan apply --plan plan.json ./governance\n";

}  // namespace

// The defaults given here only fill the help and the fields: LimitedRequests::apply reads a value
// only when cmd.flagChanged reports the flag given, and otherwise uses the environment or
// kDefaultTimeout and kDefaultRetries.
void addLimitFlags(cli::Command& cmd, DiffOptions& opts) {
  cmd.flags().stringVar(&opts.Timeout, "timeout", 0, "5m",
                        "Time limit of each request, from connecting to the answer's last byte (30s, 2m); "
                        "ZELVAN_TIMEOUT when not given");
  cmd.flags().int64Var(&opts.Retries, "retries", 0, kDefaultRetries,
                       "How often a request is sent again after a refused or lost connection or a 429, 502, 503 "
                       "or 504 answer (a lost save too: the server saves by key); ZELVAN_RETRIES when not given");
}

void addKindFlag(cli::Command& cmd, DiffOptions& opts) {
  std::string kinds;
  // Builds the help's list of folder names in kKinds order, with a comma before every name but the
  // first.
  for (Kind kind : kKinds) kinds += (kinds.empty() ? "" : ", ") + std::string(folderOf(kind));
  // Shell completion offers each kind's folder name, the same list the help shows.
  cmd.flags().stringSliceVar(&opts.Kinds, "kind", 0, "Only the objects of these kinds (" + kinds + ")").completeValues =
      [] {
        std::vector<std::string> names;
        names.reserve(kKinds.size());
        for (Kind kind : kKinds) names.emplace_back(folderOf(kind));
        return names;
      };
}

void DiffOptions::AddFlags(cli::Command& cmd) {
  cmd.flags().boolVar(&Prune, "prune", 0, false, "Also show as deleted what the server holds and no file does");
  addKindFlag(cmd, *this);
  cmd.flags().stringVar(&Out, "out", 0, "", "Also save the plan to this file, for apply --plan");
  addLimitFlags(cmd, *this);
}

// Limits come from three places, each later one winning: the defaults, then ZELVAN_TIMEOUT or
// ZELVAN_RETRIES when set and not empty, then --timeout or --retries when given. With
// ZELVAN_TIMEOUT=10s and --timeout 2m the timeout is 2m; with ZELVAN_RETRIES set to an empty
// string the default retries stay.
Status LimitedRequests::apply(cli::Command& cmd, std::function<void()> onPushback) {
  DiffOptions& opts = opts_;
  const client::EnvLookup& env = shared_->env;
  const auto isSet = [&](std::string_view name) {
    if (!env) return false;
    std::optional<std::string> value = env(name);
    return value && !value->empty();
  };
  // The environment is parsed even when a flag overrides it, so a value there that fails to parse
  // ends the call before the flags are looked at.
  ZTRY(client::RequestLimits fromEnvironment, client::limitsFromEnvironment(env));
  client::RequestLimits limits{.timeout = kDefaultTimeout, .retries = static_cast<int>(kDefaultRetries)};
  if (isSet("ZELVAN_TIMEOUT")) limits.timeout = fromEnvironment.timeout;
  if (isSet("ZELVAN_RETRIES")) limits.retries = fromEnvironment.retries;
  if (cmd.flagChanged("timeout")) {
    Result<std::chrono::milliseconds> timeout = client::http::parseDuration(opts.Timeout);
    if (!timeout.ok()) return Error::msg("--timeout: " + timeout.error().message());
    limits.timeout = *timeout;
  }
  if (cmd.flagChanged("retries")) {
    // The range is checked before the cast to int, so a huge --retries cannot wrap into a small or
    // negative count.
    if (opts.Retries < 0 || opts.Retries > 100) return Error::msg("--retries must be from 0 to 100");
    limits.retries = static_cast<int>(opts.Retries);
  }
  limits.onPushback = std::move(onPushback);
  // The shared Deps are copied, so the limits and the pushback callback reach only the requests
  // made through opts.Deps, and shared_ is left as it was.
  auto limited = std::make_shared<client::Deps>(*shared_);
  limited->limits = std::move(limits);
  opts.Deps = std::move(limited);
  return Ok();
}

// The lambda captures this, so the options must outlive the validator. makeScope runs here only to
// reject a bad PATH or --kind, and its Scope is dropped, which is why scopeOf can fall back to an
// empty one later.
cli::ArgsValidator DiffOptions::ArgsCheck() const {
  return [this, directory = common::ExactDirectoryArgs(files(), 1, true)](cli::Command& cmd,
                                                                          const cli::Args& args) -> Status {
    ZCHECK(cli::minimumNArgs(1)(cmd, args));
    // Only the first argument is checked as the directory; the PATHs after it are checked by
    // makeScope.
    ZCHECK(directory(cmd, cli::Args(args.begin(), args.begin() + 1)));
    Result<Scope> scope = makeScope(args[0], cli::Args(args.begin() + 1, args.end()), Kinds);
    if (!scope.ok()) return scope.error();
    return Ok();
  };
}

// The closure holds a reference to `digests`, which must outlive it; a file that is missing from
// the map fails with "it is gone".
FileDigests digestsOf(const std::map<std::string, std::string>& digests) {
  return [&digests](const std::string& file) -> Result<std::string> {
    auto found = digests.find(file);
    if (found == digests.end()) return Error::msg("it is gone");
    return found->second;
  };
}

std::unique_ptr<cli::Command> CmdDiff(const common::DepsPtr& deps) {
  auto cmd = common::newCommand(deps, std::make_shared<DiffOptions>(),
                                {.use = "diff <directory> [PATH...] [flags]",
                                 .shortDesc = "Show what applying a directory of request files would change",
                                 .example = kDiffExample,
                                 .longDesc = kDiffLong},
                                [](cli::Command& self, DiffOptions& opts) { return reported(self, diff(self, opts)); });
  // Errors exit with 2, as the help says; a difference is not an error here, since diff returns it
  // as ExitStatus 1 itself.
  cmd->failureStatus = 2;
  return cmd;
}

Status reported(cli::Command& cmd, Status status) {
  // An ExitStatus already carries the status to exit with (1 for differences), so it passes
  // through unchanged instead of being reported as fatal.
  if (status.ok() || status.error().as<cli::ExitStatus>() != nullptr) return status;
  if (status.error().as<NoKindFolders>() != nullptr) {
    // A wrong directory is a mistake of the command line, for apply too.
    ZCHECK(cmd.err().write("Error: " + status.error().message() + "\n"));
    return Error::make<cli::ExitStatus>(2);
  }
  return cli::fatal(cmd, status.error());
}

namespace {

Scope scopeOf(const DiffOptions& opts) {
  Result<Scope> scope = makeScope(opts.Dir, opts.Paths, opts.Kinds);
  return scope.ok() ? std::move(*scope) : Scope{};  // checked with the arguments
}

// The files the run compares: the directory's, or those its PATHs and
// --kind name. A PATH must exist.
Result<Tree> readScoped(const client::Deps& deps, const DiffOptions& opts, const Scope& scope, size_t threads,
                        ReadOptions read) {
  // Every PATH is checked first, so a mistyped one fails instead of giving an empty comparison
  // that would read as nothing differing.
  for (const std::string& path : opts.Paths) {
    ZTRY(bool exists, deps.fs->exists(path));
    if (!exists) return Error::msg(escapeControls(path, ControlsKept::None) + ": no such file or folder");
  }
  // The filter holds scope by reference; that reference stays valid because the caller's Scope
  // lives until readWholeTree returns.
  if (!scope.whole()) read.wanted = [&scope](Kind kind, std::string_view path) { return scope.holds(kind, path); };
  return readWholeTree(deps, opts.Dir, threads, std::move(read));
}

// The kinds --prune deletes from: those the scope takes whole whose folder
// is there and was read whole. A missing folder is how a directory leaves a
// kind alone.
PruneKinds pruneOf(const DiffOptions& opts, const Scope& scope, const Tree& tree) {
  PruneKinds prune = kPruneNone;
  for (Kind kind : kKinds) {
    const size_t i = kindIndex(kind);
    // All four must hold: with --prune and policy/ present but holding one ignored .txt file,
    // skipped is set for policy and policies are not pruned.
    prune[i] = opts.Prune && scope.wholeKind(kind) && tree.present[i] && !tree.skipped[i];
  }
  return prune;
}

// Where each kind's files and server objects meet: whichever comes second
// compares them on its own thread, and both are let go of then, so that
// only what differs is held until the end. An answer waits as text.
class Meeting {
 public:
  // compare dereferences it; readWholeTree calls listed, which emplaces it, before handing over
  // any kind's files, and an answer is compared only once its files have arrived.
  std::optional<Planner> planner;  // made once the files are found, before any is read

  // Whichever of files and answer arrives second takes the other's part out under the lock and
  // compares after unlocking, so a slow comparison does not hold up the other kinds' deliveries.
  void files(Kind kind, std::vector<LocalFile> files) {
    std::unique_lock lock(mu_);
    Side& side = sides_[kindIndex(kind)];
    if (!side.answer) {
      side.files = std::move(files);
      return;
    }
    Answer answer = std::move(*side.answer);
    side.answer.reset();
    lock.unlock();
    compare(kind, std::move(files), std::move(answer));
  }

  void answer(Kind kind, Result<Answer> fetched) {
    std::unique_lock lock(mu_);
    Side& side = sides_[kindIndex(kind)];
    // A failed fetch is only recorded. Files that arrive for that kind afterwards are stored and
    // never compared, and failure() reports the error.
    if (!fetched.ok()) {
      side.failure = fetched.error();
      return;
    }
    if (!side.files) {
      side.answer = std::move(*fetched);
      return;
    }
    std::vector<LocalFile> files = std::move(*side.files);
    side.files.reset();
    lock.unlock();
    compare(kind, std::move(files), std::move(*fetched));
  }

  // The first kind, in the kinds' order, whose objects could not be had.
  Status failure() {
    const std::lock_guard lock(mu_);
    for (Kind kind : kKinds) {
      if (const std::optional<Error>& error = sides_[kindIndex(kind)].failure) return readingError(kind, *error);
    }
    return Ok();
  }

 private:
  // Runs outside mu_ on the thread that delivered second; only a decoding failure takes the lock
  // again, to record it for failure().
  void compare(Kind kind, std::vector<LocalFile> files, Answer answer) {
    Result<formats::Value> objects = objectsOf(std::move(answer));
    if (!objects.ok()) {
      const std::lock_guard lock(mu_);
      sides_[kindIndex(kind)].failure = objects.error();
      return;
    }
    planner->addKind(kind, std::move(files), *objects);
  }

  // At most one of files and answer is held at a time: the second arrival empties the first one's
  // slot.
  struct Side {
    std::optional<std::vector<LocalFile>> files;
    std::optional<Answer> answer;
    std::optional<Error> failure;
  };
  std::mutex mu_;
  std::array<Side, kKindCount> sides_{};
};

}  // namespace

Result<Plan> prepare(cli::Command& cmd, const DiffOptions& opts, bool compareUnset, bool pushSecrets,
                     std::map<std::string, std::string>* digests) {
  // hardware_concurrency may report 0 when it is unknown, so at least two reader threads are used.
  const size_t threads = std::max<unsigned>(std::thread::hardware_concurrency(), 2);
  const Scope scope = scopeOf(opts);
  const client::Deps& deps = opts.deps();
  Meeting meeting;
  // The SDD kinds are asked for only when their folder is there to compare;
  // the others' objects count as none.
  KindSet sdd{};
  for (Kind kind : kKinds) {
    if (!isSdd(kind)) continue;
    const Result<bool> folder = deps.fs->isDir(fs::joinPath(opts.Dir, folderOf(kind)));
    sdd[kindIndex(kind)] = folder.ok() && *folder;
    // The empty Answer is delivered before reading starts, so the kind's file list still meets an
    // answer in the Meeting when it arrives.
    if (!sdd[kindIndex(kind)]) meeting.answer(kind, Answer{});
  }
  // The server's answers arrive while the files are read.
  std::optional<Status> server;
  // Exceptions are turned into the status here, since one escaping a std::thread's function would
  // end the program.
  auto fetch = [&server, &deps, &sdd, &meeting] {
    try {
      server.emplace(fetchEachKind(
          deps, sdd, [&meeting](Kind kind, Result<Answer> answer) { meeting.answer(kind, std::move(answer)); }));
    } catch (const std::exception& e) {
      server.emplace(Error::msg(e.what()));
    }
  };
  std::optional<std::thread> fetcher;
  try {
    fetcher.emplace(fetch);
  } catch (const std::system_error&) {
    fetch();
  }
  ReadOptions read{.compareUnset = compareUnset, .digests = digests != nullptr};
  // listed runs once the folders are walked and before any file list is handed over, so the
  // planner exists, with the prune kinds of the tree found, before Meeting::compare can need it.
  read.listed = [&](const Tree& found) { meeting.planner.emplace(pruneOf(opts, scope, found), pushSecrets); };
  read.onKind = [&meeting](Kind kind, std::vector<LocalFile> files) { meeting.files(kind, std::move(files)); };
  Result<Tree> tree = readScoped(deps, opts, scope, threads, std::move(read));
  const io::LeftForExit keepTree(tree);
  // Joined even when reading failed: the fetcher uses locals of this function, and destroying a
  // joinable std::thread would terminate the program.
  if (fetcher) fetcher->join();
  if (!tree.ok()) return tree.error();
  // What was not read goes to standard error: standard output is the plan.
  std::string notes;
  for (const std::string& path : tree->ignored) notes += "ignored: " + escapeControls(path, ControlsKept::None) + "\n";
  for (Kind kind : kKinds) {
    const size_t i = kindIndex(kind);
    // These are the conditions of pruneOf with skipped set, so the note appears only where --prune
    // would otherwise have deleted.
    if (opts.Prune && scope.wholeKind(kind) && tree->present[i] && tree->skipped[i]) {
      notes += "--prune skips " + std::string(pluralOf(kind)) + ": files that may hold some are ignored\n";
    }
  }
  if (!tree->unset.empty()) {
    notes += "Not set, so not compared:";
    for (const std::string& name : tree->unset) notes += " " + escapeControls(name, ControlsKept::None);
    notes += " (apply needs them)\n";
  }
  ZCHECK(cmd.err().write(notes));
  if (digests != nullptr) *digests = std::move(tree->digests);
  std::vector<std::string> problems = std::move(tree->problems);
  // What could not be fetched, or decoded once its kind's files were read.
  if (server->ok()) *server = meeting.failure();
  if (!server->ok()) {
    // A fetch failure alone is returned as it is; with read problems too, it is listed after them
    // in one error.
    if (problems.empty()) return server->error();
    problems.push_back(server->error().message());
    return problemsError(std::move(problems));
  }
  // planner is set because the tree was read, which means listed ran. Errors from finish are added
  // to the read problems, so a single run reports both.
  Result<Plan> plan = meeting.planner->finish();
  if (!plan.ok()) {
    for (std::string& line : problemLines(plan.error())) problems.push_back(std::move(line));
  }
  if (!problems.empty()) return problemsError(std::move(problems));
  return plan;
}

Status diff(cli::Command& cmd, DiffOptions& opts) {
  LimitedRequests limited(opts);
  ZCHECK(limited.apply(cmd, {}));
  std::map<std::string, std::string> digests;
  // Unset variables are not compared and secrets are not pushed, as the help promises; digests are
  // gathered only when --out asks for a saved plan.
  ZTRY(Plan plan, prepare(cmd, opts, false, false, opts.Out.empty() ? nullptr : &digests));
  const io::LeftForExit keepPlan(plan);
  if (!opts.Out.empty()) {
    // The plan is saved before anything is printed, and mode 0600 keeps it readable by its owner
    // only; a failure here ends the run with nothing printed.
    ZTRY(std::string saved, savedPlanText(plan, opts.Prune, digestsOf(digests)));
    ZCHECK(opts.deps().fs->writeFileAtomic(opts.Out, saved, 0600));
  }
  // Data sources left on the server count as a difference, so a plan with no changes but one
  // left-over source still exits 1.
  const bool differs = !plan.empty() || !plan.leftOnServer.empty();
  if (opts.OutputHandler->formatSelected()) {
    ZTRY(std::string json, documentJson(planDocument(plan, opts.Prune)));
    ZCHECK(opts.OutputHandler->FormattedOutput(std::move(json)));
    return differs ? Status(Error::make<cli::ExitStatus>(1)) : Ok();
  }
  const formats::DiffColours colours = opts.deps().terminal.colourOnOut() ? kTerminalColours : formats::DiffColours{};
  // The output is buffered, and the final flush is checked so that a failed last write is still
  // reported.
  io::BufferedWriter out(cmd.out());
  for (const Change& change : plan.changes) ZCHECK(out.write(renderDiff(change, colours)));
  for (const LeftOver& left : plan.leftOnServer) ZCHECK(out.write(leftOverLine(left) + "\n"));
  ZCHECK(out.write(summaryLine(plan) + "\n"));
  ZCHECK(out.flush());
  // What is left on the server differs from the files as much as a change.
  if (plan.empty() && plan.leftOnServer.empty()) return Ok();
  return Error::make<cli::ExitStatus>(1);
}

}  // namespace zelvan::cmd::apply
