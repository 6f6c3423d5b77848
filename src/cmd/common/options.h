// Options records: what a command parsed from its command line, and the
// query arguments it sends.
//
// Every record has the core `baseOptions` (output handler, request file,
// extra query arguments, path parameters); each kind adds its own fields and
// default query arguments. Commands declare their own kinds on top of these.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "cli/command.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::common {

using QueryMap = std::map<std::string, std::string>;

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
  std::unique_ptr<common::OutputHandler> OutputHandler;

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

 protected:
  std::string filePath;
  QueryMap queryArgs;
  QueryMap pathParams;
};

class APIOptions : public baseOptions {};
class CreateOptions : public baseOptions {};
class RunOptions : public baseOptions {};

class DeleteResourceOptions : public baseOptions {
 public:
  std::string ResourceName;
};

class ListOptions : public baseOptions {
 public:
  bool Verbose = false;
};

class SaveOptions : public baseOptions {
 public:
  bool DryRun = false;
  [[nodiscard]] QueryMap defaultQueryArgs() const override;
};

class DeleteOptions : public baseOptions {
 public:
  bool DryRun = false;
  std::string Key;
  [[nodiscard]] QueryMap defaultQueryArgs() const override;
};

class RenameOptions : public baseOptions, public IRenameOptions {
 public:
  [[nodiscard]] const std::string& OldKey() const override { return oldKey; }
  void SetOldKey(std::string key) override { oldKey = std::move(key); }
  [[nodiscard]] const std::string& NewKey() const override { return newKey; }
  void SetNewKey(std::string key) override { newKey = std::move(key); }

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
  void AddFlags(cli::Command& cmd);
};

class CloneOptions : public baseOptions {
 public:
  std::string OutputDir;
  bool OutputDirForce = false;
  // --force.
  void AddFlags(cli::Command& cmd);
  // Refuses a non-empty target directory unless forced.
  [[nodiscard]] Status ValidateOptions() const;
};

// The kind's defaults overlaid by the record's extra query arguments.
QueryMap QueryArgs(CmdOptions& options);

}  // namespace zelvan::cmd::common
