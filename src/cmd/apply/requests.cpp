#include "cmd/apply/requests.h"

#include <optional>
#include <vector>

#include "client/operations.h"
#include "cmd/apply/workers.h"
#include "cmd/common/clone.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {

namespace {

// An SDD kind's objects, by name.
Result<formats::Value> fetchSdd(const client::Deps& deps, Kind kind) {
  ZTRY(formats::Array objects, common::sddObjects(deps, client::Request{.path = endpointOf(kind)}));
  formats::Object byName;
  byName.reserve(objects.size());
  for (formats::Value& object : objects) {
    const std::string name(object.asObject().find("name")->asString());
    byName.appendUnsorted(name, std::move(object));
  }
  byName.finish();
  return formats::Value(std::move(byName));
}

Result<formats::Value> fetchClone(const client::Deps& deps, Kind kind) {
  ZTRY(client::Response answer, client::Get(deps, client::Request{.path = endpointOf(kind) + "/clone"}));
  return formats::parseJsonReleasing(answer.body, formats::JsonNumbers::Exact);
}

}  // namespace

Status fetchEachKind(const client::Deps& deps, const KindSet& sdd,
                     const std::function<void(Kind, formats::Value)>& onKind) {
  std::vector<Kind> kinds;
  for (Kind kind : kKinds) {
    if (!isSdd(kind) || sdd[kindIndex(kind)]) kinds.push_back(kind);
  }
  std::vector<std::optional<Error>> errors(kinds.size());
  forEachConcurrently(kinds.size(), kinds.size(), [&](size_t i) {
    const Kind kind = kinds[i];
    try {
      Result<formats::Value> fetched = isSdd(kind) ? fetchSdd(deps, kind) : fetchClone(deps, kind);
      if (!fetched.ok()) {
        errors[i] = fetched.error();
        return;
      }
      onKind(kind, std::move(*fetched));
    } catch (...) {
      errors[i] = caught(std::current_exception());
    }
  });
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (errors[i]) {
      return Error::msg("reading the server's " + std::string(pluralOf(kinds[i])) + ": " + errors[i]->message());
    }
  }
  return Ok();
}

Result<ServerObjects> fetchServer(const client::Deps& deps, const KindSet& sdd) {
  ServerObjects objects;
  ZCHECK(fetchEachKind(
      deps, sdd, [&objects](Kind kind, formats::Value fetched) { objects[kindIndex(kind)] = std::move(fetched); }));
  return objects;
}

Status sendSave(const client::Deps& deps, const Change& change, const Query& query) {
  if (isSdd(change.kind) && change.action == Action::Update) {
    // Replaces the object of that name: sending it twice changes nothing more.
    ZTRY(client::Response answer,
         client::PutWithBody(deps, client::Request{.path = endpointOf(change.kind), .query = query, .repeatable = true},
                             change.key, client::RawBody{change.body}));
    return Ok();
  }
  // A data-governance save is by key, so repeating it changes nothing more;
  // an SDD creation repeated is refused as a duplicate.
  ZTRY(client::Response answer,
       client::PostWithBody(
           deps, client::Request{.path = endpointOf(change.kind), .query = query, .repeatable = !isSdd(change.kind)},
           client::RawBody{change.body}));
  return Ok();
}

Status sendDelete(const client::Deps& deps, Kind kind, const std::string& key, const Query& query) {
  if (key.empty()) return Error::msg("an empty key names no " + std::string(wordOf(kind)) + "; nothing was sent");
  ZTRY(client::Response answer,
       client::DeleteResource(deps, client::Request{.path = endpointOf(kind), .query = query}, key));
  return Ok();
}

}  // namespace zelvan::cmd::apply
