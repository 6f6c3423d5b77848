#include "cmd/configure/configure.h"

#include "client/client.h"
#include "cmd/common/args.h"
#include "config/config.h"
#include "config/init_config.h"
#include "config/key_command.h"
#include "config/loader.h"
#include "prompt/prompt.h"

namespace zelvan::cmd::configure {

namespace {

constexpr const char* kExample = R"(  # Without a terminal (a CI job, a script): the API key is read from standard input
  printf '%s\n' "$ZELVAN_API_KEY" | zelvan configure --host https://zelvan.example.com --with-api-key)";

// How to configure without questions, for the error of a run without a
// terminal.
constexpr const char* kWithoutTerminalHint =
    "Without a terminal, give the answers as flags: zelvan configure --host URL --with-api-key "
    "[--ignore-tls | --external-tls PATH], with the API key as the one line of standard input";

// The most standard input may hold for --with-api-key.
constexpr uint64_t kKeyInputLimit = uint64_t{64} << 10;

// The process-wide active profile record, which configure alone writes
// besides the loading at the start: it mirrors each record tested. Nothing
// reads it back: each credential test sends the record it is given.
void publish(const config::ZelvanConfig& active) {
  if (config::State.ZelvanConfig != nullptr) *config::State.ZelvanConfig = active;
}

// One credential test of `active`, with no input to read.
Status testRecord(const client::Deps& deps, const config::ZelvanConfig& active) {
  publish(active);
  io::StringReader noInput;
  client::Deps probe = deps;
  probe.in = &noInput;
  probe.profile = active;
  return testCredentials(probe);
}

// The --profile value as typed ("default" when absent).
std::string profileName(cli::Command& cmd) {
  if (cli::Flag* flag = cmd.lookupFlag("profile")) return flag->value->string();
  return "default";
}

// The selected profile as the settings file holds it: the answers are tested
// without the connection variables of the environment, which are never
// written to the file.
config::ZelvanConfig profileInFile(const std::string& profile) {
  config::ZelvanConfig cfg;
  if (std::optional<formats::Value> section = config::loader().get(profile)) {
    (void)config::decodeProfile(*section, cfg);  // it decoded when the profile was loaded
  }
  return cfg;
}

// The API key as the one line of standard input: a line break (LF or CRLF)
// may end it, and nothing but line breaks may follow.
Result<std::string> readKeyLine(io::Reader& in) {
  ZTRY(std::string text, in.readUpTo(kKeyInputLimit + 1));
  if (text.size() > kKeyInputLimit) {
    return Error::msg("--with-api-key: standard input holds more than the one line of the API key");
  }
  const size_t end = text.find('\n');
  std::string key = text.substr(0, end);
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (end != std::string::npos && text.find_first_not_of("\r\n", end) != std::string::npos) {
    return Error::msg("--with-api-key: standard input holds more than the one line of the API key");
  }
  if (key.empty()) return Error::msg("--with-api-key: standard input holds no API key");
  return key;
}

// Tests the answers of the flags once; nothing is asked.
Status configureWithoutQuestions(cli::Command& cmd, const client::Deps& deps, const Flags& flags,
                                 config::ZelvanConfig active) {
  ZCHECK(common::MutuallyExclusive("--ignore-tls and --external-tls cannot be used together",
                                   {flags.ignoreTls, cmd.flagChanged("external-tls")}));
  const bool keyCommand = cmd.flagChanged("api-key-command");
  ZCHECK(common::MutuallyExclusive("--with-api-key and --api-key-command cannot be used together",
                                   {flags.withApiKey, keyCommand}));
  if (!cmd.flagChanged("host") || !(flags.withApiKey || keyCommand)) {
    return Error::msg("configuring without questions needs both --host URL and --with-api-key");
  }
  if (flags.host.empty()) return Error::msg("--host needs the url of the zelvan instance");
  if (keyCommand && flags.apiKeyCommand.empty()) return Error::msg("--api-key-command needs a command line");
  std::string key;
  if (keyCommand) {
    // Run once, for the test; the file gets the command, never its key.
    ZTRY(key, config::runApiKeyCommand(profileName(cmd), flags.apiKeyCommand));
  } else {
    ZTRY(key, readKeyLine(cmd.in()));
  }
  const configInfo info{.HostName = flags.host,
                        .ApiKey = keyCommand ? std::string() : key,
                        .IgnoreTls = flags.ignoreTls,
                        .ExternalTls = flags.externalTls,
                        .ApiKeyCommand = flags.apiKeyCommand};
  active.Host = info.HostName;
  active.APIKey = key;
  active.IgnoreTls = info.IgnoreTls;
  active.ExternalTls = info.ExternalTls;
  if (Status tested = testRecord(deps, active); !tested.ok()) {
    // A refused key is no misuse of the command: no usage text.
    return cli::fatal(cmd, Error::msg("Error testing credentials: " + tested.error().message()));
  }
  return saveProfile(cmd, info);
}

}  // namespace

Result<configInfo> runPrompt(const client::Prompter& ask) {
  configInfo info;
  ZTRY(info.HostName, ask.text("What is the url of the zelvan instance you use?:", "", true));
  ZTRY(info.ApiKey, ask.secret("What is the api key of your zelvan user account?: "));
  return info;
}

std::unique_ptr<cli::Command> CmdConfigure(const common::DepsPtr& deps) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "configure";
  cmd->shortDesc = "Specify an zelvan instance url and api key to be saved to the zelvan config file";
  cmd->example = kExample;
  cmd->disableFlagsInUseLine = true;
  cmd->args = cli::arbitraryArgs();
  auto flags = std::make_shared<Flags>();
  cmd->flags().stringVar(&flags->host, "host", 0, "",
                         "With --with-api-key: the `URL` of the zelvan instance, instead of the question");
  cmd->flags().boolVar(&flags->withApiKey, "with-api-key", 0, false,
                       "Read the api key from standard input (one line) instead of asking; needs --host");
  cmd->flags().boolVar(&flags->ignoreTls, "ignore-tls", 0, false,
                       "With --with-api-key: do not verify the TLS certificate of the zelvan instance");
  cmd->flags().stringVar(&flags->externalTls, "external-tls", 0, "",
                         "With --with-api-key: trust only the certificates in the PEM file at `PATH`");
  cmd->flags().stringVar(&flags->apiKeyCommand, "api-key-command", 0, "",
                         "With --host: the api key is the first line of output of `CMD` (/bin/sh -c), kept out "
                         "of the file");
  // Runs while no usable profile exists: that is what it makes.
  cmd->preRun = [](cli::Command&, const cli::Args&) { return Ok(); };
  cmd->run = [deps, flags](cli::Command& self, const cli::Args&) { return configure(self, *deps, *flags); };
  return cmd;
}

