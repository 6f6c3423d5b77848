// What global policies and projects share: records identified by a key that
// also appears in the saved body ("policyKey", "projectKey").
#pragma once

#include <map>
#include <string>

#include "sandbox/api.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

// A sorted JSON array of the keys.
template <class T>
Value keysOf(const std::map<std::string, T>& records) {
  Array keys;
  keys.reserve(records.size());
  for (const auto& [key, record] : records) keys.emplace_back(key);
  return keys;
}

// The clone answer: key -> body as saved.
template <class T>
Value bodiesOf(const std::map<std::string, T>& records) {
  Object out;
  for (const auto& [key, record] : records) out.appendUnsorted(key, record.body);
  out.finish();
  return out;
}

// The stored body with the record's own fields added, for GET of one record.
inline Value withMetadata(const Record& record) {
  Value out = record.body;
  out.asObject().set("id", record.id);
  out.asObject().set("createdAt", record.createdAt);
  out.asObject().set("updatedAt", record.updatedAt);
  return out;
}

// How one kind names its key: in messages, in its body, in the rename request
// and in the rename answer.
struct KeyNames {
  const char* what;       // "global policy"
  const char* bodyKey;    // "policyKey"
  const char* oldMember;  // "oldPolicyKey"
  const char* newMember;  // "newPolicyKey"
};

// POST /.../{oldKey} with {"<newMember>": "..."}: moves the record and
// rewrites the key member of its body.
template <class T>
Result<ApiReply> renameRecord(std::map<std::string, T>& records, const std::string& oldKey, const ApiRequest& req,
                              const KeyNames& names) {
  ZTRY(Value body, objectBody(req));
  ZTRY(std::string newKey, requiredString(body.asObject(), names.newMember));
  auto found = records.find(oldKey);
  if (found == records.end()) return notFound(std::string("no ") + names.what + " with key \"" + oldKey + "\"");
  Object answer;
  answer.set(names.oldMember, oldKey);
  answer.set(names.newMember, newKey);
  if (newKey == oldKey) return jsonReply(answer);
  if (records.count(newKey) != 0) return conflict(std::string(names.what) + " key \"" + newKey + "\" already exists");
  T moved = std::move(found->second);
  records.erase(found);
  moved.body.asObject().set(names.bodyKey, newKey);
  moved.updatedAt = nowTimestamp();
  records.emplace(newKey, std::move(moved));
  return changedReply(answer);
}

}  // namespace zelvan::sandbox
