// The requests of diff and apply: the server's objects, one save, one
// deletion.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "client/deps.h"
#include "cmd/apply/plan.h"

namespace zelvan::cmd::apply {

// The four clone answers and, for the SDD kinds of `sdd`, every page of
// their searches as an object of name to object, all fetched at once.
// The SDD kinds not asked for stay null.
Result<ServerObjects> fetchServer(const client::Deps& deps, const KindSet& sdd = {});
// The same, each kind's objects handed to `onKind` as soon as they are in,
// from the thread that fetched them; the first failure (in the kinds'
// order) is the result.
Status fetchEachKind(const client::Deps& deps, const KindSet& sdd,
                     const std::function<void(Kind, formats::Value)>& onKind);

using Query = std::map<std::string, std::string>;

// The change's save: POST of the body to the kind's collection; an SDD
// object's update is PUT to <collection>/<name> instead.
Status sendSave(const client::Deps& deps, const Change& change, const Query& query);
// DELETE <collection>/<key>; an empty key is refused, never sent.
Status sendDelete(const client::Deps& deps, Kind kind, const std::string& key, const Query& query);

}  // namespace zelvan::cmd::apply
