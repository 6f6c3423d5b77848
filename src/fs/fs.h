// The replaceable file-system interface. Every file the program reads or
// writes goes through a FileSystem, so tests can hand in an in-memory one.
//
// Errors carry the operating system's wording, e.g.
//   "open /x/y: no such file or directory".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace zelvan::fs {

// A failed operation on a path, worded "<op> <path>: <reason>" where the
// reason is the lower-case system text for `code` (an errno value), e.g.
// "open /x/y: no such file or directory". A rename names both paths.
class PathError : public ErrorInfo {
 public:
  PathError(std::string op, std::string path, int code) : op_(std::move(op)), path_(std::move(path)), code_(code) {}
  [[nodiscard]] std::string message() const override;
  [[nodiscard]] const std::string& op() const { return op_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] int code() const { return code_; }

 private:
  std::string op_;
  std::string path_;
  int code_;
};

// FileSystem::readRegularFile refused a path that is neither a regular file
// nor a directory (a device, a pipe, a socket): "read <path>: not a regular
// file". A directory fails as readFile fails on it: "read <path>: is a
// directory".
class NotRegularFileError : public ErrorInfo {
 public:
  explicit NotRegularFileError(std::string path) : path_(std::move(path)) {}
  [[nodiscard]] std::string message() const override { return "read " + path_ + ": not a regular file"; }

 private:
  std::string path_;
};

// FileSystem::readRegularFile refused a file larger than its limit:
// "read <path>: larger than <limit>" (the limit as "1 MiB" and the like).
class FileTooLargeError : public ErrorInfo {
 public:
  FileTooLargeError(std::string path, uint64_t limit) : path_(std::move(path)), limit_(limit) {}
  [[nodiscard]] std::string message() const override;
  [[nodiscard]] uint64_t limit() const { return limit_; }

 private:
  std::string path_;
  uint64_t limit_;
};

Error pathError(std::string op, std::string path, int code);
// The system's text for an errno value, lower-case as in "permission denied".
std::string errnoText(int code);
// Whether the error is a PathError saying that the path does not exist.
bool isNotExist(const Error& error);

// A new file being written (FileSystem::createFile): what is written goes
// to the file; close() ends it.
class FileWriter : public io::Writer {
 public:
  // Ends the file: the first error of the writes, or of closing it.
  virtual Status close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Whether the path exists; an error only when the question cannot be
  // answered (a permission problem, say), never for plain absence.
  virtual Result<bool> exists(std::string_view path) = 0;
  virtual Result<bool> isDir(std::string_view path) = 0;
  // Size in bytes of a regular file.
  virtual Result<uint64_t> size(std::string_view path) = 0;
  // Names of the entries of a directory (no "." or ".."), in no fixed order.
  virtual Result<std::vector<std::string>> listDir(std::string_view path) = 0;
  virtual Result<std::string> readFile(std::string_view path) = 0;
  // Reads a regular file (symbolic links followed) of at most `limit` bytes.
  // Anything else fails without being read to its end: NotRegularFileError,
  // FileTooLargeError, or the errors of readFile (a directory: "is a
  // directory"). The default asks isDir and size first, then reads.
  virtual Result<std::string> readRegularFile(std::string_view path, uint64_t limit);
  // Reads an input a user names: a regular file as readRegularFile does, or
  // a stream (a pipe, a terminal, a device) to its end, of at most `limit`
  // bytes. A stream is never read past limit + 1 bytes, so one without end
  // (/dev/zero) fails with FileTooLargeError in bounded memory. A directory
  // fails with "read <path>: is a directory". The default is readRegularFile.
  virtual Result<std::string> readInput(std::string_view path, uint64_t limit);
  // Removes the path and everything below it; a missing path is no error.
  virtual Status removeAll(std::string_view path) = 0;
  // Creates the directory and its missing parents with `perm` (before umask).
  virtual Status mkdirAll(std::string_view path, uint32_t perm) = 0;
  // Creates a new file holding `data` with `perm` (before umask). With
  // `exclusive`, fails when the file exists; otherwise truncates it.
  virtual Status writeFile(std::string_view path, std::string_view data, uint32_t perm, bool exclusive) = 0;
  // The same file written piece by piece. The default gathers the pieces and
  // hands them to writeFile on close(), so its errors (also that of the
  // exclusive open) come from close().
  virtual Result<std::unique_ptr<FileWriter>> createFile(std::string_view path, uint32_t perm, bool exclusive);
  // Replaces `path` atomically: writes a temporary file in the same
  // directory with `perm` (exact, not masked), then renames it over `path`.
  virtual Status writeFileAtomic(std::string_view path, std::string_view data, uint32_t perm) = 0;
  virtual Status rename(std::string_view from, std::string_view to) = 0;
  virtual Status chmod(std::string_view path, uint32_t perm) = 0;
  // Whether an existing file may be opened for writing, without changing
  // it: the error of such an open ("open <path>: permission denied"). The
  // default looks at the owner's write bit.
  virtual Status checkWritable(std::string_view path);
  // Permission bits of an existing path.
  virtual Result<uint32_t> permissions(std::string_view path) = 0;
};

// The operating system's file system.
std::shared_ptr<FileSystem> osFileSystem();

// A file system held in memory, for tests. Paths are cleaned ("a//b/../c"
// is "a/c"); relative paths are taken from "/". Permission bits are enforced
// as for an ordinary user (never as for root), with no umask. Once the file
// contents together would exceed `capacity` bytes, writes fail with
// "no space left on device", which lets tests see a write fail half-way.
std::shared_ptr<FileSystem> memoryFileSystem(uint64_t capacity = UINT64_MAX);

// Path helpers by the platform's rules.
std::string joinPath(std::string_view a, std::string_view b);
std::string cleanPath(std::string_view path);
std::string baseName(std::string_view path);  // last element ("-" stays "-")
std::string dirName(std::string_view path);

}  // namespace zelvan::fs
