// Options records: what a command parsed from its command line, and the
// query arguments it sends.
//
// Every record has the core `baseOptions` (output handler, request file,
// extra query arguments, path parameters); each kind adds its own fields and
// default query arguments, registers the flags it owns (AddFlags), names the
// check of its positional arguments (ArgsCheck) and copies them into the
// record (SetArgs). newCommand (command.h) builds a command from these, so a
// subcommand declares only its texts, its own flags and its run step.
// Commands declare their own kinds on top of these.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "client/http.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::common {

using QueryMap = std::map<std::string, std::string>;

// The bundle of a run as commands share it: handed to each command when it is
// built; its profile is filled before the first run step starts.
using DepsPtr = std::shared_ptr<client::Deps>;

// What the request operations ask of any options record.
class CmdOptions {
 public:
  virtual ~CmdOptions() = default;
  [[nodiscard]] virtual const std::string& FilePath() const = 0;
  virtual void Init() = 0;
  virtual QueryMap& PathParams() = 0;
  virtual void SetFilePath(std::string path) = 0;
  // A new map of the kind's defaults, computed from the current fields.
  [[nodiscard]] virtual QueryMap defaultQueryArgs() const = 0;
  virtual QueryMap& extraQueryArgs() = 0;
};

class IRenameOptions : public virtual CmdOptions {
 public:
  [[nodiscard]] virtual const std::string& OldKey() const = 0;
  virtual void SetOldKey(std::string key) = 0;
  [[nodiscard]] virtual const std::string& NewKey() const = 0;
  virtual void SetNewKey(std::string key) = 0;
};

class baseOptions : public virtual CmdOptions {
 public:
  // Created with the record; Init resets it in place, so flags bound to its
  // settings stay valid.
  std::unique_ptr<common::OutputHandler> OutputHandler = std::make_unique<common::OutputHandler>();
  // The run's bundle, complete, set by newCommand before anything reads it.
  DepsPtr Deps;
  [[nodiscard]] const client::Deps& deps() const;
  [[nodiscard]] std::shared_ptr<fs::FileSystem> files() const;

  [[nodiscard]] const std::string& FilePath() const override { return filePath; }
  void Init() override;
  QueryMap& PathParams() override { return pathParams; }
  void SetFilePath(std::string path) override { filePath = std::move(path); }
  [[nodiscard]] QueryMap defaultQueryArgs() const override { return {}; }
  QueryMap& extraQueryArgs() override { return queryArgs; }

  void AddPathParam(const std::string& key, std::string value) { pathParams[key] = std::move(value); }
  // An empty value changes nothing.
  void SetQueryArg(const std::string& key, std::string value);
  // Replaces the extra query arguments with `args`.
  void AddQueryArgs(QueryMap args) { queryArgs = std::move(args); }

  // The kind's share of a command: the flags it owns (the output flags are
  // the handler's), the check of the positional arguments (empty: the
  // framework's default), and their copy into the record before a run.
  virtual void AddFlags(cli::Command& /*cmd*/) {}
  [[nodiscard]] virtual cli::ArgsValidator ArgsCheck() const { return {}; }
  virtual void SetArgs(const cli::Args& /*args*/) {}
  // Whether the command carries --output and --outputTemplate.
  [[nodiscard]] virtual bool HasOutputFlags() const { return true; }

 protected:
  std::string filePath;
  QueryMap queryArgs;
  QueryMap pathParams;
};

class APIOptions : public baseOptions {};
class CreateOptions : public baseOptions {};
class RunOptions : public baseOptions {};

// One argument: the name of the resource to delete.
class DeleteResourceOptions : public baseOptions {
 public:
  std::string ResourceName;
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::exactArgs(1); }
  void SetArgs(const cli::Args& args) override { ResourceName = args[0]; }
};

// No arguments; the deprecated --verbose/-v switch selects JSON output.
class ListOptions : public baseOptions {
 public:
  bool Verbose = false;
  void AddFlags(cli::Command& cmd) override { addVerboseFlag(cmd, "Will print response as json"); }
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::exactArgs(0); }
  // --verbose replaces whatever --output chose with "json".
  void SetArgs(const cli::Args& /*args*/) override { ApplyVerbose(); }
  void ApplyVerbose();

 protected:
  void addVerboseFlag(cli::Command& cmd, std::string usage);
};

// One argument: the request file ("-" for standard input); --dryRun/-d.
class SaveOptions : public baseOptions {
 public:
  bool DryRun = false;
  [[nodiscard]] QueryMap defaultQueryArgs() const override;
  void AddFlags(cli::Command& cmd) override;
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override;
  void SetArgs(const cli::Args& args) override { SetFilePath(args[0]); }
};

// One argument: the key of the resource to delete; --dryRun/-d.
class DeleteOptions : public baseOptions {
 public:
  bool DryRun = false;
  std::string Key;
  [[nodiscard]] QueryMap defaultQueryArgs() const override;
  void AddFlags(cli::Command& cmd) override;
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::exactArgs(1); }
  void SetArgs(const cli::Args& args) override { Key = args[0]; }
};

// Two arguments: the old key and the new key.
class RenameOptions : public baseOptions, public IRenameOptions {
 public:
  [[nodiscard]] const std::string& OldKey() const override { return oldKey; }
  void SetOldKey(std::string key) override { oldKey = std::move(key); }
  [[nodiscard]] const std::string& NewKey() const override { return newKey; }
  void SetNewKey(std::string key) override { newKey = std::move(key); }
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::exactArgs(2); }
  void SetArgs(const cli::Args& args) override {
    SetOldKey(args[0]);
    SetNewKey(args[1]);
  }

 private:
  std::string oldKey;
  std::string newKey;
};

class SearchOptions : public baseOptions {
 public:
  std::string SortField;
  std::string SortOrder;
  int64_t Offset = 0;
  int64_t Limit = 25;
  std::string SearchText;
  [[nodiscard]] QueryMap defaultQueryArgs() const override;
  // --offset, --limit, --order.
  void AddFlags(cli::Command& cmd) override;
};

// One argument: the target directory (need not exist); --force; no output
// flags.
class CloneOptions : public baseOptions {
 public:
  std::string OutputDir;
  bool OutputDirForce = false;
  // --force.
  void AddFlags(cli::Command& cmd) override;
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override;
  void SetArgs(const cli::Args& args) override { OutputDir = args[0]; }
  [[nodiscard]] bool HasOutputFlags() const override { return false; }
  // Refuses a non-empty target directory unless forced.
  [[nodiscard]] Status ValidateOptions() const;
};

// The kind's defaults overlaid by the record's extra query arguments.
QueryMap QueryArgs(CmdOptions& options);

// The request a run step sends to `path` (relative to the base URL): the
// record's path parameters and query arguments; the operation sets method
// and body.
client::Request RequestTo(std::string_view path, CmdOptions& options);

// "true" or "false", as boolean options are sent.
const char* boolText(bool value);

}  // namespace zelvan::cmd::common
