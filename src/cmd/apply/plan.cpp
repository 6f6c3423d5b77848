#include "cmd/apply/plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/strings.h"
#include "cmd/common/clone.h"
#include "formats/json.h"
#include "formats/yaml.h"

namespace zelvan::cmd::apply {

using formats::Array;
using formats::Object;
using formats::Value;

namespace {

// What each kind is called, in the order of Kind.
struct KindNames {
  std::string_view folder;     // of the directory, and the endpoints' path segment
  std::string_view word;       // one object
  std::string_view plural;     // several
  std::string_view keyMember;  // of a body
};
constexpr KindNames kKindNames[] = {
    {"purpose", "purpose", "purposes", "name"},
    {"data", "data source", "data sources", "connectionKey"},
    {"project", "project", "projects", "projectKey"},
    {"policy", "global policy", "global policies", "policyKey"},
};

}  // namespace

std::string_view folderOf(Kind kind) { return kKindNames[kindIndex(kind)].folder; }
std::string_view wordOf(Kind kind) { return kKindNames[kindIndex(kind)].word; }
std::string_view pluralOf(Kind kind) { return kKindNames[kindIndex(kind)].plural; }
std::string_view keyMemberOf(Kind kind) { return kKindNames[kindIndex(kind)].keyMember; }

namespace {

// Numbers of any representation compared by value, exactly: a double equals
// an integer only when it holds that whole number.
bool sameNumber(const Value& a, const Value& b) {
  if (a.isFloat() && b.isFloat()) return a.asFloat() == b.asFloat();
  if (a.isFloat() || b.isFloat()) {
    const double d = (a.isFloat() ? a : b).asFloat();
    const Value& whole = a.isFloat() ? b : a;
    if (std::trunc(d) != d) return false;  // a fraction, or not a number
    if (whole.isInt()) return d >= -0x1p63 && d < 0x1p63 && static_cast<int64_t>(d) == whole.asInt();
    return d >= 0 && d < 0x1p64 && static_cast<uint64_t>(d) == whole.asUint();
  }
  if (a.isInt() && b.isInt()) return a.asInt() == b.asInt();
  if (a.isUint() && b.isUint()) return a.asUint() == b.asUint();
  const Value& s = a.isInt() ? a : b;  // one signed, one unsigned
  const Value& u = a.isInt() ? b : a;
  return s.asInt() >= 0 && static_cast<uint64_t>(s.asInt()) == u.asUint();
}

bool isStub(const Value& v) { return v.isString() && v.asString() == kStub; }

}  // namespace

namespace {

// As sameValue, with stubs on the file's side matching too when `both`.
bool equalValues(const Value& server, const Value& file, bool both) {
  if (isStub(server) || (both && isStub(file))) return true;
  if (server.isNumber() && file.isNumber()) return sameNumber(server, file);
  if (server.kind() != file.kind()) return false;
  switch (server.kind()) {
    case Value::Kind::Array: {
      const Array& a = server.asArray();
      const Array& b = file.asArray();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!equalValues(a[i], b[i], both)) return false;
      }
      return true;
    }
    case Value::Kind::Object: {
      const Object& a = server.asObject();
      const Object& b = file.asObject();
      if (a.size() != b.size()) return false;
      // Both sorted by name.
      const auto* bi = b.begin();
      for (const auto& [name, value] : a) {
        if (bi->first != name || !equalValues(value, bi->second, both)) return false;
        ++bi;
      }
      return true;
    }
    default:
      return server == file;
  }
}

}  // namespace

bool sameValue(const Value& server, const Value& file) { return equalValues(server, file, false); }

