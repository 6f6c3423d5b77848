// A plan as data: what `zelvan diff -o json` and `-o yaml` print, and what a
// saved plan holds besides its digests. Version 1:
//
//   {"version": 1, "prune": false,
//    "changes": [{"kind": "policy", "key": "k", "file": "policy/k.yaml", "action": "update",
//                 "members": [{"path": "actions[0].type", "old": "mask", "new": "redact"}]}],
//    "leftOnServer": [{"connectionKey": "pg", "source": "pg orders"}],
//    "summary": {"create": 0, "update": 1, "delete": 0, "unchanged": 9, "leftOnServer": 1,
//                "kinds": {"policy": {"create": 0, "update": 1, "delete": 0, "unchanged": 1}, ...}}}
//
// A member's "old" is the server's value, "new" the file's with its secrets
// masked as the unified diff masks them; a side that lacks the member has
// none. A creation lists the new object's members, a deletion the old one's.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cmd/apply/plan.h"
#include "formats/value.h"

namespace zelvan::cmd::apply {

inline constexpr int kPlanVersion = 1;

// The members that differ between the change's two sides, in name order,
// as {"path", "old", "new"} objects ("a.b[2].c"; "" for the whole object).
// Objects are compared member by member and lists of one length item by
// item; anything else is one member. Equal as diff compares (a stub of the
// server's matches anything, numbers by value) is not listed.
formats::Array memberChanges(const Change& change);

// "create", "update" or "delete", and back.
std::string_view actionName(Action action);

// The plan as a document of the form above; `prune` as the plan was made.
formats::Value planDocument(const Plan& plan, bool prune);

// Compact JSON text of a document, members in name order, "<", ">" and "&"
// written as themselves.
Result<std::string> documentJson(const formats::Value& document);

}  // namespace zelvan::cmd::apply