Status configure(cli::Command& cmd, const client::Deps& deps, const Flags& flags) {
  config::ZelvanConfig active = profileInFile(profileName(cmd));
  publish(active);
  for (const char* name : {"host", "with-api-key", "ignore-tls", "external-tls", "api-key-command"}) {
    if (cmd.flagChanged(name)) return configureWithoutQuestions(cmd, deps, flags, std::move(active));
  }
  Result<configInfo> info = getAndTestCredentials(cmd, deps, std::move(active));
  if (!info.ok()) {
    if (prompt::isInterrupt(info.error())) return Ok();
    std::string text = "Error getting config info: " + info.error().message();
    if (info.error().find<prompt::NotATerminalError>() != nullptr) text += std::string("\n") + kWithoutTerminalHint;
    return Error::msg(std::move(text));
  }
  return saveProfile(cmd, *info);
}

Status saveProfile(cli::Command& cmd, const configInfo& info) {
  ZCHECK(writeConfig(info, profileName(cmd)));
  return cmd.out().write("\nUpdated the config at " + config::loader().configFileUsed() + "\n");
}

Result<configInfo> getAndTestCredentials(cli::Command& cmd, const client::Deps& deps, config::ZelvanConfig active) {
  for (;;) {
    ZTRY(configInfo info, runPrompt(deps.prompter));
    active.Host = info.HostName;
    active.APIKey = info.ApiKey;
    // The first test runs with the TLS settings the record holds (the
    // profile's, or an earlier attempt's); the profile is saved with the
    // settings under which its test passed.
    Status first = testRecord(deps, active);
    if (first.ok()) {
      info.IgnoreTls = active.IgnoreTls;
      info.ExternalTls = active.ExternalTls;
      return info;
    }
    // The TLS questions follow whatever failed; a refused key is said
    // first on the screen where they are asked, so that the user does not
    // take them for the cause. Piped or scripted output stays as it was.
    if (deps.terminal.out && first.error().message() == kKeyNotValid) (void)cmd.out().write(kKeyRefusedNote);
    ZTRY(info, runTlsPrompt(std::move(info), cmd, deps.prompter));
    active.IgnoreTls = info.IgnoreTls;
    active.ExternalTls = info.ExternalTls;
    Status again = testRecord(deps, active);
    if (again.ok()) return info;
    (void)cmd.err().write("Error testing credentials:  " + again.error().message() + "\n");
  }
}

Status testCredentials(const client::Deps& deps) {
  const client::ZelvanClient zelvan = client::CreateClient(deps);
  Result<client::Response> answer = zelvan.execute({.method = "GET", .path = "bim/rpc/user/current"});
  if (answer.ok()) return Ok();
  if (const auto* record = answer.error().find<client::ZelvanError>(); record != nullptr && record->StatusCode == 401) {
    return Error::msg(kKeyNotValid);
  }
  return answer.error();
}

Status writeConfig(const configInfo& info, const std::string& profile) {
  config::Loader& settings = config::loader();
  settings.set(profile + ".host", info.HostName);
  settings.set(profile + ".api_key", info.ApiKey);
  settings.set(profile + ".ignore_tls", info.IgnoreTls);
  settings.set(profile + ".external_tls", info.ExternalTls);
  // Only where asked for: a profile configured with a key keeps the four keys.
  if (!info.ApiKeyCommand.empty()) settings.set(profile + ".api_key_command", info.ApiKeyCommand);
  return settings.writeConfig();
}

}  // namespace zelvan::cmd::configure
