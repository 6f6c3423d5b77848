// SDD classifiers, identified by name (a name may contain "/": GET and PUT
// take the rest of the path as the name).
//
//   POST   /sdd/classifier          create: {"name", "type": regex|columnNameRegex|dictionary|builtIn,
//                                   "displayName"?, "description"?, "config"?: {"regex"?, "tags"?: [...]}}
//                                   -> the stored classifier; 409 when the name exists
//   GET    /sdd/classifier/{name}   -> the stored classifier: the body plus "id", "createdAt", "updatedAt"
//   PUT    /sdd/classifier/{name}   replaces the body ("name", if given, must stay the same)
//   DELETE /sdd/classifier/{name}   -> {"deleted": name}; 409 while a template uses it
//   GET    /sdd/classifier?offset=&limit=&sortField=&sortOrder=&searchText=&type=
//                                   -> {"count", "hits": [stored classifiers]}
#include "sandbox/routes.h"
#include "sandbox/search.h"

namespace zelvan::sandbox {

namespace {

// Checked against the same four names as the "type" filter in handleSearch, so a new classifier
// type must be added here and to both error messages.
bool knownType(const std::string& type) {
  for (const char* known : {"regex", "columnNameRegex", "dictionary", "builtIn"}) {
    if (type == known) return true;
  }
  return false;
}

// The name of the first template that lists the classifier, or nullptr.
const std::string* templateUsing(const State& state, std::string_view classifier) {
  // Templates without a "classifiers" array, or with entries that are not objects carrying a
  // string "name", are skipped rather than rejected. The returned pointer points into
  // state.templates, so it is valid only while that map is unchanged.
  for (const auto& [templateName, record] : state.templates) {
    const Value* used = record.body.asObject().find("classifiers");
    if (used == nullptr || !used->isArray()) continue;
    for (const Value& entry : used->asArray()) {
      const Value* entryName = entry.isObject() ? entry.asObject().find("name") : nullptr;
      if (entryName != nullptr && entryName->isString() && entryName->asString() == classifier) return &templateName;
    }
  }
  return nullptr;
}

// Example: {"type":"dictionary"} with no config passes, while {"type":"regex"} with no config
// fails because regex and columnNameRegex need a non-empty "config.regex" string.
Status validate(const Object& entry) {
  ZTRY(std::string type, requiredString(entry, "type"));
  if (!knownType(type)) {
    return badRequest(R"("type" must be one of regex, columnNameRegex, dictionary, builtIn, not ")" + type + "\"");
  }
  ZCHECK(optionalKind(entry, "displayName", Value::Kind::String));
  ZCHECK(optionalKind(entry, "description", Value::Kind::String));
  ZCHECK(optionalKind(entry, "config", Value::Kind::Object));
  const Value* config = entry.find("config");
  // A null "config" is treated like a missing one.
  if (config == nullptr || !config->isObject()) {
    if (type == "regex" || type == "columnNameRegex")
      return badRequest("a " + type + " classifier needs \"config.regex\"");
    return Ok();
  }
  if (type == "regex" || type == "columnNameRegex") {
    const Value* regex = config->asObject().find("regex");
    if (regex == nullptr || !regex->isString() || regex->asString().empty()) {
      return badRequest("a " + type + " classifier needs \"config.regex\" (a string)");
    }
  }
  // A null or missing "tags" passes, and an empty array passes; any non-string item fails the
  // whole list.
  if (const Value* tags = config->asObject().find("tags"); tags != nullptr && !tags->isNull()) {
    bool ok = tags->isArray();
    if (ok) {
      for (const Value& tag : tags->asArray()) ok = ok && tag.isString();
    }
    if (!ok) return badRequest("\"config.tags\" must be a list of tag names");
  }
  return Ok();
}

// The map key, "id" and both timestamps are written over any members of the same names in the
// stored body, so a client cannot override them.
Value view(const std::string& name, const Record& record) {
  Value out = record.body;
  out.asObject().set("name", name);
  out.asObject().set("id", record.id);
  out.asObject().set("createdAt", record.createdAt);
  out.asObject().set("updatedAt", record.updatedAt);
  return out;
}

Result<ApiReply> handleCreate(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(Value body, objectBody(req));
  ZTRY(Value created, createClassifier(state, body));
  return changedReply(created);
}

Result<ApiReply> handleGet(const ApiRequest&, const PathParams& params, const State& state) {
  const std::string& name = params["name"];
  auto found = state.classifiers.find(name);
  if (found == state.classifiers.end()) return notFound("no classifier named \"" + name + "\"");
  return jsonReply(view(name, found->second));
}

// The lookup comes before the name and body checks, so an unknown name gives 404 even when the
// body is invalid. The body is replaced whole, while "id" and "createdAt" are kept.
Result<ApiReply> handleUpdate(const ApiRequest& req, const PathParams& params, State& state) {
  const std::string& name = params["name"];
  ZTRY(Value body, objectBody(req));
  auto found = state.classifiers.find(name);
  if (found == state.classifiers.end()) return notFound("no classifier named \"" + name + "\"");
  ZTRY(std::optional<std::string> bodyName, optionalString(body.asObject(), "name"));
  if (bodyName && *bodyName != name) {
    return badRequest(R"(a classifier cannot be renamed: "name" must be ")" + name + "\"");
  }
  ZCHECK(validate(body.asObject()));
  // Sets "name" so the stored body carries it even when the request left it out.
  body.asObject().set("name", name);
  found->second.body = std::move(body);
  found->second.updatedAt = nowTimestamp();
  return changedReply(view(name, found->second));
}

