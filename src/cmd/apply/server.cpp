/*
 * Implements the reads and requests that diff and apply need. readTree sorts a directory's kind
 * folders, lists what it skips, and reads each request file on a worker pool. fetchServer fetches
 * and decodes each kind's clone answer, with up to one thread per kind. sendSave and sendDelete
 * send one request and return the answer's body. Workers never throw: each stores its failure at
 * its own index, and once all threads are joined the caller reports the lowest-indexed failure, so
 * which error is reported does not depend on timing.
 */
#include "cmd/apply/server.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/strings.h"
#include "client/operations.h"
#include "formats/json.h"
#include "fs/fs.h"

namespace zelvan::cmd::apply {

namespace {

bool isRequestFile(std::string_view name) {
  return endsWith(name, ".yaml") || endsWith(name, ".yml") || endsWith(name, ".json");
}

// The paths below `dir`, as shown: "data/x.yaml".
std::string shown(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

// A worker's failure, caught so that no exception leaves its thread.
Error caught(const std::exception_ptr& e) {
  try {
    // Rethrowing lets the catch clauses sort the stored exception by type; bad_alloc is matched
    // before the std::exception clause, which would also catch it.
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return Error::msg("out of memory");
  } catch (const std::exception& ex) {
    return Error::msg(ex.what());
  }
}

}  // namespace

// A shared atomic counter hands out the indices, so each index in [0, count) runs exactly once on
// whichever thread takes it.
void forEachConcurrently(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> pool;
  // The calling thread is one of the n workers, so only n - 1 threads are started. With count 10
  // and threads 4, n is 4 and three threads start. With count 0, n is 0 and the caller's loop
  // returns at once. A threads value of 0 counts as 1.
  const size_t n = std::min(count, std::max<size_t>(threads, 1));
  for (size_t t = 1; t < n; ++t) {
    try {
      pool.emplace_back(loop);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take more
    }
  }
  loop();
  // The threads hold `next` and `work` by reference, so every thread is joined before they go out
  // of scope.
  for (std::thread& t : pool) t.join();
}

Result<Tree> readTree(const client::Deps& deps, const std::string& dir, size_t threads) {
  const std::shared_ptr<fs::FileSystem> files = deps.fs ? deps.fs : fs::osFileSystem();
  fs::FileSystem& fsys = *files;
  Tree tree;
  struct Entry {
    Kind kind;
    std::string path;  // on disk
    std::string shown;
  };
  std::vector<Entry> entries;
  ZTRY(std::vector<std::string> top, fsys.listDir(dir));
  // Sorting fixes the order of the entries, of tree.files and of tree.ignored, whatever order
  // listDir returns.
  std::sort(top.begin(), top.end());
  for (const std::string& name : top) {
    std::optional<Kind> kind;
    for (Kind k : kKinds) {
      if (name == folderOf(k)) kind = k;
    }
    const std::string path = fs::joinPath(dir, name);
    ZTRY(bool folder, fsys.isDir(path));
    // A top-level entry is kept only when its name equals a kind's folder and it is a directory.
    // Anything else is ignored, with a trailing "/" if it is a directory.
    if (!kind || !folder) {
      tree.ignored.push_back(folder ? name + "/" : name);
      continue;
    }
    ZTRY(std::vector<std::string> names, fsys.listDir(path));
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
      const std::string filePath = fs::joinPath(path, file);
      ZTRY(bool sub, fsys.isDir(filePath));
      if (sub || !isRequestFile(file)) {
        tree.ignored.push_back(shown(name, file) + (sub ? "/" : ""));
        continue;
      }
      entries.push_back({*kind, filePath, shown(name, file)});
    }
  }

  // Both vectors are sized before the workers start. Each worker then writes only the slots at its
  // own index, so no two workers share a slot.
  std::vector<std::optional<Error>> errors(entries.size());
  tree.files.resize(entries.size());
  forEachConcurrently(entries.size(), threads, [&](size_t i) {
    try {
      Result<formats::Value> body = client::readRequestFile(deps, entries[i].path);
      if (!body.ok()) {
        errors[i] = body.error();
        return;
      }
      tree.files[i] = LocalFile{entries[i].kind, entries[i].shown, std::move(*body)};
    } catch (...) {
      errors[i] = caught(std::current_exception());
    }
  });
  // The failure reported is the first in sorted path order, not the first in time; the files
  // already read are dropped.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (errors[i]) return Error::msg(entries[i].shown + ": " + errors[i]->message());
  }
  return tree;
}

Result<ServerObjects> fetchServer(const client::Deps& deps) {
  ServerObjects objects;
  std::array<std::optional<Error>, 4> errors;
  forEachConcurrently(kKinds.size(), kKinds.size(), [&](size_t i) {
    const Kind kind = kKinds[i];
    try {
      Result<client::Response> answer =
          client::Get(deps, client::Request{.path = "/api/v2/" + std::string(folderOf(kind)) + "/clone"});
      if (!answer.ok()) {
        errors[i] = answer.error();
        return;
      }
      Result<formats::Value> decoded = formats::parseJsonReleasing(answer->body, formats::JsonNumbers::Exact);
      if (!decoded.ok()) {
        errors[i] = decoded.error();
        return;
      }
      objects[i] = std::move(*decoded);
    } catch (...) {
      errors[i] = caught(std::current_exception());
    }
  });
  // The kinds are scanned in kKinds order, so the earliest failing kind is reported, under its
  // plural name.
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (errors[i]) {
      return Error::msg("reading the server's " + std::string(pluralOf(kKinds[i])) + ": " + errors[i]->message());
    }
  }
  return objects;
}

Result<std::string> sendSave(const client::Deps& deps, Kind kind, const std::string& body, const Query& query) {
  ZTRY(client::Response answer,
       client::PostWithBody(deps, client::Request{.path = "/api/v2/" + std::string(folderOf(kind)), .query = query},
                            client::RawBody{body}));
  return std::move(answer.body);
}

Result<std::string> sendDelete(const client::Deps& deps, Kind kind, const std::string& key, const Query& query) {
  ZTRY(client::Response answer,
       client::DeleteResource(deps, client::Request{.path = "/api/v2/" + std::string(folderOf(kind)), .query = query},
                              key));
  return std::move(answer.body);
}

bool inputIsTerminal() { return ::isatty(0) == 1; }
bool outputIsTerminal() { return ::isatty(1) == 1; }
bool errorIsTerminal() { return ::isatty(2) == 1; }

bool colourWanted() {
  const char* noColour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  return outputIsTerminal() && (noColour == nullptr || *noColour == '\0');
}

}  // namespace zelvan::cmd::apply
