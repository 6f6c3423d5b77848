#include <gtest/gtest.h>

#include "cli/command.h"
#include "tree.h"

namespace zelvan::cli {
namespace {

using testing::Tree;

// Help texts as a run prints them (the run adds the help and version flags).
std::string helpOf(Tree& t, Args argv) {
  argv.push_back("--help");
  size_t before = t.out.str().size();
  Outcome o = t.exec(argv);
  EXPECT_FALSE(o.error) << o.error.message();
  return t.out.str().substr(before);
}

TEST(Help, RootListsVisibleCommandsSortedWithFlags) {
  Tree t;
  EXPECT_EQ(helpOf(t, {}),
            "app does things\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  grp         Group things\n"
            "  help        Help about any command\n"
            "  run         Run it\n"
            "\n"
            "Flags:\n"
            "      --config string    Config file\n"
            "  -h, --help             help for app\n"
            "  -p, --profile string   Profile to use (default \"default\")\n"
            "  -v, --version          version for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(Help, LeafShowsTypesDefaultsAndGlobalFlags) {
  Tree t;
  t.run->longDesc = "\n    Runs it.\n\n      Indented more.\n    Last line.   \n  ";
  t.run->aliases = {"r", "go"};
  t.run->example = "\t$ app run x\n\n";
  t.run->flags().lookup("name")->usage = "A `word` to use\nacross lines";
  t.tags = {"a,b", "c"};  // registered already: the shown default stays
  EXPECT_EQ(helpOf(t, {"run"}),
            "Runs it.\n"
            "\n"
            "  Indented more.\n"
            "Last line.\n"
            "\n"
            "Usage:\n"
            "  app run [args] [flags]\n"
            "\n"
            "Aliases:\n"
            "  run, r, go\n"
            "\n"
            "Examples:\n"
            "\t$ app run x\n"
            "\n"
            "Flags:\n"
            "  -c, --classifiers strings   Classifiers (default [x])\n"
            "  -d, --debug                 Debug output\n"
            "  -h, --help                  help for run\n"
            "  -n, --name word             A word to use\n"
            "                              across lines\n"
            "  -o, --output json | yaml    Output format\n"
            "  -t, --tag stringArray       Tags\n"
            "  -v, --verbose               Verbose output\n"
            "  -w, --wait int              How long to wait (default -1)\n"
            "\n"
            "Global Flags:\n"
            "      --config string    Config file\n"
            "  -p, --profile string   Profile to use (default \"default\")\n");
}

TEST(Help, OnlyTheFirstBackquotedWordNamesTheValue) {
  Tree t;
  t.run->flags().lookup("name")->usage = "A `key=value` pair: replaces `{key}` with `value`";
  t.run->flags().lookup("tag")->usage = "Tags, ``, `x`";
  std::string help = helpOf(t, {"run"});
  EXPECT_NE(help.find("  -n, --name key=value        A key=value pair: replaces `{key}` with `value`\n"),
            std::string::npos)
      << help;
  // An empty pair names no value: the type stands in and the text stays as written.
  EXPECT_NE(help.find("\n  -t, --tag stringArray "), std::string::npos) << help;
  EXPECT_NE(help.find(" Tags, ``, `x`\n"), std::string::npos) << help;
}

TEST(Help, GroupUsageAndHelpCommandsOwnFlag) {
  Tree t;
  std::string grp = helpOf(t, {"grp"});
  EXPECT_NE(grp.find("Usage:\n  app grp [command]\n\nAliases:\n  grp, g\n\nAvailable Commands:\n"
                     "  own         Own check\n  sub         One argument\n"),
            std::string::npos)
      << grp;
  EXPECT_EQ(grp.find("app grp [flags]"), std::string::npos);  // no action: no own usage line

  Tree h;
  std::string help = helpOf(h, {"help"});
  EXPECT_NE(help.find("  app help [command] [flags]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -h, --help   help for help\n"), std::string::npos) << help;
}

TEST(Help, ExistingHelpFlagIsKeptAndShorthandsAreNotTaken) {
  Tree t;
  t.run->flags().boolVar(nullptr, "help", 'h', false, "Help for run");
  t.sub->flags().boolVar(nullptr, "hold", 'h', false, "Hold on");
  std::string run = helpOf(t, {"run"});
  EXPECT_NE(run.find("  -h, --help                  Help for run\n"), std::string::npos) << run;
  std::string sub = helpOf(t, {"grp", "sub"});
  EXPECT_NE(sub.find("      --help   help for sub\n"), std::string::npos) << sub;
  EXPECT_NE(sub.find("  -h, --hold   Hold on\n"), std::string::npos) << sub;
}

TEST(Help, UseLineAndDescriptionRules) {
  Command bare;
  bare.use = "bare <name>";
  EXPECT_EQ(bare.useLine(), "bare <name>");  // no flags: no marker
  bare.flags().boolVar(nullptr, "x", 0, false, "");
  EXPECT_EQ(bare.useLine(), "bare <name> [flags]");

  Tree t;
  t.sub->use = "sub FILE [flags]";
  EXPECT_EQ(t.sub->useLine(), "app grp sub FILE [flags]");
  t.sub->use = "sub FILE";
  t.sub->disableFlagsInUseLine = true;
  EXPECT_EQ(t.sub->useLine(), "app grp sub FILE");

  // Tab-led lines of a flush-left text stay as written; the end is trimmed.
  t.sub->longDesc = "Title\n\n\tcmd one\n\t\n### Next\n";
  EXPECT_TRUE(startsWith(t.sub->helpString(), "Title\n\n\tcmd one\n\t\n### Next\n\nUsage:\n")) << t.sub->helpString();
  // Without any description the help is the usage text alone.
  t.sub->longDesc.clear();
  t.sub->shortDesc.clear();
  EXPECT_EQ(t.sub->helpString(), t.sub->usageString());
}

TEST(Help, HiddenAndDeprecatedStayOutOfHelp) {
  Tree t;
  std::string root = helpOf(t, {});
  EXPECT_EQ(root.find("secret"), std::string::npos);
  EXPECT_EQ(root.find("old"), std::string::npos);
  ASSERT_TRUE(t.run->flags().markHidden("debug").ok());
  std::string run = helpOf(t, {"run"});
  EXPECT_EQ(run.find("--debug"), std::string::npos);
  EXPECT_EQ(run.find("--legacy"), std::string::npos);  // deprecated
}

}  // namespace
}  // namespace zelvan::cli
