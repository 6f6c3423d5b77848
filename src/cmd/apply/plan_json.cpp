/*
 * Turns a Plan into the document that diff prints and a saved plan holds. planDocument writes one
 * entry per change, with the differing members that memberChanges finds. memberChanges gives walk
 * the server's side, the file's side and a masked copy of the file's side, and walk follows all
 * three in step. documentJson encodes the result compactly, then turns the escapes for "<", ">"
 * and "&" back into the characters.
 */
#include "cmd/apply/plan_json.h"

#include <optional>

#include "cmd/apply/compare.h"
#include "cmd/apply/render.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {

using formats::Array;
using formats::Object;
using formats::Value;

namespace {

// At the top level the path is just the name: "" and "actions" give "actions", while "actions[0]"
// and "type" give "actions[0].type".
std::string memberPath(const std::string& at, std::string_view name) {
  return at.empty() ? std::string(name) : at + "." + std::string(name);
}

// `old` is the server's side, `raw` the file's and `shown` the file's as it
// may be shown (the same shape, secrets masked); nullptr for a side that
// lacks the member.
void walk(const Value* old, const Value* raw, const Value* shown, const std::string& at, Array& out) {
  // Merges the two objects' members by name using `<`. A name that only the server has recurses
  // with the file side null, and one that only the file has recurses with the old side null.
  if (old != nullptr && raw != nullptr && old->isObject() && raw->isObject() && shown->isObject()) {
    const Object& o = old->asObject();
    const Object& r = raw->asObject();
    const auto* i = o.begin();
    const auto* j = r.begin();
    while (i != o.end() || j != r.end()) {
      if (j == r.end() || (i != o.end() && i->first < j->first)) {
        walk(&i->second, nullptr, nullptr, memberPath(at, i->first), out);
        ++i;
      } else if (i == o.end() || j->first < i->first) {
        walk(nullptr, &j->second, shown->asObject().find(j->first), memberPath(at, j->first), out);
        ++j;
      } else {
        walk(&i->second, &j->second, shown->asObject().find(j->first), memberPath(at, j->first), out);
        ++i;
        ++j;
      }
    }
    return;
  }
  // Lists are compared item by item only when all three sides have the same length. Otherwise the
  // whole list falls through and becomes one entry at this path.
  if (old != nullptr && raw != nullptr && old->isArray() && raw->isArray() && shown->isArray() &&
      old->asArray().size() == raw->asArray().size() && shown->asArray().size() == raw->asArray().size()) {
    for (size_t k = 0; k < raw->asArray().size(); ++k) {
      walk(&old->asArray()[k], &raw->asArray()[k], &shown->asArray()[k], at + "[" + std::to_string(k) + "]", out);
    }
    return;
  }
  // Equal values under sameValue give no entry. Otherwise one entry holds whichever sides exist,
  // and "new" is taken from the masked copy so the plan never shows a secret.
  if (old != nullptr && raw != nullptr && sameValue(*old, *raw)) return;
  Object member;
  member.set("path", Value(at));
  if (old != nullptr) member.set("old", *old);
  if (raw != nullptr) member.set("new", shown != nullptr ? *shown : *raw);
  out.push_back(Value(std::move(member)));
}

Value counts(const KindCounts& c) {
  Object out;
  out.set("create", Value(static_cast<uint64_t>(c.create)));
  out.set("update", Value(static_cast<uint64_t>(c.update)));
  // The field `remove` is written under the name "delete".
  out.set("delete", Value(static_cast<uint64_t>(c.remove)));
  out.set("unchanged", Value(static_cast<uint64_t>(c.unchanged)));
  return Value(std::move(out));
}

// encodeJson's "\u003c", "\u003e" and "\u0026" as the characters.
std::string plainAngles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A backslash at the very end is copied as it is. substr clips at the end, so a short tail never
  // matches an escape.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const std::string_view escape = text.substr(i, 6);
    if (escape == "\\u003c" || escape == "\\u003e" || escape == "\\u0026") {
      out += escape == "\\u003c" ? '<' : escape == "\\u003e" ? '>' : '&';
      i += 5;
    } else {
      // Any other escape is copied as a pair. For example, an escaped backslash followed by
      // "u003c" stays as it is and is not read as "<".
      out += text.substr(i, 2);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string_view actionName(Action action) {
  static constexpr std::string_view kNames[] = {"create", "update", "delete"};
  // The enum's values index the table: Create is 0, Update 1 and Delete 2.
  return kNames[static_cast<size_t>(action)];
}

Array memberChanges(const Change& change) {
  Array out;
  // For a creation the old side is {}, so every member of the new object is listed with only
  // "new". A deletion works the other way round.
  const Value none{Object()};
  const Value& old = change.action == Action::Create ? none : change.before;
  const Value& raw = change.action == Action::Delete ? none : change.after;
  const Value shown = masked(raw, change.action == Action::Update ? &change.before : nullptr);
  // Starting from path "" means that a whole side which is not an object is reported as one member
  // with path "".
  walk(&old, &raw, &shown, "", out);
  return out;
}

Value planDocument(const Plan& plan, bool prune) {
  Array changes;
  for (const Change& change : plan.changes) {
    Object c;
    c.set("kind", Value(folderOf(change.kind)));
    c.set("key", Value(change.key));
    // Deletions have no file, so the "file" member is left out for them.
    if (!change.file.empty()) c.set("file", Value(change.file));
    c.set("action", Value(actionName(change.action)));
    if (change.secretsOnly) c.set("secretsOnly", Value(true));
    c.set("members", Value(memberChanges(change)));
    changes.push_back(Value(std::move(c)));
  }
  Array left;
  for (const LeftOver& l : plan.leftOnServer) {
    Object o;
    o.set("connectionKey", Value(l.connectionKey));
    o.set("source", Value(l.source));
    left.push_back(Value(std::move(o)));
  }
  Object kinds;
  for (Kind kind : kKinds) {
    // As in the summary line: the kinds compared.
    if (plan.compared[kindIndex(kind)]) kinds.set(folderOf(kind), counts(plan.counts[kindIndex(kind)]));
  }
  Value summary = counts(totalCounts(plan));
  summary.asObject().set("leftOnServer", Value(static_cast<uint64_t>(plan.leftOnServer.size())));
  summary.asObject().set("kinds", Value(std::move(kinds)));
  Object doc;
  doc.set("version", Value(kPlanVersion));
  doc.set("prune", Value(prune));
  doc.set("changes", Value(std::move(changes)));
  doc.set("leftOnServer", Value(std::move(left)));
  doc.set("summary", std::move(summary));
  return Value(std::move(doc));
}

Result<std::string> documentJson(const Value& document) {
  // A failure to encode is returned before any escapes are rewritten.
  ZTRY(std::string compact, formats::encodeJson(document));
  return plainAngles(compact);
}

}  // namespace zelvan::cmd::apply
