/*
 * Prints the settings a run of the chosen profile would use, each labelled with where its value
 * came from, and with --check reports what one authenticated request found. The run step resolves
 * the API key, then effectiveSettings takes each value from deps->profile and asks a Sources for
 * its origin: the bundle's environment first, then the profile's section of the file in use. check
 * classifies the request's outcome into a Check. showBody and showText render the same settings
 * and check as JSON and as an aligned table, and the output handler prints one of them. A check
 * that did not pass turns the exit into a failure after the report is printed.
 */
#include "base/strings.h"
#include "client/client.h"
#include "client/zelvan_error.h"
#include "cmd/common/output.h"
#include "cmd/profile/profile.h"
#include "config/key_command.h"
#include "config/loader.h"
#include "formats/json.h"

namespace zelvan::cmd::profile {

namespace {

// One effective setting and where it comes from.
struct Setting {
  std::string name, value, source;
};

// Tells where a setting comes from; it only labels values, which are taken from deps.profile.
class Sources {
 public:
  Sources(const client::Deps& deps, std::string profile) : env_(deps.env), profile_(std::move(profile)) {
    // A section that is missing or not a mapping leaves section_ as constructed, so every file
    // lookup below answers "not in the file".
    std::optional<formats::Value> section = config::loader().get(profile_);
    if (section && section->isObject()) section_ = std::move(*section);
  }

  // Reads the bundle's environment, not the process's, so a bundle made with its own lookup is
  // labelled by that lookup.
  [[nodiscard]] std::optional<std::string> variable(const char* name) const {
    return config::nonEmptyVariable([this](const char* n) { return env_(n); }, name);
  }

  // The section holds a non-empty api_key.
  [[nodiscard]] bool fileKeySet() const {
    if (!section_.isObject()) return false;
    const formats::Value* key = section_.asObject().find("api_key");
    // Present but null or an empty string counts as unset, which is how an api_key_command can
    // stand in for the file's key.
    return key != nullptr && !(key->isString() && key->asString().empty()) && !key->isNull();
  }

  // The variable when set, else the file's section when it has the key.
  [[nodiscard]] std::string of(const char* key, const char* variableName) const {
    // A null variableName means the setting has no variable of its own and only the file is asked.
    if (variableName != nullptr && variable(variableName)) return variableName;
    if (section_.isObject() && section_.asObject().find(key) != nullptr) {
      return config::loader().configFileUsed() + " [" + toLower(profile_) + "]";
    }
    return "not set";
  }

 private:
  client::EnvLookup env_;
  std::string profile_;
  formats::Value section_;
};

// Returns five settings in a fixed order (profile, host, api_key, ignore_tls, external_tls), which
// both renderings keep.
std::vector<Setting> effectiveSettings(const client::Deps& deps, const config::ProfileChoice& choice) {
  const Sources sources(deps, choice.name);
  const config::ZelvanConfig& p = deps.profile;
  // Either TLS variable makes the environment the TLS trust's only source.
  const bool tlsFromEnvironment =
      sources.variable(config::kIgnoreTlsVariable) || sources.variable(config::kExternalTlsVariable);
  // With a TLS variable set, the file's TLS keys are ignored: e.g. only the ignore-TLS variable
  // set and external_tls in the file labels external_tls "unset: ..." rather than the file.
  auto tlsSource = [&](const char* key, const char* variableName) {
    if (!tlsFromEnvironment) return sources.of(key, nullptr);
    if (sources.variable(variableName)) return std::string(variableName);
    return std::string("unset: the TLS trust comes from the environment");
  };
  // sources.of labels a present but empty api_key as coming from the file; the next step replaces
  // that label when a command supplied the key.
  std::string keySource = sources.of("api_key", config::kApiKeyVariable);
  // The command is named as the source only when neither the variable nor a non-empty file key
  // takes precedence.
  if (!sources.variable(config::kApiKeyVariable) && !p.APIKeyCommand.empty() && !sources.fileKeySet()) {
    keySource = "api_key_command of " + sources.of("api_key_command", nullptr);
  }
  return {
      {"profile", choice.name, std::string("chosen by ") + choice.sourceText()},
      {"host", p.Host, sources.of("host", config::kHostVariable)},
      {"api_key", maskKey(p.APIKey), keySource},
      {"ignore_tls", p.IgnoreTls ? "true" : "false", tlsSource("ignore_tls", config::kIgnoreTlsVariable)},
      {"external_tls", p.ExternalTls, tlsSource("external_tls", config::kExternalTlsVariable)},
  };
}

// What one authenticated request found.
struct Check {
  // Each field holds text for display ("yes", "no", "not tested" or an explanation); detail is the
  // raw error message, if any.
  std::string reachable, tls, key, detail;
  // True only when the request succeeded.
  bool passed = false;
};

// Case-insensitive substring test, e.g. "SSL handshake failed" matches through "ssl".
bool mentionsTls(const std::string& text) {
  const std::string lower = toLower(text);
  return lower.find("certificate") != std::string::npos || lower.find("ssl") != std::string::npos ||
         lower.find("tls") != std::string::npos;
}

Check check(const client::Deps& deps) {
  const bool https = !startsWith(toLower(deps.profile.Host), "http://");
  const std::string tlsUsed = https ? "yes" : "not used (http)";
  io::StringReader noInput;
  // A copy whose input is an empty reader, so the probe request never consumes the bundle's real
  // input.
  client::Deps probe = deps;
  probe.in = &noInput;
  const client::ZelvanClient zelvan = client::CreateClient(probe);
  Result<client::Response> answer = zelvan.execute({.method = "GET", .path = "bim/rpc/user/current"});
  if (answer.ok()) return {"yes", tlsUsed, "yes", "", true};
  const Error& error = answer.error();
  // The server answered, so it is reachable and TLS, if used, held; only the key is left to judge,
  // and only 401 is read as a refused key, e.g. 403 gives "unknown: the server answered 403".
  if (const auto* record = error.find<client::ZelvanError>()) {
    const bool refused = record->StatusCode == 401;
    return {"yes", tlsUsed,
            refused ? "no: the server refused the API key (401)"
                    : "unknown: the server answered " + std::to_string(record->StatusCode),
            "", false};
  }
  // This prefix also means an answer arrived, so the server is reachable even though neither the
  // status nor the key can be read from it.
  if (startsWith(error.message(), "Unknown error occurred making request to")) {
    return {"yes", tlsUsed, "unknown: the server's answer is an error", error.message(), false};
  }
  // Tested after the two answered cases, so a TLS word in an answered error is not taken for a TLS
  // failure.
  if (https && mentionsTls(error.message())) return {"yes", "no", "not tested", error.message(), false};
  // Anything else is taken as a failure to reach the server, which leaves TLS and the key
  // untested.
  return {"no", "not tested", "not tested", error.message(), false};
}

// One object per setting, keyed by its name, holding value and source, plus the file path and,
// with --check, a "check" object.
Result<std::string> showBody(const std::vector<Setting>& settings, const std::optional<Check>& checked) {
  formats::Object body;
  for (const Setting& s : settings) {
    formats::Object one;
    one.set("value", s.value);
    one.set("source", s.source);
    body.set(s.name, std::move(one));
  }
  body.set("file", config::loader().configFileUsed());
  if (checked) {
    formats::Object c;
    c.set("reachable", checked->reachable);
    c.set("tlsTrusted", checked->tls);
    c.set("keyAccepted", checked->key);
    c.set("passed", checked->passed);
    // The error key appears only when there is a message, so a passed check has none.
    if (!checked->detail.empty()) c.set("error", checked->detail);
    body.set("check", std::move(c));
  }
  return formats::encodeJson(formats::Value(std::move(body)));
}

std::string showText(const std::vector<Setting>& settings, const std::optional<Check>& checked) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"file", config::loader().configFileUsed(), ""});
  // An empty value is printed as a pair of quotes so the column does not look blank; the file row
  // has no source cell.
  for (const Setting& s : settings) rows.push_back({s.name, s.value.empty() ? "\"\"" : s.value, "(" + s.source + ")"});
  std::string text = table(rows);
  if (checked) {
    text += "\n" +
            table({{"reachable", checked->reachable}, {"TLS trusted", checked->tls}, {"key accepted", checked->key}});
    if (!checked->detail.empty()) text += "error: " + checked->detail + "\n";
  }
  text.pop_back();  // printed as a line
  return text;
}

}  // namespace

