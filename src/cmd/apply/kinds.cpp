#include "cmd/apply/kinds.h"

#include "base/strings.h"

namespace zelvan::cmd::apply {

namespace {

// What each kind is called, in the order of Kind.
struct KindNames {
  std::string_view folder;     // of the directory, and the endpoints' path segment
  std::string_view word;       // one object
  std::string_view plural;     // several
  std::string_view keyMember;  // of a body
};
constexpr KindNames kKindNames[] = {
    {"purpose", "purpose", "purposes", "name"},
    {"data", "data source", "data sources", "connectionKey"},
    {"project", "project", "projects", "projectKey"},
    {"policy", "global policy", "global policies", "policyKey"},
};

}  // namespace

std::string_view folderOf(Kind kind) { return kKindNames[kindIndex(kind)].folder; }
std::string_view wordOf(Kind kind) { return kKindNames[kindIndex(kind)].word; }
std::string_view pluralOf(Kind kind) { return kKindNames[kindIndex(kind)].plural; }
std::string_view keyMemberOf(Kind kind) { return kKindNames[kindIndex(kind)].keyMember; }

std::string quoted(std::string_view key) { return "\"" + escapeControls(key, ControlsKept::None) + "\""; }

}  // namespace zelvan::cmd::apply
