// `zelvan completion` and the completion-request command behind the scripts,
// on the real command tree; then the scripts loaded into real shells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e.h"
#include "support/process.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks the `completion` command and the hidden `__complete` request command by running the built
// binary through ZelvanRun. The first tests cover the help text, shell names that are not known,
// the one-argument limit, and the script printed for each shell. RequestAnswersFromTheTree feeds
// word lists to `__complete` and compares its whole standard output: one candidate per line, an
// optional tab and description, then a closing ":N" line. The Shells fixture loads the generated
// scripts into bash, fish and zsh where they are installed, and skips a shell that is missing.
TEST(Completion, ArgumentsAndUnknownShells) {
  ZelvanRun z;  // no profile: completion needs none
  RunResult help = z.run({"completion"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Generate shell completion scripts for Zelvan CLI commands.\n\n"));
  EXPECT_THAT(help.out, HasSubstr("\n\teval \"$(zelvan completion bash)\"\n\t\n### Zsh\n\t\n"));
  EXPECT_THAT(help.out, HasSubstr("PowerShell profile.\n\nUsage:\n  zelvan completion [bash|zsh|fish|powershell]\n"));
  EXPECT_EQ(help.err, "");

  // A name that is not known, the wrong case ("Bash") and the empty string all exit 0 and print
  // nothing on either stream, so a shell that evaluates the output does nothing.
  for (const char* shell : {"tcsh", "Bash", ""}) {
    RunResult r = z.run({"completion", shell});
    EXPECT_EQ(r.status, 0) << shell;
    EXPECT_EQ(r.out, "") << shell;
    EXPECT_EQ(r.err, "") << shell;
  }

  // Two names exceed the one-argument limit; this is the only case here that exits 1, with the
  // usage text on standard error.
  RunResult two = z.run({"completion", "bash", "zsh"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "");
  EXPECT_THAT(two.err, StartsWith("Error: accepts at most 1 arg(s), received 2\nUsage:\n  zelvan completion "
                                  "[bash|zsh|fish|powershell]\n"));
}

TEST(Completion, ScriptsForEveryShell) {
  ZelvanRun z;
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    RunResult r = z.run({"completion", shell});
    EXPECT_EQ(r.status, 0) << shell;
    // The test checks only that each script names the request command. What a script does with it
    // is exercised by the Shells tests below.
    EXPECT_THAT(r.out, HasSubstr("zelvan __complete")) << shell;
    EXPECT_EQ(r.err, "") << shell;
  }
  // bash holds the tree in static lists.
  RunResult bash = z.run({"completion", "bash"});
  EXPECT_THAT(bash.out, HasSubstr("'zelvan sdd classifier search')"));
  // In the bash script, flag values are keyed by the command path and the flag joined with '|'.
  // The short and long spellings of the same flag share one branch.
  EXPECT_THAT(bash.out, HasSubstr("'zelvan api|--method'|'zelvan api|-X') values=('GET' 'POST' 'DELETE' 'PUT') ;;"));
  EXPECT_THAT(bash.out, HasSubstr("complete -F _zelvan zelvan\n"));
}

// words are what follows `__complete`; the last one is the partial word being completed. answer is
// the exact standard output expected for those words.
struct Case {
  std::vector<std::string> words;
  std::string answer;
};

TEST(Completion, RequestAnswersFromTheTree) {
  ZelvanRun z;
  // The request fails without a usable profile (see the test below), so one is given. The answers
  // expected here are still produced with this unreachable port as the host.
  z.useServer("http://127.0.0.1:1");
  const std::vector<Case> cases = {
      {{"da"}, "datasource\tManage Data Sources\n:4\n"},
      {{"sdd", "c"}, "classifier\tManage Sensitive Data Discovery Classifiers\n:4\n"},
      {{"completion", ""}, "bash\nzsh\nfish\npowershell\n:4\n"},
      {{"completion", "p"}, "powershell\n:4\n"},
      {{"api", "-X", ""}, "GET\nPOST\nDELETE\nPUT\n:4\n"},
      {{"api", "--method=P"}, "--method=POST\n--method=PUT\n:4\n"},
      {{"datasource", "list", "keys", "-o", ""}, "json\nyaml\n:4\n"},
      {{"sdd", "classifier", "search", "--order", ""}, "asc\ndesc\n:4\n"},
      {{"api", "--me"}, "--method\tThe HTTP method for the request\n:4\n"},
      // File names for a request file; none for api's endpoint.
      {{"datasource", "save", ""}, ":0\n"},
      {{"api", ""}, ":4\n"},
      {{"nope", ""}, ":5\n"},
  };
  // Every case, including the unknown command "nope", must exit 0. Only the output tells the cases
  // apart.
  for (const auto& c : cases) {
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = z.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.answer) << "words: " << ::testing::PrintToString(c.words);
  }
  // Every group and alias answers something.
  RunResult top = z.run({"__complete", ""});
  // The leading newline lets the first line match the "\n<name>\t" pattern too. For example,
  // "datasource\tManage..." becomes "\ndatasource\tManage...", so each name is matched whole, at
  // the start of a line and before its description.
  top.out.insert(0, "\n");
  for (const char* name :
       {"datasource", "project", "policy", "purpose", "api", "clone", "configure", "completion", "sdd", "help"}) {
    EXPECT_THAT(top.out, HasSubstr(std::string("\n") + name + "\t")) << name;
  }
  // Neither `version` nor the hidden request command itself may be offered at the top level.
  EXPECT_THAT(top.out, ::testing::Not(HasSubstr("version")));
  EXPECT_THAT(top.out, ::testing::Not(HasSubstr("__complete")));
}

TEST(Completion, RequestWithoutAUsableProfileOffersNothing) {
  ZelvanRun z;
  // Without useServer there is no profile. The request then exits 1, offers no candidates and
  // reports the invalid default profile.
  RunResult r = z.run({"__complete", "da"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: Invalid zelvan config for profile default"));
}

// The scripts in real shells; skipped where a shell is not installed.
class Shells : public ::testing::Test {
 protected:
  // The same unreachable server as above, so that `__complete` has a profile whenever a script
  // calls it.
  void SetUp() override { z.useServer("http://127.0.0.1:1"); }
  RunResult shell(const std::string& program, const std::vector<std::string>& args) {
    return z.runShell(program, args);
  }
  ZelvanRun z;
};

TEST_F(Shells, Bash) {
  // The harness relies on the bash-completion library at this path. The expected output has one
  // line for each `t` line of the script, with the candidates in the order the script gives them.
  if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "no bash-completion";
  const std::string script = std::string(kBashCompletionHarness) + R"SH(
t zelvan da
t zelvan datasource ''
t zelvan sdd template ''
t zelvan api -X ''
t zelvan datasource list keys --o
t zelvan datasource list keys -o ''
t zelvan completion ''
t zelvan sdd classifier search --type ''
)SH";
  RunResult r = shell("/bin/bash", {"-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "datasource\n"
            "save create update delete rename list ls\n"
            "get delete search ls list update create save global\n"
            "GET POST DELETE PUT\n"
            "--output --outputTemplate\n"
            "json yaml\n"
            "bash zsh fish powershell\n"
            "regex columnNameRegex dictionary builtIn\n");
}

TEST_F(Shells, Fish) {
  if (!std::filesystem::exists("/usr/bin/fish")) GTEST_SKIP() << "no fish";
  const std::string script = R"SH(
zelvan completion fish | source
complete -C "zelvan da"
complete -C "zelvan datasource list keys -o "
complete -C "zelvan completion p"
complete -C "zelvan api --me"
)SH";
  // `complete -C` prints each candidate with its tab and description as the request command
  // returned them, so the output matches the `__complete` answers above.
  RunResult r = shell("/usr/bin/fish", {"-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "datasource\tManage Data Sources\n"
            "json\nyaml\n"
            "powershell\n"
            "--method\tThe HTTP method for the request\n");
}

TEST_F(Shells, Zsh) {
  if (!std::filesystem::exists("/usr/bin/zsh")) GTEST_SKIP() << "no zsh";
  // The completion function with the completion system's builtins standing in:
  // _describe prints what it was given, _files says it was called.
  const std::string script = R"SH(
compdef() {}; compset() {}; _files() { print FILES }
_describe() { print -l -- "${(@P)${@[-1]}}" }
source <(zelvan completion zsh)
words=(zelvan da); CURRENT=2; _zelvan
words=(zelvan datasource list keys -o ''); CURRENT=6; _zelvan
words=(zelvan api --method=P); CURRENT=3; _zelvan
words=(zelvan datasource save ''); CURRENT=4; _zelvan
words=(zelvan api ''); CURRENT=3; _zelvan || print NONE
)SH";
  // -f keeps zsh from reading startup files, so only the stubbed builtins above are defined. The
  // expected text shows _describe receiving "name:description", only POST and PUT for
  // "--method=P", FILES for the request file, and a non-zero return for api's endpoint.
  RunResult r = shell("/usr/bin/zsh", {"-f", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "datasource:Manage Data Sources\njson\nyaml\nPOST\nPUT\nFILES\nNONE\n");
}

}  // namespace
}  // namespace zelvan::test
