// Data sources, grouped by the connection key of their database connection.
//
//   POST   /api/v2/data?dryRun=&wait=   save: {"connectionKey", "connection": {"handler", ...},
//                                       "sources"?: [name | {"name", ...}], further settings}
//                                       -> {"connectionKey", "handler", "created": [names],
//                                           "updated": [names], "dataSources": n, "dryRun"}
//   DELETE /api/v2/data/{key}?dryRun=   -> {"connectionKey", "deleted": [names], "dryRun"}
//   POST   /api/v2/data/{oldKey}        {"newConnectionKey"} -> {"oldConnectionKey", "newConnectionKey"}
//   GET    /api/v2/data/list            -> [connection keys]
//   GET    /api/v2/data/list/{key}      -> [data source names]
//   GET    /api/v2/data/clone           -> {source name: {"connectionKey", "connection", "sources": [source], ...}}
//
// Without "sources", a save creates a data source for each table of the
// schema: the sandbox has no database, so it makes three plausible tables.
// A save adds and updates the sources it names and never drops one it does
// not; DELETE takes all the sources of a key at once: nothing removes a
// single data source of a key that keeps others.
// Secrets in the connection (passwords, keys, tokens, file contents) are
// replaced by "<REDACTED>" as they arrive, so the state never holds them.
#include <set>

#include "base/strings.h"
#include "formats/json.h"
#include "formats/secrets.h"
#include "sandbox/routes.h"

