/*
 * Turns the sandbox State into one JSON text and back, and looks after the file that holds it on
 * disk. serializeState builds the "connections" section by hand, pasting in each data source's
 * cached JSON, and encodes the other five sections as finished Objects in a fixed order.
 * parseState reads the same layout: the format tag and version, then the counters, then every
 * section with its member types checked, and finally the purpose roots and nextId against the ids
 * in use. loadStateFile reads and parses the file. lockDataFile, removeStaleTemporaryFiles and
 * writeFileAtomically deal with the file itself: one writer per file, leftovers from killed
 * writers, and atomic replacement.
 */
#include "sandbox/persistence.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/json.h"
#include "fs/fs.h"
#include "sandbox/api.h"

namespace zelvan::sandbox {

namespace {

// Written as "format" and compared exactly on reading; any other tag makes parseState refuse the
// file as not being a state file.
constexpr std::string_view kFormat = "zelvan-sandbox-state";
// parseState accepts only this exact version, so a change to the layout must raise it.
constexpr int64_t kVersion = 1;

// These are the four members that readRecord reads back, so the two must stay in step; policies
// and projects add their own flag to the result afterwards.
Value recordFields(const Record& record) {
  Object out;
  out.set("id", record.id);
  out.set("body", record.body);
  out.set("createdAt", record.createdAt);
  out.set("updatedAt", record.updatedAt);
  return out;
}

// Errors from the encoder reach serializeState's caller through ZTRY.
Result<std::string> encode(const Value& value) { return formats::encodeJson(value); }

// --- reading -------------------------------------------------------------

Error corrupt(const std::string& where, const std::string& what) {
  // Top-level checks pass an empty `where`, so the message is the problem alone; a `where` of
  // "policies.p1" gives "policies.p1: …".
  return Error::msg(where.empty() ? what : where + ": " + what);
}

// The pointer refers into `parent` and is valid only while the parsed tree lives. A missing member
// and a member of the wrong kind give the same message.
Result<const Object*> objectAt(const Object& parent, std::string_view key, const std::string& where) {
  const Value* value = parent.find(key);
  if (value == nullptr || !value->isObject()) {
    return corrupt(where, aboutMember(key, "must be an object"));
  }
  return &value->asObject();
}

Result<int64_t> intAt(const Object& parent, std::string_view key, const std::string& where) {
  const Value* value = parent.find(key);
  if (value == nullptr || !value->isInt()) return corrupt(where, aboutMember(key, "must be an integer"));
  return value->asInt();
}

Result<std::string> stringAt(const Object& parent, std::string_view key, const std::string& where) {
  const Value* value = parent.find(key);
  if (value == nullptr || !value->isString()) return corrupt(where, aboutMember(key, "must be a string"));
  // The text is copied out of the parsed tree, so the result outlives it.
  return std::string(value->asString());
}

Result<bool> boolAt(const Object& parent, std::string_view key, const std::string& where) {
  const Value* value = parent.find(key);
  if (value == nullptr || !value->isBool()) return corrupt(where, aboutMember(key, "must be a boolean"));
  return value->asBool();
}

// Members other than the four read here are ignored. Callers read "promoted" or "disabled" from
// the same object afterwards, and that is sound because this function has already checked that the
// value is an object.
Result<Record> readRecord(const Value& value, const std::string& where) {
  if (!value.isObject()) return corrupt(where, "must be an object");
  const Object& fields = value.asObject();
  Record record;
  ZTRY(record.id, intAt(fields, "id", where));
  ZTRY(const Object* entry, objectAt(fields, "body", where));
  record.body = *entry;
  ZTRY(record.createdAt, stringAt(fields, "createdAt", where));
  ZTRY(record.updatedAt, stringAt(fields, "updatedAt", where));
  return record;
}

// A source name must be unique across all connections, not only within one. sourceOwner maps each
// name to the key of its connection.
Status readConnections(const Object& all, State& state) {
  for (const auto& [key, value] : all) {
    const std::string where = "connections." + key.str();
    if (!value.isObject()) return corrupt(where, "must be an object");
    const Object& fields = value.asObject();
    Connection connection;
    ZTRY(const Object* conn, objectAt(fields, "connection", where));
    connection.connection = *conn;
    ZTRY(const Object* settings, objectAt(fields, "settings", where));
    connection.settings = *settings;
    ZTRY(connection.createdAt, stringAt(fields, "createdAt", where));
    const Value* sources = fields.find("sources");
    if (sources == nullptr || !sources->isArray()) return corrupt(where, "\"sources\" must be an array");
    for (const Value& entry : sources->asArray()) {
      const Value* name = entry.isObject() ? entry.asObject().find("name") : nullptr;
      if (name == nullptr || !name->isString()) return corrupt(where, "every source needs a \"name\" string");
      if (state.sourceOwner.contains(std::string(name->asString()))) {
        return corrupt(where, "data source \"" + std::string(name->asString()) + "\" appears twice");
      }
      // The owner is recorded before the source is built. If makeDataSource fails, the whole parse
      // fails and the partial state is thrown away.
      state.sourceOwner.emplace(name->asString(), key);
      ZTRY(DataSource source, makeDataSource(entry));
      connection.sources.emplace(name->asString(), std::move(source));
    }
    // This runs once all of the connection's sources are in place; if it fails, the file is
    // refused.
    ZCHECK(refreshConnectionCache(key.str(), connection));
    state.connections.emplace(key, std::move(connection));
  }
  return Ok();
}

// The counters a state continues from: far enough below 2^63 that the
// records and jobs of any run never wrap them negative (a state with a
// negative id would be refused when read back), and exact as JSON numbers.
Status checkCounter(std::string_view name, int64_t value) {
  // For example, 0 and -5 are refused, as is 2^53 + 1.
  if (value < 1 || value > kMaxCounter) {
    return Error::msg("\"" + std::string(name) + "\" is " + std::to_string(value) + ": it must lie between 1 and " +
                      std::to_string(kMaxCounter));
  }
  return Ok();
}

// Every id handed out so far must be below nextId, or the next record made
// would share an id with one that exists.
Status checkNextId(const State& state) {
  // Starting at 0 means a state with no records accepts any nextId that checkCounter allowed. If
  // ids 3 and 5 are in use, nextId 5 is refused and 6 is accepted.
  int64_t highest = 0;
  auto see = [&](int64_t id) { highest = std::max(highest, id); };
  for (const auto& [key, policy] : state.policies) see(policy.id);
  for (const auto& [key, project] : state.projects) see(project.id);
  for (const auto& [name, purpose] : state.purposes) see(purpose.id);
  for (const auto& [name, record] : state.classifiers) see(record.id);
  for (const auto& [name, record] : state.templates) see(record.id);
  if (state.nextId <= highest) {
    return Error::msg("\"nextId\" is " + std::to_string(state.nextId) + " but the id " + std::to_string(highest) +
                      " is in use: it must be above every id");
  }
  return Ok();
}

}  // namespace

// The keys come out in this order: format, version, nextId, nextJobId, currentProject,
// connections, then the five sections listed in `rest`. Each source's json is inserted verbatim,
// so it must be one complete JSON object with a "name" string, or parseState will refuse the file.
Result<std::string> serializeState(const State& state) {
  std::string out = R"({"format":")";
  out += kFormat;
  out += R"(","version":)" + std::to_string(kVersion);
  out += ",\"nextId\":" + std::to_string(state.nextId);
  out += ",\"nextJobId\":" + std::to_string(state.nextJobId);
  out += ",\"currentProject\":";
  // With no current project the value is null; parseState accepts null or a missing member.
  out += state.currentProject ? std::to_string(*state.currentProject) : "null";

  // Data sources make up nearly all of a large state: their encodings are
  // cached, so this part is only concatenation.
  out += ",\"connections\":{";
  bool first = true;
  for (const auto& [key, connection] : state.connections) {
    if (!first) out += ',';
    first = false;
    // The key goes through the JSON encoder, so quotes and control characters in it are escaped.
    ZTRY(std::string keyJson, encode(Value(key)));
    ZTRY(std::string connJson, encode(connection.connection));
    ZTRY(std::string settingsJson, encode(connection.settings));
    ZTRY(std::string createdJson, encode(Value(connection.createdAt)));
    out.append(keyJson)
        .append(R"(:{"connection":)")
        .append(connJson)
        .append(R"(,"settings":)")
        .append(settingsJson)
        .append(R"(,"createdAt":)")
        .append(createdJson)
        .append(R"(,"sources":[)");
    bool firstSource = true;
    for (const auto& [name, source] : connection.sources) {
      if (!firstSource) out += ',';
      firstSource = false;
      out += source.json;
    }
    out += "]}";
  }
  out += '}';

  // Each Object is built with appendUnsorted and then finish() before it is encoded.
  Object policies;
  for (const auto& [key, policy] : state.policies) {
    Value fields = recordFields(policy);
    fields.asObject().set("promoted", policy.promoted);
    policies.appendUnsorted(key, std::move(fields));
  }
  policies.finish();
  Object projects;
  for (const auto& [key, project] : state.projects) {
    Value fields = recordFields(project);
    fields.asObject().set("disabled", project.disabled);
    projects.appendUnsorted(key, std::move(fields));
  }
  projects.finish();
  Object purposes;
  for (const auto& [name, purpose] : state.purposes) {
    Object fields;
    fields.set("id", purpose.id);
    fields.set("body", purpose.body);
    fields.set("root", purpose.root);
    purposes.appendUnsorted(name, std::move(fields));
  }
  purposes.finish();
  Object classifiers;
  for (const auto& [name, record] : state.classifiers) classifiers.appendUnsorted(name, recordFields(record));
  classifiers.finish();
  Object templates;
  for (const auto& [name, record] : state.templates) templates.appendUnsorted(name, recordFields(record));
  templates.finish();

  // The pointers let the loop move each Object into a Value, so every section is encoded exactly
  // once and the Objects are left moved-from.
  const std::pair<const char*, Object*> rest[] = {{"policies", &policies},
                                                  {"projects", &projects},
                                                  {"purposes", &purposes},
                                                  {"classifiers", &classifiers},
                                                  {"templates", &templates}};
  for (const auto& [name, object] : rest) {
    ZTRY(std::string json, encode(Value(std::move(*object))));
    out += ",\"";
    out += name;
    out += "\":" + json;
  }
  out += "}\n";
  return out;
}

