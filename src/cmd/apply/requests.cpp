#include "cmd/apply/requests.h"

#include <optional>

#include "client/operations.h"
#include "cmd/apply/workers.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {

Result<ServerObjects> fetchServer(const client::Deps& deps) {
  ServerObjects objects;
  std::array<std::optional<Error>, 4> errors;
  forEachConcurrently(kKinds.size(), kKinds.size(), [&](size_t i) {
    const Kind kind = kKinds[i];
    try {
      Result<client::Response> answer =
          client::Get(deps, client::Request{.path = "/api/v2/" + std::string(folderOf(kind)) + "/clone"});
      if (!answer.ok()) {
        errors[i] = answer.error();
        return;
      }
      Result<formats::Value> decoded = formats::parseJsonReleasing(answer->body, formats::JsonNumbers::Exact);
      if (!decoded.ok()) {
        errors[i] = decoded.error();
        return;
      }
      objects[i] = std::move(*decoded);
    } catch (...) {
      errors[i] = caught(std::current_exception());
    }
  });
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (errors[i]) {
      return Error::msg("reading the server's " + std::string(pluralOf(kKinds[i])) + ": " + errors[i]->message());
    }
  }
  return objects;
}

Status sendSave(const client::Deps& deps, Kind kind, const std::string& body, const Query& query) {
  ZTRY(client::Response answer,
       client::PostWithBody(deps,
                            client::Request{.path = "/api/v2/" + std::string(folderOf(kind)),
                                            .query = query,
                                            .repeatable = true},  // saved by key: repeating changes nothing more
                            client::RawBody{body}));
  return Ok();
}

Status sendDelete(const client::Deps& deps, Kind kind, const std::string& key, const Query& query) {
  if (key.empty()) return Error::msg("an empty key names no " + std::string(wordOf(kind)) + "; nothing was sent");
  ZTRY(client::Response answer,
       client::DeleteResource(deps, client::Request{.path = "/api/v2/" + std::string(folderOf(kind)), .query = query},
                              key));
  return Ok();
}

}  // namespace zelvan::cmd::apply
