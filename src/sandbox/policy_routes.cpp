// Global policies, identified by their policy key.
//
//   POST   /api/v2/policy?dryRun=&reCertify=  save: {"name", "policyKey"?, "type"?, "actions"?,
//                                             "circumstances"?, ...}; the key defaults to the name
//                                             -> {"policyKey", "name", "action": "created"|"updated",
//                                                 "reCertify", "dryRun"}
//   DELETE /api/v2/policy/{key}?dryRun=       -> {"policyKey", "deleted": true, "dryRun"}
//   POST   /api/v2/policy/{oldKey}            {"newPolicyKey"} -> {"oldPolicyKey", "newPolicyKey"}
//   GET    /api/v2/policy/list                -> [policy keys]
//   GET    /api/v2/policy/clone?promote=      -> {policy key: body}; promote=true marks every
//                                             policy promoted
//   GET    /api/v2/policy/{key}               -> body + "id", "promoted", "createdAt", "updatedAt"
#include "sandbox/keyed_records.h"
#include "sandbox/routes.h"

namespace zelvan::sandbox {

namespace {

// These are the labels renameRecord uses in its messages and in the member names of its answer.
const KeyNames kPolicyNames{"global policy", "policyKey", "oldPolicyKey", "newPolicyKey"};

// The query flags are parsed before the body, so a bad flag fails before the body is looked at.
// reCertify is only echoed in the answer and changes nothing in the state.
Result<ApiReply> handleSave(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  ZTRY(bool reCertify, boolArg(req, "reCertify", false));
  ZTRY(Value body, objectBody(req));
  ZTRY(Value answer, savePolicy(state, body, dryRun));
  answer.asObject().set("reCertify", reCertify);
  // Only a real save answers through changedReply; a dry run answers through jsonReply.
  return dryRun ? jsonReply(answer) : changedReply(answer);
}

// A dry run reports "deleted": true for an existing key but leaves the policy in place.
Result<ApiReply> handleDelete(const ApiRequest& req, const PathParams& params, State& state) {
  ZTRY(bool dryRun, boolArg(req, "dryRun", false));
  const std::string& key = params["key"];
  auto found = state.policies.find(key);
  if (found == state.policies.end()) return notFound("no global policy with key \"" + key + "\"");
  Object answer;
  answer.set("policyKey", key);
  answer.set("deleted", true);
  answer.set("dryRun", dryRun);
  if (dryRun) return jsonReply(answer);
  state.policies.erase(found);
  return changedReply(answer);
}

Result<ApiReply> handleRename(const ApiRequest& req, const PathParams& params, State& state) {
  return renameRecord(state.policies, params["oldKey"], req, kPolicyNames);
}

Result<ApiReply> handleList(const ApiRequest&, const PathParams&, const State& state) {
  return jsonReply(keysOf(state.policies));
}

// This GET is registered as a write because promote=true can change the state. Each policy not yet
// promoted is flagged and gets a new updatedAt. With three policies of which one is already
// promoted, two change and `changed` is true.
Result<ApiReply> handleClone(const ApiRequest& req, const PathParams&, State& state) {
  ZTRY(bool promote, boolArg(req, "promote", false));
  bool changed = false;
  if (promote) {
    for (auto& [key, policy] : state.policies) {
      if (policy.promoted) continue;
      policy.promoted = true;
      policy.updatedAt = nowTimestamp();
      changed = true;
    }
  }
  ApiReply reply = jsonReply(bodiesOf(state.policies));
  // The reply counts as a change only if some policy was flipped and the reply status is 200.
  reply.changed = changed && reply.status == 200;
  return reply;
}

Result<ApiReply> handleGet(const ApiRequest&, const PathParams& params, const State& state) {
  const std::string& key = params["key"];
  auto found = state.policies.find(key);
  if (found == state.policies.end()) return notFound("no global policy with key \"" + key + "\"");
  Value out = withMetadata(found->second);
  out.asObject().set("promoted", found->second.promoted);
  return jsonReply(out);
}

}  // namespace

// Everything is validated before the state is looked at. {"name":"p"} saves under key "p";
// {"name":"p","policyKey":"k"} saves under "k". An explicitly empty key is refused.
Result<Value> savePolicy(State& state, const Value& body, bool dryRun) {
  if (!body.isObject()) return badRequest("request body must be a JSON object");
  const Object& request = body.asObject();
  ZTRY(std::string name, requiredString(request, "name"));
  ZTRY(std::optional<std::string> givenKey, optionalString(request, "policyKey"));
  if (givenKey && givenKey->empty()) return badRequest("\"policyKey\" must not be empty");
  std::string key = givenKey.value_or(name);
  ZTRY(std::optional<std::string> type, optionalString(request, "type"));
  if (type && *type != "data" && *type != "subscription") {
    return badRequest(R"("type" must be "data" or "subscription", not ")" + *type + "\"");
  }
  // Only the kinds of these members are checked, not what they contain.
  ZCHECK(optionalKind(request, "actions", Value::Kind::Array));
  ZCHECK(optionalKind(request, "circumstances", Value::Kind::Array));
  ZCHECK(optionalKind(request, "circumstanceOperator", Value::Kind::String));

  auto existing = state.policies.find(key);
  Object answer;
  answer.set("policyKey", key);
  answer.set("name", name);
  answer.set("action", existing == state.policies.end() ? "created" : "updated");
  answer.set("dryRun", dryRun);
  // A dry run returns before takeId, so it uses up no id.
  if (dryRun) return Value(std::move(answer));

  // The stored body is the whole request, with "policyKey" set to the key that was actually used.
  Value entry = body;
  entry.asObject().set("policyKey", key);
  const std::string now = nowTimestamp();
  // Only a new key gets a fresh id and createdAt. An update keeps both, along with the promoted
  // flag, and replaces only the body and updatedAt.
  if (existing == state.policies.end()) {
    Policy policy;
    policy.id = state.takeId();
    policy.createdAt = now;
    existing = state.policies.emplace(key, std::move(policy)).first;
  }
  existing->second.body = std::move(entry);
  existing->second.updatedAt = now;
  return Value(std::move(answer));
}

void addPolicyRoutes(Router& router) {
  // Read routes get const State; write routes may change it.
  router.read("GET", "/api/v2/policy/list", handleList);
  router.write("GET", "/api/v2/policy/clone", handleClone);
  router.read("GET", "/api/v2/policy/{key}", handleGet);
  router.write("POST", "/api/v2/policy", handleSave);
  router.write("DELETE", "/api/v2/policy/{key}", handleDelete);
  router.write("POST", "/api/v2/policy/{oldKey}", handleRename);
}

}  // namespace zelvan::sandbox
