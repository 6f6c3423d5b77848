// The functions that request files may call: EnvVar and ReadFile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "formats/template.h"
#include "fs/fs.h"

namespace zelvan::client {

// EnvVar of a variable that is unset or empty.
class TemplateParseError : public ErrorInfo {
 public:
  explicit TemplateParseError(std::string name) : varName(std::move(name)) {}
  [[nodiscard]] std::string message() const override { return "Environment variable '" + varName + "' is not set"; }
  std::string varName;
};

// Reads a file that a request names (a request file, or one that ReadFile
// inserts): a regular file or a stream (a pipe, /dev/stdin, a device) of at
// most `limit` bytes. A directory fails with "read <path>: is a directory";
// a larger input with "read <path>: larger than <limit>", a stream after
// reading no more than limit + 1 bytes (so /dev/zero ends there).
Result<std::string> readRequestFile(fs::FileSystem& fsys, std::string_view path, uint64_t limit);

// The most a file read by ReadFile may hold.
inline constexpr uint64_t kReadFileLimit = uint64_t{128} << 20;

// What EnvVar gives for a variable that is unset or empty, in place of
// failing; called from several threads at once.
using UnsetVariable = std::function<formats::Value(const std::string& name)>;

// EnvVar always; ReadFile (base64 of a regular file's bytes, at most
// kReadFileLimit of them, read through `fsys`) only when a file system is
// given. EnvVar of an unset variable fails, unless `unset` is given.
formats::FuncMap GetFuncMap(const std::shared_ptr<fs::FileSystem>& fsys, const UnsetVariable& unset = {});

}  // namespace zelvan::client
