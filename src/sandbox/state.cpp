/*
 * Holds the state behind a reader-writer mutex. Changes run under the exclusive lock, bump the
 * state's version and serialize a snapshot. The snapshot is then written outside that lock under
 * persistMutex_, where savedVersion_ keeps an older snapshot from overwriting a newer one.
 */
#include "sandbox/state.h"

#include "formats/json.h"
#include "sandbox/persistence.h"

namespace zelvan::sandbox {

Status refreshConnectionCache(const std::string& key, Connection& connection) {
  Object head = connection.settings.isObject() ? connection.settings.asObject() : Object();
  head.set("connection", connection.connection);
  head.set("connectionKey", key);
  ZTRY(std::string text, formats::encodeJson(Value(std::move(head))));
  // For example {"connection":…,"connectionKey":"k"} loses its final brace, so ,"sources":[…]} can
  // be appended without re-encoding the head.
  text.pop_back();  // the closing brace: "sources" follows
  connection.cloneHead = std::move(text);
  return Ok();
}

// The entry and its encoded JSON are kept together, so readers reuse the text.
Result<DataSource> makeDataSource(Value entry) {
  ZTRY(std::string json, formats::encodeJson(entry));
  return DataSource{std::move(entry), std::move(json)};
}

Store::Store(State initial, std::string dataFile) : state_(std::move(initial)), dataFile_(std::move(dataFile)) {}

ApiReply Store::write(const std::function<ApiReply(State&)>& change) {
  ApiReply reply;
  uint64_t version = 0;
  std::string snapshot;
  {
    std::unique_lock lock(mutex_);
    reply = change(state_);
    // An unchanged reply neither bumps the version nor saves.
    if (!reply.changed) return reply;
    version = ++state_.version;
    if (dataFile_.empty()) return reply;
    auto text = serializeState(state_);
    if (!text.ok()) return errorReply(500, "the change was made but cannot be saved: " + text.error().message());
    snapshot = std::move(text).value();
  }
  // Writing outside the state lock lets two writers reach persist out of order: if version 6 is
  // saved first, version 5 is then skipped.
  if (Status saved = persist(version, snapshot); !saved.ok()) {
    return errorReply(500, "the change was made but cannot be saved: " + saved.error().message());
  }
  return reply;
}

Status Store::save() {
  if (dataFile_.empty()) return Ok();
  uint64_t version = 0;
  std::string snapshot;
  {
    // Only reading is needed, so a shared lock lets other readers run.
    std::shared_lock lock(mutex_);
    version = state_.version;
    ZTRY(snapshot, serializeState(state_));
  }
  std::lock_guard lock(persistMutex_);
  ZCHECK(writeFileAtomically(dataFile_, snapshot));
  if (version > savedVersion_) savedVersion_ = version;
  return Ok();
}

Status Store::persist(uint64_t version, const std::string& text) {
  std::lock_guard lock(persistMutex_);
  // A later change already reached the file: this older snapshot must not
  // replace it.
  if (version <= savedVersion_) return Ok();
  ZCHECK(writeFileAtomically(dataFile_, text));
  savedVersion_ = version;
  return Ok();
}

}  // namespace zelvan::sandbox
