// Purposes, identified by their full name. A save carries a root purpose and
// its whole hierarchy of subpurposes, whose names extend the root's name
// ("Hierarchy.Child 1", "Hierarchy.Child 1.Grandchild 1"); every one of them
// becomes a purpose of its own with an id.
//
//   POST   /api/v2/purpose?dryRun=&reAcknowledgeRequired=
//          save: {"name", "acknowledgement"?, "subpurposes"?: [{"name", ...}], ...}
//          -> {"name", "action": "created"|"updated", "created": [names], "updated": [names],
//              "removed": [subpurposes no longer listed], "reAcknowledgeRequired", "dryRun"}
//   DELETE /api/v2/purpose/{name}?dryRun=   the purpose and everything below it
//          -> {"deleted": [names], "dryRun"}
//   GET    /governance/purpose?noLimit=true -> {"count": n, "purposes": [{"id", "name"}]} by name;
//          without noLimit a page of "size" (default 100) from "offset" (default 0)
//   GET    /api/v2/purpose/clone            -> {root name: body with its "subpurposes"}
#include <set>

#include "base/strings.h"
#include "sandbox/routes.h"

namespace zelvan::sandbox {

namespace {

// Copies every member except "subpurposes". A stored purpose therefore never holds its children,
// and handleClone rebuilds them from the hierarchy.
Value withoutSubpurposes(const Value& entry) {
  Object out;
  for (const auto& [name, member] : entry.asObject()) {
    if (name != "subpurposes") out.appendUnsorted(name, member);
  }
  out.finish();
  return out;
}

// The purpose and the purposes below it in its hierarchy.
std::vector<std::string> subtree(const State& state, const std::string& name) {
  // at() requires the name to exist; handleDelete checks this first.
  const std::string& root = state.purposes.at(name).root;
  std::vector<std::string> out;
  for (const auto& [other, purpose] : state.purposes) {
    if (purpose.root != root) continue;
    // A root takes its whole hierarchy. Other names take themselves and their descendants. The
    // added "." keeps "Hierarchy.Child 1" from taking "Hierarchy.Child 10".
    if (other == name || (name == root) || startsWith(other, name + ".")) out.push_back(other);
  }
  return out;
}

Result<ApiReply> handleSave(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  ZTRY(bool reAcknowledge, boolArg(req, "reAcknowledgeRequired", false));
  ZTRY(Value body, objectBody(req));
  ZTRY(Value answer, savePurpose(state, body, dryRun));
  // The flag is only echoed into the answer; savePurpose never sees it.
  answer.asObject().set("reAcknowledgeRequired", reAcknowledge);
  // A dry run must not mark the state as changed, so only a real save uses changedReply.
  return dryRun ? jsonReply(answer) : changedReply(answer);
}

Result<ApiReply> handleDelete(const ApiRequest& req, const PathParams& params, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  const std::string& name = params["name"];
  if (!state.purposes.contains(name)) return notFound("no purpose named \"" + name + "\"");
  // The list is worked out before anything is erased, so a dry run reports exactly what a real
  // delete would remove.
  std::vector<std::string> doomed = subtree(state, name);
  Object answer;
  answer.set("deleted", namesValue(doomed));
  answer.set("dryRun", dryRun);
  if (dryRun) return jsonReply(answer);
  for (const auto& each : doomed) state.purposes.erase(each);
  return changedReply(answer);
}

Result<ApiReply> handleList(const ApiRequest& req, const PathParams&, const State& state) {
  ZTRY(bool noLimit, boolArg(req, "noLimit", false));
  ZTRY(int64_t offset, intArg(req, "offset", 0));
  ZTRY(int64_t size, intArg(req, "size", 100));
  if (offset < 0 || size < 0) return badRequest(R"("offset" and "size" must not be negative)");
  Array purposes;
  int64_t index = 0;
  for (const auto& [name, purpose] : state.purposes) {
    // index counts every purpose in name order, whether or not it lands in the page. Example:
    // offset 2, size 3 keeps indices 2, 3 and 4. A size of 0 gives an empty page, and noLimit
    // ignores both arguments.
    const bool inPage = noLimit || (index >= offset && index - offset < size);
    ++index;
    if (!inPage) continue;
    Object entry;
    entry.set("id", purpose.id);
    entry.set("name", name);
    purposes.emplace_back(std::move(entry));
  }
  Object answer;
  // count is the total number of purposes, not the length of the page.
  answer.set("count", static_cast<int64_t>(state.purposes.size()));
  answer.set("purposes", std::move(purposes));
  return jsonReply(answer);
}

Result<ApiReply> handleClone(const ApiRequest&, const PathParams&, const State& state) {
  // First pass: group the subpurpose bodies under their root, in name order. A purpose whose root
  // is its own name is a root.
  std::map<std::string, Array> children;
  for (const auto& [name, purpose] : state.purposes) {
    if (purpose.root != name) children[purpose.root].push_back(purpose.body);
  }
  Object out;
  for (const auto& [name, purpose] : state.purposes) {
    if (purpose.root != name) continue;
    Value entry = purpose.body;
    // A root without children gets no "subpurposes" member at all.
    if (auto found = children.find(name); found != children.end()) {
      entry.asObject().set("subpurposes", std::move(found->second));
    }
    out.appendUnsorted(name, std::move(entry));
  }
  out.finish();
  return jsonReply(Value(std::move(out)));
}

// A subpurpose is named after its root: the root's name, a dot and a name of
// its own.
Status checkSubpurposeName(const std::string& name, const std::string& root) {
  // The name must start with the root, then a ".", then at least one more character. For root
  // "Hierarchy", "Hierarchy.Child 1" and deeper names pass, but "Hierarchy." and "HierarchyX.a"
  // fail.
  if (startsWith(name, root) && name.size() > root.size() + 1 && name[root.size()] == '.') return Ok();
  return badRequest("subpurpose \"" + name + "\" must be named \"" + root + ".<name>\"");
}

}  // namespace

Result<Value> savePurpose(State& state, const Value& body, bool dryRun) {
  // Every check and the conflict scan run before the state is touched, so a failed save leaves
  // nothing half-written.
  if (!body.isObject()) return badRequest("request body must be a JSON object");
  const Object& request = body.asObject();
  ZTRY(std::string root, requiredString(request, "name"));
  ZCHECK(optionalKind(request, "acknowledgement", Value::Kind::String));
  ZCHECK(optionalKind(request, "description", Value::Kind::String));

  // Name -> body, root first.
  std::vector<std::pair<std::string, Value>> entries;
  entries.emplace_back(root, withoutSubpurposes(body));
  if (const Value* subs = request.find("subpurposes"); subs != nullptr && !subs->isNull()) {
    if (!subs->isArray()) return badRequest("\"subpurposes\" must be an array");
    // Seeded with the root so that a duplicate among the names can be caught; the root itself is
    // already rejected by checkSubpurposeName.
    std::set<std::string> seen{root};
    for (const Value& sub : subs->asArray()) {
      const Value* name = sub.isObject() ? sub.asObject().find("name") : nullptr;
      if (name == nullptr || !name->isString()) {
        return badRequest("each subpurpose must be an object with a \"name\" string");
      }
      std::string subName(name->asString());
      ZCHECK(checkSubpurposeName(subName, root));
      if (!seen.insert(subName).second) return badRequest("subpurpose \"" + subName + "\" is listed twice");
      ZCHECK(optionalKind(sub.asObject(), "acknowledgement", Value::Kind::String));
      entries.emplace_back(subName, withoutSubpurposes(sub));
    }
  }

  std::vector<std::string> created;
  std::vector<std::string> updated;
  for (const auto& [name, entry] : entries) {
    auto found = state.purposes.find(name);
    if (found == state.purposes.end()) {
      created.push_back(name);
    } else if (found->second.root == root) {
      updated.push_back(name);
    } else {
      return conflict("purpose \"" + name + "\" already belongs to the hierarchy of \"" + found->second.root + "\"");
    }
  }
  std::vector<std::string> removed;
  // Current members of this hierarchy that the body no longer lists. They are reported here and
  // erased on a real save.
  for (const auto& [name, purpose] : state.purposes) {
    if (purpose.root != root) continue;
    bool listed = false;
    for (const auto& entry : entries) listed = listed || entry.first == name;
    if (!listed) removed.push_back(name);
  }

  Object answer;
  answer.set("name", root);
  // Judged by the state before the save, so a first save of a root says "created".
  answer.set("action", state.purposes.contains(root) ? "updated" : "created");
  answer.set("created", namesValue(created));
  answer.set("updated", namesValue(updated));
  answer.set("removed", namesValue(removed));
  answer.set("dryRun", dryRun);
  if (dryRun) return Value(std::move(answer));

  // Erasing comes first, so the writes below cannot bring a removed name back.
  for (const auto& name : removed) state.purposes.erase(name);
  for (auto& [name, entry] : entries) {
    // operator[] adds a missing purpose. An entry whose id is still 0 takes a fresh id from the
    // state, and an updated purpose keeps the id it had.
    Purpose& purpose = state.purposes[name];
    if (purpose.id == 0) purpose.id = state.takeId();
    purpose.body = std::move(entry);
    purpose.root = root;
  }
  return Value(std::move(answer));
}

void addPurposeRoutes(Router& router) {
  router.read("GET", "/governance/purpose", handleList);
  router.read("GET", "/api/v2/purpose/clone", handleClone);
  router.write("POST", "/api/v2/purpose", handleSave);
  router.write("DELETE", "/api/v2/purpose/{name}", handleDelete);
}

}  // namespace zelvan::sandbox
