// Shell completion of an argument from the server: the keys or names that
// the active profile's server holds, fetched while the shell waits.
//
// A hook never disturbs the shell: it sends one request only when the profile
// has a host and an API key, gives up after kCompletionTimeLimit, prints
// nothing (its output goes into memory), never asks anything, and offers
// nothing when anything fails.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "cli/command.h"

namespace zelvan::cmd::common {

// The longest the shell waits for the server; then nothing is offered.
inline constexpr std::chrono::milliseconds kCompletionTimeLimit{1000};

// Runs the group's own listing step on `quiet`, a command whose output goes
// into memory, with a fresh options record; `typed` is the word being
// completed (a search may send it as its text).
using NameLister = std::function<Status(cli::Command& quiet, std::string_view typed)>;

// Which printed lines are candidates ("name" or "name\tdescription"); the
// progress line that the step prints first never is.
using LineFilter = std::function<bool(std::string_view line)>;

// Makes `cmd` offer, for its first positional argument, the lines `list`
// prints. The arguments after the first are completed as before.
void CompleteFromServer(cli::Command& cmd, NameLister list, LineFilter keep = {});

// A lister that runs `step` with a fresh record of its options kind, after
// `prepare` (when given) has set it up for the typed word.
template <class Options>
NameLister ListingStep(Status (*step)(cli::Command&, Options&),
                       std::function<void(Options&, std::string_view typed)> prepare = {}) {
  return [step, prepare](cli::Command& quiet, std::string_view typed) -> Status {
    Options opts;
    opts.OutputHandler->SetCommand(quiet);
    if (prepare) prepare(opts, typed);
    return step(quiet, opts);
  };
}

}  // namespace zelvan::cmd::common
