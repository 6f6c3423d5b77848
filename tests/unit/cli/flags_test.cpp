#include "cli/flags.h"

#include <gtest/gtest.h>

#include <random>

#include "tree.h"

namespace zelvan::cli {
namespace {

using testing::Tree;

// What a run left behind, leaving out values still at their defaults.
std::string summary(const Tree& t) {
  std::vector<std::string> parts;
  auto list = [](const std::vector<std::string>& v) { return "[" + join(v, "|") + "]"; };
  if (t.profile != "default") parts.push_back("p=" + t.profile);
  if (t.debug) parts.push_back("d");
  if (t.verbose) parts.push_back("v");
  if (t.wait != -1) parts.push_back("w=" + std::to_string(t.wait));
  if (!t.name.empty()) parts.push_back("n=" + t.name);
  if (!t.tags.empty()) parts.push_back("t=" + list(t.tags));
  if (t.classifiers != std::vector<std::string>{"x"}) parts.push_back("c=" + list(t.classifiers));
  if (!t.output.empty()) parts.push_back("o=" + t.output);
  if (!t.ranWith.empty()) parts.push_back("args=" + list(t.ranWith));
  return join(parts, " ");
}

TEST(FlagParsing, AcceptedCommandLines) {
  struct Case {
    Args argv;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"run"}, ""},
      {{"run", "-dv"}, "d v"},
      {{"run", "-w10"}, "w=10"},
      {{"run", "-w", "-5"}, "w=-5"},
      {{"run", "--wait", "-5"}, "w=-5"},
      {{"run", "--wait=-5"}, "w=-5"},
      {{"run", "-w=7"}, "w=7"},
      {{"run", "--wait", "+8"}, "w=8"},
      {{"run", "-dw10"}, "d w=10"},
      {{"run", "-dw", "3"}, "d w=3"},
      {{"run", "--debug", "--debug=false"}, ""},
      {{"run", "-d=false", "-v=true"}, "v"},
      {{"run", "--debug", "x"}, "d args=[x]"},  // a boolean takes no value
      {{"run", "a", "--name", "n1", "b", "-n", "-d"}, "n=-d args=[a|b]"},
      {{"run", "-nfoo"}, "n=foo"},
      {{"run", "--name="}, ""},
      {{"run", "--", "-d", "--wait"}, "args=[-d|--wait]"},
      {{"run", "-", "", "x"}, "args=[-||x]"},
      {{"--profile", "p1", "run", "x"}, "p=p1 args=[x]"},
      {{"-p", "run", "run"}, "p=run"},
      {{"--config=c", "run", "-p=q"}, "p=q"},
      {{"-dw", "5", "run"}, "d w=5"},  // flags of the subcommand before its name
      {{"--wait", "9", "run"}, "w=9"},
      {{"run", "-t", "a,b", "--tag", "c", "--tag="}, "t=[a,b|c|]"},
      {{"run", "--classifiers=Bar,Baz"}, "c=[Bar|Baz]"},
      {{"run", "-c", R"("a,b",c)", "-c", "d"}, "c=[a,b|c|d]"},
      {{"run", "-c", R"("say ""hi""",)"}, R"(c=[say "hi"|])"},
      {{"run", "-c", ""}, "c=[]"},
      {{"run", "-o", "yaml"}, "o=yaml"},
      {{"run", "--output=json"}, "o=json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.argv, " "));
    Tree t;
    Outcome o = t.exec(c.argv);
    EXPECT_FALSE(o.error) << o.error.message();
    EXPECT_EQ(o.command, t.run);
    EXPECT_EQ(t.err.str(), "");
    EXPECT_EQ(summary(t), c.want);
  }
}

TEST(FlagParsing, RefusedCommandLines) {
  struct Case {
    Args argv;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"run", "--foo"}, "unknown flag: --foo"},
      {{"run", "--foo=1"}, "unknown flag: --foo"},
      {{"run", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"run", "-dx"}, "unknown shorthand flag: 'x' in -dx"},
      {{"run", "-\xff"}, "unknown shorthand flag: '\\xff' in -\xff"},
      {{"run", "-="}, "unknown shorthand flag: '=' in -="},
      {{"run", "--wait"}, "flag needs an argument: --wait"},
      {{"run", "-w"}, "flag needs an argument: 'w' in -w"},
      {{"run", "-dw"}, "flag needs an argument: 'w' in -dw"},
      {{"run", "--config"}, "flag needs an argument: --config"},
      {{"run", "-w", "abc"}, R"(invalid argument "abc" for "-w, --wait" flag: "abc" is not an integer)"},
      {{"run", "-w", "1.5"}, R"(invalid argument "1.5" for "-w, --wait" flag: "1.5" is not an integer)"},
      {{"run", "--wait=+-1"}, R"(invalid argument "+-1" for "-w, --wait" flag: "+-1" is not an integer)"},
      {{"run", "--wait="}, R"(invalid argument "" for "-w, --wait" flag: "" is not an integer)"},
      {{"run", "--wait=99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "-w, --wait" flag: "99999999999999999999" is out of range)"},
      {{"run", "--debug=maybe"},
       R"(invalid argument "maybe" for "-d, --debug" flag: "maybe" is not a boolean (use true or false))"},
      {{"run", "-o", "xml"}, R"(invalid argument "xml" for "-o, --output" flag: allowed values are: json, yaml)"},
      {{"run", "-c", R"(a"b)"}, R"(invalid argument "a\"b" for "-c, --classifiers" flag: bare " in non-quoted field)"},
      {{"run", "-c", R"("a"b)"},
       R"(invalid argument "\"a\"b" for "-c, --classifiers" flag: extraneous text after closing " in quoted field)"},
      {{"run", "-c", R"("ab)"},
       R"(invalid argument "\"ab" for "-c, --classifiers" flag: missing closing " in quoted field)"},
      {{"run", "---x"}, "bad flag syntax: ---x"},
      {{"run", "--=x"}, "bad flag syntax: --=x"},
      {{"run", "--version"}, "unknown flag: --version"},  // the root's own flag
      {{"--wait", "run", "run"}, R"(invalid argument "run" for "-w, --wait" flag: "run" is not an integer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.argv, " "));
    Tree t;
    Outcome o = t.exec(c.argv);
    EXPECT_EQ(o.error.message(), c.error);
    EXPECT_FALSE(o.fatal());
    EXPECT_EQ(o.command, t.run);
    EXPECT_EQ(t.err.str(), "Error: " + c.error + "\n");
    EXPECT_EQ(t.out.str(), "");
    EXPECT_TRUE(t.log.empty()) << "nothing may run after a flag error";
  }
}

TEST(FlagParsing, RefusedValueLeavesTargetAndKeepsCause) {
  Tree t;
  Outcome o = t.exec({"run", "-o", "json", "-o", "xml"});
  EXPECT_EQ(t.output, "json");
  ASSERT_NE(o.error.info()->unwrap(), nullptr);
  EXPECT_EQ(o.error.info()->unwrap()->message(), "allowed values are: json, yaml");
}

TEST(FlagParsing, ChangedStateAndLookup) {
  Tree t;
  ASSERT_FALSE(t.exec({"run", "--debug=false", "-p", "x"}).error);
  EXPECT_TRUE(t.run->flagChanged("debug"));    // given, though to its default
  EXPECT_TRUE(t.run->flagChanged("profile"));  // inherited from the root
  EXPECT_FALSE(t.run->flagChanged("wait"));
  EXPECT_FALSE(t.run->flagChanged("nosuch"));
  EXPECT_TRUE(t.root->persistentFlags().changed("profile"));
  EXPECT_EQ(t.run->lookupFlag("wait")->defValue, "-1");
  EXPECT_EQ(t.run->lookupFlag("profile"), t.root->persistentFlags().lookup("profile"));
  EXPECT_EQ(t.grp->lookupFlag("wait"), nullptr);  // not persistent: run's only
}

TEST(FlagParsing, DeprecatedFlagNoticeGoesToOutput) {
  Tree t;
  ASSERT_FALSE(t.exec({"run", "--legacy", "a", "--legacy=b"}).error);
  EXPECT_EQ(t.out.str(), "Flag --legacy has been deprecated, use --name instead\n");
  EXPECT_EQ(t.legacy, "b");
  EXPECT_EQ(t.err.str(), "");
}

TEST(FlagSet, RegistrationStoresDefaultsAndMarksFlags) {
  FlagSet set;
  bool b = true;
  int64_t n = 0;
  std::string s;
  set.boolVar(&b, "b", 0, false, "");
  set.int64Var(&n, "n", 'n', 42, "");
  set.stringVar(&s, "s", 0, "dflt", "");
  Flag& own = set.stringVar(nullptr, "own", 0, "kept", "");
  EXPECT_FALSE(b);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(s, "dflt");
  EXPECT_EQ(own.value->string(), "kept");
  ASSERT_TRUE(own.value->set("new").ok());
  EXPECT_EQ(own.value->string(), "new");

  EXPECT_EQ(set.lookupShorthand('n'), set.lookup("n"));
  EXPECT_EQ(set.lookupShorthand(0), nullptr);
  EXPECT_TRUE(set.markHidden("s").ok());
  EXPECT_TRUE(set.lookup("s")->hidden);
  EXPECT_EQ(set.markDeprecated("nosuch", "x").error().message(), R"(flag "nosuch" does not exist)");
  ASSERT_TRUE(set.markDeprecated("b", "gone").ok());
  EXPECT_TRUE(set.lookup("b")->hidden);
}

TEST(FlagSet, ListValuesPrintAsCsv) {
  FlagSet set;
  std::vector<std::string> a{"plain", "with,comma", "say \"hi\""};
  Flag& f = set.stringSliceVar(&a, "list", 0, "");
  EXPECT_EQ(f.defValue, R"([plain,"with,comma","say ""hi"""])");
  std::vector<std::string> empty;
  EXPECT_EQ(set.stringArrayVar(&empty, "arr", 0, "").defValue, "[]");
}

// What a string-slice flag prints (inside its brackets) sets the same values again.
TEST(FlagSet, StringSliceTextReadsBackAsTheSameValues) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"", ""}, {"a", ""}, {"", "a"}, {"a"}, {" lead", "x,y", "q\"uote", "line\nbreak"},
  };
  for (const auto& values : cases) {
    FlagSet set;
    std::vector<std::string> held = values;
    Flag& f = set.stringSliceVar(&held, "list", 0, "");
    const std::string printed = f.value->string();
    ASSERT_GE(printed.size(), 2U);
    std::vector<std::string> back{"stale"};
    FlagSet other;
    Flag& g = other.stringSliceVar(&back, "list", 0, "");
    ASSERT_TRUE(g.value->set(printed.substr(1, printed.size() - 2)).ok()) << printed;
    EXPECT_EQ(back, values) << printed;
  }
}

