// diff and apply run in process: the bundle's terminal facts and prompter
// decide on colours and on asking before deletions; a fake transport stands
// in for the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <utility>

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
  // The answers to the clone requests of global policies and data sources.
  explicit Server(std::string policies = R"({"a":{"name":"A","policyKey":"a","x":1},"old":{"policyKey":"old"}})",
                  std::string data = "{}")
      : policies_(std::move(policies)), data_(std::move(data)) {}
  Result<client::http::Reply> send(const client::Request& request, std::string_view url,
                                   const client::http::TlsConfig& /*tls*/) override {
    const std::string u(url);
    if (request.method == "GET") {
      const bool policies = u.find("/api/v2/policy/clone") != std::string::npos;
      const bool data = u.find("/api/v2/data/clone") != std::string::npos;
      return client::http::Reply{
          200, {{"Content-Type", "application/json"}}, policies ? policies_ : (data ? data_ : "{}")};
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
  std::string policies_;
  std::string data_;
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

// A data source the server holds under a connection key that a file holds,
// and that no file holds, is shown and counted with --prune; apply sends
// nothing for it and asks nothing, and diff says the tree differs.
TEST(ApplyInProcess, ADataSourceNoFileHoldsIsLeftOnTheServer) {
  const std::string head = R"("connectionKey":"pg","connection":{"handler":"PostgreSQL","port":5432})";
  const std::string data =
      R"({"pg a":{)" + head + R"(,"sources":[{"name":"pg a"}]},"pg b":{)" + head + R"(,"sources":[{"name":"pg b"}]}})";
  const std::string line =
      "! data source \"pg b\" of the connection key \"pg\": left on the server (no file holds it, and the server "
      "removes a connection key's data sources only all at once)\n";
  const std::string summary =
      "0 to create, 0 to update, 0 to delete, 1 left on the server, 1 unchanged (purposes +0 ~0 -0 =0; data sources "
      "+0 ~0 -0 =1; projects +0 ~0 -0 =0; global policies +0 ~0 -0 =0)\n";
  struct Case {
    cli::Args args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"diff", "/g", "--prune"}, 1, line + summary},
      {{"diff", "/g"}, 0, summary.substr(0, summary.find("1 left")) + summary.substr(summary.find("1 unchanged"))},
      {{"apply", "/g", "--prune"}, 0, line + summary + "Nothing to apply.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " --prune" : ""));
    test::InProcess zelvan;
    auto server = std::make_shared<Server>("{}", data);
    zelvan.useTransport(server);
    zelvan.file("/cfg.yaml", "default:\n  host: http://server.test\n  api_key: k\n");
    zelvan.file("/g/data/a.yaml",
                "connectionKey: pg\nconnection: {handler: PostgreSQL, port: 5432}\nsources: [pg a]\n");
    cli::Args args = c.args;
    args.insert(args.end(), {"--config", "/cfg.yaml"});
    const test::Outcome outcome = zelvan.run(args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_TRUE(outcome.questions.empty());
    EXPECT_TRUE(server->changes().empty());
  }
}

}  // namespace
}  // namespace zelvan
