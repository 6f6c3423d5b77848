// Endpoints outside the resource groups: the credential test, and a few that
// the generic `api` command can reach.
//
//   GET  /bim/rpc/user/current          -> the sandbox's user {"id", "name", "email", "permissions"}
//   GET  /tag                           -> [{"name"}] the built-in tags and those of the classifiers, in
//                                          name order; ?searchText= keeps those holding the text (any
//                                          letter case), ?limit= keeps at most that many
//   POST|PUT /dataSource/detectRemoteChanges
//                                       -> {"dataSources": n, "changesDetected": 0, "message"}
//   POST /project/current/{id}          -> {"currentProject": {"id", "projectKey", "name"}}
//   GET  /project/current               -> the same; 404 while none is chosen
#include <set>

#include "base/strings.h"
#include "sandbox/routes.h"

namespace zelvan::sandbox {

namespace {

// Always answers the same fixed user; neither the request nor the state is read.
Result<ApiReply> handleCurrentUser(const ApiRequest&, const PathParams&, const State&) {
  Object user;
  user.set("id", 1);
  user.set("name", "Sandbox Admin");
  user.set("email", "admin@sandbox.local");
  user.set("permissions", Array{"GOVERNANCE", "CREATE_DATA_SOURCE", "CREATE_PROJECT", "AUDIT"});
  return jsonReply(Value(std::move(user)));
}

Result<ApiReply> handleTags(const ApiRequest& req, const PathParams&, const State& state) {
  // The search text is lowercased here and each name is lowercased at the compare, so the match
  // ignores letter case; an empty searchText matches every name.
  const std::string search = toLower(stringArg(req, "searchText"));
  // limit defaults to -1, which means no limit; a limit of 0 returns an empty array.
  ZTRY(const int64_t limit, intArg(req, "limit", -1));
  // A std::set removes duplicates between built-in and classifier tags and orders names bytewise,
  // so capitals sort first: "Discovered.PII" comes before "Discovered.account-number".
  std::set<std::string> names{
      "Discovered", "Discovered.PII", "Discovered.Country", "Discovered.account-number", "Discovered.Email Address",
      "Sensitive"};
  for (const auto& [name, record] : state.classifiers) {
    const Value* config = record.body.asObject().find("config");
    const Value* tags = config != nullptr && config->isObject() ? config->asObject().find("tags") : nullptr;
    // A classifier adds nothing when its body has no config object or its tags member is not an
    // array.
    if (tags == nullptr || !tags->isArray()) continue;
    for (const Value& tag : tags->asArray()) names.emplace(tag.asString());
  }
  Array out;
  for (const auto& name : names) {
    // The limit counts only names that passed the search, so searchText=disc&limit=2 yields
    // "Discovered" and "Discovered.Country".
    if (limit >= 0 && out.size() >= static_cast<size_t>(limit)) break;
    if (toLower(name).find(search) == std::string::npos) continue;
    Object tag;
    tag.set("name", name);
    out.emplace_back(std::move(tag));
  }
  return jsonReply(Value(std::move(out)));
}

Result<ApiReply> handleDetectRemoteChanges(const ApiRequest& req, const PathParams&, const State& state) {
  // A body is optional, but when one is sent it must be a JSON object.
  if (!req.body.empty()) ZCHECK(objectBody(req));
  Object answer;
  // dataSources is the number of entries in sourceOwner; nothing is scanned, and changesDetected
  // is always 0.
  answer.set("dataSources", static_cast<int64_t>(state.sourceOwner.size()));
  answer.set("changesDetected", 0);
  answer.set("message", "remote change detection finished: no changes");
  return jsonReply(Value(std::move(answer)));
}

Value currentProjectAnswer(const std::string& key, const Project& project) {
  Object current;
  current.set("id", project.id);
  current.set("projectKey", key);
  const Value* name = project.body.asObject().find("name");
  // A project body without a name member shows its key as the name.
  current.set("name", name != nullptr ? *name : Value(key));
  Object answer;
  answer.set("currentProject", std::move(current));
  return answer;
}

Result<ApiReply> handleSetCurrentProject(const ApiRequest&, const PathParams& params, State& state) {
  const std::string& id = params["id"];
  for (const auto& [key, project] : state.projects) {
    // Ids are matched as decimal text, so "007" finds no project 7; the scan goes through the
    // projects one by one.
    if (std::to_string(project.id) != id) continue;
    if (project.disabled) return conflict("project \"" + key + "\" is disabled");
    // Choosing the project that is already current gives the same body, but with changed set to
    // false.
    const bool changed = state.currentProject != project.id;
    state.currentProject = project.id;
    ApiReply reply = jsonReply(currentProjectAnswer(key, project));
    reply.changed = changed;
    return reply;
  }
  return notFound("no project with id " + id);
}

Result<ApiReply> handleGetCurrentProject(const ApiRequest&, const PathParams&, const State& state) {
  // Also answers 404 when the stored id no longer matches any project.
  if (state.currentProject) {
    for (const auto& [key, project] : state.projects) {
      if (project.id == *state.currentProject) return jsonReply(currentProjectAnswer(key, project));
    }
  }
  return notFound("no current project is set");
}

}  // namespace

void addMiscRoutes(Router& router) {
  router.read("GET", "/bim/rpc/user/current", handleCurrentUser);
  router.read("GET", "/tag", handleTags);
  // Both verbs are registered with read; the handler takes the state as const and only counts.
  router.read("POST", "/dataSource/detectRemoteChanges", handleDetectRemoteChanges);
  router.read("PUT", "/dataSource/detectRemoteChanges", handleDetectRemoteChanges);
  // This is the only route here registered with write, matching the handler's non-const State.
  router.write("POST", "/project/current/{id}", handleSetCurrentProject);
  router.read("GET", "/project/current", handleGetCurrentProject);
}

}  // namespace zelvan::sandbox
