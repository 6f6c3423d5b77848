// The requests of diff and apply: the server's objects, one save, one
// deletion.
#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "client/deps.h"
#include "cmd/apply/plan.h"

namespace zelvan::cmd::apply {

// The four clone answers, fetched at once.
Result<ServerObjects> fetchServer(const client::Deps& deps);

using Query = std::map<std::string, std::string>;

// POST /api/v2/<kind> with the body.
Status sendSave(const client::Deps& deps, Kind kind, const std::string& body, const Query& query);
// DELETE /api/v2/<kind>/<key>; an empty key is refused, never sent.
Status sendDelete(const client::Deps& deps, Kind kind, const std::string& key, const Query& query);

}  // namespace zelvan::cmd::apply
