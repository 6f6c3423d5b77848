/*
 * Compares the request files of each kind with the server's objects of that kind and builds a plan
 * of saves and deletions. Planner::addKind plans one kind into its own KindPlan, catching any
 * failure there. Each file is keyed, normalised for comparison while the body it was read with is
 * kept for sending, and matched by key against the server's answer. Data sources are matched by
 * connection key and then by source name. finish refuses the plan if a kind was not added, if a
 * kind failed, or if any problem was found; otherwise it joins the saves in kind order, then the
 * deletions in reverse kind order.
 */
#include "cmd/apply/plan.h"

#include <algorithm>
#include <exception>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "cmd/apply/workers.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {

using formats::Array;
using formats::Object;
using formats::Value;

namespace {

std::string fileError(const std::string& path, const std::string& what) { return path + ": " + what; }

// The members of `v` holding the server's stub, as "a.b[2].c".
void stubMembers(const Value& v, const std::string& at, std::vector<std::string>& out) {
  // A stub is recorded where it is found, without looking inside it. Array elements add "[i]" and
  // object members ".name" to the path, so {"b":[x,y,{"c":stub}]} gives "b[2].c".
  if (isStub(v)) {
    out.push_back(at);
  } else if (v.isArray()) {
    for (size_t i = 0; i < v.asArray().size(); ++i)
      stubMembers(v.asArray()[i], at + "[" + std::to_string(i) + "]", out);
  } else if (v.isObject()) {
    for (const auto& [name, member] : v.asObject())
      stubMembers(member, at.empty() ? name.str() : at + "." + name.str(), out);
  }
}

struct Key {
  std::string key;
  bool byName = false;  // the body has no key member: its name is the key
};

// The key of a file's body; projects and policies without one are keyed by
// their name, which then becomes their key member (the server does so).
Result<Key> keyOf(Kind kind, const std::string& path, const Value& body) {
  const std::string member(keyMemberOf(kind));
  const Object& members = body.asObject();
  const Value* key = members.find(member);
  // A key member that is present but is not a string, or is empty, falls through to the error
  // below, even for projects and policies. The name stands in only when the key member is missing
  // altogether.
  if (key != nullptr && key->isString() && !key->asString().empty()) return Key{std::string(key->asString())};
  if (key == nullptr && (kind == Kind::Project || kind == Kind::Policy)) {
    const Value* name = members.find("name");
    if (name != nullptr && name->isString() && !name->asString().empty())
      return Key{std::string(name->asString()), true};
    return Error::msg(fileError(
        path, "no \"" + member + R"(" or "name" string says which )" + std::string(wordOf(kind)) + " it holds"));
  }
  return Error::msg(
      fileError(path, "no \"" + member + "\" string says which " + std::string(wordOf(kind)) + " it holds"));
}

struct Parsed {
  const LocalFile* file;
  std::string key;
  Value body;                   // as compared
  std::optional<Value> asRead;  // the file's own body, when comparing needed another form
};

// A data source's connection on the server: the clone member that first
// holds it (its members but "sources" are what every data source of the key
// shares), and its data sources by name. Both point into the answer, or into
// `normalisedMembers` of the Connections holding it.
struct Connection {
  // The clone member name of the first entry with this key; a pruned connection is shown by it.
  std::string firstName;
  const Value* first = nullptr;
  // Keyed by source name, so a later entry of the same key with a source of the same name replaces
  // the earlier one.
  std::map<std::string, const Value*, std::less<>> sources;
};

struct Connections {
  std::map<std::string, Connection, std::less<>> byKey;
  // A std::list, so the pointers that sources holds into its elements stay valid as more are
  // added.
  std::list<Value> normalisedMembers;  // stays where it is as it grows
};

Value withoutSources(const Value& body) {
  Object out;
  for (const auto& [name, member] : body.asObject()) {
    if (name != "sources") out.appendUnsorted(name, member);
  }
  out.finish();
  return Value(std::move(out));
}

Result<Connections> serverConnections(const Value& answer) {
  Connections out;
  // A null answer means the server holds no data sources, so every file becomes a create.
  if (answer.isNull()) return out;
  if (!answer.isObject()) return Error::msg("the server's data sources are not an object");
  for (const auto& [name, member] : answer.asObject()) {
    // Members that are not objects, or that have no string connectionKey, are passed over without
    // a problem.
    if (!member.isObject()) continue;
    const Value* key = member.asObject().find("connectionKey");
    if (key == nullptr || !key->isString()) continue;
    Connection& c = out.byKey[std::string(key->asString())];
    if (c.first == nullptr) {
      c.firstName = name.str();
      c.first = &member;
    }
    const Value* named = &member;
    // Sources are taken from the normalised form when there is one, so they compare with the
    // normalised files. first still points to the member as the server sent it.
    if (std::optional<Value> normal = normalised(Kind::Data, member)) {
      named = &out.normalisedMembers.emplace_back(std::move(*normal));
    }
    const Value* sources = named->asObject().find("sources");
    if (sources == nullptr || !sources->isArray()) continue;
    for (const Value& source : sources->asArray()) {
      const Value* sourceName = source.isObject() ? source.asObject().find("name") : nullptr;
      if (sourceName != nullptr && sourceName->isString()) c.sources[std::string(sourceName->asString())] = &source;
    }
  }
  return out;
}

Value connectionValue(const Connection& c) {
  Value out = withoutSources(*c.first);
  Array sources;
  // The sources map is sorted, so a pruned connection's sources appear in name order.
  for (const auto& [name, source] : c.sources) sources.push_back(*source);
  out.asObject().set("sources", Value(std::move(sources)));
  return out;
}

// The names of the data sources a file lists, in its order.
std::vector<std::string> sourceNames(const Value& body) {
  std::vector<std::string> names;
  const Value* sources = body.asObject().find("sources");
  if (sources == nullptr || !sources->isArray()) return names;
  for (const Value& source : sources->asArray()) {
    const Value* n = source.isObject() ? source.asObject().find("name") : nullptr;
    if (n != nullptr && n->isString()) names.emplace_back(n->asString());
  }
  return names;
}

using KindPlan = Planner::KindPlan;

void count(KindPlan& plan, std::optional<Action> action) {
  KindCounts& c = plan.counts;
  if (!action) {
    ++c.unchanged;
  } else if (*action == Action::Create) {
    ++c.create;
  } else if (*action == Action::Update) {
    ++c.update;
  } else {
    ++c.remove;
  }
}

// `server`: the server's object as compared, or null when it has none. A
// body to send that holds the server's stub is refused: the server would
// store the stub in place of the secret.
Status addSave(KindPlan& plan, const Parsed& p, Kind kind, const Value* server, bool pushSecrets) {
  // An object the same as the server's is still saved when pushSecrets is set and fillsSecret
  // holds for it; secretsOnly marks such saves.
  const bool same = server != nullptr && sameValue(*server, p.body);
  if (same && !(pushSecrets && fillsSecret(*server, p.body))) {
    count(plan, std::nullopt);
    return Ok();
  }
  std::vector<std::string> stubs;
  // Stubs are searched for in the body that would be sent, which is the file's own when it was
  // normalised. They are recorded as problems, but the change is still built; finish refuses the
  // whole plan because of them.
  stubMembers(p.asRead ? *p.asRead : p.body, "", stubs);
  for (const std::string& member : stubs) {
    plan.problems.push_back(
        fileError(p.file->path, quoted(member) + " holds the server's stub " + std::string(kStub) +
                                    ", which would overwrite the secret: write the secret there as '{{EnvVar "
                                    "\"NAME\"}}' or '{{ReadFile \"path\"}}'"));
  }
  Change change;
  change.kind = kind;
  change.action = server != nullptr ? Action::Update : Action::Create;
  change.key = p.key;
  change.file = p.file->path;
  // The file's body as read is what is sent, so normalising affects only the comparison. before
  // and after hold the compared forms.
  ZTRY(change.body, formats::encodeJson(p.asRead ? *p.asRead : p.body));
  if (server != nullptr) change.before = *server;
  change.after = p.body;
  change.secretsOnly = same;
  count(plan, change.action);
  plan.saves.push_back(std::move(change));
  return Ok();
}

// A deletion of the server's object under `key`, shown as `name`; an empty
// key is refused, since its path would be the whole collection's.
void addDelete(KindPlan& plan, Kind kind, const std::string& key, std::string_view name, Value server) {
  if (key.empty()) {
    plan.problems.push_back("the server's " + std::string(wordOf(kind)) + " " + quoted(name) + " has an empty " +
                            std::string(keyMemberOf(kind)) + ": --prune cannot delete it");
    return;
  }
  Change change;
  change.kind = kind;
  change.action = Action::Delete;
  change.key = key;
  change.before = std::move(server);
  count(plan, Action::Delete);
  plan.deletions.push_back(std::move(change));
}

Status planData(KindPlan& plan, std::vector<Parsed>& files, const Value& answer, bool prune, bool pushSecrets) {
  ZTRY(Connections connections, serverConnections(answer));
  // Files of one connection key must agree on it and not share data sources.
  std::map<std::string, const Parsed*, std::less<>> firstOfKey;
  std::map<std::pair<std::string, std::string>, const Parsed*> sourceFile;
  for (const Parsed& p : files) {
    // The first file of each key is the one the later files are compared with: apart from
    // "sources", their settings must match, stubs ignored. Each data source named twice under one
    // key is reported against its first holder.
    auto [first, isNew] = firstOfKey.emplace(p.key, &p);
    if (!isNew && !sameIgnoringStubs(withoutSources(first->second->body), withoutSources(p.body))) {
      plan.problems.push_back(first->second->file->path + " and " + p.file->path + " hold the connection key " +
                              quoted(p.key) + " with different settings");
    }
    for (const std::string& name : sourceNames(p.body)) {
      auto [at, fresh] = sourceFile.emplace(std::make_pair(p.key, name), &p);
      if (!fresh) {
        plan.problems.push_back(at->second->file->path + " and " + p.file->path + " both hold the data source " +
                                quoted(name) + " of the connection key " + quoted(p.key));
      }
    }
  }
  for (const Parsed& p : files) {
    auto found = connections.byKey.find(p.key);
    // A connection key the server lacks makes the file a create, sent with its own sources.
    if (found == connections.byKey.end()) {
      ZCHECK(addSave(plan, p, Kind::Data, nullptr, pushSecrets));
      continue;
    }
    // The server's side: its connection with those of its data sources that
    // the file names, in the file's order.
    Value server = withoutSources(*found->second.first);
    // When the file lists sources, the server's side holds only those of its sources the file
    // names. A name the server lacks is simply absent there, so comparing shows it as added.
    // Several files of one key each get their own save.
    if (const Value* listed = p.body.asObject().find("sources"); listed != nullptr && !listed->isNull()) {
      Array sources;
      for (const std::string& name : sourceNames(p.body)) {
        if (auto s = found->second.sources.find(name); s != found->second.sources.end()) sources.push_back(*s->second);
      }
      server.asObject().set("sources", Value(std::move(sources)));
    }
    ZCHECK(addSave(plan, p, Kind::Data, &server, pushSecrets));
  }
  if (prune) {
    std::set<std::string, std::less<>> holdingAll;  // keys a file without "sources" holds whole
    for (const Parsed& p : files) {
      const Value* listed = p.body.asObject().find("sources");
      if (listed == nullptr || listed->isNull()) holdingAll.insert(p.key);
    }
    for (const auto& [key, connection] : connections.byKey) {
      // A connection key that no file holds is deleted whole, shown by the clone member name of
      // its first entry.
      if (!firstOfKey.contains(key)) {
        addDelete(plan, Kind::Data, key, connection.firstName, connectionValue(connection));
        continue;
      }
      // A key that any file holds without "sources" leaves nothing over. Otherwise each server
      // source that no file names is listed as left over, not deleted.
      if (holdingAll.contains(key)) continue;
      for (const auto& [name, source] : connection.sources) {
        if (!sourceFile.contains(std::make_pair(key, name))) plan.leftOver.push_back(LeftOver{key, name});
      }
    }
  }
  return Ok();
}

Status planKeyed(KindPlan& plan, Kind kind, std::vector<Parsed>& files, const Value& answer, bool prune,
                 bool pushSecrets) {
  // A null answer is taken as no objects on the server; any other non-object answer fails the
  // kind.
  if (!answer.isNull() && !answer.isObject())
    return Error::msg("the server's " + std::string(pluralOf(kind)) + " are not an object");
  std::map<std::string, const Parsed*, std::less<>> byKey;
  for (const Parsed& p : files) {
    // Duplicates are reported, but both files are still planned; the problem makes finish refuse
    // the plan.
    auto [at, fresh] = byKey.emplace(p.key, &p);
    if (!fresh) {
      plan.problems.push_back(at->second->file->path + " and " + p.file->path + " both hold the " +
                              std::string(wordOf(kind)) + " " + quoted(p.key));
    }
  }
  for (const Parsed& p : files) {
    const Value* server = answer.isObject() ? answer.asObject().find(p.key) : nullptr;
    if (server == nullptr) {
      ZCHECK(addSave(plan, p, kind, nullptr, pushSecrets));
      continue;
    }
    // The server's object is normalised the same way as the files, so both sides are compared in
    // one form.
    const std::optional<Value> compared = normalised(kind, *server);
    ZCHECK(addSave(plan, p, kind, compared ? &*compared : server, pushSecrets));
  }
  if (prune && answer.isObject()) {
    for (const auto& [key, server] : answer.asObject()) {
      // Every server object whose key no file holds is deleted under prune. Its "name" is shown
      // where it has one, since its key may be empty.
      if (byKey.contains(key.view())) continue;
      // Shown by its "name" where it has one: its key is what may be empty.
      const Value* name = server.isObject() ? server.asObject().find("name") : nullptr;
      const std::string_view shownName = name != nullptr && name->isString() ? name->asString() : key.view();
      addDelete(plan, kind, key.str(), shownName, normalised(kind, server).value_or(server));
    }
  }
  return Ok();
}

}  // namespace

std::string Problems::message() const {
  std::string text;
  // The first line gets no prefix and each later one "\nError: ", so the lines "a" and "b" give
  // "a\nError: b".
  for (const std::string& line : lines_) text += (text.empty() ? "" : "\nError: ") + line;
  return text;
}

Error problemsError(std::vector<std::string> lines) {
  // A single problem becomes a plain error; Problems holds only several, and problemLines gives
  // back either kind one per line.
  if (lines.size() == 1) return Error::msg(std::move(lines.front()));
  return Error::make<Problems>(std::move(lines));
}

std::vector<std::string> problemLines(const Error& error) {
  if (const auto* problems = error.as<Problems>()) return problems->lines();
  return {error.message()};
}

KindCounts totalCounts(const Plan& plan) {
  KindCounts total;
  for (Kind kind : kKinds) {
    // Kinds not compared are left out of the totals. These are SDD kinds with neither files nor a
    // server answer.
    if (!plan.compared[kindIndex(kind)]) continue;
    const KindCounts& c = plan.counts[kindIndex(kind)];
    total.create += c.create;
    total.update += c.update;
    total.remove += c.remove;
    total.unchanged += c.unchanged;
  }
  return total;
}

Status Planner::plan(KindPlan& out, Kind kind, std::vector<LocalFile>& files, const Value& answer) const {
  std::vector<LocalFile*> ordered;
  ordered.reserve(files.size());
  for (LocalFile& f : files) {
    if (f.kind == kind) ordered.push_back(&f);
  }
  // Sorted by path, so saves and file problems follow path order whatever order the files arrived
  // in.
  std::sort(ordered.begin(), ordered.end(), [](const LocalFile* a, const LocalFile* b) { return a->path < b->path; });
  std::vector<Parsed> parsed;
  parsed.reserve(ordered.size());
  for (LocalFile* f : ordered) {
    // The body is moved out of the LocalFile, so the caller's files no longer hold their bodies
    // after planning.
    Value body = std::move(f->body);
    if (!body.isObject()) {
      out.fileProblems.emplace_back(f->path, fileError(f->path, "a request file must hold an object, not " +
                                                                    std::string(formats::kindName(body.kind()))));
      continue;
    }
    Result<Key> keyed = keyOf(kind, f->path, body);
    if (!keyed.ok()) {
      out.fileProblems.emplace_back(f->path, keyed.error().message());
      continue;
    }
    Key key = std::move(*keyed);
    // A save sends the file as it is; only a body compared in another form
    // is kept as read as well.
    std::optional<Value> asRead;
    if (std::optional<Value> compared = normalised(kind, body)) {
      // body becomes the compared form, and asRead takes the file's original.
      asRead = std::exchange(body, std::move(*compared));
    }
    if (key.byName) {
      // A body keyed by name keeps asRead without the key member, so the save sends the file as
      // written. The compared body gets the key member that the server adds.
      if (!asRead) asRead = body;
      body.asObject().set(std::string(keyMemberOf(kind)), Value(key.key));
    }
    parsed.push_back(Parsed{f, std::move(key.key), std::move(body), std::move(asRead)});
  }
  const size_t i = kindIndex(kind);
  // An SDD kind counts as compared only when the server answered or files exist; other kinds are
  // always compared.
  out.compared = !isSdd(kind) || !answer.isNull() || !parsed.empty();
  if (kind == Kind::Data) return planData(out, parsed, answer, prune_[i], pushSecrets_);
  return planKeyed(out, kind, parsed, answer, prune_[i], pushSecrets_);
}

void Planner::addKind(Kind kind, std::vector<LocalFile> files, const Value& answer) noexcept {
  KindPlan& out = kinds_[kindIndex(kind)];
  // Set before planning, so a kind that fails still counts as added. finish then returns its
  // failure rather than naming it as not compared.
  out.added = true;
  try {
    Status planned = plan(out, kind, files, answer);
    if (!planned.ok()) out.failure = planned.error();
  } catch (...) {
    // Any exception becomes this kind's failure, so addKind can stay noexcept and the other kinds
    // are still planned.
    out.failure = caught(std::current_exception());
  }
}

Result<Plan> Planner::finish() {
  std::vector<std::pair<std::string, std::string>> fileProblems;
  std::string missing;
  for (Kind kind : kKinds) {
    if (!kinds_[kindIndex(kind)].added) missing += (missing.empty() ? "" : ", ") + std::string(pluralOf(kind));
  }
  // Never a plan that leaves a kind out unsaid.
  if (!missing.empty()) return Error::msg("not compared: " + missing);
  for (KindPlan& k : kinds_) {
    // The first failed kind, in kind order, is returned before any file problem is looked at.
    if (k.failure) return std::move(*k.failure);
    for (auto& problem : k.fileProblems) fileProblems.push_back(std::move(problem));
  }
  // As the files were read: in path order across the kinds.
  std::stable_sort(fileProblems.begin(), fileProblems.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> problems;
  problems.reserve(fileProblems.size());
  for (auto& [path, line] : fileProblems) problems.push_back(std::move(line));
  // Problems found across files come after the per-file ones, kind by kind.
  for (KindPlan& k : kinds_) {
    for (std::string& line : k.problems) problems.push_back(std::move(line));
  }
  // Any problem refuses the whole plan, so nothing is sent.
  if (!problems.empty()) return problemsError(std::move(problems));
  Plan plan;
  for (Kind kind : kKinds) {
    KindPlan& k = kinds_[kindIndex(kind)];
    plan.compared[kindIndex(kind)] = k.compared;
    plan.counts[kindIndex(kind)] = k.counts;
    for (Change& c : k.saves) plan.changes.push_back(std::move(c));
    for (LeftOver& left : k.leftOver) plan.leftOnServer.push_back(std::move(left));
  }
  // Deletions backwards: what names an object goes before it.
  for (size_t i = kKinds.size(); i-- > 0;) {
    for (Change& c : kinds_[i].deletions) plan.changes.push_back(std::move(c));
  }
  return plan;
}

Result<Plan> makePlan(std::vector<LocalFile> files, const ServerObjects& server, const PruneKinds& prune,
                      bool pushSecrets) {
  Planner planner(prune, pushSecrets);
  for (Kind kind : kKinds) {
    std::vector<LocalFile> ofKind;
    for (LocalFile& f : files) {
      // Each file is moved out of `files` only for its own kind. Each file has one kind, so each
      // is moved exactly once.
      if (f.kind == kind) ofKind.push_back(std::move(f));
    }
    planner.addKind(kind, std::move(ofKind), server[kindIndex(kind)]);
  }
  return planner.finish();
}

}  // namespace zelvan::cmd::apply
