/*
 * Builds the `profile` group and the helpers its subcommands share: masking keys, describing the
 * TLS choice, resolving the profile in use, reading every section of the config file, and laying
 * rows out as a table. The group's empty preRun lets its subcommands run even when no profile is
 * usable.
 */
#include "cmd/profile/profile.h"

#include <algorithm>

#include "config/init_config.h"
#include "config/loader.h"

namespace zelvan::cmd::profile {

std::unique_ptr<cli::Command> CreateProfileCommand(const common::DepsPtr& deps) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "profile";
  cmd->shortDesc = "List, inspect, delete and rename the profiles of the config file";
  cmd->longDesc =
      "List the profiles of the config file in use, show the settings a command would use and where each comes "
      "from, check them against the server, and delete or rename a profile.\n\n"
      "The profile is the one named with --profile (-p), else the one named by the environment variable "
      "ZELVAN_PROFILE, else default.";
  // Inspecting profiles must work while none is usable.
  cmd->preRun = [](cli::Command&, const cli::Args&) { return Ok(); };
  // Its commands are made only for a line, help or completion that goes through it.
  cmd->addCommandsLater([deps](cli::Command& group) {
    group.addCommand(cmdList(deps));
    group.addCommand(cmdShow(deps));
    group.addCommand(cmdDelete(deps));
    group.addCommand(cmdRename(deps));
  });
  return cmd;
}

// Keys shorter than 8 characters become **** alone; longer ones keep their last four, so
// abcdef123456 gives ****3456.
std::string maskKey(const std::string& key) {
  if (key.empty()) return "";
  if (key.size() < 8) return "****";
  return "****" + key.substr(key.size() - 4);
}

// IgnoreTls wins over an ExternalTls path when both are set.
std::string tlsText(const config::ZelvanConfig& profile) {
  if (profile.IgnoreTls) return "ignore";
  if (!profile.ExternalTls.empty()) return "trust " + profile.ExternalTls;
  return "verify";
}

// Without a profile flag, the value is default and counts as unchanged. With the flag, changed
// says whether -p was given; chooseProfile gets that along with the environment lookup.
config::ProfileChoice chosenProfile(cli::Command& cmd, const client::Deps& deps) {
  const cli::Flag* flag = cmd.lookupFlag("profile");
  const std::string value = flag != nullptr ? flag->value->string() : std::string("default");
  return config::chooseProfile(flag != nullptr && flag->changed, value,
                               [env = deps.env](const char* name) { return env(name); });
}

std::vector<Section> sections() {
  std::vector<Section> out;
  const formats::Value all = config::loader().allSettings();
  if (!all.isObject()) return out;
  for (const auto& [name, value] : all.asObject()) {
    // Only object values are sections; plain top-level keys are skipped.
    if (!value.isObject()) continue;
    Section s{.name = std::string(name.view()), .settings = {}, .error = {}};
    // A decode failure is kept in error, so one bad section is still listed with the others.
    if (Status decoded = config::decodeProfile(value, s.settings); !decoded.ok()) s.error = decoded.error().message();
    out.push_back(std::move(s));
  }
  // The sections are sorted by name so the listing order does not depend on the file's key order.
  std::sort(out.begin(), out.end(), [](const Section& a, const Section& b) { return a.name < b.name; });
  return out;
}

std::string table(const std::vector<std::vector<std::string>>& rows) {
  // Each column is as wide as its widest cell across all rows, header included.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Two spaces follow each padded cell and the last cell is not padded, so with a first-column
      // width of 4, the row a,b becomes a, five spaces, b.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace zelvan::cmd::profile