// Answers 409 without changing any template while one still lists the classifier, so templates
// never point to a classifier that has been removed.
Result<ApiReply> handleDelete(const ApiRequest&, const PathParams& params, State& state) {
  const std::string& name = params["name"];
  auto found = state.classifiers.find(name);
  if (found == state.classifiers.end()) return notFound("no classifier named \"" + name + "\"");
  if (const std::string* user = templateUsing(state, name)) {
    return conflict("classifier \"" + name + "\" is used by template \"" + *user + "\"");
  }
  state.classifiers.erase(found);
  Object answer;
  answer.set("deleted", name);
  return changedReply(answer);
}

// An empty "type" means no filter. Filtering happens before searchAnswer, so "count" covers only
// the matching classifiers.
Result<ApiReply> handleSearch(const ApiRequest& req, const PathParams&, const State& state) {
  ZTRY(SearchQuery query, readSearchQuery(req));
  const std::string type = stringArg(req, "type");
  if (!type.empty() && !knownType(type)) {
    return badRequest(R"("type" must be one of regex, columnNameRegex, dictionary, builtIn, not ")" + type + "\"");
  }
  std::vector<Value> records;
  for (const auto& [name, record] : state.classifiers) {
    const Value* recordType = record.body.asObject().find("type");
    if (!type.empty() && (recordType == nullptr || !recordType->isString() || recordType->asString() != type)) continue;
    records.push_back(view(name, record));
  }
  return jsonReply(searchAnswer(std::move(records), query));
}

}  // namespace

// Checks run in a fixed order: object, then name, then validate, then existence. An invalid body
// whose name already exists gets 400, not 409.
Result<Value> createClassifier(State& state, const Value& body) {
  if (!body.isObject()) return badRequest("request body must be a JSON object");
  ZTRY(std::string name, requiredString(body.asObject(), "name"));
  ZCHECK(validate(body.asObject()));
  if (state.classifiers.contains(name)) return conflict("classifier \"" + name + "\" already exists");
  Record record;
  // The id is taken only after every check has passed, so a failed create uses up no id.
  record.id = state.takeId();
  record.body = body;
  record.createdAt = record.updatedAt = nowTimestamp();
  // The view is built before the record is moved into the map.
  Value out = view(name, record);
  state.classifiers.emplace(name, std::move(record));
  return out;
}

void addClassifierRoutes(Router& router) {
  // The list route has no name segment, and "{name...}" takes the rest of the path, so a name such
  // as "a/b" reaches the handlers whole.
  router.read("GET", "/sdd/classifier", handleSearch);
  router.write("POST", "/sdd/classifier", handleCreate);
  router.read("GET", "/sdd/classifier/{name...}", handleGet);
  router.write("PUT", "/sdd/classifier/{name...}", handleUpdate);
  router.write("DELETE", "/sdd/classifier/{name...}", handleDelete);
}

}  // namespace zelvan::sandbox
