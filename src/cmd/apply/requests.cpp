/*
 * Fetches the server's objects for diff and apply, and sends single saves and deletions.
 * fetchEachKind runs one task per kind, fetching every non-SDD kind through its clone endpoint and
 * each SDD kind selected in `sdd` through its search. It hands each result to a callback on the
 * thread that fetched it. fetchServer decodes each kind there and stores values and errors in
 * per-kind slots, so the error it reports is the first in kind order, not the first to arrive.
 * sendSave and sendDelete each send one request and keep none of the response.
 */
#include "cmd/apply/requests.h"

#include <array>
#include <exception>
#include <optional>
#include <vector>

#include "client/operations.h"
#include "cmd/apply/workers.h"
#include "cmd/common/clone.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {

namespace {

// An SDD kind's objects, by name.
Result<Answer> fetchSdd(const client::Deps& deps, Kind kind) {
  ZTRY(formats::Array objects, common::sddObjects(deps, client::Request{.path = endpointOf(kind)}));
  formats::Object byName;
  byName.reserve(objects.size());
  for (formats::Value& object : objects) {
    // The name is copied out before the object is moved into the map, since the moved-from object
    // can no longer be read.
    const std::string name(object.asObject().find("name")->asString());
    byName.appendUnsorted(name, std::move(object));
  }
  byName.finish();
  return Answer{.objects = formats::Value(std::move(byName))};
}

Result<Answer> fetchClone(const client::Deps& deps, Kind kind) {
  // The body is kept as text, and only objectsOf decodes it.
  ZTRY(client::Response answer, client::Get(deps, client::Request{.path = endpointOf(kind) + "/clone"}));
  return Answer{.text = std::move(answer.body)};
}

}  // namespace

Result<formats::Value> objectsOf(Answer answer) {
  // An SDD answer already holds decoded values.
  if (!answer.text) return std::move(answer.objects);
  try {
    // Parse failures and out of memory arrive as exceptions and become the result's error, so
    // objectsOf does not throw.
    return formats::parseJsonReleasing(*answer.text, formats::JsonNumbers::Exact);
  } catch (...) {
    return caught(std::current_exception());
  }
}

Error readingError(Kind kind, const Error& why) {
  return Error::msg("reading the server's " + std::string(pluralOf(kind)) + ": " + why.message());
}

Status fetchEachKind(const client::Deps& deps, const KindSet& sdd,
                     const std::function<void(Kind, Result<Answer>)>& onKind) {
  std::vector<Kind> kinds;
  for (Kind kind : kKinds) {
    // Non-SDD kinds are always fetched; an SDD kind only when its flag in `sdd` is set.
    if (!isSdd(kind) || sdd[kindIndex(kind)]) kinds.push_back(kind);
  }
  // Each task writes only its own slot of notHanded, so the tasks share no slot.
  std::vector<std::optional<Error>> notHanded(kinds.size());
  forEachConcurrently(kinds.size(), kinds.size(), [&](size_t i) {
    const Kind kind = kinds[i];
    // This placeholder is always overwritten below, by the fetch or by its caught exception.
    Result<Answer> fetched = Error::msg("not fetched");
    try {
      // A fetch that fails or throws still reaches onKind as an error; only onKind's own
      // exceptions make fetchEachKind fail.
      fetched = isSdd(kind) ? fetchSdd(deps, kind) : fetchClone(deps, kind);
    } catch (...) {
      fetched = caught(std::current_exception());
    }
    try {
      onKind(kind, std::move(fetched));
    } catch (...) {
      notHanded[i] = caught(std::current_exception());
    }
  });
  // Checked only after every task has ended, in kind order rather than finishing order.
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (notHanded[i]) return readingError(kinds[i], *notHanded[i]);
  }
  return Ok();
}

Result<ServerObjects> fetchServer(const client::Deps& deps, const KindSet& sdd) {
  ServerObjects objects;
  std::array<std::optional<Error>, kKindCount> errors;
  // Each thread writes only the slots of its own kind in objects and errors.
  ZCHECK(fetchEachKind(deps, sdd, [&objects, &errors](Kind kind, Result<Answer> fetched) {
    // Each kind on its own thread, decoded there: they are decoded at once.
    Result<formats::Value> decoded =
        fetched.ok() ? objectsOf(std::move(*fetched)) : Result<formats::Value>(fetched.error());
    if (decoded.ok()) {
      objects[kindIndex(kind)] = std::move(*decoded);
    } else {
      errors[kindIndex(kind)] = decoded.error();
    }
  }));
  // An SDD kind that was not asked for has no error and keeps a null value.
  for (Kind kind : kKinds) {
    if (const std::optional<Error>& error = errors[kindIndex(kind)]) return readingError(kind, *error);
  }
  return objects;
}

Status sendSave(const client::Deps& deps, const Change& change, const Query& query) {
  // An SDD update is a PUT by name and marked repeatable; every other save is a POST, repeatable
  // only for non-SDD kinds.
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