Result<State> parseState(std::string_view text) {
  // Exact number parsing keeps ids and counters as integers, which is what intAt requires.
  auto parsed = formats::parseJson(text, formats::JsonNumbers::Exact);
  if (!parsed.ok()) return Error::msg("not valid JSON: " + parsed.error().message());
  if (!parsed->isObject()) return Error::msg("not a JSON object");
  const Object& root = parsed->asObject();
  const Value* format = root.find("format");
  // The tag is checked before the version, so a JSON file from elsewhere gets the "not a sandbox
  // state file" message instead of a version error.
  if (format == nullptr || !format->isString() || format->asString() != kFormat) {
    return Error::msg(R"(not a sandbox state file ("format" is not ")" + std::string(kFormat) + "\")");
  }
  ZTRY(int64_t version, intAt(root, "version", ""));
  if (version != kVersion) return Error::msg("unsupported state version " + std::to_string(version));

  State state;
  ZTRY(state.nextId, intAt(root, "nextId", ""));
  ZTRY(state.nextJobId, intAt(root, "nextJobId", ""));
  ZCHECK(checkCounter("nextId", state.nextId));
  ZCHECK(checkCounter("nextJobId", state.nextJobId));
  // A missing or null member leaves no current project. The value is not checked against the ids
  // of the projects.
  if (const Value* current = root.find("currentProject"); current != nullptr && !current->isNull()) {
    if (!current->isInt()) return Error::msg("\"currentProject\" must be an integer or null");
    state.currentProject = current->asInt();
  }

  ZTRY(const Object* connections, objectAt(root, "connections", ""));
  ZCHECK(readConnections(*connections, state));

  ZTRY(const Object* policies, objectAt(root, "policies", ""));
  for (const auto& [key, value] : *policies) {
    const std::string where = "policies." + key.str();
    Policy policy;
    ZTRY(static_cast<Record&>(policy), readRecord(value, where));
    // value.asObject() is reached only after readRecord has accepted the value as an object.
    ZTRY(policy.promoted, boolAt(value.asObject(), "promoted", where));
    state.policies.emplace(key, std::move(policy));
  }
  ZTRY(const Object* projects, objectAt(root, "projects", ""));
  for (const auto& [key, value] : *projects) {
    const std::string where = "projects." + key.str();
    Project project;
    ZTRY(static_cast<Record&>(project), readRecord(value, where));
    ZTRY(project.disabled, boolAt(value.asObject(), "disabled", where));
    state.projects.emplace(key, std::move(project));
  }
  ZTRY(const Object* purposes, objectAt(root, "purposes", ""));
  for (const auto& [name, value] : *purposes) {
    const std::string where = "purposes." + name.str();
    if (!value.isObject()) return corrupt(where, "must be an object");
    Purpose purpose;
    ZTRY(purpose.id, intAt(value.asObject(), "id", where));
    ZTRY(const Object* entry, objectAt(value.asObject(), "body", where));
    purpose.body = *entry;
    ZTRY(purpose.root, stringAt(value.asObject(), "root", where));
    state.purposes.emplace(name, std::move(purpose));
  }
  // This runs after every purpose has been read, because a root may come later in the object than
  // the purposes that name it. A purpose may be its own root: "a" with root "a" passes, while "b"
  // with root "c" and no "c" present is refused.
  for (const auto& [name, purpose] : state.purposes) {
    if (!state.purposes.contains(purpose.root)) {
      return corrupt("purposes." + name, "its root purpose \"" + purpose.root + "\" is missing");
    }
  }
  ZTRY(const Object* classifiers, objectAt(root, "classifiers", ""));
  for (const auto& [name, value] : *classifiers) {
    ZTRY(Record record, readRecord(value, "classifiers." + name.str()));
    state.classifiers.emplace(name, std::move(record));
  }
  ZTRY(const Object* templates, objectAt(root, "templates", ""));
  for (const auto& [name, value] : *templates) {
    ZTRY(Record record, readRecord(value, "templates." + name.str()));
    state.templates.emplace(name, std::move(record));
  }
  // This comes last because it needs every record read.
  ZCHECK(checkNextId(state));
  return state;
}

