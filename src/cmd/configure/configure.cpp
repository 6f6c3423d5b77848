#include "cmd/configure/configure.h"

#include "client/client.h"
#include "config/config.h"
#include "config/loader.h"
#include "prompt/prompt.h"

namespace zelvan::cmd::configure {

namespace {

Result<configInfo> askHostAndKey() {
  configInfo info;
  ZTRY(info.HostName,
       prompt::AskText({.message = "What is the url of the zelvan instance you use?:", .required = true}));
  ZTRY(info.ApiKey, prompt::AskPassword("What is the api key of your zelvan user account?: "));
  return info;
}

// The active profile record (always config::Config).
config::ZelvanConfig& activeProfile() {
  return config::State.ZelvanConfig != nullptr ? *config::State.ZelvanConfig : config::Config;
}

// The --profile value as typed ("default" when absent).
std::string profileName(cli::Command& cmd) {
  if (cli::Flag* flag = cmd.lookupFlag("profile")) return flag->value->string();
  return "default";
}

}  // namespace

std::function<Result<configInfo>()> runPrompt = askHostAndKey;

std::unique_ptr<cli::Command> CmdConfigure(const common::DepsPtr& deps) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "configure";
  cmd->shortDesc = "Specify an zelvan instance url and api key to be saved to the zelvan config file";
  cmd->disableFlagsInUseLine = true;
  cmd->args = cli::arbitraryArgs();
  // Runs while no usable profile exists: that is what it makes.
  cmd->preRun = [](cli::Command&, const cli::Args&) { return Ok(); };
  cmd->run = [deps](cli::Command& self, const cli::Args&) { return configure(self, *deps); };
  return cmd;
}

Status configure(cli::Command& cmd, const client::Deps& deps) {
  Result<configInfo> info = getAndTestCredentials(cmd, deps);
  if (!info.ok()) {
    if (prompt::isInterrupt(info.error())) return Ok();
    return Error::msg("Error getting config info: " + info.error().message());
  }
  ZCHECK(writeConfig(*info, profileName(cmd)));
  return cmd.out().write("\nUpdated the config at " + config::loader().configFileUsed() + "\n");
}

Result<configInfo> getAndTestCredentials(cli::Command& cmd, const client::Deps& deps) {
  config::ZelvanConfig& active = activeProfile();
  // Each test sends the record as it is then, with no input to read.
  io::StringReader noInput;
  auto testCredentials = [&] {
    client::Deps probe = deps;
    probe.in = &noInput;
    probe.profile = active;
    return configure::testCredentials(probe);
  };
  for (;;) {
    ZTRY(configInfo info, runPrompt());
    active.Host = info.HostName;
    active.APIKey = info.ApiKey;
    // The first test runs with the TLS settings the record holds (the
    // profile's, or an earlier attempt's); the profile is saved with the
    // settings under which its test passed.
    if (testCredentials().ok()) {
      info.IgnoreTls = active.IgnoreTls;
      info.ExternalTls = active.ExternalTls;
      return info;
    }
    ZTRY(info, runTlsPrompt(std::move(info), cmd));
    active.IgnoreTls = info.IgnoreTls;
    active.ExternalTls = info.ExternalTls;
    Status again = testCredentials();
    if (again.ok()) return info;
    (void)cmd.err().write("Error testing credentials:  " + again.error().message() + "\n");
  }
}

Status testCredentials(const client::Deps& deps) {
  const client::ZelvanClient zelvan = client::CreateClient(deps);
  Result<client::Response> answer = zelvan.execute({.method = "GET", .path = "bim/rpc/user/current"});
  if (answer.ok()) return Ok();
  if (const auto* record = answer.error().find<client::ZelvanError>(); record != nullptr && record->StatusCode == 401) {
    return Error::msg("The provided api key is not valid");
  }
  return answer.error();
}

Status writeConfig(const configInfo& info, const std::string& profile) {
  config::Loader& settings = config::loader();
  settings.set(profile + ".host", info.HostName);
  settings.set(profile + ".api_key", info.ApiKey);
  settings.set(profile + ".ignore_tls", info.IgnoreTls);
  settings.set(profile + ".external_tls", info.ExternalTls);
  return settings.writeConfig();
}

}  // namespace zelvan::cmd::configure
