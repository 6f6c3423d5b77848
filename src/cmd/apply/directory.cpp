#include "cmd/apply/directory.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/strings.h"
#include "client/operations.h"
#include "cmd/apply/workers.h"
#include "fs/forwarding.h"
#include "fs/fs.h"

namespace zelvan::cmd::apply {

namespace {

bool isRequestFile(std::string_view name) {
  return endsWith(name, ".yaml") || endsWith(name, ".yml") || endsWith(name, ".json");
}

// The paths below `dir`, as shown: "data/x.yaml", on one line whatever the
// name holds.
std::string shown(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + escapeControls(name, ControlsKept::None);
}

// The bundle's file system, where a request file (and a file its template
// reads) is read only when it is a regular file: a named pipe would wait for
// a writer forever, a device give bytes without end.
class RegularFilesOnly : public fs::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Result<std::string> readInput(std::string_view path, uint64_t limit) override {
    return base().readRegularFile(path, limit);
  }
};

// Bytes shared by the reading threads: each takes its file's size before
// reading it and gives it back once the file is converted, waiting while
// the others hold too much of it.
class ByteBudget {
 public:
  explicit ByteBudget(uint64_t total) : total_(total), left_(total) {}
  // What was taken: `n`, or the whole budget for more than it holds.
  uint64_t take(uint64_t n) {
    n = std::min(n, total_);
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return left_ >= n; });
    left_ -= n;
    return n;
  }
  void give(uint64_t n) {
    {
      std::lock_guard lock(mu_);
      left_ += n;
    }
    freed_.notify_all();
  }

  // Bytes taken for as long as it lives.
  class Held {
   public:
    Held(ByteBudget& budget, uint64_t n) : budget_(budget), n_(budget.take(n)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { budget_.give(n_); }

   private:
    ByteBudget& budget_;
    uint64_t n_;
  };

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  uint64_t total_;
  uint64_t left_;
};

}  // namespace

Result<Tree> readTree(const client::Deps& deps, const std::string& dir, size_t threads, uint64_t inFlight) {
  fs::FileSystem& fsys = *deps.fs;
  Tree tree;
  struct Entry {
    Kind kind;
    std::string path;  // on disk
    std::string shown;
  };
  std::vector<Entry> entries;
  ZTRY(std::vector<std::string> top, fsys.listDir(dir));
  std::sort(top.begin(), top.end());
  for (const std::string& name : top) {
    std::optional<Kind> kind;
    for (Kind k : kKinds) {
      if (name == folderOf(k)) kind = k;
    }
    const std::string path = fs::joinPath(dir, name);
    ZTRY(bool folder, fsys.isDir(path));
    if (!kind || !folder) {
      tree.ignored.push_back(escapeControls(name, ControlsKept::None) + (folder ? "/" : ""));
      continue;
    }
    ZTRY(std::vector<std::string> names, fsys.listDir(path));
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
      const std::string filePath = fs::joinPath(path, file);
      ZTRY(bool sub, fsys.isDir(filePath));
      if (sub || !isRequestFile(file)) {
        tree.ignored.push_back(shown(name, file) + (sub ? "/" : ""));
        continue;
      }
      entries.push_back({*kind, filePath, shown(name, file)});
    }
  }

  client::Deps reading = deps;
  reading.fs = std::make_shared<RegularFilesOnly>(deps.fs);
  ByteBudget budget(inFlight);
  std::vector<std::optional<Error>> errors(entries.size());
  tree.files.resize(entries.size());
  forEachConcurrently(entries.size(), threads, [&](size_t i) {
    // A size that cannot be read counts as none: the read names the error.
    const Result<uint64_t> size = fsys.size(entries[i].path);
    const ByteBudget::Held held(budget, size.ok() ? *size : 0);
    try {
      Result<formats::Value> body = client::readRequestFile(reading, entries[i].path);
      if (!body.ok()) {
        errors[i] = body.error();
        return;
      }
      tree.files[i] = LocalFile{entries[i].kind, entries[i].shown, std::move(*body)};
    } catch (...) {
      errors[i] = caught(std::current_exception());
    }
  });
  for (size_t i = 0; i < entries.size(); ++i) {
    if (errors[i]) return Error::msg(entries[i].shown + ": " + errors[i]->message());
  }
  return tree;
}

}  // namespace zelvan::cmd::apply
