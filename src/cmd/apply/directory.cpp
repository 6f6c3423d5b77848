#include "cmd/apply/directory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "base/strings.h"
#include "client/operations.h"
#include "cmd/apply/compare.h"
#include "cmd/apply/digest.h"
#include "cmd/apply/workers.h"
#include "fs/forwarding.h"
#include "fs/fs.h"

namespace zelvan::cmd::apply {

namespace {

constexpr int kMaxDepth = 16;

// A top-level folder that is a kind folder spelled another way ("Policy",
// "policies", "purposes"): it may well hold objects of the kind.
bool spelledLike(std::string_view name, Kind kind) {
  const std::string lower = toLower(name);
  const std::string folder(folderOf(kind));
  if (lower == folder || lower == folder + "s") return true;
  return kind == Kind::Policy && lower == "policies";
}

// The paths below `dir`, as shown: "data/x.yaml", on one line whatever the
// name holds.
std::string shown(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + escapeControls(name, ControlsKept::None);
}

// The bundle's file system, where a request file (and a file its template
// reads) is read only when it is a regular file: a named pipe would wait for
// a writer forever, a device give bytes without end.
// With `digests`, the digest of every file read is kept by its path.
class RegularFilesOnly : public fs::ForwardingFileSystem {
 public:
  struct Digests {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> byPath;
  };
  RegularFilesOnly(std::shared_ptr<fs::FileSystem> base, Digests* digests)
      : ForwardingFileSystem(std::move(base)), digests_(digests) {}
  Result<std::string> readInput(std::string_view path, uint64_t limit) override {
    Result<std::string> bytes = base().readRegularFile(path, limit);
    if (digests_ != nullptr && bytes.ok()) {
      std::string digest = digestOf(*bytes);
      const std::lock_guard lock(digests_->mu);
      digests_->byPath[std::string(path)] = std::move(digest);
    }
    return bytes;
  }

 private:
  Digests* digests_;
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

std::string NoKindFolders::message() const {
  std::string folders;
  for (Kind k : kKinds) {
    if (!isSdd(k)) folders += (folders.empty() ? "" : ", ") + std::string(folderOf(k)) + "/";
  }
  return escapeControls(dir_, ControlsKept::None) + " holds none of the folders " + folders +
         " (the layout clone writes): nothing to compare";
}

bool isRequestFile(std::string_view name) {
  const std::string lower = toLower(name.substr(name.size() > 5 ? name.size() - 5 : 0));
  return endsWith(lower, ".yaml") || endsWith(lower, ".yml") || endsWith(lower, ".json");
}

Result<Tree> readWholeTree(const client::Deps& deps, const std::string& dir, size_t threads, ReadOptions options) {
  fs::FileSystem& fsys = *deps.fs;
  Tree tree;
  struct Entry {
    Kind kind;
    std::string path;  // on disk
    std::string shown;
  };
  std::vector<Entry> entries;
  // Every file below a kind folder, subfolders first-to-last in name order.
  std::function<Status(Kind, const std::string&, const std::string&, int)> walk =
      [&](Kind kind, const std::string& path, const std::string& shownDir, int depth) -> Status {
    // Deeper than any tree a team keeps: a link to a folder above it.
    if (depth > kMaxDepth) return Error::msg(shownDir + ": folders nested more than 16 deep");
    ZTRY(std::vector<std::string> names, fsys.listDir(path));
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
      const std::string filePath = fs::joinPath(path, file);
      const std::string shownPath = shown(shownDir, file);
      ZTRY(bool sub, fsys.isDir(filePath));
      if (!sub && options.wanted && !options.wanted(kind, shownPath)) continue;
      if (sub) {
        ZCHECK(walk(kind, filePath, shownPath, depth + 1));
      } else if (isRequestFile(file)) {
        entries.push_back({kind, filePath, shownPath});
      } else {
        tree.ignored.push_back(shownPath);
        tree.skipped[kindIndex(kind)] = true;
      }
    }
    return Ok();
  };
  ZTRY(std::vector<std::string> top, fsys.listDir(dir));
  std::sort(top.begin(), top.end());
  for (const std::string& name : top) {
    if (name.starts_with(".")) continue;  // the repository's own: .git/, .gitignore
    const std::string path = fs::joinPath(dir, name);
    ZTRY(bool folder, fsys.isDir(path));
    std::optional<Kind> kind;
    std::optional<Kind> lookalike;
    for (Kind k : kKinds) {
      if (name == folderOf(k)) kind = k;
      if (spelledLike(name, k)) lookalike = k;
    }
    if (kind && folder) {
      tree.present[kindIndex(*kind)] = true;
      ZCHECK(walk(*kind, path, name, 0));
      continue;
    }
    if (lookalike && folder) tree.skipped[kindIndex(*lookalike)] = true;
    tree.ignored.push_back(escapeControls(name, ControlsKept::None) + (folder ? "/" : ""));
  }
  if (std::none_of(tree.present.begin(), tree.present.end(), [](bool b) { return b; }))
    return Error::make<NoKindFolders>(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.shown < b.shown; });
  std::sort(tree.ignored.begin(), tree.ignored.end());

