// Shell completion of an argument from the server: the keys or names that
// the active profile's server holds, fetched while the shell waits.
//
// A hook never disturbs the shell: it sends one request only when the profile
// has a host and an API key, gives up after kCompletionTimeLimit, prints
// nothing, never asks anything, and offers nothing when anything fails.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::common {

// The longest the shell waits for the server; then nothing is offered.
inline constexpr std::chrono::milliseconds kCompletionTimeLimit{1000};

// A listing's entries as the server holds them; `typed` is the word being
// completed (a search may send it as its text).
using Lister = std::function<Result<Entries>(const client::Deps& deps, std::string_view typed)>;

// Makes `cmd` offer, for its first positional argument, the entries `list`
// returns. The arguments after the first are completed as before.
void CompleteFromServer(cli::Command& cmd, DepsPtr deps, Lister list);

// The words offered for entries: "key", or "key\tdescription" where the
// description holds more than blanks. An entry with an empty key is left
// out; controls in a description become blanks, so it stays one word.
std::vector<std::string> completionWords(const Entries& entries);

}  // namespace zelvan::cmd::common
