#include "cmd/apply/refresh.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "cmd/apply/compare.h"
#include "cmd/apply/directory.h"
#include "cmd/apply/plan.h"
#include "cmd/apply/render.h"
#include "cmd/apply/requests.h"
#include "cmd/common/clone.h"
#include "fs/fs.h"

namespace zelvan::cmd::apply {

using formats::Array;
using formats::Object;
using formats::Value;

namespace {

// What clone writes for a literal "{{" in a value.
constexpr std::string_view kLiteralBraces = R"({{"{{"}})";

// A file's stub compared as a value that matches anything: a fresh clone
// holds the stub where the secret goes, and the server's object decides
// what such a file is rewritten to. (diff refuses a differing object whose
// file holds the stub, since apply would send it; refresh sends nothing.)
const std::string& stubMarker() {
  static const std::string marker = unsetValue(kStub);
  return marker;
}

void stubsNotCompared(Value& v) {
  if (isStub(v)) {
    v = Value(stubMarker());
  } else if (v.isArray()) {
    for (Value& item : v.asArray()) stubsNotCompared(item);
  } else if (v.isObject()) {
    for (formats::Member& member : v.asObject()) stubsNotCompared(member.second);
  }
}

void stubsBack(Value& v) {
  if (v.isString() && v.asString() == stubMarker()) {
    v = Value(kStub);
  } else if (v.isArray()) {
    for (Value& item : v.asArray()) stubsBack(item);
  } else if (v.isObject()) {
    for (formats::Member& member : v.asObject()) stubsBack(member.second);
  }
}

std::optional<std::string_view> nameOf(const Value& item) {
  if (item.isString()) return item.asString();
  if (!item.isObject()) return std::nullopt;
  const Value* name = item.asObject().find("name");
  if (name == nullptr || !name->isString()) return std::nullopt;
  return name->asString();
}

const Value* stringMember(const Value& body, std::string_view member) {
  if (!body.isObject()) return nullptr;
  const Value* v = body.asObject().find(member);
  return v != nullptr && v->isString() ? v : nullptr;
}

// The data source names a body lists; nothing when it lists none (a file
// without "sources" holds every data source of its connection key).
std::optional<std::vector<std::string>> listedSources(const Value& body) {
  const Value* sources = body.isObject() ? body.asObject().find("sources") : nullptr;
  if (sources == nullptr || sources->isNull()) return std::nullopt;
  std::vector<std::string> names;
  if (!sources->isArray()) return names;
  for (const Value& item : sources->asArray()) {
    if (auto name = nameOf(item)) names.emplace_back(*name);
  }
  return names;
}

// The data sources the files hold: whole connection keys, and (key, name).
struct DataHeld {
  std::set<std::string, std::less<>> wholeKeys;
  std::set<std::pair<std::string, std::string>> sources;

  void add(const Value& body) {
    const Value* key = stringMember(body, "connectionKey");
    if (key == nullptr) return;
    std::optional<std::vector<std::string>> names = listedSources(body);
    if (!names) {
      wholeKeys.emplace(key->asString());
      return;
    }
    for (std::string& name : *names) sources.emplace(std::string(key->asString()), std::move(name));
  }
};

struct Counts {
  size_t rewritten = 0;
  size_t added = 0;
  size_t removed = 0;
  size_t left = 0;
};

class Refresh {
 public:
  Refresh(cli::Command& cmd, const client::Deps& deps, std::string dir, bool prune)
      : cmd_(cmd), fsys_(*deps.fs), dir_(std::move(dir)), prune_(prune) {
    if (deps.terminal.colourOnOut()) colours_ = kTerminalColours;
  }

  Status line(const std::string& text) { return cmd_.out().write(text + "\n"); }

  // A file whose object differs on the server.
  Status differs(Change& change, const Value& file) {
    const std::string disk = fs::joinPath(dir_, change.file);
    if (change.kind == Kind::Data) {
      std::optional<std::vector<std::string>> listed = listedSources(file);
      std::optional<std::vector<std::string>> left = listedSources(change.before);
      if (listed && !listed->empty() && left && left->empty()) return gone(change);
    }
    ZTRY(std::string text, fsys_.readFile(disk));
    if (holdsTemplateActions(text)) {
      stubsBack(change.after);
      ++counts_.left;
      ZCHECK(line("! " + change.file + ": holds template actions, so it is left as it is; the server's " +
                  std::string(wordOf(change.kind)) + " differs:"));
      return cmd_.out().write(renderDiff(change, colours_));
    }
    const bool asJson = endsWith(toLower(change.file), ".json");
    ZTRY(std::string next, common::cloneFileText(keepSecrets(change.before, file), asJson));
    ZTRY(uint32_t perm, fsys_.permissions(disk));
    ZCHECK(fsys_.writeFileAtomic(disk, next, perm & 0777U));
    ++counts_.rewritten;
    return line("~ " + change.file);
  }

  // A file whose object the server does not hold.
  Status gone(const Change& change) {
    if (!prune_) {
      ++counts_.left;
      return line("! " + change.file + ": the server holds no " + std::string(wordOf(change.kind)) + " " +
                  quoted(change.key) + " (--prune removes the file)");
    }
    ZCHECK(fsys_.removeAll(fs::joinPath(dir_, change.file)));
    ++counts_.removed;
    return line("- " + change.file);
  }

  // A new file for the server's clone member `name` of `kind`.
  Status add(Kind kind, std::string_view name, const Value& value) {
    const std::string shown = std::string(folderOf(kind)) + "/" + common::cleanFileName(name) + ".yaml";
    const std::string disk = fs::joinPath(dir_, shown);
    // Cleaning leaves no separator; this guards writing only inside the folder.
    if (fs::dirName(disk) != fs::cleanPath(fs::joinPath(dir_, folderOf(kind)))) {
      return Error::msg("refusing to write " + quote(disk) + " outside " + std::string(folderOf(kind)) + "/");
    }
    ZTRY(bool exists, fsys_.exists(disk));
    if (exists) {
      ++counts_.left;
      problems_.push_back(escapeControls(shown, ControlsKept::None) + " already exists: the server's " +
                          std::string(wordOf(kind)) + " " + quoted(name) + " was not written");
      return line("! " + escapeControls(shown, ControlsKept::None) + ": already exists, so the " +
                  std::string(wordOf(kind)) + " " + quoted(name) + " is not written");
    }
    // An SDD object as its create command takes it, as clone --sdd writes it.
    ZCHECK(common::makeFile(isSdd(kind) ? common::sddRequestForm(folderOf(kind), value) : value, disk, fsys_));
    ++counts_.added;
    return line("+ " + escapeControls(shown, ControlsKept::None));
  }

  // New files for the data sources of the server's clone answer that no
  // file holds: each member, with only those of its data sources.
  Status addData(const Value& answer, const DataHeld& held) {
    if (!answer.isObject()) return Ok();
    for (const formats::Member& member : answer.asObject()) {
      const Value* key = stringMember(member.second, "connectionKey");
      if (key == nullptr || held.wholeKeys.contains(key->asString())) continue;
      const std::string connection(key->asString());
      std::optional<std::vector<std::string>> names = listedSources(member.second);
      if (!names) {
        const bool anyHeld =
            std::any_of(held.sources.begin(), held.sources.end(), [&](const auto& s) { return s.first == connection; });
        if (!anyHeld) ZCHECK(add(Kind::Data, member.first.view(), member.second));
        continue;
      }
      auto isHeld = [&](std::string_view name) { return held.sources.contains({connection, std::string(name)}); };
      if (std::all_of(names->begin(), names->end(), isHeld)) continue;
      Value value = member.second;
      Array sources;
      for (const Value& item : member.second.asObject().find("sources")->asArray()) {
        std::optional<std::string_view> name = nameOf(item);
        if (!name || !isHeld(*name)) sources.push_back(item);
      }
      value.asObject().set("sources", Value(std::move(sources)));
      ZCHECK(add(Kind::Data, member.first.view(), value));
    }
    return Ok();
  }

  Status summary(size_t unchanged) {
    ZCHECK(line(std::to_string(counts_.rewritten) + " rewritten, " + std::to_string(counts_.added) + " added, " +
                std::to_string(counts_.removed) + " removed, " + std::to_string(counts_.left) + " left as they are, " +
                std::to_string(unchanged) + " unchanged"));
    if (problems_.empty()) return Ok();
    return problemsError(std::move(problems_));
  }

 private:
  cli::Command& cmd_;
  fs::FileSystem& fsys_;
  std::string dir_;
  bool prune_;
  formats::DiffColours colours_{};
  Counts counts_;
  std::vector<std::string> problems_;
};

}  // namespace

bool holdsTemplateActions(std::string_view text) {
  for (size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at)) {
    if (text.substr(at, kLiteralBraces.size()) != kLiteralBraces) return true;
    at += kLiteralBraces.size();
  }
  return false;
}

Value keepSecrets(const Value& server, const Value& file) {
  if (isStub(server)) return isStub(file) || holdsUnset(file) || file.isNull() ? server : file;
  if (server.isArray() && file.isArray()) {
    const Array& mine = file.asArray();
    Array out;
    out.reserve(server.asArray().size());
    for (size_t i = 0; i < server.asArray().size(); ++i) {
      const Value& item = server.asArray()[i];
      const Value* match = i < mine.size() ? &mine[i] : nullptr;
      if (std::optional<std::string_view> name = nameOf(item); name && item.isObject()) {
        const auto* same = std::find_if(mine.begin(), mine.end(), [&](const Value& m) { return nameOf(m) == name; });
        match = same != mine.end() ? &*same : nullptr;
      }
      out.push_back(match != nullptr ? keepSecrets(item, *match) : item);
    }
    return Value(std::move(out));
  }
  if (server.isObject() && file.isObject()) {
    Value out = server;
    for (formats::Member& member : out.asObject()) {
      if (const Value* mine = file.asObject().find(member.first.view()))
        member.second = keepSecrets(member.second, *mine);
    }
    return out;
  }
  return server;
}

Status refresh(cli::Command& cmd, const client::Deps& deps, const std::string& dir, bool prune) {
  const size_t threads = std::max<unsigned>(std::thread::hardware_concurrency(), 2);
  // The tree is read first: a wrong directory fails before any request.
  ZTRY(Tree tree, readWholeTree(deps, dir, threads, {.compareUnset = false}));
  if (!tree.problems.empty()) return problemsError(std::move(tree.problems));
  // The SDD kinds are asked for where their folder is there to refresh.
  KindSet sdd{};
  for (Kind kind : kKinds) sdd[kindIndex(kind)] = isSdd(kind) && tree.present[kindIndex(kind)];
  ZTRY(ServerObjects server, fetchServer(deps, sdd));

  // New files go only where every file of the kind was read: one that was
  // not may hold the object already.
  PruneKinds complete = kPruneNone;
  std::string notes;
  for (Kind kind : kKinds) {
    const size_t i = kindIndex(kind);
    complete[i] = tree.present[i] && !tree.skipped[i];
    if (tree.present[i] && tree.skipped[i]) {
      notes += "no new files for " + std::string(pluralOf(kind)) + ": files that may hold some are ignored\n";
    }
  }
  ZCHECK(cmd.err().write(notes));

  std::map<std::string, Value, std::less<>> original;
  DataHeld held;
  for (LocalFile& file : tree.files) {
    if (file.kind == Kind::Data) held.add(file.body);
    original.emplace(file.path, file.body);
    stubsNotCompared(file.body);
  }
  ZTRY(Plan plan, makePlan(std::move(tree.files), server, complete));

  Refresh run(cmd, deps, dir, prune);
  for (Change& change : plan.changes) {
    if (change.action == Action::Update) ZCHECK(run.differs(change, original.at(change.file)));
    if (change.action == Action::Create) ZCHECK(run.gone(change));
  }
  for (Kind kind : kKinds) {
    const size_t i = kindIndex(kind);
    if (!complete[i]) continue;
    if (kind == Kind::Data) {
      ZCHECK(run.addData(server[i], held));
      continue;
    }
    for (const Change& change : plan.changes) {
      if (change.kind != kind || change.action != Action::Delete || !server[i].isObject()) continue;
      const Value* value = server[i].asObject().find(change.key);
      if (value != nullptr) ZCHECK(run.add(kind, change.key, *value));
    }
  }
  return run.summary(totalCounts(plan).unchanged);
}

}  // namespace zelvan::cmd::apply
