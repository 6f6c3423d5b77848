#include "cmd/root/root.h"

#include <algorithm>

#include "base/strings.h"
#include "base/teardown.h"
#include "base/version.h"
#include "cli/complete.h"
#include "client/zelvan_error.h"
#include "cmd/api/api.h"
#include "cmd/apply/apply.h"
#include "cmd/apply/refresh.h"
#include "cmd/clone/clone.h"
#include "cmd/common/prompter.h"
#include "cmd/completion/completion.h"
#include "cmd/configure/configure.h"
#include "cmd/datasource/datasource.h"
#include "cmd/policy/policy.h"
#include "cmd/profile/profile.h"
#include "cmd/project/project.h"
#include "cmd/purpose/purpose.h"
#include "cmd/sdd/sdd.h"
#include "cmd/version/version.h"
#include "config/config.h"
#include "config/environment.h"
#include "config/init_config.h"
#include "config/key_command.h"

namespace zelvan::cmd::root {

const char* const Version = kVersion;
std::string cfgFile;
std::string profile = "default";

namespace {

// checkConfig's refusal, told apart so that the entry point can add what the
// environment lacks after the usage text.
class InvalidProfileError : public ErrorInfo {
 public:
  explicit InvalidProfileError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string message() const override { return text_; }

 private:
  std::string text_;
};

// Gives every command a capitalised help flag ("Help for <name>"); a command
// that defines its own "help" flag gets the first "help" of its text capitalised.
void addHelpFlag(cli::Command& cmd) {
  if (cli::Flag* f = cmd.flags().lookup("help")) {
    auto pos = f->usage.find("help");
    if (pos != std::string::npos) f->usage.replace(pos, 4, "Help");
    return;
  }
  cmd.flags().boolVar(nullptr, "help", 'h', false, "Help for " + cmd.name());
}

// The bundle's environment as the configuration loader looks variables up.
config::EnvLookup loaderEnvironment(const client::Deps& deps) {
  return [env = deps.env](const char* name) { return env(name); };
}

}  // namespace

Status checkConfig(const client::Deps& deps, cli::Command& /*cmd*/, const cli::Args& /*args*/) {
  if (deps.profile.APIKey.empty() || deps.profile.Host.empty()) {
    return Error::make<InvalidProfileError>("Invalid zelvan config for profile " + profile + ", run zelvan configure");
  }
  return Ok();
}

std::unique_ptr<cli::Command> CreateRootCommand(const common::DepsPtr& deps) {
  auto root = std::make_unique<cli::Command>();
  root->use = "zelvan";
  root->shortDesc = "interact with your zelvan instance to create Data Sources, Projects, Policies, etc";
  // The profile reaches the process-wide record and the bundle here, before
  // any run step starts; below the root only the bundle is read. Each run
  // loads into an empty record, as a new process would: a profile that an
  // earlier run in the same process loaded never shows through.
  root->addInitializer([deps, self = root.get()]() -> Status {
    // Without --profile, ZELVAN_PROFILE chooses; from here on `profile` is
    // the name in use, for every check, message and command.
    const cli::Flag* given = self->persistentFlags().lookup("profile");
    profile = config::chooseProfile(given != nullptr && given->changed, profile, loaderEnvironment(*deps)).name;
    config::ZelvanConfig loaded;
    if (Status read = config::initConfig(profile, cfgFile, loaded, deps->fs, loaderEnvironment(*deps)); !read.ok()) {
      if (std::string note = config::profileVariableNote(profile, loaderEnvironment(*deps), read.error());
          !note.empty()) {
        return Error::msg(read.error().message() + "\n" + note);
      }
      return read;
    }
    config::Config = loaded;
    deps->profile = std::move(loaded);
    return Ok();
  });
  root->preRun = [deps](cli::Command& cmd, const cli::Args& args) -> Status {
    // A key kept out of the file is fetched once, and only for a command
    // that talks to the server.
    if (Status key = config::resolveApiKey(deps->profile, profile); !key.ok()) return cli::fatal(cmd, key.error());
    config::Config.APIKey = deps->profile.APIKey;
    return checkConfig(*deps, cmd, args);
  };
  root->setOut(deps->out);
  root->setErr(deps->err);
  root->setIn(deps->in);

  cli::Flag& configFlag =
      root->persistentFlags().stringVar(&cfgFile, "config", 0, "", "Config file (default $HOME/.zelvancfg.yaml)");
  cli::Flag& profileFlag = root->persistentFlags().stringVar(
      &profile, "profile", 'p', "default", "Specifies the profile for what instance/api the cli will use");
  // While the shell completes, a profile or settings file typed on the line
  // decides whose server is asked for keys; nothing is created or changed.
  // A profile that cannot be read leaves none: nothing is offered then.
  configFlag.completionContext = true;
  profileFlag.completionContext = true;
  root->completionContextSet = [deps] {
    (void)config::readProfile(profile, cfgFile, config::Config, deps->fs, loaderEnvironment(*deps));
    deps->profile = config::Config;
  };
  profileFlag.completeValues = [deps] {
    auto names = config::profileNames(cfgFile, deps->fs, loaderEnvironment(*deps));
    return names.ok() ? std::move(names).value() : std::vector<std::string>{};
  };
  root->manSections = {
      {.title = "ENVIRONMENT",
       .text = "Every variable the program reads:",
       .entries =
           {
               {"HOME", "The home directory, where the configuration file is found."},
               {"USERPROFILE, HOMEDRIVE, HOMEPATH", "The home directory when HOME is not set (as on Windows)."},
               {"ZELVAN_HOST, ZELVAN_API_KEY",
                "The server address and API key; they override those of the active profile, and with both set no "
                "profile is needed."},
               {"ZELVAN_IGNORE_TLS", "true or false: whether the server's certificate is checked."},
               {"ZELVAN_EXTERNAL_TLS", "The path of a PEM file whose certificates are the trusted roots."},
               {"ZELVAN_PROFILE",
                "The profile to use when --profile is not given (--profile wins); shell completion follows it too."},
               {"ZELVAN_DEBUG", "api: a trace of every request and answer on standard error (never the API key)."},
               {"ZELVAN_TIMEOUT",
                "The time limit of each request, from connecting to the answer's last byte (30s, 2m); none when "
                "unset. The default of --timeout for diff and apply."},
               {"ZELVAN_RETRIES",
                "How often a request is sent again after a refused connection or a 429, 502, 503 or 504 answer "
                "(after the server's Retry-After, else a growing random pause), or after a lost answer when it is "
                "safe to repeat (reads; saves, which the server makes by key); 0 when unset. The default of "
                "--retries for diff and apply."},
               {"The profile's name in upper case (DEFAULT, PROD, ...)",
                "A value for that profile's section, read in place of the configuration file's."},
               {"HTTPS_PROXY, HTTP_PROXY, NO_PROXY (or in lower case)",
                "The proxy to send requests through, and the "
                "hosts reached without it."},
               {"SSL_CERT_FILE, SSL_CERT_DIR", "The system's trusted roots, when they lie elsewhere."},
               {"Any variable a request file names", "{{EnvVar \"NAME\"}} in a request file inserts its value."},
           }},
      {.title = "FILES",
       .entries =
           {
               {"~/.zelvancfg.yaml",
                "The profiles: one section per profile with host, api_key, ignore_tls and external_tls. Created empty "
                "when missing; --config names another file. A profile may keep its key out of the file with "
                "api_key_command, a command line (run with /bin/sh -c) whose first line of output is the key, used "
                "when api_key is empty: pass show zelvan/prod, secret-tool lookup service zelvan profile prod, or "
                "cat /run/secrets/zelvan_key (a CI secret file)."},
           }},
      {.title = "EXIT STATUS",
       .entries =
           {
               {"0", "The command succeeded."},
               {"1",
                "Any failure: a wrong argument, an unusable profile, a request or answer that failed; the "
                "error is printed on standard error. For diff: the directory and the server differ."},
               {"2", "diff only: an error (diff's 1 means a difference)."},
           }},
      {.title = "EXAMPLES",
       .entries =
           {
               {"zelvan configure",
                "Asks for the server's host and an API key and stores them as the default profile."},
               {"zelvan -p prod datasource save sources.yaml --dryRun",
                "Checks a data-source file against the "
                "server of the profile prod."},
               {"zelvan policy list -o yaml", "Prints the server's global policies as YAML."},
               {"zelvan api tag --jq '.[].name'", "Prints the name of every tag, one a line."},
               {"eval \"$(zelvan completion bash)\"", "Loads shell completion into bash."},
           }},
  };
  root->version = Version;
  root->versionTemplate = std::string("Version: ") + Version + "\n";
  root->completionRequestCommand = cli::newCompletionRequestCommand;

  // In this order; the help lists them by name.
  root->addCommand(datasource::CreateDataSourceCommand(deps));
  root->addCommand(project::ProjectCommand(deps));
  root->addCommand(policy::CreatePolicyCommand(deps));
  root->addCommand(purpose::CreatePurposeCommand(deps));
  root->addCommand(api::CmdAPI(deps));
  root->addCommand(clone::CmdClone(deps, apply::refresh));
  root->addCommand(apply::CmdDiff(deps));
  root->addCommand(apply::CmdApply(deps));
  root->addCommand(version::CmdVersion());
  root->addCommand(configure::CmdConfigure(deps));
  root->addCommand(completion::CmdCompletion());
  root->addCommand(sdd::CreateSDDCommand(deps));
  root->addCommand(cmd::profile::CreateProfileCommand(deps));

  root->forEachCommand(addHelpFlag);
  return root;
}

namespace {

// Runs the command line on a command tree made by CreateRootCommand from
// `deps`.
int executeOn(cli::Command& root, const client::Deps& deps, const cli::Args& args) {
  cli::Outcome outcome = root.execute(args);
  if (!outcome.error) return 0;
  const auto* record = outcome.error.as<client::ZelvanError>();
  if (!outcome.fatal() && record == nullptr && outcome.command != nullptr) {
    (void)outcome.command->err().write(outcome.command->usageString() + "\n");
  }
  if (record != nullptr && record->StatusCode == 401 && config::apiKeyFromEnvironment(loaderEnvironment(deps))) {
    // The message sends the user to configure; in a CI job the key to mend
    // is the variable's.
    (void)root.err().write(kKeyFromEnvironmentNote);
  }
  if (outcome.error.as<InvalidProfileError>() != nullptr) {
    // One of the two connection variables without the other: the one that
    // is missing is named, after the message and its usage text.
    if (std::string note = config::missingVariableNote(loaderEnvironment(deps)); !note.empty()) {
      (void)root.err().write(note + "\n");
    }
  }
  return outcome.exitStatus();
}

int run(int argc, char** argv) {
  // What start-up prepared is read here, once; everything below is handed it.
  client::Deps deps = ProcessBundle();
  // The process ends right after this run (io::exitProcess): its command
  // tree is left for the system to take back, not taken apart piece by piece,
  // and so are the documents that commands leave for the exit.
  io::endsWithoutTeardown();
  static std::unique_ptr<cli::Command> root;
  auto bundle = std::make_shared<client::Deps>(std::move(deps));
  root = CreateRootCommand(bundle);
  return executeOn(*root, *bundle, cli::Args(argv + (argc > 0 ? 1 : 0), argv + argc));
}

}  // namespace

client::Deps ProcessBundle() {
  client::Deps deps = client::processDeps();
  deps.prompter = common::terminalPrompter();
  if (config::State.Fs) deps.fs = config::State.Fs;
  return deps;
}

int Execute(const cli::Args& args, const client::Deps& deps) {
  auto bundle = std::make_shared<client::Deps>(deps);
  std::unique_ptr<cli::Command> root = CreateRootCommand(bundle);
  return executeOn(*root, *bundle, args);
}

int Execute(int argc, char** argv) { return io::runReportingExceptions(run, argc, argv); }

}  // namespace zelvan::cmd::root
