// The kinds of object diff and apply handle, what each is called, and how a
// key is shown.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvan::cmd::apply {

// The kinds in the order their saves run: what a later kind names must exist
// first (templates name classifiers, projects name purposes and data
// sources). Deletions run backwards. The SDD kinds are read only when their
// folder exists.
enum class Kind { Classifier, Template, Purpose, Data, Project, Policy };
inline constexpr size_t kKindCount = 6;
inline constexpr std::array<Kind, kKindCount> kKinds = {Kind::Classifier, Kind::Template, Kind::Purpose,
                                                        Kind::Data,       Kind::Project,  Kind::Policy};
inline constexpr size_t kindIndex(Kind kind) { return static_cast<size_t>(kind); }
// A kind's place in kKinds is its index.
static_assert(kindIndex(kKinds[0]) == 0 && kindIndex(kKinds[kKindCount - 1]) == kKindCount - 1);

// By kind (kindIndex): a yes or no for each.
using KindSet = std::array<bool, kKindCount>;

// Whether the kind is one of sensitive data discovery's: kept under
// /sdd/<folder>, created with POST, updated with PUT by name, paged through
// its search, and without a dry run.
inline constexpr bool isSdd(Kind kind) { return kind == Kind::Classifier || kind == Kind::Template; }

// The folder of the directory ("data").
std::string_view folderOf(Kind kind);
// The path of the kind's collection ("/api/v2/data", "/sdd/classifier").
std::string endpointOf(Kind kind);
// One object of the kind in words ("data source"), and several ("data sources").
std::string_view wordOf(Kind kind);
std::string_view pluralOf(Kind kind);
// The member of a request body that holds the object's key.
std::string_view keyMemberOf(Kind kind);

// A key or name in double quotes, every control character escaped, so that
// the line it is shown on stays one line.
std::string quoted(std::string_view key);

}  // namespace zelvan::cmd::apply
