// The four kinds of object diff and apply handle, what each is called, and
// how a key is shown.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvan::cmd::apply {

// The kinds in the order their saves run: what a later kind names must exist
// first (projects name purposes and data sources). Deletions run backwards.
enum class Kind { Purpose, Data, Project, Policy };
inline constexpr std::array<Kind, 4> kKinds = {Kind::Purpose, Kind::Data, Kind::Project, Kind::Policy};
inline constexpr size_t kindIndex(Kind kind) { return static_cast<size_t>(kind); }

// The folder of the directory and the path segment of the endpoints ("data").
std::string_view folderOf(Kind kind);
// One object of the kind in words ("data source"), and several ("data sources").
std::string_view wordOf(Kind kind);
std::string_view pluralOf(Kind kind);
// The member of a request body that holds the object's key.
std::string_view keyMemberOf(Kind kind);

// A key or name in double quotes, every control character escaped, so that
// the line it is shown on stays one line.
std::string quoted(std::string_view key);

}  // namespace zelvan::cmd::apply
