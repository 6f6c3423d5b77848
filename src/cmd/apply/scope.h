// Part of a directory: the PATHs inside it and the --kind list that limit
// what diff and apply compare, and what --prune may delete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/apply/kinds.h"

namespace zelvan::cmd::apply {

struct Scope {
  // Relative to the directory, cleaned ("policy", "data/team-a/x.yaml");
  // "" is the whole directory. None: the whole directory.
  std::vector<std::string> paths;
  // None: every kind.
  std::vector<Kind> kinds;

  [[nodiscard]] bool whole() const { return paths.empty() && kinds.empty(); }
  // Whether a request file of the kind, at `path` relative to the
  // directory ("policy/a.yaml"), is compared.
  [[nodiscard]] bool holds(Kind kind, std::string_view path) const;
  // Whether every file of the kind's folder is compared, so that --prune
  // may delete what none of them holds: a kind of --kind (or every kind
  // without it) whose folder, or the directory, is a PATH (or no PATH).
  [[nodiscard]] bool wholeKind(Kind kind) const;
};

// The kinds of a --kind list, by folder name ("data", "policy"); an unknown
// name is an error listing the kinds.
Result<std::vector<Kind>> parseKinds(const std::vector<std::string>& names);

// `path` relative to `dir` ("" for the directory itself), both as given on
// the command line (relative to the working directory, or absolute). A path
// outside the directory, or inside it but not in a kind folder, is an error.
Result<std::string> pathInside(std::string_view dir, std::string_view path);

// The scope of PATHs and a --kind list.
Result<Scope> makeScope(std::string_view dir, const std::vector<std::string>& paths,
                        const std::vector<std::string>& kinds);

}  // namespace zelvan::cmd::apply
