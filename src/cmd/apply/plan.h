// The plan of `zelvan diff` and `zelvan apply`: what a directory of request
// files (in the layout clone writes) would change on the server. Pure
// functions of the files, already templated and converted to JSON, and the
// server's four clone answers; nothing here reads a file or sends a request.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/value.h"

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

// What the server writes in place of a secret it will not give back (a
// password, a key file's contents). Such a value is not compared: the file
// may hold the secret itself, or the stub as clone wrote it.
inline constexpr std::string_view kStub = "<REDACTED>";

// One request file: its path as shown (relative to the directory, such as
// "policy/a.yaml") and its body after templating and reading as YAML; a save
// sends the body's JSON text (encodeJson).
struct LocalFile {
  Kind kind = Kind::Purpose;
  std::string path;
  formats::Value body;
};

enum class Action { Create, Update, Delete };

struct Change {
  Kind kind = Kind::Purpose;
  Action action = Action::Create;
  std::string key;        // the object's key (a data source's connection key)
  std::string file;       // the file saved; empty for a deletion
  std::string body;       // the JSON sent by a save
  formats::Value before;  // the server's object as compared; null for a creation
  formats::Value after;   // the file's object as compared; null for a deletion
};

struct KindCounts {
  size_t create = 0;
  size_t update = 0;
  size_t remove = 0;
  size_t unchanged = 0;
};

struct Plan {
  // Saves by kind in dependency order (by file path within a kind), then
  // deletions in the reverse order (by key within a kind).
  std::vector<Change> changes;
  std::array<KindCounts, 4> counts{};
  [[nodiscard]] bool empty() const { return changes.empty(); }
};

// The clone answers by kind (kindIndex): objects of name to object; null
// counts as empty.
using ServerObjects = std::array<formats::Value, 4>;

// Matches every file to the server's object of its key and compares them.
// Keys: "name" of a purpose; "projectKey" and "policyKey", or "name" when the
// file has none (as the server does); "connectionKey" of a data source, where
// several files may share one connection key as long as they agree on the
// connection and name different data sources. Without `prune`, what no file
// holds is left alone; with it, it is deleted (a data source's connection
// key only when no file holds it). Fails before anything is compared on a
// body that is not an object, a missing key or a key held twice.
// The files are taken: their bodies become the plan's.
Result<Plan> makePlan(std::vector<LocalFile> files, const ServerObjects& server, bool prune);

// Whether the file's value says what the server's does: members in any
// order, numbers by value (1 and 1.0 are equal), a stub of the server's
// matching whatever the file holds there.
bool sameValue(const formats::Value& server, const formats::Value& file);

// "+ global policy "k" (policy/k.yaml)", "~ ...", "- data source "k"".
std::string planLine(const Change& change);
// "1 to create, 2 to update, 0 to delete, 7 unchanged (purposes: ...)".
std::string summaryLine(const Plan& plan);

// The change as a unified diff of the server's object against the file's,
// both written as clone writes files. Secrets of the file are shown as the
// stub: where the server shows a stub, and under members whose names say
// they hold one. With `colour`, terminal colours mark the lines.
std::string renderDiff(const Change& change, bool colour);

// A unified diff of two texts split into lines, with three lines of context;
// empty when they are equal.
std::string unifiedDiff(std::string_view from, std::string_view to, std::string_view fromName, std::string_view toName,
                        bool colour);

}  // namespace zelvan::cmd::apply
