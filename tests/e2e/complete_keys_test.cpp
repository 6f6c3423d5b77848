// Shell completion of server keys: the completion request asks the active
// profile's server for the keys or names that a command's first argument
// takes, with the group's own list or search request, and never disturbs the
// shell (about a second at most, nothing on standard error).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e.h"
#include "support/process.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::StartsWith;

struct Case {
  std::vector<std::string> words;  // after "__complete"
  std::string path;                // the one request's path ("" for none)
  std::string query;               // and its query
  std::string body;                // the server's answer
  std::string answer;              // the completion request's output
};

const char* const kKeys = R"(["pg-sales","snowflake","pg-hr"])";
const char* const kPurposes =
    R"({"count":2,"purposes":[{"id":7,"name":"Fraud Detection"},{"id":9,"name":"Marketing"}]})";
const char* const kHits = R"({"count":40,"hits":[{"name":"SSN","description":"US social security numbers"},)"
                          R"({"name":"SWIFT","description":""}]})";

TEST(CompleteKeys, FirstArgumentFromTheGroupsListOrSearch) {
  const std::vector<Case> cases = {
      {{"datasource", "delete", ""}, "/api/v2/data/list", "", kKeys, "pg-hr\npg-sales\nsnowflake\n:4\n"},
      {{"datasource", "rename", "pg"}, "/api/v2/data/list", "", kKeys, "pg-hr\npg-sales\n:4\n"},
      {{"datasource", "list", "sources", "s"}, "/api/v2/data/list", "", kKeys, "snowflake\n:4\n"},
      {{"datasource", "ls", "sources", "-o", "json", ""},
       "/api/v2/data/list",
       "",
       kKeys,
       "pg-hr\npg-sales\nsnowflake\n:4\n"},
      {{"policy", "delete", ""}, "/api/v2/policy/list", "", R"(["mask all","b"])", "b\nmask all\n:4\n"},
      {{"policy", "rename", "m"}, "/api/v2/policy/list", "", R"(["mask all","b"])", "mask all\n:4\n"},
      {{"project", "delete", "--hardDelete", ""}, "/api/v2/project/list", "", R"(["p1"])", "p1\n:4\n"},
      {{"project", "rename", ""}, "/api/v2/project/list", "", R"(["p1"])", "p1\n:4\n"},
      {{"purpose", "delete", "F"}, "/governance/purpose", "noLimit=true", kPurposes, "Fraud Detection\n:4\n"},
      // The search sends the typed word; a hit comes with its description.
      {{"sdd", "classifier", "get", "S"},
       "/sdd/classifier",
       "limit=100&offset=0&searchText=S",
       kHits,
       "SSN\tUS social security numbers\nSWIFT\n:4\n"},
      {{"sdd", "classifier", "update", ""},
       "/sdd/classifier",
       "limit=100&offset=0",
       kHits,
       "SSN\tUS social security numbers\nSWIFT\n:4\n"},
      {{"sdd", "classifier", "delete", "SW"},
       "/sdd/classifier",
       "limit=100&offset=0&searchText=SW",
       kHits,
       "SWIFT\n:4\n"},
      {{"sdd", "template", "get", ""},
       "/sdd/template",
       "limit=100&offset=0",
       kHits,
       "SSN\tUS social security numbers\nSWIFT\n:4\n"},
      {{"sdd", "template", "update", ""},
       "/sdd/template",
       "limit=100&offset=0",
       kHits,
       "SSN\tUS social security numbers\nSWIFT\n:4\n"},
      {{"sdd", "template", "delete", ""}, "/sdd/template", "limit=100&offset=0", R"({"count":0,"hits":[]})", ":4\n"},
      // Only the first argument: update's second is a file, rename's a new key.
      {{"sdd", "template", "update", "SSN", ""}, "", "", "", ":0\n"},
      {{"datasource", "rename", "pg-hr", ""}, "", "", "", ":0\n"},
      // Commands without the hook ask nothing.
      {{"policy", "list", "-o", ""}, "", "", "", "json\nyaml\n:4\n"},
      {{"purpose", "save", ""}, "", "", "", ":0\n"},
  };
  for (const auto& c : cases) {
    TestServer srv;
    if (!c.path.empty()) srv.on("GET", c.path).reply(200, c.body, "application/json");
    ZelvanRun z;
    z.useServer(srv.url());
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = z.run(args);
    std::string words = ::testing::PrintToString(c.words);
    EXPECT_EQ(r.status, 0) << words << r.err;
    EXPECT_EQ(r.out, c.answer) << words;
    EXPECT_EQ(r.err, "") << words;
    std::vector<RecordedRequest> requests = srv.requests();
    ASSERT_EQ(requests.size(), c.path.empty() ? 0U : 1U) << words;
    if (!c.path.empty()) {
      EXPECT_EQ(requests[0].query, c.query) << words;
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-key") << words;
    }
  }
}