// Take a path of /d/state.json: its prefix is ".state.json.tmp-", and a file named
// ".state.json.tmp-4242-1-99" in /d belongs to process 4242.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& path) {
  std::vector<std::string> removed;
  auto fs = fs::osFileSystem();
  const std::string dir = fs::dirName(path);
  const std::string prefix = "." + fs::baseName(path) + ".tmp-";
  auto names = fs->listDir(dir);
  // If the directory cannot be listed, nothing is removed and no error is given.
  if (!names.ok()) return removed;
  for (const std::string& name : *names) {
    if (name.rfind(prefix, 0) != 0) continue;
    // "<prefix><pid>-<counter>-<ticks>": a writer that still runs keeps its file.
    const std::string rest = name.substr(prefix.size());
    int64_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // Only names of the form digits, then '-', with a positive pid, are considered; "abc-1" and
    // "0-1" are skipped.
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-' || pid <= 0) continue;
    // Signal 0 only tests whether the process exists. EPERM means it exists under another user, so
    // its file is kept.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    const std::string file = fs::joinPath(dir, name);
    // Only what writeFileAtomically makes: a regular file (a directory or
    // a link of that name is someone else's).
    struct stat info {};
    // lstat does not follow links, so a link named like a temporary file is left alone.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A file that cannot be removed is skipped silently and left out of the result.
    if (fs->removeAll(file).ok()) removed.push_back(file);
  }
  return removed;
}

