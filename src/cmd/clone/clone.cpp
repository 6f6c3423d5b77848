/*
 * Runs `zelvan clone`. Without --refresh, each kind gets its own worker thread, which hands one
 * Status to a shared Results queue. The calling thread takes exactly one Status per kind, in
 * finishing order, then joins the workers. The failures are gathered into one CloneError. With
 * --refresh, the work goes to the Refresher handed in when the command was built.
 */
#include "cmd/clone/clone.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cmd/common/args.h"
#include "cmd/common/command.h"

namespace zelvan::cmd::clone {

namespace {

const char* const kLongDesc =
    "\n"
    "\t\t\t\t\t\t\tEXPERIMENTAL\n"
    "The clone command will get all info about data sources, projects, purposes, and policies\n"
    "and place the info into files in the directory specified.\n"
    "The outputted files are in the appropriate format to be used with the create commands for data sources, "
    "projects, purposes, and policies.\n"
    "\n"
    "You need GOVERNANCE permission in Zelvan to run this command\n"
    "\n"
    "Database passwords and file contents will be stubbed so check over the files and make updates as needed.\n"
    "\n"
    "Current limitations:\n"
    "\n"
    "\t- Tags for data sources and projects are not returned\n"
    "\t- Data sources will not have the `sources` field, so if used in create all possible tables will be created "
    "as data sources\n";

// Worker threads start in this order, and with --sdd the two SDD kinds follow.
constexpr std::array<std::string_view, 4> kKinds = {"data", "policy", "purpose", "project"};
constexpr std::array<std::string_view, 2> kSddKinds = {"classifier", "template"};

// Where the workers hand in their results, in the order they finish.
class Results {
 public:
  void send(Status result) {
    {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    // notify_one is enough because clone() is the only caller of receive.
    ready_.notify_one();
  }
  Status receive() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return !results_.empty(); });
    Status result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Status> results_;
};

// One kind's clone; a worker thread must not let an exception escape.
Status cloneKind(cli::Command& cmd, std::string_view kind, CloneOptions& opts, bool sdd) {
  try {
    // Each message is prefixed with the kind, so the joined CloneError shows which kind failed.
    return sdd ? common::ExecuteSdd(cmd, kind, opts) : Execute(cmd, kind, opts);
  } catch (const std::bad_alloc&) {
    return Error::msg(std::string(kind) + ": out of memory");
  } catch (const std::exception& e) {
    return Error::msg(std::string(kind) + ": " + e.what());
  }
}

}  // namespace

std::string CloneError::message() const {
  // A header line comes first, then each error's message on its own line, with no newline at the
  // end.
  std::string text = "The following errors occurred during clone:\n";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += errors[i].message();
  }
  return text;
}

void CloneOptions::AddFlags(cli::Command& cmd) {
  common::CloneOptions::AddFlags(cmd);
  cmd.flags().boolVar(&Refresh, "refresh", 0, false,
                      "Update an existing clone in place: rewrite only the files whose object differs on the server "
                      "(keeping their names, secrets and template actions), add files for new objects");
  cmd.flags().boolVar(&Prune, "prune", 0, false,
                      "With --refresh, also remove the files whose object is gone from the server");
  cmd.flags().boolVar(&Sdd, "sdd", 0, false, "Also clone SDD classifiers and templates into classifier/ and template/");
}

std::unique_ptr<cli::Command> CmdClone(const common::DepsPtr& deps, Refresher refresher) {
  return common::newCommand(deps, std::make_shared<CloneOptions>(),
                            {.use = "clone <directory path> [flags]",
                             .shortDesc = "Clone all data sources, projects, purposes, and policies info into files",
                             .longDesc = kLongDesc},
                            [refresher = std::move(refresher)](cli::Command& cmd, CloneOptions& opts) -> Status {
                              // Without --refresh a plain clone runs, and --prune on its own is a
                              // flag error.
                              if (!opts.Refresh) {
                                if (opts.Prune)
                                  return Error::make<common::FlagError>(Error::msg("--prune needs --refresh"));
                                return clone(cmd, opts);
                              }
                              // The MutuallyExclusive message treats OutputDirForce as --force,
                              // which cannot be combined with an in-place refresh.
                              ZCHECK(common::MutuallyExclusive("--refresh and --force cannot be used together",
                                                               {opts.Refresh, opts.OutputDirForce}));
                              // A command built without a refresher keeps the flag but refuses it
                              // when it runs.
                              if (!refresher) return Error::msg("clone --refresh is not available here");
                              return refresher(cmd, opts.deps(), opts.OutputDir, opts.Prune);
                            });
}

Status clone(cli::Command& cmd, CloneOptions& opts) {
  ZCHECK(opts.ValidateOptions());
  // Checked once here; each kind's own check then passes without looking.
  opts.OutputDirForce = true;
  ZCHECK(cmd.out().write("Cloning all data sources, projects, purposes, and policies...\n"));

  Results results;
  std::vector<std::thread> workers;
  std::vector<std::pair<std::string_view, bool>> kinds;  // and whether it is an SDD kind
  kinds.reserve(kKinds.size() + kSddKinds.size());
  for (std::string_view kind : kKinds) kinds.emplace_back(kind, false);
  if (opts.Sdd) {
    for (std::string_view kind : kSddKinds) kinds.emplace_back(kind, true);
  }
  workers.reserve(kinds.size());
  for (const auto& entry : kinds) {
    // Each worker holds cmd, opts and results by reference; all three outlive the workers because
    // every worker is joined before clone returns.
    auto work = [&cmd, &opts, &results, kind = entry.first, sdd = entry.second] {
      results.send(cloneKind(cmd, kind, opts, sdd));
    };
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      // The kind still sends exactly one result from this thread, and send never blocks because
      // the queue has no bound.
      work();  // no thread to be had: this kind runs here instead
    }
  }
  std::vector<Error> errors;
  // receive is called once per kind. Each worker sends exactly one Status, so this loop neither
  // waits forever nor leaves results behind.
  for (size_t i = 0; i < kinds.size(); ++i) {
    Status result = results.receive();
    if (!result.ok()) errors.push_back(result.error());
  }
  for (std::thread& worker : workers) worker.join();
  if (errors.empty()) return Ok();
  return Error::make<CloneError>(std::move(errors));
}

}  // namespace zelvan::cmd::clone
