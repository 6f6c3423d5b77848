// Keeping the sandbox's state in a JSON file across restarts.
//
// The file is one JSON object:
//   {"format": "zelvan-sandbox-state", "version": 1, "nextId": 7, "nextJobId": 1,
//    "currentProject": null,
//    "connections": {"<key>": {"connection": {...}, "settings": {...},
//                              "createdAt": "...", "sources": [{"name": ...}, ...]}},
//    "policies":    {"<key>": {"id": 1, "body": {...}, "promoted": false, "createdAt": "...", "updatedAt": "..."}},
//    "projects":    {"<key>": {"id": 2, "body": {...}, "disabled": false, "createdAt": "...", "updatedAt": "..."}},
//    "purposes":    {"<name>": {"id": 3, "body": {...}, "root": "<name of the root purpose>"}},
//    "classifiers": {"<name>": {"id": 4, "body": {...}, "createdAt": "...", "updatedAt": "..."}},
//    "templates":   {"<name>": {"id": 5, "body": {...}, "createdAt": "...", "updatedAt": "..."}}}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

Result<std::string> serializeState(const State& state);
Result<State> parseState(std::string_view text);

// The highest "nextId" and "nextJobId" a state file may hold (2^53, the
// largest integer every JSON reader keeps exact); a state is refused when
// either lies outside 1 to kMaxCounter.
inline constexpr int64_t kMaxCounter = int64_t{1} << 53;

// The most a state file may hold.
inline constexpr uint64_t kStateFileLimit = uint64_t{1} << 30;

// Reads the state file: nullopt when it does not exist; an error when it
// cannot be read, is not a regular file (a device or a FIFO is neither read
// nor waited for), holds more than kStateFileLimit bytes or does not hold a
// valid state.
Result<std::optional<State>> loadStateFile(const std::string& path);

// Takes the lock of a state file that this process will write, held as long
// as the handle lives (or the process): an abstract local socket named after
// the file's resolved path, so no file is left behind and a killed sandbox
// leaves no stale lock. A second sandbox on the same file is refused with an
// error naming the file.
Result<std::shared_ptr<const void>> lockDataFile(const std::string& path);

// Removes the temporary files that writeFileAtomically left beside `path`
// when its writer was killed half-way (their writer's process is gone); only
// regular files, never a directory or a link of such a name.
// Returns the paths removed.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& path);

// Replaces the file atomically: the data goes to a temporary file in the same
// directory, is flushed to disk, and the temporary file is renamed over the
// target. Readers see the old or the new content, never a mix.
Status writeFileAtomically(const std::string& path, std::string_view data);

}  // namespace zelvan::sandbox
