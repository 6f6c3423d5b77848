// What `diff` and `apply` ask of the rest of the program: the request files
// of a directory, the server's objects, one save or deletion, and whether
// the standard streams are terminals. Everything that reaches the request
// layer, the file system or a process-wide setting is in server.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "client/deps.h"
#include "cmd/apply/plan.h"

namespace zelvan::cmd::apply {

struct Tree {
  std::vector<LocalFile> files;
  std::vector<std::string> ignored;  // paths of what is not a request file, sorted
};

// Every "*.yaml", "*.yml" and "*.json" file of the four kind folders of
// `dir`, read, templated and read as YAML as a save would, `threads`
// at a time. Anything else in the directory and the folders is ignored.
// The first failure in path order fails the whole tree, naming its file.
// Files are read through the bundle's file system.
Result<Tree> readTree(const client::Deps& deps, const std::string& dir, size_t threads);

// The four clone answers, fetched at once.
Result<ServerObjects> fetchServer(const client::Deps& deps);

using Query = std::map<std::string, std::string>;

// POST /api/v2/<kind> with the body; the answer's body.
Result<std::string> sendSave(const client::Deps& deps, Kind kind, const std::string& body, const Query& query);
// DELETE /api/v2/<kind>/<key>; the answer's body.
Result<std::string> sendDelete(const client::Deps& deps, Kind kind, const std::string& key, const Query& query);

// Runs work(0), ..., work(count - 1) on up to `threads` threads; each
// thread takes the next index when it is done with one, and sends its
// requests over its own pooled connections.
void forEachConcurrently(size_t count, size_t threads, const std::function<void(size_t)>& work);

// Whether standard input, output and error are terminals; whether the
// output may be coloured (a terminal, and NO_COLOR unset or empty).
bool inputIsTerminal();
bool outputIsTerminal();
bool errorIsTerminal();
bool colourWanted();

}  // namespace zelvan::cmd::apply
