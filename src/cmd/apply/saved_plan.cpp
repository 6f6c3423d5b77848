/*
 * Saves a plan with a digest of each change's file and of the server's object, reads such a
 * document back, and matches it against a newly made plan. readSavedPlan checks every change's
 * members and refuses the whole document at the first bad change. planAsSaved requires each saved
 * file's digest to match. It also needs a change in the new plan with the same kind, key and file,
 * the same action and the same server digest. Every mismatch is collected as a problem, and with
 * any problem no plan is returned; otherwise the matched changes are kept in the new plan's order
 * and recounted.
 */
#include "cmd/apply/saved_plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "cmd/apply/digest.h"
#include "cmd/apply/plan_json.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {

using formats::Object;
using formats::Value;

namespace {

// Renders a change's kind and quoted key for problem messages.
std::string what(Kind kind, const std::string& key) { return std::string(wordOf(kind)) + " " + apply::quoted(key); }

// Gives nullopt for a non-object, a missing member or a non-string member alike.
std::optional<std::string> stringMember(const Value& v, std::string_view name) {
  const Value* m = v.isObject() ? v.asObject().find(name) : nullptr;
  if (m == nullptr || !m->isString()) return std::nullopt;
  return std::string(m->asString());
}

using Identity = std::tuple<Kind, std::string, std::string>;  // kind, key, file

}  // namespace

std::string serverDigest(const Change& change) {
  Result<std::string> json = formats::encodeJson(change.before);
  // Both savedPlanText and planAsSaved call this, so the digests they compare come from the same
  // encoding of change.before.
  return digestOf(json.ok() ? *json : std::string());
}

Result<std::string> savedPlanText(const Plan& plan, bool prune, const FileDigests& digests) {
  Value doc = planDocument(plan, prune);
  // Entry i is paired with plan.changes[i], so this relies on planDocument listing one entry per
  // change, in the same order.
  formats::Array& changes = doc.asObject().find("changes")->asArray();
  for (size_t i = 0; i < plan.changes.size(); ++i) {
    const Change& change = plan.changes[i];
    Object& c = changes[i].asObject();
    if (!change.file.empty()) {
      // A file that cannot be digested fails the whole save.
      ZTRY(std::string digest, digests(change.file));
      c.set("fileDigest", Value(digest));
    }
    // A creation has no server object, so it gets no serverDigest.
    if (change.action != Action::Create) c.set("serverDigest", Value(serverDigest(change)));
  }
  ZTRY(std::string compact, documentJson(doc));
  ZTRY(std::string indented, formats::reindentJson(compact));
  return indented + "\n";
}

Result<SavedPlan> readSavedPlan(std::string_view text, std::string_view name) {
  const std::string where(name);
  Result<Value> parsed = formats::parseJson(text, formats::JsonNumbers::Exact);
  if (!parsed.ok()) return Error::msg(where + ": not a plan: " + parsed.error().message());
  const Value& doc = *parsed;
  const Value* version = doc.isObject() ? doc.asObject().find("version") : nullptr;
  // A missing, non-integer or different version is refused before anything else is read, with
  // advice to make the plan again.
  if (version == nullptr || !version->isInt() || version->asInt() != kPlanVersion) {
    return Error::msg(where + ": not a plan of version " + std::to_string(kPlanVersion) +
                      " (the one this zelvan reads); make it again with \"zelvan diff --out\"");
  }
  SavedPlan saved;
  const Value* prune = doc.asObject().find("prune");
  const Value* changes = doc.asObject().find("changes");
  if (prune == nullptr || !prune->isBool() || changes == nullptr || !changes->isArray()) {
    return Error::msg(where + R"(: a plan needs "prune" (true or false) and "changes" (a list))");
  }
  saved.prune = prune->asBool();
  for (size_t i = 0; i < changes->asArray().size(); ++i) {
    const Value& c = changes->asArray()[i];
    // Changes are numbered from 1 in messages: the third is "change 3".
    const std::string at = where + ": change " + std::to_string(i + 1) + ": ";
    SavedChange s;
    const std::optional<std::string> kind = stringMember(c, "kind");
    // A kind is matched by its folder name; a missing "kind" goes straight to the error.
    const auto* found =
        !kind ? kKinds.end() : std::find_if(kKinds.begin(), kKinds.end(), [&](Kind k) { return folderOf(k) == *kind; });
    if (found == kKinds.end()) return Error::msg(at + "no known \"kind\"");
    s.kind = *found;
    const std::optional<std::string> action = stringMember(c, "action");
    if (!action || (*action != "create" && *action != "update" && *action != "delete")) {
      return Error::msg(at + "\"action\" is not create, update or delete");
    }
    s.action = *action == "create" ? Action::Create : *action == "update" ? Action::Update : Action::Delete;
    const std::optional<std::string> key = stringMember(c, "key");
    if (!key || key->empty()) return Error::msg(at + "no \"key\"");
    s.key = *key;
    // Only a deletion may lack a file, and every file needs its digest.
    if (s.action != Action::Delete) {
      const std::optional<std::string> file = stringMember(c, "file");
      if (!file || file->empty()) return Error::msg(at + "no \"file\"");
      s.file = *file;
      const std::optional<std::string> digest = stringMember(c, "fileDigest");
      if (!digest) return Error::msg(at + "no \"fileDigest\"");
      s.fileDigest = *digest;
    }
    // Every change but a creation must carry the server's digest.
    if (s.action != Action::Create) {
      const std::optional<std::string> digest = stringMember(c, "serverDigest");
      if (!digest) return Error::msg(at + "no \"serverDigest\"");
      s.serverDigest = *digest;
    }
    saved.changes.push_back(std::move(s));
  }
  return saved;
}

