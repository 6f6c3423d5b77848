// Shell completion that can be trusted: a key holding shell characters is
// inserted so that it stays one word, and the profile or settings file typed
// on the line decides whose server is asked, without touching any file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/e2e.h"
#include "support/process.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A key with a blank, one with a quote and one with a "$": each goes onto
// the line escaped, and the shell reads it back as exactly that key.
TEST(CompleteContext, BashInsertsKeysEscaped) {
  if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "no bash-completion";
  TestServer srv;
  srv.on("GET", "/api/v2/policy/list")
      .reply(200, R"(["subscribe analysts","it's","cost $x","plain"])", "application/json");
  ZelvanRun z;
  z.useServer(srv.url());
  // `c WORD...` completes like `t`, then runs each candidate through the
  // shell's own word splitting and prints the words it yields, one a line.
  const std::string script = std::string(kBashCompletionHarness) + R"SH(
c() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
  COMPREPLY=(); _zelvan
  local w
  for w in "${COMPREPLY[@]}"; do eval "set -- $w"; echo "$# <$1>"; done
}
t zelvan policy delete ""
c zelvan policy delete ""
t zelvan policy delete 'subscribe\ a'
t zelvan policy delete "'sub"
t zelvan policy delete 'it\'
)SH";
  RunResult r = z.runShell("/bin/bash", {"-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "cost\\ \\$x it\\'s plain subscribe\\ analysts\n"
            "1 <cost $x>\n1 <it's>\n1 <plain>\n1 <subscribe analysts>\n"
            "subscribe\\ analysts\n"
            "subscribe analysts\n"  // after an opening quote: as it is
            "it\\'s\n");
}

// -p/--profile and --config typed on the line choose the server asked for
// keys, and the profiles -p offers; no file is created or changed.
TEST(CompleteContext, ProfileAndConfigOnTheLine) {
  TestServer home;
  TestServer prod;
  home.on("GET", "/api/v2/policy/list").reply(200, R"(["home-key"])", "application/json");
  prod.on("GET", "/api/v2/policy/list").reply(200, R"(["prod-key"])", "application/json");
  home.allowUnusedReplies();
  prod.allowUnusedReplies();
  ZelvanRun z;
  const std::string homeCfg = "default:\n  host: " + home.url() +
                              "\n  api_key: test-key\nprod:\n  host: " + prod.url() + "\n  api_key: test-key\n";
  const std::string otherCfg = "default:\n  host: " + prod.url() + "\n  api_key: test-key\nstaging: {}\n";
  z.writeConfig(homeCfg);
  const std::string other = z.home().write("other.yaml", otherCfg);
  const std::string missing = z.home().path() + "/missing.yaml";

  struct Case {
    std::vector<std::string> words;  // after "__complete"
    std::string answer;
    size_t homeAsked, prodAsked;
  };
  const std::vector<Case> cases = {
      {{"policy", "delete", ""}, "home-key\n:4\n", 1, 0},
      {{"-p", "prod", "policy", "delete", ""}, "prod-key\n:4\n", 0, 1},
      {{"policy", "delete", "--profile=prod", ""}, "prod-key\n:4\n", 0, 1},
      {{"policy", "-pprod", "delete", ""}, "prod-key\n:4\n", 0, 1},
      {{"--config", other, "policy", "delete", ""}, "prod-key\n:4\n", 0, 1},
      // A profile the file lacks, or a file that is missing: nobody is asked.
      {{"-p", "nosuch", "policy", "delete", ""}, ":4\n", 0, 0},
      {{"--config", other, "-p", "prod", "policy", "delete", ""}, ":4\n", 0, 0},
      {{"--config", missing, "policy", "delete", ""}, ":4\n", 0, 0},
      // -p offers the profiles of the file in use.
      {{"-p", ""}, "default\nprod\n:4\n", 0, 0},
      {{"policy", "delete", "--profile", "p"}, "prod\n:4\n", 0, 0},
      {{"--profile="}, "--profile=default\n--profile=prod\n:4\n", 0, 0},
      {{"--config", other, "datasource", "-p", ""}, "default\nstaging\n:4\n", 0, 0},
      {{"--config", missing, "-p", ""}, ":4\n", 0, 0},
  };
  size_t homeSeen = 0, prodSeen = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const std::string words = ::testing::PrintToString(c.words);
    RunResult r = z.run(args);
    EXPECT_EQ(r.status, 0) << words << r.err;
    EXPECT_EQ(r.out, c.answer) << words;
    EXPECT_EQ(home.requests().size() - homeSeen, c.homeAsked) << words;
    EXPECT_EQ(prod.requests().size() - prodSeen, c.prodAsked) << words;
    homeSeen = home.requests().size();
    prodSeen = prod.requests().size();
  }
  EXPECT_EQ(slurp(z.home().path() + "/.zelvancfg.yaml"), homeCfg);
  EXPECT_EQ(slurp(other), otherCfg);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// In bash, -p <TAB> offers the profile names instead of file names.
TEST(CompleteContext, BashOffersProfileNames) {
  if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "no bash-completion";
  ZelvanRun z;
  z.writeConfig("default:\n  host: https://127.0.0.1:1\n  api_key: k\nprod:\n  host: https://127.0.0.1:1\n");
  (void)z.home().write("prod.txt", "a file that must not be offered\n");
  const std::string script = std::string(kBashCompletionHarness) + R"SH(
t zelvan -p ""
t zelvan datasource delete --profile pr
t zelvan --config pr
)SH";
  RunResult r = z.runShell("/bin/bash", {"-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "default prod\nprod\nprod.txt\n");
}

}  // namespace
}  // namespace zelvan::test
