// Validators of positional arguments and flags shared by the commands.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "fs/fs.h"

namespace zelvan::cmd::common {

// A command that takes exactly one request file ("-" for standard input),
// looked for in `files`.
Status SingleFileArgCheck(fs::FileSystem& files, const cli::Args& args);
cli::ArgsValidator SingleFileArgCheck(std::shared_ptr<fs::FileSystem> files);

// The argument at `index` must be "-" or an existing path.
Status CheckFilePathArgs(fs::FileSystem& files, const cli::Args& args, size_t index);

// A validator for commands whose n arguments are directories; with
// mustExist false a missing path is accepted.
cli::ArgsValidator ExactDirectoryArgs(std::shared_ptr<fs::FileSystem> files, int n, bool mustExist);

// Whether the path is empty: missing, an empty directory or an empty file.
Result<bool> IsEmpty(fs::FileSystem& fsys, std::string_view path);

// An error for flags that exclude each other.
class FlagError : public ErrorInfo {
 public:
  explicit FlagError(Error err) : Err(std::move(err)) {}
  [[nodiscard]] std::string message() const override { return Err.message(); }
  [[nodiscard]] const Error* unwrap() const override { return &Err; }
  Error Err;
};

// A FlagError with `message` when two or more of the flags are set.
Status MutuallyExclusive(std::string_view message, std::initializer_list<bool> flags);

// A flag value restricted to a list of words.
class EnumFlag : public cli::FlagValue {
 public:
  EnumFlag(std::vector<std::string> allowed, std::string* value) : Allowed(std::move(allowed)), Value(value) {}
  [[nodiscard]] std::string string() const override { return Value ? *Value : std::string(); }
  Status set(std::string_view text) override;
  [[nodiscard]] std::string type() const override;
  [[nodiscard]] std::vector<std::string> allowedValues() const override { return Allowed; }

  std::vector<std::string> Allowed;
  std::string* Value;
};

}  // namespace zelvan::cmd::common
