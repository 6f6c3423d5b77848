// Reading the directory diff and apply compare: the request files of its
// kind folders, as a save reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "client/deps.h"
#include "cmd/apply/plan.h"

namespace zelvan::cmd::apply {

// The bytes of request files read and converted at once by readTree.
inline constexpr uint64_t kTreeBytesInFlight = uint64_t{256} << 20;

struct Tree {
  std::vector<LocalFile> files;
  std::vector<std::string> ignored;  // paths of what is not a request file, sorted
  // By kind (kindIndex): whether its folder exists, and whether something
  // that may hold objects of the kind was not read (a file under its folder
  // that is not a request file, or a top-level folder spelled like it).
  // --prune deletes objects of a kind only when both are as they should be.
  KindSet present{};
  KindSet skipped{};
  // "<path>: <why>" for each file that could not be read or converted, in
  // path order.
  std::vector<std::string> problems;
  // The variables EnvVar found unset, sorted, when they were not compared.
  std::vector<std::string> unset;
  // With ReadOptions::digests: by path as shown, the digest (digestOf) of
  // the bytes each request file was read from.
  std::map<std::string, std::string> digests;
};

// The directory holds none of the kind folders: a path one level too deep,
// or not a clone at all. Nothing is compared. The message names the four
// folders a clone always writes.
class NoKindFolders : public ErrorInfo {
 public:
  explicit NoKindFolders(std::string dir) : dir_(std::move(dir)) {}
  [[nodiscard]] std::string message() const override;

 private:
  std::string dir_;
};

// Whether a file name is read as a request file: ".yaml", ".yml" or ".json"
// in any letter case.
bool isRequestFile(std::string_view name);

// Every request file under the kind folders of `dir` (and their
// subfolders, at any depth), read, templated and read as YAML as a save
// would, `threads` at a time. Entries of `dir` whose names begin with "."
// (.git/) are passed over; anything else that is not read is listed as
// ignored. Every file is tried: those that fail are listed in `problems`.
// Fails with NoKindFolders when none of the kind folders exists. With
// `compareUnset` false, EnvVar of an unset variable reads as unsetValue
// (not compared) and the variable is listed in `unset`.
// With `wanted`, only the files under the kind folders that it takes (by
// kind and path as shown, "policy/a.yaml") are read or listed as ignored.
// With `digests`, the tree holds the digest of each file as it was read.
// With `listed`, it is called with the tree once the files are found and
// before any is read (what is present, skipped and ignored is known then).
// With `onKind`, the files are not kept in the tree: each kind's are handed
// over, in path order, as soon as the last of them is read, from the thread
// that read it (those of a kind without files at once); every kind once,
// the files that failed left out.
struct ReadOptions {
  bool compareUnset = true;
  uint64_t inFlight = kTreeBytesInFlight;
  std::function<bool(Kind, std::string_view)> wanted{};
  bool digests = false;
  std::function<void(const Tree&)> listed{};
  std::function<void(Kind, std::vector<LocalFile>)> onKind{};
};
Result<Tree> readWholeTree(const client::Deps& deps, const std::string& dir, size_t threads, ReadOptions options);

// The same, failing when any file failed (every failure named, one a line).
// Files are read through the bundle's file system, regular files only (a
// pipe or a device, also behind a symbolic link, fails as its file), and
// the files being read at once hold at most `inFlight` bytes together
// (one larger file is read alone), however many threads read.
Result<Tree> readTree(const client::Deps& deps, const std::string& dir, size_t threads,
                      uint64_t inFlight = kTreeBytesInFlight);

}  // namespace zelvan::cmd::apply
