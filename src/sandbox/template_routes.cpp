// SDD templates, identified by name (a name may contain "/": GET and PUT take
// the rest of the path as the name). "global" names the server's global
// template, which always holds every classifier and cannot be saved.
//
//   POST   /sdd/template          create: {"name", "displayName"?, "description"?,
//                                 "classifiers"?: [{"name"} | name], "sampleSize"?: integer}
//                                 -> the stored template; 409 when the name exists
//   GET    /sdd/template/global   -> the global template
//   GET    /sdd/template/{name}   -> the stored template: the body plus "id", "createdBy",
//                                 "createdAt", "updatedAt"; each classifier with its "description"
//   PUT    /sdd/template/{name}   replaces the body ("name", if given, must stay the same)
//   DELETE /sdd/template/{name}   -> {"deleted": name}
//   GET    /sdd/template?offset=&limit=&sortField=&sortOrder=&searchText=&classifiers=A,B
//                                 -> {"count", "hits"}; "classifiers" keeps templates holding all of them
#include "sandbox/routes.h"
#include "sandbox/search.h"

namespace zelvan::sandbox {

namespace {

// One fixed user, built anew on each call, that every template view and the global template show
// as "createdBy".
Value sandboxCreator() {
  Object user;
  user.set("id", 1);
  user.set("name", "Sandbox Admin");
  user.set("email", "admin@sandbox.local");
  return user;
}

// Validates the body and returns it with its classifier list in object form.
Result<Value> normalized(Value body) {
  // The caller must pass an object, because asObject is used unchecked; createTemplate tests
  // isObject before calling.
  Object& fields = body.asObject();
  ZCHECK(optionalKind(fields, "displayName", Value::Kind::String));
  ZCHECK(optionalKind(fields, "description", Value::Kind::String));
  ZCHECK(optionalInteger(fields, "sampleSize"));
  // A null sampleSize counts as absent. Any other value must reach 1, so 0 and -5 are refused and
  // 1 passes.
  if (const Value* size = fields.find("sampleSize"); size != nullptr && !size->isNull() && size->toDouble() < 1) {
    return badRequest("\"sampleSize\" must be at least 1");
  }
  // Entries are rewritten in place inside body, so the returned value holds the object form; a
  // null or missing list is left as it is.
  if (Value* classifiers = fields.find("classifiers"); classifiers != nullptr && !classifiers->isNull()) {
    if (!classifiers->isArray()) return badRequest("\"classifiers\" must be a list");
    for (Value& entry : classifiers->asArray()) {
      // A bare name becomes an object: "PII" turns into {"name": "PII"}, the form that view and
      // holdsClassifier read.
      if (entry.isString()) {
        Object named;
        named.set("name", entry.asString());
        entry = std::move(named);
      }
      // Each entry must now be an object with a non-empty string name; one bad entry refuses the
      // whole body.
      const Value* name = entry.isObject() ? entry.asObject().find("name") : nullptr;
      if (name == nullptr || !name->isString() || name->asString().empty()) {
        return badRequest(R"(each entry of "classifiers" must be a name or an object with a "name" string)");
      }
      ZCHECK(optionalKind(entry.asObject(), "description", Value::Kind::String));
    }
  }
  return body;
}

// Returns the named classifier's description, or an empty string when no such classifier exists or
// its description is missing or not a string.
std::string classifierDescription(const State& state, const std::string& name) {
  auto found = state.classifiers.find(name);
  if (found == state.classifiers.end()) return {};
  const Value* description = found->second.body.asObject().find("description");
  return description != nullptr && description->isString() ? std::string(description->asString()) : std::string();
}

// Works on a copy of the stored body, adding the name, id, creator and timestamps, so the stored
// record is left unchanged.
Value view(const State& state, const std::string& name, const Record& record) {
  Value out = record.body;
  Object& fields = out.asObject();
  fields.set("name", name);
  fields.set("id", record.id);
  fields.set("createdBy", sandboxCreator());
  fields.set("createdAt", record.createdAt);
  fields.set("updatedAt", record.updatedAt);
  if (Value* classifiers = fields.find("classifiers"); classifiers != nullptr && classifiers->isArray()) {
    for (Value& entry : classifiers->asArray()) {
      Object& info = entry.asObject();
      // A description stored in the template wins; otherwise the classifier's current one is
      // filled in on each read. The name lookup relies on every stored entry having passed
      // normalized.
      if (info.find("description") == nullptr) {
        info.set("description", classifierDescription(state, std::string(info.find("name")->asString())));
      }
    }
  }
  return out;
}

// Exact, case-sensitive match on an entry's name; a body without a classifier list holds nothing.
bool holdsClassifier(const Value& body, const std::string& classifier) {
  const Value* list = body.asObject().find("classifiers");
  if (list == nullptr || !list->isArray()) return false;
  for (const Value& entry : list->asArray()) {
    if (entry.asObject().find("name")->asString() == classifier) return true;
  }
  return false;
}

// changedReply tells the Store the state changed, so the state is saved before the reply goes out.
Result<ApiReply> handleCreate(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(Value body, objectBody(req));
  ZTRY(Value created, createTemplate(state, body));
  return changedReply(created);
}

// Built on each read and never stored: id 0, a fixed sample size of 100, and every classifier in
// the state in name order.
Result<ApiReply> handleGlobal(const ApiRequest&, const PathParams&, const State& state) {
  Object global;
  global.set("id", 0);
  global.set("name", "global");
  global.set("displayName", "Global Template");
  global.set("description", "Every classifier, used when no template is given");
  global.set("sampleSize", 100);
  global.set("createdBy", sandboxCreator());
  Array classifiers;
  for (const auto& [name, record] : state.classifiers) {
    Object info;
    info.set("name", name);
    info.set("description", classifierDescription(state, name));
    classifiers.emplace_back(std::move(info));
  }
  global.set("classifiers", std::move(classifiers));
  return jsonReply(Value(std::move(global)));
}

Result<ApiReply> handleGet(const ApiRequest&, const PathParams& params, const State& state) {
  const std::string& name = params["name"];
  auto found = state.templates.find(name);
  if (found == state.templates.end()) return notFound("no template named \"" + name + "\"");
  return jsonReply(view(state, name, found->second));
}

// Checks run in this order: reading the body, a missing template (404), a changed name (400), then
// the fields.
Result<ApiReply> handleUpdate(const ApiRequest& req, const PathParams& params, State& state) {
  const std::string& name = params["name"];
  ZTRY(Value body, objectBody(req));
  auto found = state.templates.find(name);
  if (found == state.templates.end()) return notFound("no template named \"" + name + "\"");
  ZTRY(std::optional<std::string> bodyName, optionalString(body.asObject(), "name"));
  if (bodyName && *bodyName != name) {
    return badRequest(R"(a template cannot be renamed: "name" must be ")" + name + "\"");
  }
  // The new body replaces the old one whole, so members left out are dropped. The path's name is
  // written back into it, and id and createdAt are kept.
  ZTRY(Value entry, normalized(std::move(body)));
  entry.asObject().set("name", name);
  found->second.body = std::move(entry);
  found->second.updatedAt = nowTimestamp();
  return changedReply(view(state, name, found->second));
}

Result<ApiReply> handleDelete(const ApiRequest&, const PathParams& params, State& state) {
  const std::string& name = params["name"];
  if (state.templates.erase(name) == 0) return notFound("no template named \"" + name + "\"");
  Object answer;
  answer.set("deleted", name);
  return changedReply(answer);
}

Result<ApiReply> handleSearch(const ApiRequest& req, const PathParams&, const State& state) {
  ZTRY(SearchQuery query, readSearchQuery(req));
  std::vector<std::string> wanted;
  const std::string list = stringArg(req, "classifiers");
  // Split on commas, skipping empty pieces: "A,,B," gives A and B, and an empty argument keeps
  // every template.
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) wanted.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  std::vector<Value> records;
  for (const auto& [name, record] : state.templates) {
    bool holdsAll = true;
    // A template is kept only when it holds each wanted name; searchAnswer then applies the rest
    // of the query to the views.
    for (const auto& classifier : wanted) holdsAll = holdsAll && holdsClassifier(record.body, classifier);
    if (holdsAll) records.push_back(view(state, name, record));
  }
  return jsonReply(searchAnswer(std::move(records), query));
}

}  // namespace

