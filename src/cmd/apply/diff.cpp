#include <exception>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "base/teardown.h"
#include "client/retry.h"
#include "cmd/apply/apply.h"
#include "cmd/apply/directory.h"
#include "cmd/apply/render.h"
#include "cmd/apply/requests.h"
#include "cmd/common/args.h"
#include "cmd/common/command.h"

namespace zelvan::cmd::apply {

namespace {

const char* const kDiffLong = R"(
Compares a directory of request files, in the layout clone writes (data/, policy/, purpose/ and project/),
with the server, and shows what "zelvan apply" would change: for each object that differs, a unified diff
of the server's object against the file's, both written as clone writes its files; new objects as added
lines; with --prune, objects of the server that no file holds as removed lines. A summary line comes last.

With --prune, a data source that no file holds under a connection key that files still hold is shown as
"! data source ...: left on the server" and counted apart: the server removes a connection key's data
sources only all at once, so apply cannot remove it either ("zelvan datasource delete <key>", then apply,
rebuilds the key from its files).

Every *.yaml, *.yml and *.json file (the extension in any letter case) of the four folders and of their
subfolders, at any depth, is read as the kind's save command reads it (templates, EnvVar, ReadFile);
anything else is listed as ignored on standard error, apart from the directory's own entries whose
names begin with "." (.git/). A directory holding none of the four folders is an error (exit status 2). Objects are matched by the key their
body holds: connectionKey, policyKey, projectKey, and the purpose's name (a policy or project without a
key is matched by its name). Several files may hold one connection key, each with its own data sources.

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

Exit status: 0 when nothing differs, 1 when something differs (a data source left on the server too),
2 on an error.
)";

const char* const kDiffExample =
    "$ zelvan clone ./governance\n"
    "$ vi ./governance/policy/data--conditional--masking.yaml\n"
    "$ zelvan diff ./governance --prune\n";

}  // namespace

void addLimitFlags(cli::Command& cmd, DiffOptions& opts) {
  cmd.flags().stringVar(&opts.Timeout, "timeout", 0, "5m",
                        "Time limit of each request, from connecting to the answer's last byte (30s, 2m); "
                        "ZELVAN_TIMEOUT when not given");
  cmd.flags().int64Var(&opts.Retries, "retries", 0, kDefaultRetries,
                       "How often a request is sent again after a refused or lost connection or a 429, 502, 503 "
                       "or 504 answer (a lost save too: the server saves by key); ZELVAN_RETRIES when not given");
}

void DiffOptions::AddFlags(cli::Command& cmd) {
  cmd.flags().boolVar(&Prune, "prune", 0, false, "Also show as deleted what the server holds and no file does");
  addLimitFlags(cmd, *this);
}

Status LimitedRequests::apply(cli::Command& cmd, std::function<void()> onPushback) {
  DiffOptions& opts = opts_;
  const client::EnvLookup& env = shared_->env;
  const auto isSet = [&](std::string_view name) {
    if (!env) return false;
    std::optional<std::string> value = env(name);
    return value && !value->empty();
  };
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
    if (opts.Retries < 0 || opts.Retries > 100) return Error::msg("--retries must be from 0 to 100");
    limits.retries = static_cast<int>(opts.Retries);
  }
  limits.onPushback = std::move(onPushback);
  auto limited = std::make_shared<client::Deps>(*shared_);
  limited->limits = std::move(limits);
  opts.Deps = std::move(limited);
  return Ok();
}

cli::ArgsValidator DiffOptions::ArgsCheck() const { return common::ExactDirectoryArgs(files(), 1, true); }

std::unique_ptr<cli::Command> CmdDiff(const common::DepsPtr& deps) {
  auto cmd = common::newCommand(deps, std::make_shared<DiffOptions>(),
                                {.use = "diff <directory> [flags]",
                                 .shortDesc = "Show what applying a directory of request files would change",
                                 .example = kDiffExample,
                                 .longDesc = kDiffLong},
                                [](cli::Command& self, DiffOptions& opts) { return reported(self, diff(self, opts)); });
  cmd->failureStatus = 2;
  return cmd;
}

Status reported(cli::Command& cmd, Status status) {
  if (status.ok() || status.error().as<cli::ExitStatus>() != nullptr) return status;
  if (status.error().as<NoKindFolders>() != nullptr) {
    // A wrong directory is a mistake of the command line, for apply too.
    ZCHECK(cmd.err().write("Error: " + status.error().message() + "\n"));
    return Error::make<cli::ExitStatus>(2);
  }
  return cli::fatal(cmd, status.error());
}

Result<Plan> prepare(cli::Command& cmd, const DiffOptions& opts, size_t threads, bool compareUnset, bool pushSecrets) {
  // The server's answers arrive while the files are read.
  std::optional<Result<ServerObjects>> server;
  // The answers, the files and the plan are left for the process's end.
  const io::LeftForExit keepServer(server);
  const client::Deps& deps = opts.deps();
  auto fetch = [&server, &deps] {
    try {
      server.emplace(fetchServer(deps));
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
  Result<Tree> tree = readWholeTree(deps, opts.Dir, threads, {.compareUnset = compareUnset});
  const io::LeftForExit keepTree(tree);
  if (fetcher) fetcher->join();
  if (!tree.ok()) return tree.error();
  // What was not read goes to standard error: standard output is the plan.
  std::string notes;
  for (const std::string& path : tree->ignored) notes += "ignored: " + escapeControls(path, ControlsKept::None) + "\n";
  PruneKinds prune = kPruneNone;
  for (Kind kind : kKinds) {
    const size_t i = kindIndex(kind);
    if (!opts.Prune) continue;
    // A missing folder is how a directory leaves a kind alone: no note.
    prune[i] = tree->present[i] && !tree->skipped[i];
    if (tree->present[i] && tree->skipped[i]) {
      notes += "--prune skips " + std::string(pluralOf(kind)) + ": files that may hold some are ignored\n";
    }
  }
  if (!tree->unset.empty()) {
    notes += "Not set, so not compared:";
    for (const std::string& name : tree->unset) notes += " " + escapeControls(name, ControlsKept::None);
    notes += " (apply needs them)\n";
  }
  ZCHECK(cmd.err().write(notes));
  std::vector<std::string> problems = std::move(tree->problems);
  if (!server->ok()) {
    if (problems.empty()) return server->error();
    problems.push_back(server->error().message());
    return problemsError(std::move(problems));
  }
  Result<Plan> plan = makePlan(std::move(tree->files), server->value(), prune, pushSecrets);
  if (!plan.ok()) {
    for (std::string& line : problemLines(plan.error())) problems.push_back(std::move(line));
  }
  if (!problems.empty()) return problemsError(std::move(problems));
  return plan;
}

Status diff(cli::Command& cmd, DiffOptions& opts) {
  LimitedRequests limited(opts);
  ZCHECK(limited.apply(cmd, {}));
  ZTRY(Plan plan, prepare(cmd, opts, std::max<unsigned>(std::thread::hardware_concurrency(), 2), false));
  const io::LeftForExit keepPlan(plan);
  const formats::DiffColours colours = opts.deps().terminal.colourOnOut() ? kTerminalColours : formats::DiffColours{};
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
