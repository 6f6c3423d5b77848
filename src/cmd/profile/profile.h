// `zelvan profile`: the profiles of the configuration file in use, which one
// a command would use and why, the settings of a run and where each comes
// from, and deleting or renaming a profile.
//
// None of these needs a usable profile: the group sets its own pre-run
// check, which always passes. The API key is never printed: only its last
// four characters, and not even those of a key shorter than eight.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "cmd/common/options.h"
#include "config/config.h"
#include "config/environment.h"

namespace zelvan::cmd::profile {

std::unique_ptr<cli::Command> CreateProfileCommand(const common::DepsPtr& deps);

std::unique_ptr<cli::Command> cmdList(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdShow(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps);
std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& deps);

// "****" and the key's last four characters; "****" alone for a key of
// fewer than eight; "" for none.
std::string maskKey(const std::string& key);

// The TLS choice of a profile: "verify", "ignore" or "trust <file>".
std::string tlsText(const config::ZelvanConfig& profile);

// The profile this run uses and what chose it (--profile, ZELVAN_PROFILE or
// the default), read from the command's --profile flag and the bundle's
// environment.
config::ProfileChoice chosenProfile(cli::Command& cmd, const client::Deps& deps);

// One section of the file in use.
struct Section {
  std::string name;  // lower case, as the file holds it
  config::ZelvanConfig settings;
  std::string error;  // why the section could not be decoded ("" when it could)
};

// The sections of the file in use, by name.
std::vector<Section> sections();

// Pads every column of `rows` to its widest cell, two spaces apart; the last
// column is not padded.
std::string table(const std::vector<std::vector<std::string>>& rows);

}  // namespace zelvan::cmd::profile
