// Projects, identified by their project key.
//
//   POST   /api/v2/project?dryRun=&deleteDataSourcesOnWorkspaceDelete=
//          save: {"name", "projectKey"?, "datasources"?: [names], "purposes"?: [names],
//          "workspace"?: {...}, ...}; the key defaults to the name; saving a disabled
//          project enables it again
//          -> {"projectKey", "name", "id" (not in dry runs), "action": "created"|"updated", "dryRun",
//              "deleteDataSourcesOnWorkspaceDelete"}
//   DELETE /api/v2/project/{key}?dryRun=&hardDelete=
//          -> {"projectKey", "action": "disabled"|"deleted", "dryRun"}
//   POST   /api/v2/project/{oldKey}   {"newProjectKey"} -> {"oldProjectKey", "newProjectKey"}
//   GET    /api/v2/project/list       -> [project keys] (disabled ones included)
//   GET    /api/v2/project/clone      -> {project key: body} of the enabled projects
//   GET    /api/v2/project/{key}      -> body + "id", "disabled", "createdAt", "updatedAt"
#include "sandbox/keyed_records.h"
#include "sandbox/routes.h"

namespace zelvan::sandbox {

namespace {

// These are the labels renameRecord uses in its messages and in the member names of its answer.
const KeyNames kProjectNames{"project", "projectKey", "oldProjectKey", "newProjectKey"};

// A missing or null member passes, and so does an array of strings, including an empty one. ["a",
// 1] and "a" are refused. The names are not checked against existing data sources or purposes.
Status stringList(const Object& request, std::string_view key) {
  const Value* list = request.find(key);
  if (list == nullptr || list->isNull()) return Ok();
  if (list->isArray()) {
    bool allStrings = true;
    for (const Value& item : list->asArray()) allStrings = allStrings && item.isString();
    if (allStrings) return Ok();
  }
  return badRequest(aboutMember(key, "must be a list of names"));
}

// deleteDataSourcesOnWorkspaceDelete is only echoed in the answer; nothing in the state depends on
// it.
Result<ApiReply> handleSave(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  ZTRY(bool deleteSources, boolArg(req, "deleteDataSourcesOnWorkspaceDelete", false));
  ZTRY(Value body, objectBody(req));
  ZTRY(Value answer, saveProject(state, body, dryRun));
  answer.asObject().set("deleteDataSourcesOnWorkspaceDelete", deleteSources);
  return dryRun ? jsonReply(answer) : changedReply(answer);
}

// A soft delete keeps the project, with disabled set to true and a new updatedAt; a hard delete
// erases it.
Result<ApiReply> handleDelete(const ApiRequest& req, const PathParams& params, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  ZTRY(bool hardDelete, boolArg(req, "hardDelete", false));
  const std::string& key = params["key"];
  auto found = state.projects.find(key);
  if (found == state.projects.end()) return notFound("no project with key \"" + key + "\"");
  Object answer;
  answer.set("projectKey", key);
  answer.set("action", hardDelete ? "deleted" : "disabled");
  answer.set("dryRun", dryRun);
  if (dryRun) return jsonReply(answer);
  if (hardDelete) {
    // Only a hard delete clears currentProject, and only when it holds this project's id; a
    // disabled project can stay current.
    if (state.currentProject == found->second.id) state.currentProject.reset();
    state.projects.erase(found);
  } else {
    found->second.disabled = true;
    found->second.updatedAt = nowTimestamp();
  }
  return changedReply(answer);
}

Result<ApiReply> handleRename(const ApiRequest& req, const PathParams& params, State& state) {
  return renameRecord(state.projects, params["oldKey"], req, kProjectNames);
}

// Disabled projects are included, unlike in clone.
Result<ApiReply> handleList(const ApiRequest&, const PathParams&, const State& state) {
  return jsonReply(keysOf(state.projects));
}

// A disabled project is left out: saving its file again enables it, as
// saving one that is not there creates it.
Result<ApiReply> handleClone(const ApiRequest&, const PathParams&, const State& state) {
  // Because this handler is registered as a read, it must not change the state.
  Object out;
  for (const auto& [key, project] : state.projects) {
    if (!project.disabled) out.appendUnsorted(key, project.body);
  }
  out.finish();
  return jsonReply(Value(std::move(out)));
}

Result<ApiReply> handleGet(const ApiRequest&, const PathParams& params, const State& state) {
  const std::string& key = params["key"];
  auto found = state.projects.find(key);
  if (found == state.projects.end()) return notFound("no project with key \"" + key + "\"");
  Value out = withMetadata(found->second);
  out.asObject().set("disabled", found->second.disabled);
  return jsonReply(out);
}

}  // namespace

// Validation follows savePolicy: the key defaults to the name, and an explicitly empty key is
// refused. The list members and "workspace" are checked only for their kind.
Result<Value> saveProject(State& state, const Value& body, bool dryRun) {
  if (!body.isObject()) return badRequest("request body must be a JSON object");
  const Object& request = body.asObject();
  ZTRY(std::string name, requiredString(request, "name"));
  ZTRY(std::optional<std::string> givenKey, optionalString(request, "projectKey"));
  if (givenKey && givenKey->empty()) return badRequest("\"projectKey\" must not be empty");
  std::string key = givenKey.value_or(name);
  ZCHECK(stringList(request, "datasources"));
  ZCHECK(stringList(request, "purposes"));
  ZCHECK(optionalKind(request, "workspace", Value::Kind::Object));

  auto existing = state.projects.find(key);
  Object answer;
  answer.set("projectKey", key);
  answer.set("name", name);
  answer.set("action", existing == state.projects.end() ? "created" : "updated");
  answer.set("dryRun", dryRun);
  // A dry run returns before takeId, so no id is used up and the answer has no "id".
  if (dryRun) return Value(std::move(answer));

  Value entry = body;
  entry.asObject().set("projectKey", key);
  const std::string now = nowTimestamp();
  // An existing key keeps its id and createdAt; only a new key gets fresh ones.
  if (existing == state.projects.end()) {
    Project project;
    project.id = state.takeId();
    project.createdAt = now;
    existing = state.projects.emplace(key, std::move(project)).first;
  }
  existing->second.body = std::move(entry);
  // Any real save re-enables the project, which is how a soft-deleted project comes back.
  existing->second.disabled = false;
  existing->second.updatedAt = now;
  // The id is added only after a real save, since a dry run has none to report.
  answer.set("id", existing->second.id);
  return Value(std::move(answer));
}

void addProjectRoutes(Router& router) {
  // Only clone differs from the policy routes: it is registered as a read here because it never
  // changes the state.
  router.read("GET", "/api/v2/project/list", handleList);
  router.read("GET", "/api/v2/project/clone", handleClone);
  router.read("GET", "/api/v2/project/{key}", handleGet);
  router.write("POST", "/api/v2/project", handleSave);
  router.write("DELETE", "/api/v2/project/{key}", handleDelete);
  router.write("POST", "/api/v2/project/{oldKey}", handleRename);
}

}  // namespace zelvan::sandbox
