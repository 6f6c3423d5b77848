// A small command tree for the framework's tests; every hook writes to a log.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/strings.h"
#include "cli/command.h"

namespace zelvan::cli::testing {

// An enumerated value, as programs built on the framework define them.
class Choice : public FlagValue {
 public:
  Choice(std::string* target, std::vector<std::string> allowed) : target_(target), allowed_(std::move(allowed)) {}
  [[nodiscard]] std::string string() const override { return *target_; }
  Status set(std::string_view text) override {
    for (const auto& a : allowed_)
      if (a == text) return *target_ = a, Ok();
    return Error::msg("allowed values are: " + join(allowed_, ", "));
  }
  [[nodiscard]] std::string type() const override { return join(allowed_, " | "); }
  [[nodiscard]] std::vector<std::string> allowedValues() const override { return allowed_; }

 private:
  std::string* target_;
  std::vector<std::string> allowed_;
};

// app                       root: version, persistent --profile/-p and --config, pre-run "pre:app"
//   grp (alias g)           group without action
//     sub                   exactly one argument
//     own                   its own pre-run "pre:own"
//   run                     leaf with one flag of every kind
//   old                     deprecated
//   secret                  hidden
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  io::StringWriter out, err;
  std::vector<std::string> log;
  Args ranWith;

  std::string profile, config;
  bool debug = false, verbose = false;
  int64_t wait = 0;
  std::string name, output, legacy;
  std::vector<std::string> tags;
  std::vector<std::string> classifiers{"x"};

  Command* grp = nullptr;
  Command* sub = nullptr;
  Command* own = nullptr;
  Command* run = nullptr;

  Tree() {
    Command& app = *root;
    app.use = "app";
    app.shortDesc = "app does things";
    app.version = "1.2.3";
    app.setOut(&out);
    app.setErr(&err);
    app.persistentFlags().stringVar(&profile, "profile", 'p', "default", "Profile to use");
    app.persistentFlags().stringVar(&config, "config", 0, "", "Config file");
    app.preRun = hook("pre:app");
    app.addInitializer([this]() -> Status {
      log.push_back("init");
      return Ok();
    });

    grp = &app.addCommand(make("grp", "Group things"));
    grp->aliases = {"g"};
    sub = &grp->addCommand(make("sub", "One argument"));
    sub->args = exactArgs(1);
    sub->run = hook("run:sub");
    own = &grp->addCommand(make("own", "Own check"));
    own->preRun = hook("pre:own");
    own->run = hook("run:own");

    run = &app.addCommand(make("run [args]", "Run it"));
    run->run = hook("run:run");
    auto& f = run->flags();
    f.boolVar(&debug, "debug", 'd', false, "Debug output");
    f.boolVar(&verbose, "verbose", 'v', false, "Verbose output");
    f.int64Var(&wait, "wait", 'w', -1, "How long to wait");
    f.stringVar(&name, "name", 'n', "", "A name");
    f.stringArrayVar(&tags, "tag", 't', "Tags");
    f.stringSliceVar(&classifiers, "classifiers", 'c', "Classifiers");
    f.var(std::make_unique<Choice>(&output, std::vector<std::string>{"json", "yaml"}), "output", 'o', "Output format");
    f.stringVar(&legacy, "legacy", 0, "", "Old spelling");
    (void)f.markDeprecated("legacy", "use --name instead");

    Command& old = app.addCommand(make("old", "The old way"));
    old.deprecated = "use run instead";
    old.run = hook("run:old");
    Command& secret = app.addCommand(make("secret", "Hidden one"));
    secret.hidden = true;
    secret.run = hook("run:secret");
  }

  static std::unique_ptr<Command> make(std::string use, std::string shortDesc) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->shortDesc = std::move(shortDesc);
    return c;
  }

  Action hook(std::string event) {
    return [this, event](Command&, const Args& args) -> Status {
      log.push_back(event);
      if (startsWith(event, "run:")) ranWith = args;
      return Ok();
    };
  }

  Outcome exec(Args argv) { return root->execute(argv); }
};

}  // namespace zelvan::cli::testing
