#include "cmd/apply/directory.h"

#include <algorithm>
#include <optional>

#include "base/strings.h"
#include "client/operations.h"
#include "cmd/apply/workers.h"
#include "fs/fs.h"

namespace zelvan::cmd::apply {

namespace {

bool isRequestFile(std::string_view name) {
  return endsWith(name, ".yaml") || endsWith(name, ".yml") || endsWith(name, ".json");
}

// The paths below `dir`, as shown: "data/x.yaml".
std::string shown(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

}  // namespace

Result<Tree> readTree(const client::Deps& deps, const std::string& dir, size_t threads) {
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
      tree.ignored.push_back(folder ? name + "/" : name);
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

  std::vector<std::optional<Error>> errors(entries.size());
  tree.files.resize(entries.size());
  forEachConcurrently(entries.size(), threads, [&](size_t i) {
    try {
      Result<formats::Value> body = client::readRequestFile(deps, entries[i].path);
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