TEST(CompleteKeys, FailuresOfferNothingAndPrintNothing) {
  struct Failure {
    int status;
    std::string body;
    std::string contentType;
  };
  const std::vector<Failure> failures = {
      {401, R"({"statusCode":401,"error":"Unauthorized","message":"bad key"})", "application/json"},
      {500, "<html>down</html>", "text/html"},
      {200, "not json", "text/plain"},
      {200, "\x1b]0;owned\x07", "text/plain"},
  };
  for (const auto& f : failures) {
    TestServer srv;
    srv.on("GET", "/api/v2/policy/list").reply(f.status, f.body, f.contentType);
    RunResult r = runAgainst(srv.url(), {"__complete", "policy", "delete", ""});
    EXPECT_EQ(r.status, 0) << f.body;
    EXPECT_EQ(r.out, ":4\n") << f.body;
    EXPECT_EQ(r.err, "") << f.body;
  }
}

// A server that takes the request and never answers nor closes: the run ends
// on its own (the completion's time limit), offering nothing.
TEST(CompleteKeys, ASilentServerIsGivenUp) {
  RawServer silent("", RawServer::Mode::Silent);
  RunResult r = runAgainst(silent.url(), {"__complete", "datasource", "delete", ""});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ":4\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(silent.connections(), 1);
  EXPECT_TRUE(silent.waitForRequests(1)) << "gave up before the request was sent";
}

TEST(CompleteKeys, NoUsableProfileSendsNothing) {
  TestServer srv;  // fails the test if asked anything
  ZelvanRun z;
  // Only another profile is set up; the default one has no host or key.
  z.writeConfig("other:\n  host: " + srv.url() + "\n  api_key: k\n");
  RunResult r = z.run({"__complete", "policy", "delete", ""});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // The request itself fails as every command does without a profile; the
  // scripts throw standard error away.
  EXPECT_THAT(r.err, StartsWith("Error: Invalid zelvan config for profile default"));
  // A profile with a host but no key is no more usable.
  z.writeConfig("default:\n  host: " + srv.url() + "\n");
  r = z.run({"__complete", "policy", "delete", ""});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(srv.requests().size(), 0U);
}

// The generated bash script asks the program for a key, and falls back to
// file names where the program says so.
TEST(CompleteKeys, BashOffersKeysThenFiles) {
  if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "no bash-completion";
  TestServer srv;
  srv.on("GET", "/api/v2/data/list").reply(200, kKeys, "application/json");
  ZelvanRun z;
  z.useServer(srv.url());
  (void)z.home().write("request.yaml", "x: 1\n");
  const std::string script = std::string(kBashCompletionHarness) + R"SH(
t zelvan datasource delete pg
t zelvan sdd classifier update SSN req
)SH";
  RunResult r = z.runShell("/bin/bash", {"-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pg-hr pg-sales\nrequest.yaml\n");
}

// zsh and fish show a hit's description beside its name.
TEST(CompleteKeys, ZshAndFishShowDescriptions) {
  TestServer srv;
  srv.on("GET", "/sdd/classifier").reply(200, kHits, "application/json");
  srv.allowUnusedReplies();  // where a shell is missing
  ZelvanRun z;
  z.useServer(srv.url());
  if (std::filesystem::exists("/usr/bin/zsh")) {
    RunResult r = z.runShell("/usr/bin/zsh", {"-f", "-c", R"SH(
compdef() {}; compset() {}; _files() { print FILES }
_describe() { print -l -- "${(@P)${@[-1]}}" }
source <(zelvan completion zsh)
words=(zelvan sdd classifier get S); CURRENT=5; _zelvan
)SH"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "SSN:US social security numbers\nSWIFT\n");
  }
  if (std::filesystem::exists("/usr/bin/fish")) {
    RunResult r = z.runShell("/usr/bin/fish",
                             {"-c", "zelvan completion fish | source; complete -C 'zelvan sdd classifier delete S'"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "SSN\tUS social security numbers\nSWIFT\n");
  }
}

}  // namespace
}  // namespace zelvan::test
