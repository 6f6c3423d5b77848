// Sensitive data discovery runs. The sandbox has no data to scan: a run
// finishes at once and reports the tags that the run's classifiers apply.
//
//   POST /sdd/run  {"all": true}                      -> {"jobCount": <number of data sources>}
//   POST /sdd/run  {"sources": [names], "dryRun"?, "wait"?, "template"?}
//                  -> {name: {"id", "state": "completed",
//                             "output": {"template", "classifiers": [...], "tags": [...], "dryRun"}}}
//                  Unknown sources or templates answer 404. Dry runs change nothing (their job
//                  ids are not taken from the job counter).
#include <set>

#include "sandbox/routes.h"

namespace zelvan::sandbox {

namespace {

// The classifiers a run uses: those of the template, or every classifier.
Result<std::vector<std::string>> runClassifiers(const State& state, const std::string& templateName) {
  std::vector<std::string> names;
  // An empty or "global" template means every classifier, in the order of state.classifiers.
  if (templateName.empty() || templateName == "global") {
    for (const auto& [name, record] : state.classifiers) names.push_back(name);
    return names;
  }
  auto found = state.templates.find(templateName);
  if (found == state.templates.end()) return notFound("no template named \"" + templateName + "\"");
  if (const Value* list = found->second.body.asObject().find("classifiers"); list != nullptr && list->isArray()) {
    // The template's own list decides the classifiers, in the order it gives; its entries are read
    // by their "name".
    for (const Value& entry : list->asArray()) names.emplace_back(entry.asObject().find("name")->asString());
  }
  return names;
}

Value tagsOf(const State& state, const std::vector<std::string>& classifiers) {
  // A set removes tags shared by several classifiers and gives them in sorted order. Unknown
  // classifiers, and those without a config.tags array, add nothing.
  std::set<std::string> tags;
  for (const auto& name : classifiers) {
    auto found = state.classifiers.find(name);
    if (found == state.classifiers.end()) continue;
    const Value* config = found->second.body.asObject().find("config");
    const Value* list = config != nullptr && config->isObject() ? config->asObject().find("tags") : nullptr;
    if (list == nullptr || !list->isArray()) continue;
    for (const Value& tag : list->asArray()) tags.emplace(tag.asString());
  }
  Array out;
  for (const auto& tag : tags) out.emplace_back(tag);
  return out;
}

Result<ApiReply> runAll(State& state) {
  // Counts the entries of sourceOwner as the data sources. The job counter moves past one id for
  // each, and the state counts as changed only when there was at least one.
  const auto count = static_cast<int64_t>(state.sourceOwner.size());
  state.nextJobId += count;
  Object answer;
  answer.set("jobCount", count);
  ApiReply reply = jsonReply(answer);
  reply.changed = count > 0;
  return reply;
}

Result<ApiReply> handleRun(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(Value body, objectBody(req));
  const Object& request = body.asObject();
  ZCHECK(optionalKind(request, "all", Value::Kind::Bool));
  const Value* all = request.find("all");
  const Value* sources = request.find("sources");
  // Only "all": true takes this path; "all": false falls through to the "sources" form below.
  if (all != nullptr && all->isBool() && all->asBool()) {
    if (sources != nullptr && !sources->isNull())
      return badRequest(R"(give either "all": true or "sources", not both)");
    return runAll(state);
  }

  ZCHECK(optionalKind(request, "dryRun", Value::Kind::Bool));
  ZCHECK(optionalInteger(request, "wait"));
  ZTRY(std::optional<std::string> templateName, optionalString(request, "template"));
  if (sources == nullptr || !sources->isArray() || sources->asArray().empty()) {
    return badRequest(R"("sources" must list the data sources to run on (or send {"all": true}))");
  }
  std::vector<std::string> names;
  std::string unknown;
  // Every unknown name is gathered before answering. Example: sources ["a", "b"], both unknown,
  // answers 404 with no data source named "a", "b".
  for (const Value& name : sources->asArray()) {
    if (!name.isString()) return badRequest("\"sources\" must be a list of data source names");
    if (!state.sourceOwner.contains(std::string(name.asString())))
      unknown += (unknown.empty() ? "\"" : ", \"") + std::string(name.asString()) + "\"";
    names.emplace_back(name.asString());
  }
  if (!unknown.empty()) return notFound("no data source named " + unknown);
  // The template is looked up only after all sources are known, so unknown sources answer 404
  // before an unknown template does.
  ZTRY(std::vector<std::string> classifiers, runClassifiers(state, templateName.value_or("")));

  const Value* dryRunValue = request.find("dryRun");
  const bool dryRun = dryRunValue != nullptr && dryRunValue->isBool() && dryRunValue->asBool();
  Array classifierNames;
  for (const auto& name : classifiers) classifierNames.emplace_back(name);
  const Value tags = tagsOf(state, classifiers);

  Object answer;
  // Job ids run on from nextJobId, one for each source. Example: nextJobId 7 with two sources
  // gives sdd-job-7 and sdd-job-8, and the counter becomes 9. A dry run uses the same numbers with
  // its own prefix and leaves the counter at 7.
  int64_t job = state.nextJobId;
  for (const auto& name : names) {
    Object output;
    output.set("template", templateName.value_or("global"));
    output.set("classifiers", classifierNames);
    output.set("tags", tags);
    output.set("dryRun", dryRun);
    Object status;
    status.set("id", (dryRun ? "sdd-dry-run-" : "sdd-job-") + std::to_string(job++));
    status.set("state", "completed");
    status.set("output", std::move(output));
    answer.set(name, std::move(status));
  }
  if (dryRun) return jsonReply(Value(std::move(answer)));
  state.nextJobId = job;
  return changedReply(Value(std::move(answer)));
}

}  // namespace

void addSddRoutes(Router& router) { router.write("POST", "/sdd/run", handleRun); }

}  // namespace zelvan::sandbox