namespace {

std::string quoted(std::string_view key) { return "\"" + escapeControls(key) + "\""; }

Error fileError(const std::string& path, const std::string& what) { return Error::msg(path + ": " + what); }

std::optional<std::string_view> nameOf(const Value& v) {
  if (!v.isObject()) return std::nullopt;
  const Value* n = v.asObject().find("name");
  if (n == nullptr || !n->isString()) return std::nullopt;
  return n->asString();
}

// Items by their "name" member; items without one after those with one.
bool nameOrder(const Value& a, const Value& b) {
  auto na = nameOf(a);
  auto nb = nameOf(b);
  if (!na || !nb) return na.has_value() && !nb.has_value();
  return *na < *nb;
}

// A list's items ordered by their "name" member (stably; items without one
// keep their place after those with one): the server lists subpurposes by
// name whatever order they were saved in.
void sortByName(Value& list) {
  if (!list.isArray()) return;
  Array& items = list.asArray();
  std::vector<Value> sorted(items.begin(), items.end());
  std::stable_sort(sorted.begin(), sorted.end(), nameOrder);
  Array out;
  out.reserve(sorted.size());
  for (Value& v : sorted) out.push_back(std::move(v));
  list = Value(std::move(out));
}

// A data source named by a string is the object holding that name, as the
// server keeps it.
void namedSources(Value& list) {
  if (!list.isArray()) return;
  for (Value& item : list.asArray()) {
    if (!item.isString()) continue;
    Object named;
    named.set("name", Value(item.asString()));
    item = Value(std::move(named));
  }
}

// The body in the forms the server gives back for what a file may write in
// another way (subpurposes by name, data sources named by a string as
// objects); nothing when it is in those forms already, as it mostly is.
std::optional<Value> normalised(Kind kind, const Value& body) {
  if (!body.isObject()) return std::nullopt;
  if (kind == Kind::Purpose) {
    const Value* subs = body.asObject().find("subpurposes");
    if (subs == nullptr || !subs->isArray() ||
        std::is_sorted(subs->asArray().begin(), subs->asArray().end(), nameOrder)) {
      return std::nullopt;
    }
    Value out = body;
    sortByName(*out.asObject().find("subpurposes"));
    return out;
  }
  if (kind == Kind::Data) {
    const Value* sources = body.asObject().find("sources");
    if (sources == nullptr || !sources->isArray() ||
        std::none_of(sources->asArray().begin(), sources->asArray().end(),
                     [](const Value& item) { return item.isString(); })) {
      return std::nullopt;
    }
    Value out = body;
    namedSources(*out.asObject().find("sources"));
    return out;
  }
  return std::nullopt;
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
  if (key != nullptr && key->isString() && !key->asString().empty()) return Key{std::string(key->asString())};
  if (key == nullptr && (kind == Kind::Project || kind == Kind::Policy)) {
    const Value* name = members.find("name");
    if (name != nullptr && name->isString() && !name->asString().empty())
      return Key{std::string(name->asString()), true};
    return fileError(path,
                     "no \"" + member + R"(" or "name" string says which )" + std::string(wordOf(kind)) + " it holds");
  }
  return fileError(path, "no \"" + member + "\" string says which " + std::string(wordOf(kind)) + " it holds");
}

struct Parsed {
  const LocalFile* file;
  std::string key;
  Value body;                   // as compared
  std::optional<Value> asRead;  // the file's own body, when comparing needed another form
};

// A data source's connection on the server: the members every data source
// of the key shares, and its data sources by name.
struct Connection {
  Value head;  // the clone member without "sources"
  std::map<std::string, Value, std::less<>> sources;
};

Value withoutSources(const Value& body) {
  Object out;
  for (const auto& [name, member] : body.asObject()) {
    if (name != "sources") out.appendUnsorted(name, member);
  }
  out.finish();
  return Value(std::move(out));
}

Result<std::map<std::string, Connection, std::less<>>> serverConnections(const Value& answer) {
  std::map<std::string, Connection, std::less<>> out;
  if (answer.isNull()) return out;
  if (!answer.isObject()) return Error::msg("the server's data sources are not an object");
  for (const auto& [name, member] : answer.asObject()) {
    if (!member.isObject()) continue;
    const Value* key = member.asObject().find("connectionKey");
    if (key == nullptr || !key->isString()) continue;
    Connection& c = out[std::string(key->asString())];
    if (c.head.isNull()) c.head = withoutSources(member);
    const std::optional<Value> named = normalised(Kind::Data, member);
    const Value* sources = (named ? *named : member).asObject().find("sources");
    if (sources == nullptr || !sources->isArray()) continue;
    for (const Value& source : sources->asArray()) {
      const Value* sourceName = source.isObject() ? source.asObject().find("name") : nullptr;
      if (sourceName != nullptr && sourceName->isString()) c.sources[std::string(sourceName->asString())] = source;
    }
  }
  return out;
}

Value connectionValue(const Connection& c) {
  Value out = c.head;
  Array sources;
  for (const auto& [name, source] : c.sources) sources.push_back(source);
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

void count(Plan& plan, Kind kind, std::optional<Action> action) {
  KindCounts& c = plan.counts[kindIndex(kind)];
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

// `server`: the server's object as compared, or null when it has none.
Status addSave(Plan& plan, const Parsed& p, Kind kind, const Value* server) {
  if (server != nullptr && sameValue(*server, p.body)) {
    count(plan, kind, std::nullopt);
    return Ok();
  }
  Change change;
  change.kind = kind;
  change.action = server != nullptr ? Action::Update : Action::Create;
  change.key = p.key;
  change.file = p.file->path;
  ZTRY(change.body, formats::encodeJson(p.asRead ? *p.asRead : p.body));
  if (server != nullptr) change.before = *server;
  change.after = p.body;
  count(plan, kind, change.action);
  plan.changes.push_back(std::move(change));
  return Ok();
}

void addDelete(std::vector<Change>& deletions, Plan& plan, Kind kind, const std::string& key, Value server) {
  Change change;
  change.kind = kind;
  change.action = Action::Delete;
  change.key = key;
  change.before = std::move(server);
  count(plan, kind, Action::Delete);
  deletions.push_back(std::move(change));
}

Status planData(Plan& plan, std::vector<Parsed>& files, const Value& answer, bool prune,
                std::vector<Change>& deletions) {
  ZTRY(auto connections, serverConnections(answer));
  // Files of one connection key must agree on it and not share data sources.
  std::map<std::string, const Parsed*, std::less<>> firstOfKey;
  std::map<std::pair<std::string, std::string>, const Parsed*> sourceFile;
  for (const Parsed& p : files) {
    auto [first, isNew] = firstOfKey.emplace(p.key, &p);
    if (!isNew && !equalValues(withoutSources(first->second->body), withoutSources(p.body), true)) {
      return Error::msg(first->second->file->path + " and " + p.file->path + " hold the connection key " +
                        quoted(p.key) + " with different settings");
    }
    for (const std::string& name : sourceNames(p.body)) {
      auto [at, fresh] = sourceFile.emplace(std::make_pair(p.key, name), &p);
      if (!fresh) {
        return Error::msg(at->second->file->path + " and " + p.file->path + " both hold the data source " +
                          quoted(name) + " of the connection key " + quoted(p.key));
      }
    }
  }
  for (const Parsed& p : files) {
    auto found = connections.find(p.key);
    if (found == connections.end()) {
      ZCHECK(addSave(plan, p, Kind::Data, nullptr));
      continue;
    }
    // The server's side: its connection with those of its data sources that
    // the file names, in the file's order.
    Value server = found->second.head;
    if (const Value* listed = p.body.asObject().find("sources"); listed != nullptr && !listed->isNull()) {
      Array sources;
      for (const std::string& name : sourceNames(p.body)) {
        if (auto s = found->second.sources.find(name); s != found->second.sources.end()) sources.push_back(s->second);
      }
      server.asObject().set("sources", Value(std::move(sources)));
    }
    ZCHECK(addSave(plan, p, Kind::Data, &server));
  }
  if (prune) {
    for (const auto& [key, connection] : connections) {
      if (!firstOfKey.contains(key)) addDelete(deletions, plan, Kind::Data, key, connectionValue(connection));
    }
  }
  return Ok();
}

Status planKeyed(Plan& plan, Kind kind, std::vector<Parsed>& files, const Value& answer, bool prune,
                 std::vector<Change>& deletions) {
  if (!answer.isNull() && !answer.isObject())
    return Error::msg("the server's " + std::string(pluralOf(kind)) + " are not an object");
  std::map<std::string, const Parsed*, std::less<>> byKey;
  for (const Parsed& p : files) {
    auto [at, fresh] = byKey.emplace(p.key, &p);
    if (!fresh) {
      return Error::msg(at->second->file->path + " and " + p.file->path + " both hold the " +
                        std::string(wordOf(kind)) + " " + quoted(p.key));
    }
  }
  for (const Parsed& p : files) {
    const Value* server = answer.isObject() ? answer.asObject().find(p.key) : nullptr;
    if (server == nullptr) {
      ZCHECK(addSave(plan, p, kind, nullptr));
      continue;
    }
    const std::optional<Value> compared = normalised(kind, *server);
    ZCHECK(addSave(plan, p, kind, compared ? &*compared : server));
  }
  if (prune && answer.isObject()) {
    for (const auto& [key, server] : answer.asObject()) {
      if (byKey.contains(key.view())) continue;
      addDelete(deletions, plan, kind, key.str(), normalised(kind, server).value_or(server));
    }
  }
  return Ok();
}

}  // namespace

Result<Plan> makePlan(std::vector<LocalFile> files, const ServerObjects& server, bool prune) {
  std::array<std::vector<Parsed>, 4> byKind;
  std::vector<LocalFile*> ordered;
  ordered.reserve(files.size());
  for (LocalFile& f : files) ordered.push_back(&f);
  std::sort(ordered.begin(), ordered.end(), [](const LocalFile* a, const LocalFile* b) { return a->path < b->path; });
  for (LocalFile* f : ordered) {
    Value body = std::move(f->body);
    if (!body.isObject())
      return fileError(f->path,
                       "a request file must hold an object, not " + std::string(formats::kindName(body.kind())));
    ZTRY(Key key, keyOf(f->kind, f->path, body));
    // A save sends the file as it is; only a body compared in another form
    // is kept as read as well.
    std::optional<Value> asRead;
    if (std::optional<Value> compared = normalised(f->kind, body)) {
      asRead = std::exchange(body, std::move(*compared));
    }
    if (key.byName) {
      if (!asRead) asRead = body;
      body.asObject().set(std::string(keyMemberOf(f->kind)), Value(key.key));
    }
    byKind[kindIndex(f->kind)].push_back(Parsed{f, std::move(key.key), std::move(body), std::move(asRead)});
  }
  Plan plan;
  std::array<std::vector<Change>, 4> deletions;
  for (Kind kind : kKinds) {
    const size_t i = kindIndex(kind);
    if (kind == Kind::Data) {
      ZCHECK(planData(plan, byKind[i], server[i], prune, deletions[i]));
    } else {
      ZCHECK(planKeyed(plan, kind, byKind[i], server[i], prune, deletions[i]));
    }
  }
  // Deletions backwards: what names an object goes before it.
  for (size_t i = kKinds.size(); i-- > 0;) {
    for (Change& c : deletions[i]) plan.changes.push_back(std::move(c));
  }
  return plan;
}

std::string planLine(const Change& change) {
  static constexpr std::string_view kSigns[] = {"+ ", "~ ", "- "};
  std::string line(kSigns[static_cast<size_t>(change.action)]);
  line += wordOf(change.kind);
  line += ' ';
  line += quoted(change.key);
  if (!change.file.empty()) line += " (" + escapeControls(change.file) + ")";
  return line;
}

std::string summaryLine(const Plan& plan) {
  KindCounts total;
  std::string perKind;
  for (Kind kind : kKinds) {
    const KindCounts& c = plan.counts[kindIndex(kind)];
    total.create += c.create;
    total.update += c.update;
    total.remove += c.remove;
    total.unchanged += c.unchanged;
    if (!perKind.empty()) perKind += "; ";
    perKind += std::string(pluralOf(kind)) + " +" + std::to_string(c.create) + " ~" + std::to_string(c.update) + " -" +
               std::to_string(c.remove) + " =" + std::to_string(c.unchanged);
  }
  return std::to_string(total.create) + " to create, " + std::to_string(total.update) + " to update, " +
         std::to_string(total.remove) + " to delete, " + std::to_string(total.unchanged) + " unchanged (" + perKind +
         ")";
}

namespace {

bool secretName(std::string_view name) {
  const std::string lower = toLower(name);
  for (std::string_view word : {"password", "secret", "token", "passphrase", "privatekey", "apikey", "credential"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The file's value as it may be shown: the stub where the server shows one,
// and in members named like secrets (and the contents of "userFiles").
Value masked(const Value& file, const Value* server, bool secret) {
  if (server != nullptr && isStub(*server)) return Value(kStub);
  if (secret && !file.isObject() && !file.isArray() && !file.isNull()) return Value(kStub);
  if (file.isArray()) {
    Array out;
    const Array* s = server != nullptr && server->isArray() ? &server->asArray() : nullptr;
    for (size_t i = 0; i < file.asArray().size(); ++i) {
      out.push_back(masked(file.asArray()[i], s != nullptr && i < s->size() ? &(*s)[i] : nullptr, false));
    }
    return Value(std::move(out));
  }
  if (!file.isObject()) return file;
  Object out;
  const Object* s = server != nullptr && server->isObject() ? &server->asObject() : nullptr;
  for (const auto& [name, member] : file.asObject()) {
    const Value* counterpart = s != nullptr ? s->find(name) : nullptr;
    Value shown = masked(member, counterpart, secretName(name));
    if (name == "userFiles" && shown.isArray()) {
      for (Value& item : shown.asArray()) {
        if (!item.isObject()) continue;
        if (Value* content = item.asObject().find("content"); content != nullptr && !content->isNull()) {
          *content = Value(kStub);
        }
      }
    }
    out.appendUnsorted(name, std::move(shown));
  }
  out.finish();
  return Value(std::move(out));
}

std::string cloneText(const Value& value) {
  Value copy = value;
  common::numbersAsDoubles(copy);
  return formats::writeCloneYaml(copy);
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return out;
}

enum class Op { Same, Removed, Added };

// The edit script from a to b: the longest common subsequence of the lines
// between the common head and tail; beyond a size that would take too long,
// the middle is shown removed and added whole.
std::vector<std::pair<Op, std::string_view>> editScript(const std::vector<std::string_view>& a,
                                                        const std::vector<std::string_view>& b) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<std::pair<Op, std::string_view>> out;
  for (size_t i = 0; i < head; ++i) out.emplace_back(Op::Same, a[i]);
  const size_t n = a.size() - head - tail;
  const size_t m = b.size() - head - tail;
  constexpr size_t kMaxCells = size_t{1} << 22;
  if (n > 0 && m > 0 && n * m <= kMaxCells) {
    // lcs[i][j]: of a[head+i..] and b[head+j..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    size_t i = 0;
    size_t j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        out.emplace_back(Op::Same, a[head + i]);
        ++i;
        ++j;
      } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
        out.emplace_back(Op::Removed, a[head + i++]);
      } else {
        out.emplace_back(Op::Added, b[head + j++]);
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) out.emplace_back(Op::Removed, a[head + i]);
    for (size_t j = 0; j < m; ++j) out.emplace_back(Op::Added, b[head + j]);
  }
  for (size_t i = a.size() - tail; i < a.size(); ++i) out.emplace_back(Op::Same, a[i]);
  return out;
}

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

void colourLine(std::string& out, std::string_view colour, std::string_view text, bool on) {
  if (on) out += colour;
  out += text;
  if (on) out += kReset;
  out += '\n';
}

// "-l,s" in a hunk header: an empty range names the line before it.
std::string range(size_t start, size_t length) {
  if (length == 0) return std::to_string(start) + ",0";
  if (length == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(length);
}

}  // namespace

std::string unifiedDiff(std::string_view from, std::string_view to, std::string_view fromName, std::string_view toName,
                        bool colour) {
  const std::vector<std::string_view> a = lines(from);
  const std::vector<std::string_view> b = lines(to);
  const auto script = editScript(a, b);
  constexpr size_t kContext = 3;
  std::string out;
  size_t k = 0;
  while (k < script.size()) {
    // The next change, and the hunk around it: changes closer than twice the
    // context share one.
    size_t first = k;
    while (first < script.size() && script[first].first == Op::Same) ++first;
    if (first == script.size()) break;
    size_t start = first >= kContext ? first - kContext : 0;
    size_t end = first;
    size_t same = 0;
    for (size_t i = first; i < script.size(); ++i) {
      if (script[i].first == Op::Same) {
        if (++same > 2 * kContext) break;
      } else {
        same = 0;
        end = i + 1;
      }
    }
    const size_t stop = std::min(script.size(), end + kContext);
    // Line numbers of the hunk's start on each side.
    size_t aLine = 0;
    size_t bLine = 0;
    for (size_t i = 0; i < start; ++i) {
      if (script[i].first != Op::Added) ++aLine;
      if (script[i].first != Op::Removed) ++bLine;
    }
    size_t aLen = 0;
    size_t bLen = 0;
    for (size_t i = start; i < stop; ++i) {
      if (script[i].first != Op::Added) ++aLen;
      if (script[i].first != Op::Removed) ++bLen;
    }
    if (out.empty()) {
      colourLine(out, kBold, "--- " + std::string(fromName), colour);
      colourLine(out, kBold, "+++ " + std::string(toName), colour);
    }
    colourLine(out, kCyan, "@@ -" + range(aLine, aLen) + " +" + range(bLine, bLen) + " @@", colour);
    for (size_t i = start; i < stop; ++i) {
      switch (script[i].first) {
        case Op::Same:
          out += ' ';
          out += script[i].second;
          out += '\n';
          break;
        case Op::Removed:
          colourLine(out, kRed, "-" + std::string(script[i].second), colour);
          break;
        case Op::Added:
          colourLine(out, kGreen, "+" + std::string(script[i].second), colour);
          break;
      }
    }
    k = stop;
  }
  return out;
}

std::string renderDiff(const Change& change, bool colour) {
  const std::string what = std::string(wordOf(change.kind)) + " " + quoted(change.key);
  std::string from;
  std::string fromName = "/dev/null";
  if (change.action != Action::Create) {
    from = cloneText(change.before);
    fromName = what + " on the server";
  }
  std::string to;
  std::string toName = "/dev/null";
  if (change.action != Action::Delete) {
    to = cloneText(masked(change.after, change.action == Action::Update ? &change.before : nullptr, false));
    toName = escapeControls(change.file);
  }
  std::string out = unifiedDiff(from, to, fromName, toName, colour);
  if (out.empty()) {
    // Different only where the text cannot show it (a secret, a number's
    // type): the change still gets its header.
    out = unifiedDiff(from, to + "# differs only in values that are not shown\n", fromName, toName, colour);
  }
  return out;
}

}  // namespace zelvan::cmd::apply
