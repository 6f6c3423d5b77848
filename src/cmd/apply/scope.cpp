/*
 * Turns command-line PATHs and a --kind list into a Scope and answers which kinds and files that
 * scope covers. pathInside cleans the directory and the path, makes both absolute when only one of
 * them is, and gives the path relative to the directory. Unless that is the directory itself, its
 * first component must be a kind folder. makeScope applies pathInside to each PATH and parses the
 * kinds, and holds and wholeKind treat an empty list as no limit.
 */
#include "cmd/apply/scope.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "fs/fs.h"

namespace zelvan::cmd::apply {

namespace {

bool within(std::string_view path, std::string_view prefix) {
  // Matches only at a component boundary: "policy" covers "policy/a.yaml" but not
  // "policyx/a.yaml"; an empty prefix covers everything.
  return prefix.empty() || path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/');
}

std::string kindList() {
  std::string out;
  for (Kind kind : kKinds) out += (out.empty() ? "" : ", ") + std::string(folderOf(kind));
  return out;
}

// An absolute form of a cleaned relative path, when the other one is
// absolute (no file is read: the working directory is joined).
std::string absolute(const std::string& path) {
  // When the working directory cannot be read, the path is returned unchanged.
  if (path.starts_with("/")) return path;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  return fs::joinPath(cwd.string(), path);
}

}  // namespace

bool Scope::holds(Kind kind, std::string_view path) const {
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
  if (paths.empty()) return true;
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return within(path, p); });
}

bool Scope::wholeKind(Kind kind) const {
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
  if (paths.empty()) return true;
  // Only the whole directory ("") or the kind's own folder counts; a PATH such as "policy/a.yaml"
  // leaves the kind's folder partly unread.
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return p.empty() || p == folderOf(kind); });
}

Result<std::vector<Kind>> parseKinds(const std::vector<std::string>& names) {
  std::vector<Kind> out;
  for (const std::string& name : names) {
    const auto* found = std::find_if(kKinds.begin(), kKinds.end(), [&](Kind k) { return folderOf(k) == name; });
    if (found == kKinds.end()) {
      return Error::msg("--kind: unknown kind " + apply::quoted(name) + " (the kinds: " + kindList() + ")");
    }
    // A kind named twice is kept once, at its first place.
    if (std::find(out.begin(), out.end(), *found) == out.end()) out.push_back(*found);
  }
  return out;
}

Result<std::string> pathInside(std::string_view dir, std::string_view path) {
  std::string d = fs::cleanPath(dir);
  std::string p = fs::cleanPath(path);
  // Both are made absolute only when one is absolute and the other is not, so two relative paths
  // are compared as given.
  if (d.starts_with("/") != p.starts_with("/")) {
    d = absolute(d);
    p = absolute(p);
  }
  std::string rel;
  if (d == ".") {
    rel = p == "." ? "" : p;
    // With "." as the directory, the path is already relative, and one leading upward or absolute
    // lies outside.
    if (p == ".." || p.starts_with("../") || p.starts_with("/")) rel = "..";
  } else if (p == d) {
    rel = "";
  } else if (within(p, d) || (d == "/" && p.starts_with("/"))) {
    // "/a/b/policy/x" inside "/a/b" gives "policy/x"; inside "/" it drops only the leading slash.
    rel = p.substr(d == "/" ? 1 : d.size() + 1);
  } else {
    rel = "..";
  }
  const std::string shown = escapeControls(path, ControlsKept::None);
  if (rel == "..") return Error::msg(shown + " is not inside " + escapeControls(dir, ControlsKept::None));
  // The directory itself needs no kind folder.
  if (rel.empty()) return rel;
  // The first component, such as "data" in "data/team-a/x.yaml", must name a kind folder.
  const std::string_view top = std::string_view(rel).substr(0, rel.find('/'));
  if (std::none_of(kKinds.begin(), kKinds.end(), [&](Kind k) { return folderOf(k) == top; })) {
    return Error::msg(shown + " is not in a kind folder (" + kindList() + ")");
  }
  return rel;
}

Result<Scope> makeScope(std::string_view dir, const std::vector<std::string>& paths,
                        const std::vector<std::string>& kinds) {
  Scope scope;
  for (const std::string& path : paths) {
    ZTRY(std::string rel, pathInside(dir, path));
    scope.paths.push_back(std::move(rel));
  }
  ZTRY(scope.kinds, parseKinds(kinds));
  return scope;
}

}  // namespace zelvan::cmd::apply