TEST(FlagSet, InvalidFlagArgumentNamesTheFlag) {
  FlagSet set;
  Flag& withShort = set.stringVar(nullptr, "output", 'o', "", "");
  Flag& longOnly = set.stringVar(nullptr, "order", 0, "", "");
  Error cause = Error::msg("allowed values are: asc, desc");
  EXPECT_EQ(invalidFlagArgument(withShort, "x\ty", cause).message(),
            R"(invalid argument "x\ty" for "-o, --output" flag: allowed values are: asc, desc)");
  EXPECT_EQ(invalidFlagArgument(longOnly, "up", cause).message(),
            R"(invalid argument "up" for "--order" flag: allowed values are: asc, desc)");
}

// Whatever the command line, a run ends, and a failure is reported once.
TEST(FlagParsing, OddCommandLinesNeverBreakTheRun) {
  const std::vector<std::string> pool = {"",
                                         "-",
                                         "--",
                                         "---x",
                                         "-=",
                                         "--=x",
                                         "-dw",
                                         "run",
                                         "grp",
                                         "sub",
                                         "g",
                                         "-w",
                                         "--wait",
                                         "x",
                                         "\xff\xfe",
                                         "-p",
                                         "--tag=",
                                         "-c",
                                         "\"",
                                         "--help",
                                         "help",
                                         "-h",
                                         "-v",
                                         "-\xc3",
                                         "--output=",
                                         "old",
                                         "secret",
                                         "nosuch",
                                         std::string(20000, 'a'),
                                         "-" + std::string(5000, 'd'),
                                         "--" + std::string(3000, '-')};
  std::mt19937 rng(12345);
  for (int i = 0; i < 800; ++i) {
    Args argv;
    size_t len = rng() % 6;
    for (size_t k = 0; k < len; ++k) argv.push_back(pool[rng() % pool.size()]);
    Tree t;
    Outcome o = t.exec(argv);
    ASSERT_NE(o.command, nullptr);
    std::string err = t.err.str();
    size_t reports = 0;
    for (size_t at = err.find("Error: "); at != std::string::npos; at = err.find("Error: ", at + 1)) ++reports;
    ASSERT_EQ(reports, o.error ? 1u : 0u) << "argv #" << i << ": " << err;
  }
}

}  // namespace
}  // namespace zelvan::cli
