// A file system that hands every call on to another one. A wrapper that
// changes a few calls derives from it and overrides only those:
//
//   class Counted : public fs::ForwardingFileSystem {
//    public:
//     using ForwardingFileSystem::ForwardingFileSystem;
//     Result<std::string> readFile(std::string_view path) override {
//       ++reads;
//       return base().readFile(path);
//     }
//     int reads = 0;
//   };
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/fs.h"

namespace zelvan::fs {

// Each FileSystem call goes to the wrapped one. This includes readRegularFile, readInput,
// createFile and checkWritable, which FileSystem gives defaults, so the wrapped file system's own
// versions of those run rather than defaults built on its other calls.
class ForwardingFileSystem : public FileSystem {
 public:
  // Takes shared ownership, so the wrapped file system lives at least as long as this wrapper, and
  // several wrappers may share one base.
  explicit ForwardingFileSystem(std::shared_ptr<FileSystem> base) : base_(std::move(base)) {}

  Result<bool> exists(std::string_view path) override { return base_->exists(path); }
  Result<bool> isDir(std::string_view path) override { return base_->isDir(path); }
  Result<uint64_t> size(std::string_view path) override { return base_->size(path); }
  Result<std::vector<std::string>> listDir(std::string_view path) override { return base_->listDir(path); }
  Result<std::string> readFile(std::string_view path) override { return base_->readFile(path); }
  Result<std::string> readRegularFile(std::string_view path, uint64_t limit) override {
    return base_->readRegularFile(path, limit);
  }
  Result<std::string> readInput(std::string_view path, uint64_t limit) override {
    return base_->readInput(path, limit);
  }
  Status removeAll(std::string_view path) override { return base_->removeAll(path); }
  Status mkdirAll(std::string_view path, uint32_t perm) override { return base_->mkdirAll(path, perm); }
  Status writeFile(std::string_view path, std::string_view data, uint32_t perm, bool exclusive) override {
    return base_->writeFile(path, data, perm, exclusive);
  }
  // Forwarded rather than left to the default, so with the operating system's file system an
  // exclusive open fails here and not at close().
  Result<std::unique_ptr<FileWriter>> createFile(std::string_view path, uint32_t perm, bool exclusive) override {
    return base_->createFile(path, perm, exclusive);
  }
  Status writeFileAtomic(std::string_view path, std::string_view data, uint32_t perm) override {
    return base_->writeFileAtomic(path, data, perm);
  }
  Status rename(std::string_view from, std::string_view to) override { return base_->rename(from, to); }
  Status chmod(std::string_view path, uint32_t perm) override { return base_->chmod(path, perm); }
  Status checkWritable(std::string_view path) override { return base_->checkWritable(path); }
  Result<uint32_t> permissions(std::string_view path) override { return base_->permissions(path); }

 protected:
  // For overrides in derived classes that need the wrapped file system. It is const yet hands out
  // a non-const reference, since only the pointer is const.
  [[nodiscard]] FileSystem& base() const { return *base_; }

 private:
  std::shared_ptr<FileSystem> base_;
};

}  // namespace zelvan::fs
