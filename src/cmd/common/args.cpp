/*
 * Implements checks on positional arguments and flags. Every path lookup goes through the given
 * FileSystem, and each check returns its first failure as a Status.
 */
#include "cmd/common/args.h"

#include "base/strings.h"

namespace zelvan::cmd::common {

Status SingleFileArgCheck(fs::FileSystem& files, const cli::Args& args) {
  // The count is checked first, so two paths fail here before either is looked up.
  if (args.size() != 1) return Error::msg("Must specify only one file path");
  return CheckFilePathArgs(files, args, 0);
}

// The validator owns a share of the file system, so it can still look up paths after the caller's
// pointer is gone.
cli::ArgsValidator SingleFileArgCheck(std::shared_ptr<fs::FileSystem> files) {
  return [files = std::move(files)](cli::Command& /*cmd*/, const cli::Args& args) {
    return SingleFileArgCheck(*files, args);
  };
}

Status CheckFilePathArgs(fs::FileSystem& files, const cli::Args& args, size_t index) {
  if (args.size() < index + 1) return Error::msg("Not enough arguments passed");
  const std::string& path = args[index];
  // "-" stands for standard input and is accepted without a lookup.
  if (path == "-") return Ok();
  ZTRY(bool exists, files.exists(path));
  if (!exists) return Error::msg("path: " + path + " does not exist");
  return Ok();
}

cli::ArgsValidator ExactDirectoryArgs(std::shared_ptr<fs::FileSystem> files, int n, bool mustExist) {
  return [files = std::move(files), n, mustExist](cli::Command& cmd, const cli::Args& args) -> Status {
    // The argument count is checked before any path is looked up.
    ZCHECK(cli::exactArgs(n)(cmd, args));
    for (const std::string& arg : args) {
      ZTRY(bool exists, files->exists(arg));
      if (!exists) {
        if (mustExist) return Error::msg(arg + " is not a directory.");
        // With mustExist false, the first missing path ends the check with success. For arguments
        // "a" and "b" with "a" missing, "b" is not examined.
        return Ok();
      }
      ZTRY(bool dir, files->isDir(arg));
      if (!dir) return Error::msg(arg + " is not a directory.");
    }
    return Ok();
  };
}

Result<bool> IsEmpty(fs::FileSystem& fsys, std::string_view path) {
  ZTRY(bool exists, fsys.exists(path));
  if (!exists) return true;
  ZTRY(bool dir, fsys.isDir(path));
  if (dir) {
    ZTRY(auto entries, fsys.listDir(path));
    return entries.empty();
  }
  // A path that exists and is not a directory is judged by its size alone.
  ZTRY(uint64_t size, fsys.size(path));
  return size == 0;
}

Status MutuallyExclusive(std::string_view message, std::initializer_list<bool> flags) {
  int set = 0;
  // Only the count of set flags matters: {true, false, true} counts 2 and fails, while one set
  // flag passes.
  for (bool f : flags) set += f ? 1 : 0;
  if (set >= 2) return Error::make<FlagError>(Error::msg(std::string(message)));
  return Ok();
}

Status EnumFlag::set(std::string_view text) {
  for (const std::string& a : Allowed) {
    if (a == text) {
      *Value = a;
      return Ok();
    }
  }
  return Error::msg("allowed values are: " + join(Allowed, ", "));
}

// For allowed values "a" and "b", the type reads "a | b".
std::string EnumFlag::type() const { return join(Allowed, " | "); }

}  // namespace zelvan::cmd::common
