// Reading the directory diff and apply compare: the request files of its
// four kind folders, as a save reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
};

// Every "*.yaml", "*.yml" and "*.json" file of the four kind folders of
// `dir`, read, templated and read as YAML as a save would, `threads`
// at a time. Anything else in the directory and the folders is ignored.
// The first failure in path order fails the whole tree, naming its file.
// Files are read through the bundle's file system, regular files only (a
// pipe or a device, also behind a symbolic link, fails as its file), and
// the files being read at once hold at most `inFlight` bytes together
// (one larger file is read alone), however many threads read.
Result<Tree> readTree(const client::Deps& deps, const std::string& dir, size_t threads,
                      uint64_t inFlight = kTreeBytesInFlight);

}  // namespace zelvan::cmd::apply
