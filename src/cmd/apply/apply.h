// `zelvan diff` and `zelvan apply`: a whole directory of request files, in
// the layout clone writes, against the server. diff shows what differs;
// apply saves what differs, kind by kind in dependency order, and with
// --prune deletes what no file holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/apply/plan.h"
#include "cmd/apply/saved_plan.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::apply {

// The directory, then PATHs inside it that limit the run to their files;
// --prune, --kind; diff's --out and output flags.
class DiffOptions : public common::baseOptions {
 public:
  std::string Dir;
  std::vector<std::string> Paths;
  std::vector<std::string> Kinds;  // --kind
  std::string Out;                 // --out: where diff saves its plan
  bool Prune = false;
  // Each request's time limit and retries; ZELVAN_TIMEOUT and
  // ZELVAN_RETRIES when not given, else kDefaultTimeout and kDefaultRetries.
  std::string Timeout = "5m";
  int64_t Retries = 3;
  void AddFlags(cli::Command& cmd) override;
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override;
  void SetArgs(const cli::Args& args) override {
    Dir = args[0];
    Paths.assign(args.begin() + 1, args.end());
  }
};

class ApplyOptions : public DiffOptions {
 public:
  bool Yes = false;          // --prune deletes without asking
  bool DryRun = false;       // the server's dry run: validated, nothing changed
  bool PushSecrets = false;  // also save what does not differ but fills a secret
  int64_t Concurrency = 4;
  // The save and delete commands' own settings.
  int64_t Wait = -1;
  bool ReCertify = false;
  bool ReAcknowledge = false;
  bool DeleteDataSourcesOnWorkspaceDelete = false;
  bool HardDelete = false;
  std::string PlanFile;  // --plan: carry out the plan diff saved
  void AddFlags(cli::Command& cmd) override;
  [[nodiscard]] bool HasOutputFlags() const override { return false; }
};

std::unique_ptr<cli::Command> CmdDiff(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> CmdApply(const common::DepsPtr& deps);

Status diff(cli::Command& cmd, DiffOptions& opts);
Status apply(cli::Command& cmd, ApplyOptions& opts);

// The limits of a run's requests when neither a flag nor a variable sets
// them. Five minutes: a sandbox save takes a few milliseconds and a busy
// server's seconds, while a data source save waits for its sources.
inline constexpr std::chrono::minutes kDefaultTimeout{5};
inline constexpr int64_t kDefaultRetries = 3;

// Adds --timeout and --retries.
void addLimitFlags(cli::Command& cmd, DiffOptions& opts);
// Adds --kind.
void addKindFlag(cli::Command& cmd, DiffOptions& opts);

// Gives the run's requests the limits of --timeout and --retries (their
// variables when not given): `opts` goes on with a copy of its bundle that
// carries them, until the object ends and gives back the shared one.
// `onPushback` hears of every answer asking to slow down.
class LimitedRequests {
 public:
  explicit LimitedRequests(DiffOptions& opts) : opts_(opts), shared_(opts.Deps) {}
  ~LimitedRequests() { opts_.Deps = shared_; }
  LimitedRequests(const LimitedRequests&) = delete;
  LimitedRequests& operator=(const LimitedRequests&) = delete;
  Status apply(cli::Command& cmd, std::function<void()> onPushback);

 private:
  DiffOptions& opts_;
  common::DepsPtr shared_;
};

// A failure of the run printed as "Error: ..." without the usage text (it
// is not a mistake of the command line); the command's failure status.
Status reported(cli::Command& cmd, Status status);

// The steps both share: reads the directory's files while it fetches the
// server's objects, lists what it ignored, and compares them. The files are
// read, and the kinds compared, on as many threads as the machine has cores
// (two at least): reading is work for the processor, whatever --concurrency
// allows the requests.
// With `compareUnset` false (diff), EnvVar of an unset variable is read as a
// value that is not compared, and the variables are named on standard error.
// With `pushSecrets` (apply), what fills a secret is saved even when it does
// not differ.
// PATHs and --kind limit what is read and compared, and --prune deletes
// only what no file of a kind's folder holds when all of it is compared.
// With `digests`, the digest of each request file as it was read is kept
// there, by its path as shown.
Result<Plan> prepare(cli::Command& cmd, const DiffOptions& opts, bool compareUnset, bool pushSecrets = false,
                     std::map<std::string, std::string>* digests = nullptr);

// The digests prepare kept, as a saved plan asks for them: a file that was
// not read is gone.
FileDigests digestsOf(const std::map<std::string, std::string>& digests);

}  // namespace zelvan::cmd::apply
