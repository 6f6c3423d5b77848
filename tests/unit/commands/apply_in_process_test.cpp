// diff and apply run in process: the bundle's terminal facts and prompter
// decide on colours and on asking before deletions; a fake transport stands
// in for the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "client/deps.h"
#include "support/in_process.h"

namespace zelvan {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Answers the clone requests with the server's objects and every other
// request with success; records what changes something.
class Server : public client::http::Transport {
 public:
  Result<client::http::Reply> send(const client::Request& request, std::string_view url,
                                   const client::http::TlsConfig& /*tls*/) override {
    const std::string u(url);
    if (request.method == "GET") {
      const bool policies = u.find("/api/v2/policy/clone") != std::string::npos;
      return client::http::Reply{
          200,
          {{"Content-Type", "application/json"}},
          policies ? R"({"a":{"name":"A","policyKey":"a","x":1},"old":{"policyKey":"old"}})" : "{}"};
    }
    std::lock_guard lock(mu_);
    changes_.push_back(request.method + " " + u);
    return client::http::Reply{200, {{"Content-Type", "application/json"}}, "{}"};
  }
  std::vector<std::string> changes() {
    std::lock_guard lock(mu_);
    return changes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> changes_;
};

struct Ran {
  int status = 0;
  std::string out, err;
  std::vector<std::string> changes, asked;
};

const std::string kQuestion = "Delete the 1 objects marked \"-\" above?";

// Runs `zelvan ARGS --config /cfg.yaml` on a tree of one policy file; the
// prune question is expected (and answered) only when `answer` is given.
Ran run(cli::Args args, client::Terminal terminal, std::optional<bool> answer) {
  test::InProcess zelvan;
  auto server = std::make_shared<Server>();
  zelvan.useTransport(server);
  zelvan.file("/cfg.yaml", "default:\n  host: http://server.test\n  api_key: k\n");
  zelvan.file("/g/policy/a.yaml", "name: A\npolicyKey: a\n");
  zelvan.terminal(terminal);
  if (answer) zelvan.confirm(kQuestion, *answer);
  args.insert(args.end(), {"--config", "/cfg.yaml"});
  const test::Outcome outcome = zelvan.run(args);
  return Ran{outcome.status, outcome.out, outcome.err, server->changes(), outcome.questions};
}

TEST(ApplyInProcess, DeletionsAreConfirmedThroughTheBundlesPrompter) {
  const std::string& question = kQuestion;
  const client::Terminal onTerminal{.in = true};

  Ran declined = run({"apply", "/g", "--prune"}, onTerminal, false);
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_THAT(declined.out, EndsWith("Nothing was applied.\n"));
  EXPECT_EQ(declined.asked, std::vector<std::string>{question});
  EXPECT_TRUE(declined.changes.empty());

  Ran confirmed = run({"apply", "/g", "--prune"}, onTerminal, true);
  EXPECT_EQ(confirmed.status, 0) << confirmed.err;
  EXPECT_EQ(confirmed.asked, std::vector<std::string>{question});
  EXPECT_EQ(confirmed.changes,
            (std::vector<std::string>{"POST http://server.test/api/v2/policy?dryRun=false&reCertify=false",
                                      "DELETE http://server.test/api/v2/policy/old?dryRun=false"}));
  EXPECT_THAT(confirmed.out, EndsWith("updated global policy \"a\" (policy/a.yaml)\ndeleted global policy \"old\"\n"
                                      "Applied: 0 created, 1 updated, 1 deleted.\n"));

  Ran refused = run({"apply", "/g", "--prune"}, client::Terminal{}, std::nullopt);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: standard input is not a terminal, so the deletions cannot be confirmed: pass --yes to delete "
            "without asking; nothing was sent\n");
  EXPECT_TRUE(refused.asked.empty());
  EXPECT_TRUE(refused.changes.empty());

  Ran progress = run({"apply", "/g", "--prune", "--yes"}, client::Terminal{.err = true}, std::nullopt);
  EXPECT_EQ(progress.status, 0) << progress.err;
  EXPECT_EQ(progress.err, "\r\x1b[K0/2 sent\r\x1b[K1/2 sent\r\x1b[K\r\x1b[K1/2 sent\r\x1b[K2/2 sent\r\x1b[K");
}

TEST(ApplyInProcess, DiffColoursOnlyATerminalThatWantsThem) {
  struct Case {
    client::Terminal terminal;
    bool coloured;
  };
  for (const Case c : {Case{{.out = true}, true}, Case{{.out = true, .noColor = true}, false}, Case{{}, false}}) {
    Ran diff = run({"diff", "/g"}, c.terminal, std::nullopt);
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_EQ(diff.out.find("\x1b[31m-x: 1\x1b[0m") != std::string::npos, c.coloured) << diff.out;
    EXPECT_THAT(diff.out, HasSubstr("x: 1"));
  }
}

}  // namespace
}  // namespace zelvan
