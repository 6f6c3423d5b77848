#include "cmd/root/root.h"

#include <algorithm>

#include "base/strings.h"
#include "base/version.h"
#include "cli/complete.h"
#include "client/zelvan_error.h"
#include "cmd/api/api.h"
#include "cmd/apply/apply.h"
#include "cmd/clone/clone.h"
#include "cmd/completion/completion.h"
#include "cmd/configure/configure.h"
#include "cmd/datasource/datasource.h"
#include "cmd/policy/policy.h"
#include "cmd/project/project.h"
#include "cmd/purpose/purpose.h"
#include "cmd/sdd/sdd.h"
#include "cmd/version/version.h"
#include "config/config.h"
#include "config/init_config.h"

namespace zelvan::cmd::root {

const char* const Version = kVersion;
std::string cfgFile;
std::string profile = "default";

namespace {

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

}  // namespace

Status checkConfig(cli::Command& /*cmd*/, const cli::Args& /*args*/) {
  if (config::Config.APIKey.empty() || config::Config.Host.empty()) {
    return Error::msg("Invalid zelvan config for profile " + profile + ", run zelvan configure");
  }
  return Ok();
}

void walk(cli::Command& cmd, const std::function<void(cli::Command&)>& step) {
  step(cmd);
  std::vector<cli::Command*> children;
  for (const auto& c : cmd.commands()) children.push_back(c.get());
  std::sort(children.begin(), children.end(),
            [](const cli::Command* a, const cli::Command* b) { return a->name() < b->name(); });
  for (cli::Command* c : children) walk(*c, step);
}

std::unique_ptr<cli::Command> CreateRootCommand() {
  auto root = std::make_unique<cli::Command>();
  root->use = "zelvan";
  root->shortDesc = "interact with your zelvan instance to create Data Sources, Projects, Policies, etc";
  root->addInitializer([] { return config::initConfig(profile, cfgFile, config::Config); });
  root->preRun = checkConfig;
  root->setOut(&io::stdoutWriter());
  root->setErr(&io::stderrWriter());

  root->persistentFlags().stringVar(&cfgFile, "config", 0, "", "Config file (default $HOME/.zelvancfg.yaml)");
  root->persistentFlags().stringVar(&profile, "profile", 'p', "default",
                                    "Specifies the profile for what instance/api the cli will use");
  root->version = Version;
  root->versionTemplate = std::string("Version: ") + Version + "\n";
  root->completionRequestCommand = cli::newCompletionRequestCommand;

  // In this order; the help lists them by name.
  root->addCommand(datasource::CreateDataSourceCommand());
  root->addCommand(project::ProjectCommand());
  root->addCommand(policy::CreatePolicyCommand());
  root->addCommand(purpose::CreatePurposeCommand());
  root->addCommand(api::CmdAPI());
  root->addCommand(clone::CmdClone());
  root->addCommand(apply::CmdDiff());
  root->addCommand(apply::CmdApply());
  root->addCommand(version::CmdVersion());
  root->addCommand(configure::CmdConfigure());
  root->addCommand(completion::CmdCompletion());
  root->addCommand(sdd::CreateSDDCommand());

  walk(*root, addHelpFlag);
  return root;
}

namespace {

int run(int argc, char** argv) {
  static std::unique_ptr<cli::Command> root = CreateRootCommand();
  cli::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cli::Outcome outcome = root->execute(args);
  if (!outcome.error) return 0;
  if (!outcome.fatal() && outcome.error.as<client::ZelvanError>() == nullptr && outcome.command != nullptr) {
    (void)outcome.command->err().write(outcome.command->usageString() + "\n");
  }
  return outcome.exitStatus();
}

}  // namespace

int Execute(int argc, char** argv) { return io::runReportingExceptions(run, argc, argv); }

}  // namespace zelvan::cmd::root
