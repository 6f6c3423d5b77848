/*
 * Shell completion from the server. CompleteFromServer installs a hook on the first positional
 * argument, and the hook calls a lister under a request deadline and turns its entries into words.
 * It offers nothing when the profile lacks a host or API key, or when the listing fails.
 */
#include "cmd/common/complete.h"

#include <utility>

#include "base/strings.h"
#include "client/http.h"

namespace zelvan::cmd::common {

namespace {

// The request deadline, lifted again however the lister returns.
class Deadline {
 public:
  // Sets the request deadline on construction and clears it in the destructor, so each request the
  // lister sends shares one limit, even on an early return.
  explicit Deadline(std::chrono::milliseconds limit) {
    client::http::setRequestDeadline(std::chrono::steady_clock::now() + limit);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { client::http::setRequestDeadline(std::nullopt); }
};

std::vector<std::string> serverNames(const client::Deps& deps, const Lister& list, std::string_view typed) {
  if (deps.profile.Host.empty() || deps.profile.APIKey.empty()) return {};
  Result<Entries> entries = Entries{};
  {
    // The deadline lives only in this block, so it is lifted before the entries are turned into
    // words.
    Deadline deadline(kCompletionTimeLimit);
    entries = list(deps, typed);
  }
  if (!entries.ok()) return {};
  return completionWords(*entries);
}

}  // namespace

std::vector<std::string> completionWords(const Entries& entries) {
  std::vector<std::string> words;
  words.reserve(entries.size());
  for (const Entry& entry : entries) {
    if (entry.key.empty()) continue;
    std::string description = entry.description;
    for (char& c : description) {
      // Control bytes, tab and DEL included, become blanks, because a tab would split the
      // description from its key.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    description = std::string(trimSpace(description));
    words.push_back(description.empty() ? entry.key : entry.key + "\t" + description);
  }
  return words;
}

void CompleteFromServer(cli::Command& cmd, DepsPtr deps, Lister list) {
  cmd.argCompletionPositions = 1;
  cmd.argCompletion = [deps = std::move(deps), list = std::move(list)](cli::Command&, const cli::Args&,
                                                                       std::string_view typed) {
    return serverNames(*deps, list, typed);
  };
}

}  // namespace zelvan::cmd::common
