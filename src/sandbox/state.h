// The sandbox's in-memory model of a governance server, and the store that
// guards it with a lock and saves it after every change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "formats/value.h"
#include "sandbox/api.h"

namespace zelvan::sandbox {

// One data source: a table reached through its connection. `body` is the
// source as it was saved (at least {"name": ...}); `json` is its compact
// encoding, kept so that clone and persistence only concatenate text.
struct DataSource {
  Value body;
  std::string json;
};

// The data sources that share one connection key.
struct Connection {
  Value connection;  // the connection object, secrets already stubbed
  Value settings;    // further top-level members of the save request
  std::map<std::string, DataSource> sources;
  std::string createdAt;
  // Compact encoding of settings + connection + connectionKey without the
  // closing brace: a clone resource is this text plus the "sources" member.
  std::string cloneHead;
};

struct Record {
  int64_t id = 0;
  Value body;
  std::string createdAt;
  std::string updatedAt;
};

struct Policy : Record {
  bool promoted = false;
};

struct Project : Record {
  bool disabled = false;
};

// Every purpose, root or subpurpose, is one entry named by its full name
// ("Hierarchy.Child 1"); `root` names the purpose whose save created it.
struct Purpose {
  int64_t id = 0;
  Value body;  // without "subpurposes"
  std::string root;
};

// A text derived from the state, rebuilt when the state's version moves on.
struct TextCache {
  std::mutex mutex;
  uint64_t version = 0;
  std::shared_ptr<const std::string> text;
};

struct State {
  State() = default;
  State(State&&) = default;
  State& operator=(State&&) = default;
  // A copy would share the caches while its content drifts apart.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::map<std::string, Connection> connections;   // by connection key
  std::map<std::string, std::string> sourceOwner;  // data source name -> connection key
  std::map<std::string, Policy> policies;          // by policy key
  std::map<std::string, Project> projects;         // by project key
  std::map<std::string, Purpose> purposes;         // by full name
  std::map<std::string, Record> classifiers;       // by name
  std::map<std::string, Record> templates;         // by name
  std::optional<int64_t> currentProject;           // project id
  int64_t nextId = 1;
  int64_t nextJobId = 1;

  // Counts the changes made through the Store; caches compare against it.
  uint64_t version = 1;
  // The data source clone answer: tens of megabytes for a large state.
  std::shared_ptr<TextCache> dataSourceClone = std::make_shared<TextCache>();

  int64_t takeId() { return nextId++; }
};

// Recomputes the cached encodings of a connection and its sources.
Status refreshConnectionCache(const std::string& key, Connection& connection);
Result<DataSource> makeDataSource(Value entry);

// The state behind a lock. Reads share the lock; a write holds it alone and,
// when its reply says the state changed, the state is saved to the data file
// (if there is one) before the reply is given.
class Store {
 public:
  explicit Store(State initial, std::string dataFile = {});

  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(static_cast<const State&>(state_));
  }

  ApiReply write(const std::function<ApiReply(State&)>& change);

  // Saves the current state now (after loading or seeding at start).
  Status save();

  [[nodiscard]] const std::string& dataFile() const { return dataFile_; }

 private:
  Status persist(uint64_t version, const std::string& text);

  mutable std::shared_mutex mutex_;
  State state_;

  std::string dataFile_;
  std::mutex persistMutex_;  // orders file writes; taken without mutex_ held
  uint64_t savedVersion_ = 0;
};

}  // namespace zelvan::sandbox