Result<Plan> planAsSaved(const SavedPlan& saved, Plan now, const FileDigests& digests) {
  // emplace keeps the first index when two changes share the same kind, key and file.
  std::map<Identity, size_t> byIdentity;
  for (size_t i = 0; i < now.changes.size(); ++i) {
    const Change& c = now.changes[i];
    byIdentity.emplace(Identity{c.kind, c.key, c.file}, i);
  }
  std::vector<std::string> problems;
  std::vector<bool> chosen(now.changes.size(), false);
  for (const SavedChange& s : saved.changes) {
    // A deletion names no file, so only its server digest is checked.
    if (!s.file.empty()) {
      Result<std::string> digest = digests(s.file);
      // A file that can no longer be digested counts as changed.
      if (!digest.ok()) {
        problems.push_back(s.file + " changed since the plan was made (" + digest.error().message() + ")");
        continue;
      }
      if (*digest != s.fileDigest) {
        problems.push_back(s.file + " changed since the plan was made");
        continue;
      }
    }
    auto found = byIdentity.find(Identity{s.kind, s.key, s.file});
    const Change* c = found == byIdentity.end() ? nullptr : &now.changes[found->second];
    // A saved update of key "k" whose server object has since been edited gets a new digest, so it
    // differs from the saved one and becomes a problem; a change now missing, or with another
    // action, also fails, and a creation needs no server digest.
    const bool same =
        c != nullptr && c->action == s.action && (s.action == Action::Create || serverDigest(*c) == s.serverDigest);
    // The loop carries on, so every changed file and object is named, not only the first.
    if (!same) {
      problems.push_back("the server's " + what(s.kind, s.key) + " changed since the plan was made");
      continue;
    }
    chosen[found->second] = true;
  }
  if (!problems.empty()) {
    problems.emplace_back("the plan is out of date, so nothing was sent: make it again with \"zelvan diff --out\"");
    return problemsError(std::move(problems));
  }
  Plan out;
  // Changes of the new plan that the saved plan does not list are dropped and counted nowhere.
  for (size_t i = 0; i < now.changes.size(); ++i) {
    if (!chosen[i]) continue;
    Change& c = now.changes[i];
    KindCounts& counts = out.counts[kindIndex(c.kind)];
    (c.action == Action::Create ? counts.create : c.action == Action::Update ? counts.update : counts.remove)++;
    out.changes.push_back(std::move(c));
  }
  // Unchanged counts are taken from the new plan as they are, not recounted.
  for (Kind kind : kKinds) out.counts[kindIndex(kind)].unchanged = now.counts[kindIndex(kind)].unchanged;
  out.leftOnServer = std::move(now.leftOnServer);
  return out;
}

}  // namespace zelvan::cmd::apply