// Refuses a non-object first, then the reserved name "global" as a conflict. It validates next,
// and only then refuses a name already in use, so a bad body for a taken name gets 400 rather than
// a conflict.
Result<Value> createTemplate(State& state, const Value& body) {
  if (!body.isObject()) return badRequest("request body must be a JSON object");
  ZTRY(std::string name, requiredString(body.asObject(), "name"));
  if (name == "global") return conflict("\"global\" is the global template and cannot be created");
  ZTRY(Value entry, normalized(body));
  if (state.templates.contains(name)) return conflict("template \"" + name + "\" already exists");
  Record record;
  // The id is taken only after every check passes, so a refused create leaves the state's nextId
  // unchanged.
  record.id = state.takeId();
  record.body = std::move(entry);
  record.createdAt = record.updatedAt = nowTimestamp();
  state.templates.emplace(name, record);
  return view(state, name, record);
}

void addTemplateRoutes(Router& router) {
  router.read("GET", "/sdd/template", handleSearch);
  router.write("POST", "/sdd/template", handleCreate);
  router.read("GET", "/sdd/template/global", handleGlobal);
  router.read("GET", "/sdd/template/{name...}", handleGet);
  router.write("PUT", "/sdd/template/{name...}", handleUpdate);
  router.write("DELETE", "/sdd/template/{name...}", handleDelete);
}

}  // namespace zelvan::sandbox