namespace zelvan::sandbox {

namespace {

// `fileList`: the value is the "userFiles" list, whose items carry file
// contents in "content".
Value redact(const Value& value, bool fileList = false) {
  if (value.isArray()) {
    Array out;
    out.reserve(value.asArray().size());
    for (const Value& item : value.asArray()) {
      if (fileList && item.isObject()) {
        Value copy = redact(item);
        if (Value* content = copy.asObject().find("content"); content != nullptr && !content->isNull()) {
          *content = kRedacted;
        }
        out.push_back(std::move(copy));
      } else {
        out.push_back(redact(item));
      }
    }
    return out;
  }
  if (!value.isObject()) return value;
  Object out;
  for (const auto& [name, member] : value.asObject()) {
    if (formats::isSecretName(name) && !member.isNull() && !member.isObject() && !member.isArray()) {
      out.appendUnsorted(name, kRedacted);
    } else {
      out.appendUnsorted(name, redact(member, name == "userFiles"));
    }
  }
  out.finish();
  return out;
}

std::vector<Value> defaultSources(const std::string& key, const Object& connection) {
  std::string schema = "public";
  for (const char* member : {"schema", "database"}) {
    if (const Value* v = connection.find(member); v != nullptr && v->isString() && !v->asString().empty()) {
      schema = v->asString();
      break;
    }
  }
  std::vector<Value> out;
  for (const char* table : {"customers", "orders", "payments"}) {
    Object entry;
    entry.set("name", key + " " + table);
    entry.set("schema", schema);
    entry.set("table", table);
    out.emplace_back(std::move(entry));
  }
  return out;
}

Result<std::vector<Value>> requestedSources(const Value& sources) {
  if (!sources.isArray()) return badRequest("\"sources\" must be an array");
  std::vector<Value> out;
  std::set<std::string> seen;
  for (const Value& entry : sources.asArray()) {
    Value source;
    if (entry.isString()) {
      Object named;
      named.set("name", entry.asString());
      source = std::move(named);
    } else if (entry.isObject()) {
      source = entry;
    }
    const Value* name = source.isObject() ? source.asObject().find("name") : nullptr;
    if (name == nullptr || !name->isString() || name->asString().empty()) {
      return badRequest(R"(each entry of "sources" must be a name or an object with a "name" string)");
    }
    if (!seen.insert(std::string(name->asString())).second) {
      return badRequest("data source \"" + std::string(name->asString()) + "\" is listed twice");
    }
    out.push_back(std::move(source));
  }
  return out;
}

Result<ApiReply> handleSave(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  // The sandbox finishes at once, so any wait (-1: until done) is satisfied.
  ZTRY(int64_t wait, intArg(req, "wait", -1));
  (void)wait;
  ZTRY(Value body, objectBody(req));
  ZTRY(Value answer, saveDataSources(state, body, dryRun));
  return dryRun ? jsonReply(answer) : changedReply(answer);
}

Result<ApiReply> handleDelete(const ApiRequest& req, const PathParams& params, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  const std::string& key = params["key"];
  auto found = state.connections.find(key);
  if (found == state.connections.end()) return notFound("no data sources for connection key \"" + key + "\"");
  std::vector<std::string> names;
  for (const auto& [name, source] : found->second.sources) names.push_back(name);
  Object answer;
  answer.set("connectionKey", key);
  answer.set("deleted", namesValue(names));
  answer.set("dryRun", dryRun);
  if (dryRun) return jsonReply(answer);
  for (const auto& name : names) state.sourceOwner.erase(name);
  state.connections.erase(found);
  return changedReply(answer);
}

Result<ApiReply> handleRename(const ApiRequest& req, const PathParams& params, State& state) {
  ZTRY(Value body, objectBody(req));
  ZTRY(std::string newKey, requiredString(body.asObject(), "newConnectionKey"));
  const std::string& oldKey = params["oldKey"];
  auto found = state.connections.find(oldKey);
  if (found == state.connections.end()) return notFound("no data sources for connection key \"" + oldKey + "\"");
  Object answer;
  answer.set("oldConnectionKey", oldKey);
  answer.set("newConnectionKey", newKey);
  if (newKey == oldKey) return jsonReply(answer);
  if (state.connections.contains(newKey)) return conflict("connection key \"" + newKey + "\" already exists");
  Connection moved = std::move(found->second);
  ZCHECK(refreshConnectionCache(newKey, moved));
  state.connections.erase(found);
  for (const auto& [name, source] : moved.sources) state.sourceOwner[name] = newKey;
  state.connections.emplace(newKey, std::move(moved));
  return changedReply(answer);
}

Result<ApiReply> handleListKeys(const ApiRequest&, const PathParams&, const State& state) {
  Array keys;
  keys.reserve(state.connections.size());
  for (const auto& [key, connection] : state.connections) keys.emplace_back(key);
  return jsonReply(Value(std::move(keys)));
}

Result<ApiReply> handleListSources(const ApiRequest&, const PathParams& params, const State& state) {
  const std::string& key = params["key"];
  auto found = state.connections.find(key);
  if (found == state.connections.end()) return notFound("no data sources for connection key \"" + key + "\"");
  Array names;
  for (const auto& [name, source] : found->second.sources) names.emplace_back(name);
  return jsonReply(Value(std::move(names)));
}

Result<ApiReply> handleClone(const ApiRequest&, const PathParams&, const State& state) {
  ZTRY(auto text, dataSourceCloneText(state));
  ApiReply reply;
  reply.sharedBody = std::move(text);
  return reply;
}

}  // namespace

Result<Value> saveDataSources(State& state, const Value& body, bool dryRun) {
  if (!body.isObject()) return badRequest("request body must be a JSON object");
  const Object& request = body.asObject();
  ZTRY(std::string key, requiredString(request, "connectionKey"));
  const Value* connection = request.find("connection");
  if (connection == nullptr || connection->isNull()) return badRequest("\"connection\" is required");
  if (!connection->isObject()) return badRequest("\"connection\" must be an object");
  const Value* handler = connection->asObject().find("handler");
  if (handler == nullptr || !handler->isString() || handler->asString().empty()) {
    return badRequest(R"("connection.handler" must name the database type (for example "PostgreSQL"))");
  }

  std::vector<Value> requested;
  if (const Value* sources = request.find("sources"); sources != nullptr && !sources->isNull()) {
    ZTRY(requested, requestedSources(*sources));
  } else {
    requested = defaultSources(key, connection->asObject());
  }

  std::vector<std::string> created;
  std::vector<std::string> updated;
  std::vector<DataSource> prepared;
  for (Value& entry : requested) {
    std::string name(entry.asObject().find("name")->asString());
    auto owner = state.sourceOwner.find(name);
    if (owner == state.sourceOwner.end()) {
      created.push_back(name);
    } else if (owner->second == key) {
      updated.push_back(name);
    } else {
      return conflict("data source \"" + name + "\" already belongs to connection key \"" + owner->second + "\"");
    }
    ZTRY(DataSource source, makeDataSource(std::move(entry)));
    prepared.push_back(std::move(source));
  }

  Object settings;
  for (const auto& [name, member] : request) {
    if (name != "connectionKey" && name != "connection" && name != "sources") settings.appendUnsorted(name, member);
  }
  settings.finish();

  auto existing = state.connections.find(key);
  size_t total = created.size() + (existing == state.connections.end() ? 0 : existing->second.sources.size());

  if (!dryRun) {
    // Everything that can fail happens before the state is touched.
    Connection head;
    head.connection = redact(*connection);
    head.settings = std::move(settings);
    ZCHECK(refreshConnectionCache(key, head));
    Connection& target = state.connections[key];
    if (target.createdAt.empty()) target.createdAt = nowTimestamp();
    target.connection = std::move(head.connection);
    target.settings = std::move(head.settings);
    target.cloneHead = std::move(head.cloneHead);
    for (DataSource& source : prepared) {
      std::string name(source.body.asObject().find("name")->asString());
      state.sourceOwner[name] = key;
      target.sources[name] = std::move(source);
    }
  }

  Object answer;
  answer.set("connectionKey", key);
  answer.set("handler", handler->asString());
  answer.set("created", namesValue(created));
  answer.set("updated", namesValue(updated));
  answer.set("dataSources", static_cast<int64_t>(total));
  answer.set("dryRun", dryRun);
  return Value(std::move(answer));
}

// Built from the cached encodings of each source, and kept until the state
// changes: a clone of ten thousand sources is tens of megabytes, and making
// it afresh for each request would dominate a benchmark.
Result<std::shared_ptr<const std::string>> dataSourceCloneText(const State& state) {
  TextCache& cache = *state.dataSourceClone;
  std::lock_guard lock(cache.mutex);
  if (cache.text && cache.version == state.version) return cache.text;
  size_t size = 2;
  for (const auto& [key, connection] : state.connections) {
    for (const auto& [name, source] : connection.sources) {
      size += name.size() * 2 + 24 + connection.cloneHead.size() + source.json.size();
    }
  }
  auto out = std::make_shared<std::string>();
  out->reserve(size);
  *out += '{';
  bool first = true;
  for (const auto& [key, connection] : state.connections) {
    for (const auto& [name, source] : connection.sources) {
      if (!first) *out += ',';
      first = false;
      ZTRY(std::string nameJson, formats::encodeJson(Value(name)));
      *out += nameJson;
      *out += ':';
      *out += connection.cloneHead;
      *out += ",\"sources\":[";
      *out += source.json;
      *out += "]}";
    }
  }
  *out += '}';
  cache.text = std::move(out);
  cache.version = state.version;
  return cache.text;
}

void addDataSourceRoutes(Router& router) {
  router.read("GET", "/api/v2/data/list", handleListKeys);
  router.read("GET", "/api/v2/data/list/{key}", handleListSources);
  router.read("GET", "/api/v2/data/clone", handleClone);
  router.write("POST", "/api/v2/data", handleSave);
  router.write("DELETE", "/api/v2/data/{key}", handleDelete);
  router.write("POST", "/api/v2/data/{oldKey}", handleRename);
}

}  // namespace zelvan::sandbox
