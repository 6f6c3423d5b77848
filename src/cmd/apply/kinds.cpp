#include "cmd/apply/kinds.h"

#include "base/strings.h"

namespace zelvan::cmd::apply {

namespace {

// What each kind is called, in the order of Kind.
struct KindNames {
  std::string_view folder;     // of the directory, and the endpoints' last path segment
  std::string_view word;       // one object
  std::string_view plural;     // several
  std::string_view keyMember;  // of a body
};
constexpr KindNames kKindNames[] = {
    {"classifier", "SDD classifier", "SDD classifiers", "name"},
    {"template", "SDD template", "SDD templates", "name"},
    {"purpose", "purpose", "purposes", "name"},
    {"data", "data source", "data sources", "connectionKey"},
    {"project", "project", "projects", "projectKey"},
    {"policy", "global policy", "global policies", "policyKey"},
};

static_assert(std::size(kKindNames) == kKindCount);

}  // namespace

std::string_view folderOf(Kind kind) { return kKindNames[kindIndex(kind)].folder; }
std::string endpointOf(Kind kind) { return (isSdd(kind) ? "/sdd/" : "/api/v2/") + std::string(folderOf(kind)); }
std::string_view wordOf(Kind kind) { return kKindNames[kindIndex(kind)].word; }
std::string_view pluralOf(Kind kind) { return kKindNames[kindIndex(kind)].plural; }
std::string_view keyMemberOf(Kind kind) { return kKindNames[kindIndex(kind)].keyMember; }

std::string quoted(std::string_view key) { return "\"" + escapeControls(key, ControlsKept::None) + "\""; }

}  // namespace zelvan::cmd::apply
