/*
 * Tests the command tree's execute path on the shared testing::Tree fixture. Its hooks append to
 * t.log ("init", "pre:<name>", "run:<name>"), and its out and err writers capture everything
 * printed. Each test compares that log, which shows which steps ran and in what order, with the
 * Outcome's command, error, fatal flag and exit status. The cases cover help and version ending a
 * run early, subcommands built on demand, deprecation notices, how failures are printed and with
 * what exit status, unknown-command suggestions and their quoting, the built-in help command, the
 * completion-request hook, and the messages of the argument validators.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include "tree.h"

namespace zelvan::cli {
namespace {

using testing::Tree;
using Log = std::vector<std::string>;

// For "grp sub x" the initializer runs first, then sub's validator, then the nearest pre-run (the
// root's, logged "pre:app"), then sub's action with the leftover word "x". The validator logs
// nothing, so its success shows only as the absent error.
TEST(Execute, RunsInitializerValidatorNearestPreRunAndAction) {
  Tree t;
  Outcome o = t.exec({"grp", "sub", "x"});
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.command, t.sub);
  EXPECT_EQ(t.log, (Log{"init", "pre:app", "run:sub"}));
  EXPECT_EQ(t.ranWith, Args{"x"});
  EXPECT_EQ(t.out.str(), "");  // nothing printed on success
  EXPECT_EQ(t.err.str(), "");
}

// "g" is grp's alias. "own" has a pre-run of its own, so the root's "pre:app" is skipped: only the
// pre-run closest to the command runs.
TEST(Execute, OnlyTheNearestPreRunRuns) {
  Tree t;
  ASSERT_FALSE(t.exec({"g", "own"}).error);  // by the group's alias
  EXPECT_EQ(t.log, (Log{"init", "pre:own", "run:own"}));
}

// Two runs on one tree log "init" once, while each run logs its own pre-run and action.
TEST(Execute, InitializerRunsOncePerTree) {
  Tree t;
  ASSERT_FALSE(t.exec({"run"}).error);
  ASSERT_FALSE(t.exec({"grp", "own"}).error);
  EXPECT_EQ(t.log, (Log{"init", "pre:app", "run:run", "pre:own", "run:own"}));
}

// In every case the log stays empty and err stays silent: no initializer, pre-run or action runs,
// and out holds only a help text or the version line.
TEST(Execute, HelpVersionAndGroupsEndBeforeAnythingIsLoaded) {
  struct Case {
    Args argv;
    // A pointer to a Tree member lets each case name its command before a Tree exists; the loop
    // makes a fresh Tree per case and reads the member from it.
    Command* Tree::*command;  // whose help is printed; nullptr: the version
  };
  const std::vector<Case> cases = {
      {{}, nullptr},  // filled in below: the root's help
      {{"--help"}, nullptr},
      {{"grp"}, &Tree::grp},
      {{"grp", "-p", "x"}, &Tree::grp},
      {{"grp", "sub", "--help"}, &Tree::sub},
      {{"grp", "sub", "-h", "too", "many"}, &Tree::sub},
      {{"run", "--wait", "5", "-h"}, &Tree::run},
      {{"--version"}, nullptr},
      {{"-v"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.argv, " "));
    Tree t;
    Outcome o = t.exec(c.argv);
    EXPECT_FALSE(o.error) << o.error.message();
    EXPECT_TRUE(t.log.empty());
    EXPECT_EQ(t.err.str(), "");
    std::string want;
    if (c.command != nullptr) {
      want = (t.*c.command)->helpString();
    } else if (!c.argv.empty() && c.argv[0] != "--help") {
      want = "app version 1.2.3\n";
    } else {
      want = t.root->helpString();
    }
    EXPECT_EQ(t.out.str(), want);
  }
}

// A group's subcommands left for later are made only by a line that goes
// through the group (or needs the flags below it to find the command), and
// get the tree's steps, in their order, as they are made.
TEST(Execute, SubcommandsLeftForLaterAreMadeOnlyWhenALineNeedsThem) {
  // Counts how often each deferred builder ran; a case's expected counts show which levels its
  // line had to build.
  struct Made {
    int later = 0;
    int deep = 0;
  };
  // Adds "later", whose children are built by a callback; its child "deep" defers "deeper" one
  // level further. A program step then gives every command a --help flag with its own usage text;
  // children made later must get that step too.
  auto build = [](Tree& t, Made& made, int64_t& limit) -> Command& {
    Command& later = t.root->addCommand(Tree::make("later", "Made later"));
    later.addCommandsLater([&t, &made, &limit](Command& group) {
      ++made.later;
      Command& leaf = group.addCommand(Tree::make("leaf", "A leaf"));
      leaf.flags().int64Var(&limit, "limit", 0, 0, "How many");
      leaf.run = t.hook("run:leaf");
      Command& deep = group.addCommand(Tree::make("deep", "Deeper still"));
      deep.addCommandsLater([&t, &made](Command& inner) {
        ++made.deep;
        inner.addCommand(Tree::make("deeper", "The deepest")).run = t.hook("run:deeper");
      });
    });
    // A step of the program's, before the framework's help and version flags.
    t.root->forEachCommand(
        [](Command& cmd) { cmd.flags().boolVar(nullptr, "help", 'h', false, "Help for " + cmd.name()); });
    return later;
  };
  struct Case {
    Args argv;
    Made made;
    std::string logged;  // the action that ran, if any
  };
  const std::vector<Case> cases = {
      {{"--version"}, {0, 0}, ""},
      {{"run"}, {0, 0}, "run:run"},
      {{"grp", "sub", "x"}, {0, 0}, "run:sub"},
      {{"later", "leaf", "--limit", "3"}, {1, 0}, "run:leaf"},
      {{"later", "--help"}, {1, 0}, ""},
      {{"later", "deep", "deeper"}, {1, 1}, "run:deeper"},
      // A flag the root does not know, before the words: the flags below
      // tell whether it takes the word after it.
      {{"--limit", "3", "later", "leaf"}, {1, 1}, "run:leaf"},
  };
  // In the last case the root does not know "--limit", so finding the command builds every
  // deferred level, "deep" included, to learn whether the flag takes the next word; this is why
  // both counters are 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.argv, " "));
    Tree t;
    Made made;
    int64_t limit = 0;
    Command& later = build(t, made, limit);
    Outcome o = t.exec(c.argv);
    EXPECT_FALSE(o.error) << o.error.message();
    EXPECT_EQ(made.later, c.made.later);
    EXPECT_EQ(made.deep, c.made.deep);
    // Only the last log entry is compared, because "init" and the pre-run come before the action;
    // an empty log means no action ran.
    EXPECT_EQ(t.log.empty() ? "" : t.log.back(), c.logged);
    if (c.logged == "run:leaf") {
      EXPECT_EQ(limit, 3);
    }
    // When later's builder never ran, later has no children to check.
    if (made.later == 0) continue;
    // Each child made on demand must carry the program's --help flag with the program's usage
    // text. This shows the step was applied to it and got the name before the framework's own help
    // flag.
    for (const auto& child : later.commands()) {
      const Flag* help = child->flags().lookup("help");
      ASSERT_NE(help, nullptr) << child->name();
      EXPECT_EQ(help->usage, "Help for " + child->name()) << "the program's step comes first";
    }
    // The group's help lists the children made on demand by name, "deep" before "leaf", although
    // leaf was added first.
    if (c.argv.back() == "--help") {
      EXPECT_NE(t.out.str().find("  deep        Deeper still\n  leaf        A leaf\n"), std::string::npos)
          << t.out.str();
    }
  }
}

// The deprecated command's action runs execute on the root again from inside a run. The outcome
// still names the outer command, and out holds the notice followed by the custom version template.
TEST(Execute, VersionTemplateAndRerunFromAnAction) {
  Tree t;
  t.root->versionTemplate = "Version: 1.2.3\n";
  // A deprecated command that asks the root for its version, the way a
  // program keeps an old "version" command alive.
  Command& ver = t.root->addCommand(Tree::make("version", "Print the version"));
  ver.deprecated = "Please use `app --version` instead";
  // An empty pre-run of its own makes it the nearest, so the root's logging pre-run is skipped;
  // the log then holds only the one "init", showing the nested run did not run the initializer
  // again.
  ver.preRun = [](Command&, const Args&) -> Status { return Ok(); };
  ver.run = [](Command& self, const Args&) -> Status { return self.root().execute({"--version"}).error; };
  Outcome o = t.exec({"version"});
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.command, &ver);
  EXPECT_EQ(t.out.str(), "Command \"version\" is deprecated, Please use `app --version` instead\nVersion: 1.2.3\n");
  EXPECT_EQ(t.log, Log{"init"});
}

// The notice for the fixture's deprecated "old" goes to out, not err, and is printed before the
// root's pre-run and the action run.
TEST(Execute, DeprecatedCommandNoticeComesFirstOnOutput) {
  Tree t;
  ASSERT_FALSE(t.exec({"old", "a"}).error);
  EXPECT_EQ(t.out.str(), "Command \"old\" is deprecated, use run instead\n");
  EXPECT_EQ(t.log, (Log{"init", "pre:app", "run:old"}));
}

// A failure at any stage stops the stages after it. It is printed once to err with the prefix
// "Error: ", and none of these failures counts as fatal.
TEST(Execute, FirstFailureEndsTheRunAndIsPrintedOnce) {
  struct Case {
    std::string name;
    Args argv;
    Log log;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"validator", {"grp", "sub"}, {"init"}, "accepts 1 arg(s), received 0"},
      {"pre-run", {"run", "--name", "fail-pre"}, {"init", "pre:app"}, "pre-run refused"},
      {"action", {"run", "--name", "fail-run"}, {"init", "pre:app", "run:run"}, "action failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    // Replaces the root's pre-run so that it fails only when --name was given "fail-pre"; t.name
    // holds that flag's value.
    t.root->preRun = [&t](Command&, const Args&) -> Status {
      t.log.push_back("pre:app");
      if (t.name == "fail-pre") return Error::msg("pre-run refused");
      return Ok();
    };
    // The action always fails, but only the "action" case reaches it, because the other cases stop
    // earlier.
    t.run->run = [&t](Command&, const Args&) -> Status {
      t.log.push_back("run:run");
      return Error::msg("action failed");
    };
    Outcome o = t.exec(c.argv);
    EXPECT_EQ(o.error.message(), c.error);
    EXPECT_FALSE(o.fatal());
    EXPECT_EQ(t.log, c.log);
    EXPECT_EQ(t.err.str(), "Error: " + c.error + "\n");
    EXPECT_EQ(t.out.str(), "");
  }
}

// An initializer failure is fatal and ends the run before the validator, which would have refused
// "grp sub"; the log holds only "init".
TEST(Execute, InitializerFailureIsFatal) {
  Tree t;
  t.root->addInitializer([]() -> Status { return Error::msg("config unreadable"); });
  Outcome o = t.exec({"grp", "sub"});  // would also fail its validator
  EXPECT_TRUE(o.fatal());
  EXPECT_EQ(o.error.message(), "config unreadable");
  EXPECT_EQ(t.log, Log{"init"});
  EXPECT_EQ(t.err.str(), "Error: config unreadable\n");
}

// fatal() prints the error itself, so execute does not print it a second time; the PlainError
// inside can still be found in o.error.
TEST(Execute, FatalFromAnActionIsNotPrintedTwice) {
  Tree t;
  t.run->run = [](Command& self, const Args&) -> Status { return fatal(self, Error::msg("cannot write")); };
  Outcome o = t.exec({"run"});
  EXPECT_TRUE(o.fatal());
  ASSERT_NE(o.error.find<PlainError>(), nullptr);
  EXPECT_EQ(t.err.str(), "Error: cannot write\n");
}

// Success gives 0, and an ordinary error gives the command's failureStatus. An ExitStatus error
// gives its own value and prints nothing: ExitStatus(1) under failureStatus 2 exits with 1.
TEST(Execute, ExitStatusOfARun) {
  struct Case {
    std::string name;
    Status result;
    int failureStatus;
    int exitStatus;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"success", Ok(), 2, 0, ""},
      {"plain error", Error::msg("broke"), 1, 1, "Error: broke\n"},
      {"the command's own failure status", Error::msg("broke"), 2, 2, "Error: broke\n"},
      {"an ExitStatus, printed by nobody", Error::make<ExitStatus>(1), 2, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    t.run->failureStatus = c.failureStatus;
    t.run->run = [&c](Command&, const Args&) -> Status { return c.result; };
    Outcome o = t.exec({"run"});
    EXPECT_EQ(o.exitStatus(), c.exitStatus);
    EXPECT_EQ(t.err.str(), c.err);
    // An outcome is fatal exactly when the run failed but nothing was printed here, which in this
    // table is only the ExitStatus case.
    EXPECT_EQ(o.fatal(), c.exitStatus != 0 && c.err.empty()) << "no usage text after what was printed already";
  }
}

// A suggestion comes by prefix ("G" gives grp, regardless of case) or by distance ("rnu" gives
// run, "sbu" gives sub). Hidden and deprecated commands are never suggested. Flags and their
// values before the word ("-p x") are skipped, and the word is quoted the way quote() shows it.
TEST(Execute, UnknownCommandsWithSuggestions) {
  struct Case {
    Args argv;
    std::string err;
    Command* Tree::*reached;  // nullptr: the root
  };
  const std::vector<Case> cases = {
      {{"foo"}, "Error: unknown command \"foo\" for \"app\"\nRun 'app --help' for usage.\n", nullptr},
      {{"-p", "x", "rnu", "--wait", "1"},
       "Error: unknown command \"rnu\" for \"app\"\n\nDid you mean this?\n\trun\n\nRun 'app --help' for usage.\n",
       nullptr},
      // by prefix, and case does not count for the distance
      {{"G"},
       "Error: unknown command \"G\" for \"app\"\n\nDid you mean this?\n\tgrp\n\nRun 'app --help' for usage.\n",
       nullptr},
      {{"HE"},
       "Error: unknown command \"HE\" for \"app\"\n\nDid you mean this?\n\thelp\n\nRun 'app --help' for usage.\n",
       nullptr},
      // hidden and deprecated commands are never offered
      {{"secre"}, "Error: unknown command \"secre\" for \"app\"\nRun 'app --help' for usage.\n", nullptr},
      {{"olt"}, "Error: unknown command \"olt\" for \"app\"\nRun 'app --help' for usage.\n", nullptr},
      {{"-"}, "Error: unknown command \"-\" for \"app\"\nRun 'app --help' for usage.\n", nullptr},
      {{"grp", "sbu", "x"},
       "Error: unknown command \"sbu\" for \"app grp\"\n\nDid you mean this?\n\tsub\n\nRun 'app grp --help' for "
       "usage.\n",
       &Tree::grp},
      {{"grp", "\xff"},
       "Error: unknown command \"\\xff\" for \"app grp\"\nRun 'app grp --help' for usage.\n",
       &Tree::grp},
      // characters that show nothing are escaped (zero-width space, no-break
      // space, language tag); a printable letter outside ASCII is not
      {{"grp", "a\u200Bb"},
       "Error: unknown command \"a\\u200bb\" for \"app grp\"\nRun 'app grp --help' for usage.\n",
       &Tree::grp},
      {{"grp", "a\u00A0b"},
       "Error: unknown command \"a\\u00a0b\" for \"app grp\"\nRun 'app grp --help' for usage.\n",
       &Tree::grp},
      {{"grp", "a\U000E0001b"},
       "Error: unknown command \"a\\U000e0001b\" for \"app grp\"\nRun 'app grp --help' for usage.\n",
       &Tree::grp},
      {{"grp", "\u00E9t\u00E9"},
       "Error: unknown command \"\u00E9t\u00E9\" for \"app grp\"\nRun 'app grp --help' for usage.\n",
       &Tree::grp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.argv, " "));
    Tree t;
    Outcome o = t.exec(c.argv);
    EXPECT_TRUE(o.error);
    EXPECT_FALSE(o.fatal());
    // o.command is the last command reached before the unknown word: the root, or grp.
    EXPECT_EQ(o.command, c.reached ? t.*c.reached : t.root.get());
    EXPECT_EQ(t.err.str(), c.err);
    EXPECT_EQ(t.out.str(), "");
    EXPECT_TRUE(t.log.empty());
  }
}

// run has no args rule, so "grp" is taken as its first argument and not as a command.
TEST(Execute, LeafWithoutArgsRuleTakesAnyArguments) {
  Tree t;
  ASSERT_FALSE(t.exec({"run", "grp", "x", "y"}).error);
  EXPECT_EQ(t.ranWith, (Args{"grp", "x", "y"}));
}

// With an action but no args rule, an extra word is reported as an unknown command; once the group
// has a rule, the same word becomes its argument.
TEST(Execute, GroupWithActionButNoArgsRuleRefusesUnknownWords) {
  Tree t;
  t.grp->run = t.hook("run:grp");
  ASSERT_FALSE(t.exec({"grp"}).error);
  Outcome o = t.exec({"grp", "nosuch"});
  EXPECT_EQ(o.error.message(), "unknown command \"nosuch\" for \"app grp\"");
  // With a rule of its own, the words are its arguments.
  t.grp->args = arbitraryArgs();
  ASSERT_FALSE(t.exec({"grp", "nosuch"}).error);
  EXPECT_EQ(t.ranWith, Args{"nosuch"});
}

// A writer set on sub receives sub's errors. own has no writers of its own and uses the tree's.
TEST(Execute, ErrorsGoToTheCommandsOwnErrorStream) {
  Tree t;
  io::StringWriter subErr;
  t.sub->setErr(&subErr);
  EXPECT_TRUE(t.exec({"grp", "sub"}).error);
  EXPECT_EQ(subErr.str(), "Error: accepts 1 arg(s), received 0\n");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(&t.own->err(), &t.err);  // inherited
  EXPECT_EQ(&t.own->out(), &t.out);
}

// Calling execute on a subcommand reads the line from the root, so "run a" reaches run.
TEST(Execute, CalledOnASubcommandRunsTheRoot) {
  Tree t;
  ASSERT_FALSE(t.sub->execute({"run", "a"}).error);
  EXPECT_EQ(t.log, (Log{"init", "pre:app", "run:run"}));
}

// The help command goes through the initializer and the root's pre-run like any other command,
// resolves "g sub" through the alias and prints sub's help. Its action adds nothing to the log.
TEST(HelpCommand, RunsThroughTheNormalPathAndPrintsTheTopic) {
  Tree t;
  Outcome o = t.exec({"help", "g", "sub"});
  EXPECT_FALSE(o.error);
  ASSERT_NE(o.command, nullptr);
  EXPECT_EQ(o.command->commandPath(), "app help");
  EXPECT_EQ(t.log, (Log{"init", "pre:app"}));
  EXPECT_EQ(t.out.str(), t.sub->helpString());

  Tree bare;
  ASSERT_FALSE(bare.exec({"help"}).error);
  EXPECT_EQ(bare.out.str(), bare.root->helpString());
}

// An unknown topic lists the words in brackets, quoted with backquotes, or with double quotes when
// the word holds a backquote. The root's usage follows on out, and the run still succeeds.
TEST(HelpCommand, UnknownTopicPrintsRootUsageAndSucceeds) {
  Tree t;
  ASSERT_FALSE(t.exec({"help", "nosuch", "a`b"}).error);
  EXPECT_EQ(t.out.str(), "Unknown help topic [`nosuch` \"a`b\"]\n" + t.root->usageString());
  EXPECT_EQ(t.err.str(), "");
}

// When the root's pre-run fails, the help command fails with that error before printing anything.
TEST(HelpCommand, FailsWithTheRootsPreRun) {
  Tree t;
  t.root->preRun = [](Command&, const Args&) -> Status { return Error::msg("not configured"); };
  Outcome o = t.exec({"help", "run"});
  EXPECT_EQ(o.error.message(), "not configured");
  EXPECT_EQ(t.out.str(), "");
}

// A "help" command already in the tree replaces the built-in one; the tree still has only one
// child named "help".
TEST(HelpCommand, NotAddedWhenTheTreeHasOne) {
  Tree t;
  Command& mine = t.root->addCommand(Tree::make("help", "My help"));
  mine.run = t.hook("run:myhelp");
  ASSERT_FALSE(t.exec({"help"}).error);
  EXPECT_EQ(t.log.back(), "run:myhelp");
  size_t helps = 0;
  for (const auto& c : t.root->commands()) helps += c->name() == "help";
  EXPECT_EQ(helps, 1u);
}

// The factory's command is added on the first run and reused on the second, as the single
// "__complete" child shows; being hidden keeps it out of the root's help.
TEST(CompletionSeam, FactoryCommandIsAddedOnceAndHidden) {
  Tree t;
  t.root->completionRequestCommand = [&]() {
    auto c = Tree::make("__complete", "");
    c->hidden = true;
    c->run = t.hook("run:complete");
    return c;
  };
  ASSERT_FALSE(t.exec({"__complete", "gr"}).error);
  ASSERT_FALSE(t.exec({"run"}).error);
  EXPECT_EQ(t.log, (Log{"init", "pre:app", "run:complete", "pre:app", "run:run"}));
  size_t found = 0;
  for (const auto& c : t.root->commands()) found += c->name() == "__complete";
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(t.root->helpString().find("__complete"), std::string::npos);
}

// Each validator is called directly on run. A case with an empty error must be accepted; any other
// must fail with exactly that message.
TEST(Validators, Messages) {
  struct Case {
    ArgsValidator check;
    size_t count;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {noArgs(), 0, ""},
      {noArgs(), 2, "unknown command \"a0\" for \"app run\""},
      {arbitraryArgs(), 7, ""},
      {exactArgs(2), 2, ""},
      {exactArgs(2), 3, "accepts 2 arg(s), received 3"},
      {maximumNArgs(1), 1, ""},
      {maximumNArgs(1), 2, "accepts at most 1 arg(s), received 2"},
      {minimumNArgs(2), 2, ""},
      {minimumNArgs(2), 1, "requires at least 2 arg(s), only received 1"},
      {rangeArgs(1, 2), 1, ""},
      {rangeArgs(1, 2), 0, "accepts between 1 and 2 arg(s), received 0"},
      {rangeArgs(1, 2), 3, "accepts between 1 and 2 arg(s), received 3"},
  };
  Tree t;
  for (const auto& c : cases) {
    Args args;
    // Arguments are named a0, a1 and so on, so noArgs names the first one in its unknown-command
    // message.
    for (size_t i = 0; i < c.count; ++i) args.push_back("a" + std::to_string(i));
    SCOPED_TRACE(c.error);
    Status st = c.check(*t.run, args);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error);
  }
}

}  // namespace
}  // namespace zelvan::cli