std::unique_ptr<cli::Command> cmdShow(const common::DepsPtr& deps) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show";
  cmd->shortDesc = "Show the settings a command would use and where each comes from";
  cmd->longDesc =
      "Show the profile a command would use (chosen by -p, ZELVAN_PROFILE or default) and each of its settings "
      "with its source: the config file and section, or a ZELVAN_* environment variable. The api key is shown as "
      "its last four characters.\n\n"
      "With --check, one authenticated request tells whether the server is reachable, its TLS certificate "
      "trusted and the api key accepted; the exit status is 0 only when all three hold.";
  cmd->args = cli::noArgs();
  auto output = std::make_shared<common::OutputHandler>();
  output->AddFlags(*cmd);
  // Shared with the run lambda so the flag's storage outlives this builder.
  auto withCheck = std::make_shared<bool>(false);
  cmd->flags().boolVar(withCheck.get(), "check", 0, false,
                       "Send one authenticated request and report reachable, TLS trusted and key accepted");
  cmd->run = [deps, output, withCheck](cli::Command& self, const cli::Args&) -> Status {
    output->SetWriter(self.out());
    // A bad output template fails here, before any key command or request runs.
    ZCHECK(output->CheckTemplate());
    const config::ProfileChoice choice = chosenProfile(self, *deps);
    // Resolved before the settings are read, so a key from api_key_command is in deps->profile for
    // maskKey and for the check's request; a failing command ends the run.
    if (Status key = config::resolveApiKey(deps->profile, choice.name); !key.ok()) return cli::fatal(self, key.error());
    const std::vector<Setting> settings = effectiveSettings(*deps, choice);
    std::optional<Check> checked;
    if (*withCheck) {
      // No request is sent without both; the detail names the host when both are missing, e.g.
      // empty host and key give "has no host".
      if (deps->profile.Host.empty() || deps->profile.APIKey.empty()) {
        checked =
            Check{"not tested", "not tested", "not tested",
                  "the profile " + choice.name + " has no " + (deps->profile.Host.empty() ? "host" : "api key"), false};
      } else {
        checked = check(*deps);
      }
    }
    // Both renderings are built before output chooses between them, so a JSON encoding failure
    // ends the run even for text output.
    ZTRY(const std::string body, showBody(settings, checked));
    ZCHECK(output->String(body, showText(settings, checked)));
    // Runs after the report is written, so a failed check still shows its findings and then exits
    // non-zero.
    if (checked && !checked->passed)
      return cli::fatal(self, Error::msg("the check of profile " + choice.name + " failed"));
    return Ok();
  };
  return cmd;
}

}  // namespace zelvan::cmd::profile
