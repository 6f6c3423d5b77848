// The plan of `zelvan diff` and `zelvan apply`: what a directory of request
// files (in the layout clone writes) would change on the server. Pure
// functions of the files, already templated and read, and the server's four
// clone answers; nothing here reads a file or sends a request.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cmd/apply/compare.h"
#include "cmd/apply/kinds.h"
#include "formats/value.h"

namespace zelvan::cmd::apply {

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
  std::string key;           // the object's key (a data source's connection key)
  std::string file;          // the file saved; empty for a deletion
  std::string body;          // the JSON sent by a save
  formats::Value before;     // the server's object as compared; null for a creation
  formats::Value after;      // the file's object as compared; null for a deletion
  bool secretsOnly = false;  // an update that only pushes the secrets the file fills
};

struct KindCounts {
  size_t create = 0;
  size_t update = 0;
  size_t remove = 0;
  size_t unchanged = 0;
};

// A data source that the server holds under a connection key that files
// hold, and that no file holds: --prune would remove it, but the server
// removes only all the data sources of a key at once (and a save never
// drops one), so it is shown and left where it is.
struct LeftOver {
  std::string connectionKey;
  std::string source;  // the data source's name
};

struct Plan {
  // Saves by kind in dependency order (by file path within a kind), then
  // deletions in the reverse order (by key within a kind).
  std::vector<Change> changes;
  std::array<KindCounts, kKindCount> counts{};
  // The kinds compared, which the summary counts: the four always, an SDD
  // kind when its folder was read.
  KindSet compared{};
  // By connection key, then name; only with --prune.
  std::vector<LeftOver> leftOnServer;
  // Nothing to send (what is left on the server may still differ).
  [[nodiscard]] bool empty() const { return changes.empty(); }
};

// Several problems found in one pass, one a line: shown as "Error: " lines,
// one for each.
class Problems : public ErrorInfo {
 public:
  explicit Problems(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  [[nodiscard]] std::string message() const override;
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};
// The lines as one error (a plain one for a single line).
Error problemsError(std::vector<std::string> lines);
// The lines of an error: those of Problems, or its one message.
std::vector<std::string> problemLines(const Error& error);

// By kind (kindIndex): whether --prune deletes what no file of the kind holds.
using PruneKinds = KindSet;
inline constexpr PruneKinds kPruneAll = {true, true, true, true, true, true};
inline constexpr PruneKinds kPruneNone = {};

// The server's objects by kind (kindIndex), objects of key to object: the
// clone answers, and the SDD kinds' search hits by name. Null counts as
// empty; an SDD kind whose answer is null was not read (its folder is
// missing) and is left out of the summary.
using ServerObjects = std::array<formats::Value, kKindCount>;

// The counts of the kinds compared, added up.
KindCounts totalCounts(const Plan& plan);

// Matches every file to the server's object of its key and compares them.
// Keys: "name" of a purpose; "projectKey" and "policyKey", or "name" when the
// file has none (as the server does); "connectionKey" of a data source, where
// several files may share one connection key as long as they agree on the
// connection and name different data sources. Without `prune`, what no file
// holds is left alone; with it, it is deleted (a data source's connection
// key only when no file holds it), and a data source of a key that files
// hold, which none of them lists (a file without "sources" holds all of its
// key's), is a LeftOver. Fails before anything is compared on a
// body that is not an object, a missing key or a key held twice; with
// `prune`, on a server object to delete whose key is empty (its path would
// be the whole collection's); and on an object to create or update whose
// body holds the server's stub, which would overwrite the secret. Every
// such problem is found before the plan fails (Problems).
// The files are taken: their bodies become the plan's.
// With `pushSecrets`, an object that does not differ is updated all the
// same when its file fills a secret where the server shows the stub.
Result<Plan> makePlan(std::vector<LocalFile> files, const ServerObjects& server, const PruneKinds& prune,
                      bool pushSecrets = false);

// makePlan a kind at a time, so that a kind's files and answer are compared
// as soon as both are in and are let go of then: only the values of what
// differs are kept. Kinds may be added from several threads at once, each
// kind once; finish() gives what makePlan would have once every kind is in,
// and fails when one is not.
class Planner {
 public:
  Planner(const PruneKinds& prune, bool pushSecrets) : prune_(prune), pushSecrets_(pushSecrets) {}
  // The kind's files (other kinds' are passed over; all are released here)
  // and the server's objects of the kind (null: none, or not read). Never
  // throws: what goes wrong is the plan's error.
  void addKind(Kind kind, std::vector<LocalFile> files, const formats::Value& answer) noexcept;
  Result<Plan> finish();

  // What one kind adds to the plan.
  struct KindPlan {
    bool added = false;
    bool compared = false;
    KindCounts counts;
    std::vector<Change> saves;  // by file path
    std::vector<Change> deletions;
    std::vector<LeftOver> leftOver;
    // A file that names no object: path and line, shown before the rest.
    std::vector<std::pair<std::string, std::string>> fileProblems;
    std::vector<std::string> problems;
    // What ends the plan with no other problem shown.
    std::optional<Error> failure;
  };

 private:
  Status plan(KindPlan& out, Kind kind, std::vector<LocalFile>& files, const formats::Value& answer) const;

  PruneKinds prune_;
  bool pushSecrets_;
  std::array<KindPlan, kKindCount> kinds_{};
};
inline Result<Plan> makePlan(std::vector<LocalFile> files, const ServerObjects& server, bool prune) {
  return makePlan(std::move(files), server, prune ? kPruneAll : kPruneNone);
}

}  // namespace zelvan::cmd::apply
