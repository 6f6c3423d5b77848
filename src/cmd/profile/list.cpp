/*
 * `profile list` shows every section of the config file with its host, masked key and TLS choice,
 * and marks the profile a command would use now. The run checks the output template first, so a
 * bad template fails before the file is read. It then reads sections() and chosenProfile() once,
 * builds both the JSON body and the table from them, and passes both to OutputHandler::String.
 */
#include "base/strings.h"
#include "cmd/common/output.h"
#include "cmd/profile/profile.h"
#include "config/loader.h"
#include "formats/json.h"

namespace zelvan::cmd::profile {

namespace {

// The key masked, or the mark of a key that a command prints (never run
// here).
std::string keyText(const config::ZelvanConfig& settings) {
  // A key printed by a command shows as (command) only when no key is stored directly; a stored
  // key wins.
  if (settings.APIKey.empty() && !settings.APIKeyCommand.empty()) return "(command)";
  return maskKey(settings.APIKey);
}

// The listing as -o json and -o yaml print it.
Result<std::string> listBody(const std::vector<Section>& all, const config::ProfileChoice& choice) {
  formats::Array rows;
  for (const Section& s : all) {
    formats::Object row;
    // The chosen name is compared in lower case, so -p Prod marks the section named prod.
    const bool current = s.name == toLower(choice.name);
    row.set("name", s.name);
    row.set("host", s.settings.Host);
    row.set("apiKey", keyText(s.settings));
    row.set("ignoreTls", s.settings.IgnoreTls);
    row.set("externalTls", s.settings.ExternalTls);
    row.set("current", current);
    // Only the current row says what chose it; every other row carries an empty string.
    row.set("chosenBy", current ? choice.sourceText() : "");
    // The error field appears only for sections that failed to decode.
    if (!s.error.empty()) row.set("error", s.error);
    rows.emplace_back(std::move(row));
  }
  return formats::encodeJson(formats::Value(std::move(rows)));
}

// The listing as a table, the profile in use marked with "*" and a line
// saying what chose it.
std::string listText(const std::vector<Section>& all, const config::ProfileChoice& choice) {
  std::vector<std::vector<std::string>> rows = {{"", "NAME", "HOST", "API KEY", "TLS"}};
  bool found = false;
  for (const Section& s : all) {
    const bool current = s.name == toLower(choice.name);
    found = found || current;
    // A section that failed to decode shows its error in the TLS column instead of its TLS choice.
    rows.push_back({current ? "*" : " ", s.name, s.settings.Host, keyText(s.settings),
                    s.error.empty() ? tlsText(s.settings) : "unreadable: " + s.error});
  }
  // With no sections, the table and its header are left out and a hint to run configure takes
  // their place.
  std::string text = all.empty() ? std::string() : table(rows) + "\n";
  if (all.empty()) text += "No profiles in " + config::loader().configFileUsed() + "; run zelvan configure\n";
  text += (found ? "* " : "") + choice.name + ": the profile in use, chosen by " + choice.sourceText();
  // The footer always names the chosen profile: it has no star when no section matches, and gets
  // this note only when the file has other sections.
  if (!found && !all.empty()) text += " (the file has no such section)";
  return text;
}

}  // namespace

std::unique_ptr<cli::Command> cmdList(const common::DepsPtr& deps) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "list";
  cmd->aliases = {"ls"};
  cmd->shortDesc = "List the profiles of the config file, marking the one in use";
  cmd->longDesc =
      "List every profile of the config file in use with its host, the last four characters of its api key and "
      "its TLS choice. The profile a command would use now is marked with *, with what chose it: -p, "
      "ZELVAN_PROFILE or default.";
  cmd->args = cli::noArgs();
  auto output = std::make_shared<common::OutputHandler>();
  output->AddFlags(*cmd);
  cmd->run = [deps, output](cli::Command& self, const cli::Args&) -> Status {
    output->SetWriter(self.out());
    ZCHECK(output->CheckTemplate());
    const std::vector<Section> all = sections();
    const config::ProfileChoice choice = chosenProfile(self, *deps);
    ZTRY(const std::string body, listBody(all, choice));
    return output->String(body, listText(all, choice));
  };
  return cmd;
}

}  // namespace zelvan::cmd::profile
