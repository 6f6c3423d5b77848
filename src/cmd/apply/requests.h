// The requests of diff and apply: the server's objects, one save, one
// deletion.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "client/deps.h"
#include "cmd/apply/plan.h"

namespace zelvan::cmd::apply {

// The four clone answers and, for the SDD kinds of `sdd`, every page of
// their searches as an object of name to object, all fetched at once.
// The SDD kinds not asked for stay null.
// The first failure, in the kinds' order, is the result.
Result<ServerObjects> fetchServer(const client::Deps& deps, const KindSet& sdd = {});

// One kind's objects as fetched: the text of a clone answer, decoded only
// when objectsOf asks (a kind that waits for its files to be read holds its
// text, which is smaller than its values), or an SDD kind's objects.
struct Answer {
  std::optional<std::string> text{};
  formats::Value objects{};
};
// The kind's objects, of key or name to object; never throws (out of memory
// is its error).
Result<formats::Value> objectsOf(Answer answer);
// Each kind's answer, or why it could not be had, handed to `onKind` as
// soon as it is in, from the thread that fetched it. Fails, after every
// kind was tried, when `onKind` threw (the first kind's, in their order).
Status fetchEachKind(const client::Deps& deps, const KindSet& sdd,
                     const std::function<void(Kind, Result<Answer>)>& onKind);
// "reading the server's <kinds>: <why>"
Error readingError(Kind kind, const Error& why);

using Query = std::map<std::string, std::string>;

// The change's save: POST of the body to the kind's collection; an SDD
// object's update is PUT to <collection>/<name> instead.
Status sendSave(const client::Deps& deps, const Change& change, const Query& query);
// DELETE <collection>/<key>; an empty key is refused, never sent.
Status sendDelete(const client::Deps& deps, Kind kind, const std::string& key, const Query& query);

}  // namespace zelvan::cmd::apply