  client::Deps reading = deps;
  RegularFilesOnly::Digests digests;
  reading.fs = std::make_shared<RegularFilesOnly>(deps.fs, options.digests ? &digests : nullptr);
  ByteBudget budget(options.inFlight);
  std::mutex unsetMu;
  std::set<std::string> unset;
  client::UnsetVariable notCompared;
  if (!options.compareUnset) {
    notCompared = [&](const std::string& name) {
      {
        std::lock_guard lock(unsetMu);
        unset.insert(name);
      }
      return formats::Value(unsetValue(name));
    };
  }
  if (options.listed) options.listed(tree);
  std::vector<std::optional<Error>> errors(entries.size());
  std::vector<LocalFile> files(entries.size());
  // With onKind: the files of each kind still to read, and the handing over
  // of a kind's files once none is.
  std::array<std::atomic<size_t>, kKindCount> unread{};
  for (const Entry& e : entries) unread[kindIndex(e.kind)].fetch_add(1, std::memory_order_relaxed);
  std::array<std::optional<Error>, kKindCount> notHanded;
  auto handOver = [&](Kind kind) {
    try {
      std::vector<LocalFile> ofKind;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == kind && !errors[i]) ofKind.push_back(std::move(files[i]));
      }
      options.onKind(kind, std::move(ofKind));
    } catch (...) {
      notHanded[kindIndex(kind)] = caught(std::current_exception());
    }
  };
  if (options.onKind) {
    for (Kind kind : kKinds) {
      if (unread[kindIndex(kind)].load(std::memory_order_relaxed) == 0) handOver(kind);
    }
  }
  forEachConcurrently(entries.size(), threads, [&](size_t i) {
    {
      // A size that cannot be read counts as none: the read names the error.
      const Result<uint64_t> size = fsys.size(entries[i].path);
      const ByteBudget::Held held(budget, size.ok() ? *size : 0);
      try {
        Result<formats::Value> body = client::readRequestFile(reading, entries[i].path, notCompared);
        if (body.ok()) {
          files[i] = LocalFile{entries[i].kind, entries[i].shown, std::move(*body)};
        } else {
          errors[i] = body.error();
        }
      } catch (...) {
        errors[i] = caught(std::current_exception());
      }
    }
    // The last file of its kind: every other reader of the kind is done
    // with its own (acquire), so this thread hands them all over.
    if (options.onKind && unread[kindIndex(entries[i].kind)].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      handOver(entries[i].kind);
    }
  });
  if (!options.onKind) tree.files.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (errors[i]) {
      tree.problems.push_back(entries[i].shown + ": " + errors[i]->message());
      continue;
    }
    if (!options.onKind) tree.files.push_back(std::move(files[i]));
    if (auto digest = digests.byPath.find(entries[i].path); digest != digests.byPath.end()) {
      tree.digests[entries[i].shown] = digest->second;
    }
  }
  for (Kind kind : kKinds) {
    if (const auto& error = notHanded[kindIndex(kind)]) {
      tree.problems.push_back(std::string(folderOf(kind)) + "/: " + error->message());
    }
  }
  tree.unset.assign(unset.begin(), unset.end());
  return tree;
}

Result<Tree> readTree(const client::Deps& deps, const std::string& dir, size_t threads, uint64_t inFlight) {
  ZTRY(Tree tree, readWholeTree(deps, dir, threads, {.inFlight = inFlight}));
  if (!tree.problems.empty()) return problemsError(std::move(tree.problems));
  return tree;
}

}  // namespace zelvan::cmd::apply