Result<std::optional<State>> loadStateFile(const std::string& path) {
  auto fs = fs::osFileSystem();
  // The existence check comes first, so a missing file means a fresh start (nullopt) rather than
  // an error.
  ZTRY(bool exists, fs->exists(path));
  if (!exists) return std::optional<State>();
  ZTRY(std::string text, fs->readRegularFile(path, kStateFileLimit));
  auto state = parseState(text);
  if (!state.ok()) return Error::msg("state file " + path + " is corrupt: " + state.error().message());
  return std::optional<State>(std::move(state).value());
}

Result<std::shared_ptr<const void>> lockDataFile(const std::string& path) {
  // The file's identity: its directory resolved (links, "..") and its name;
  // a directory that does not exist is left to the first write to report.
  std::string identity = fs::cleanPath(path);
  // Resolving the directory makes "dir/../d/state.json" and "d/state.json" lock the same name. If
  // realpath fails, the cleaned path is used as given.
  if (char* resolved = ::realpath(fs::dirName(path).c_str(), nullptr); resolved != nullptr) {
    identity = std::string(resolved) + "/" + fs::baseName(path);
    std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
  }
  // FNV-1a: the same name in every build.
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : identity) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // The name is 21 fixed characters plus 16 hex digits, well inside 64.
  char name[64];
  const int length =
      std::snprintf(name, sizeof name, "zelvan-sandbox-state-%016llx", static_cast<unsigned long long>(hash));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::msg("cannot lock the state file: " + fs::errnoText(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name (a leading NUL): no file, and it goes with the process.
  std::memcpy(address.sun_path + 1, name, static_cast<size_t>(length));
  // The length covers only the bytes in use, because an abstract name is delimited by its length
  // and any trailing zeros would become part of it.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(length));
  // EADDRINUSE means another process already holds a socket bound to this name.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    // errno is saved first so that close cannot overwrite it.
    const int code = errno;
    ::close(fd);
    if (code == EADDRINUSE) {
      return Error::msg("the state file " + path +
                        " is in use by another zelvan-sandbox: give each sandbox its own --data file");
    }
    return Error::msg("cannot lock the state file: " + fs::errnoText(code));
  }
  // The lock holds while the socket is open: until the last copy of the
  // handle is dropped, or the process ends.
  struct Held {
    int fd;
    explicit Held(int descriptor) : fd(descriptor) {}
    // Copying is deleted so that the descriptor is closed exactly once.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { ::close(fd); }
  };
  // Handing it out as shared_ptr<const void> gives callers nothing but lifetime; ~Held still runs
  // through the deleter the pointer keeps.
  return std::shared_ptr<const void>(std::make_shared<const Held>(fd));
}

Status writeFileAtomically(const std::string& path, std::string_view data) {
  // Mode 0600 lets only the owner read or write the file.
  return fs::osFileSystem()->writeFileAtomic(path, data, 0600);
}

}  // namespace zelvan::sandbox
