// profile delete and profile rename: the file in use rewritten through the
// loader, as configure writes it (the same format, permissions and atomic
// replace; every other section and key kept).
#include "base/strings.h"
#include "cmd/profile/profile.h"
#include "config/loader.h"
#include "prompt/prompt.h"

namespace zelvan::cmd::profile {

namespace {

// The section at `name` (a dot addresses a nested one) as the file holds it,
// without the environment's lookup.
std::optional<formats::Value> sectionOf(const std::string& name) {
  // The walk starts from the whole file's settings, and each pass moves one dot-separated,
  // lower-cased part deeper: Staging.EU looks up staging, then eu inside it.
  formats::Value at = config::loader().allSettings();
  std::string_view rest = name;
  for (;;) {
    const size_t dot = rest.find('.');
    if (!at.isObject()) return std::nullopt;
    const formats::Value* next = at.asObject().find(toLower(rest.substr(0, dot)));
    if (next == nullptr) return std::nullopt;
    // next points into at, so it is copied out before at is overwritten.
    formats::Value copy = *next;
    at = std::move(copy);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A plain value at the end of the path is a key, not a profile section.
  if (!at.isObject()) return std::nullopt;
  return at;
}

// A key of the file's top level named `name`, section or not.
bool topLevelKey(const std::string& name) {
  // Unlike sectionOf, this also counts a plain value, so rename will not overwrite one.
  const formats::Value all = config::loader().allSettings();
  return all.isObject() && all.asObject().find(toLower(name)) != nullptr;
}

Status noSuchProfile(const std::string& name) {
  return Error::msg("no profile " + name + " in " + config::loader().configFileUsed());
}

}  // namespace

std::unique_ptr<cli::Command> cmdDelete(const common::DepsPtr& deps) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "delete <profile name> [flags]";
  cmd->shortDesc = "Delete a profile from the config file";
  cmd->longDesc =
      "Delete a profile's section from the config file in use, rewriting the file as configure does. On a "
      "terminal the deletion is confirmed first; elsewhere --yes is required.";
  cmd->args = cli::exactArgs(1);
  // The flag is held in a shared_ptr so its storage lives as long as the run lambda that reads it.
  auto yes = std::make_shared<bool>(false);
  cmd->flags().boolVar(yes.get(), "yes", 'y', false, "Delete without asking for confirmation");
  cmd->run = [deps, yes](cli::Command& self, const cli::Args& args) -> Status {
    // The name is lower-cased before the lookup, the unset and every message.
    const std::string name = toLower(args.at(0));
    const std::string file = config::loader().configFileUsed();
    // This is checked before any question, so a missing profile fails even with --yes.
    if (!sectionOf(name)) return noSuchProfile(name);
    if (!*yes) {
      // With no terminal input and no --yes, the command fails rather than deleting unasked.
      if (!deps->terminal.in) {
        return Error::msg("deleting profile " + name + " needs confirmation: run it on a terminal, or add --yes");
      }
      Result<bool> confirmed = deps->prompter.confirm("Delete the profile " + name + " from " + file + "?", false);
      // An interrupted prompt ends with success and nothing deleted; any other prompt error is
      // returned by the next line.
      if (!confirmed.ok() && prompt::isInterrupt(confirmed.error())) return Ok();
      ZTRY(const bool sure, std::move(confirmed));
      if (!sure) return self.out().write("Nothing deleted.\n");
    }
    // The section leaves the loader's settings first, then writeConfig rewrites the file; a failed
    // write returns its error before the success line.
    config::loader().unset(name);
    ZCHECK(config::loader().writeConfig());
    return self.out().write("Deleted the profile " + name + " from " + file + "\n");
  };
  return cmd;
}

std::unique_ptr<cli::Command> cmdRename(const common::DepsPtr& /*deps*/) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "rename <old profile name> <new profile name>";
  cmd->shortDesc = "Rename a profile of the config file";
  cmd->longDesc =
      "Give a profile's section another name in the config file in use, rewriting the file as configure does. "
      "Profile names are stored in lower case; an existing profile is never replaced.";
  cmd->disableFlagsInUseLine = true;
  cmd->args = cli::exactArgs(2);
  cmd->run = [](cli::Command& self, const cli::Args& args) -> Status {
    const std::string& from = args.at(0);
    const std::string& to = args.at(1);
    const std::string file = config::loader().configFileUsed();
    // Dots address nested sections, so a name that is empty, starts or ends with a dot, or holds
    // two in a row such as a..b, is refused.
    if (to.empty() || to.front() == '.' || to.back() == '.' || to.find("..") != std::string::npos) {
      return Error::msg("invalid profile name " + quote(to));
    }
    // The section is taken before unset removes it, so it can be set again under the new name.
    std::optional<formats::Value> section = sectionOf(from);
    if (!section) return noSuchProfile(from);
    // The names are compared in lower case, so renaming default to Default is refused as no
    // change.
    if (toLower(from) == toLower(to)) return Error::msg("the profile " + from + " already has that name");
    // Both nested sections and plain top-level keys block the new name, so nothing already in the
    // file is replaced.
    if (sectionOf(to) || topLevelKey(to)) {
      return Error::msg("the profile " + to + " already exists in " + file);
    }
    config::loader().unset(from);
    config::loader().set(to, std::move(*section));
    ZCHECK(config::loader().writeConfig());
    return self.out().write("Renamed the profile " + from + " to " + toLower(to) + " in " + file + "\n");
  };
  return cmd;
}

}  // namespace zelvan::cmd::profile
