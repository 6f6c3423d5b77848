// A saved plan: `zelvan diff DIR --out PLAN` writes the plan it shows, and
// `zelvan apply --plan PLAN DIR` carries out exactly that plan, or nothing
// when what it was made from has changed since.
//
// The file is the document of plan_json.h (version 1) whose changes also
// hold "fileDigest", the SHA-256 of the file's bytes as read ("sha256:..."),
// and, apart from creations, "serverDigest", that of the server's object as
// compared (its compact JSON). It holds no secret: the file's side of a
// change is masked, and the server gives none.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/apply/plan.h"
#include "formats/value.h"

namespace zelvan::cmd::apply {

struct SavedChange {
  Kind kind = Kind::Purpose;
  Action action = Action::Create;
  std::string key;
  std::string file;          // empty for a deletion
  std::string fileDigest;    // of the file, when there is one
  std::string serverDigest;  // of the server's object; empty for a creation
};

struct SavedPlan {
  bool prune = false;
  std::vector<SavedChange> changes;
};

// The digest of a file's bytes, by its path as shown ("policy/a.yaml").
using FileDigests = std::function<Result<std::string>(const std::string& file)>;

// The digest of the server's object a change read.
std::string serverDigest(const Change& change);

// The plan's document with the digests, as JSON text.
Result<std::string> savedPlanText(const Plan& plan, bool prune, const FileDigests& digests);

// Reads a saved plan's text; `name` names the file in errors.
Result<SavedPlan> readSavedPlan(std::string_view text, std::string_view name);

// The changes of `now` (the plan made again from the files and the server
// as they are) that the saved plan lists, when every file of its changes
// has the digest it had, and the server's object of each change is as it
// was (the same action, the same digest). Otherwise every file and object
// that changed is named (Problems), and nothing may be sent.
Result<Plan> planAsSaved(const SavedPlan& saved, Plan now, const FileDigests& digests);

}  // namespace zelvan::cmd::apply
