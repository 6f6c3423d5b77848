// diff and apply run in process: the bundle's terminal facts and prompter
// decide on colours and on asking before deletions; a fake transport stands
// in for the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "client/deps.h"
#include "support/in_process.h"

namespace zelvan {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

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
  if (answer) zelvan.confirmOnErr(kQuestion, *answer);
  args.insert(args.end(), {"--config", "/cfg.yaml"});
  const test::Outcome outcome = zelvan.run(args);
  return Ran{outcome.status, outcome.out, outcome.err, server->changes(), outcome.questions};
}

TEST(ApplyInProcess, DeletionsAreConfirmedThroughTheBundlesPrompter) {
  const std::string& question = kQuestion;
  const client::Terminal onTerminal{.in = true};

  Ran declined = run({"apply", "/g", "--prune"}, onTerminal, false);
  EXPECT_EQ(declined.status, 1) << "a cancelled apply is no success";
  EXPECT_EQ(declined.err, "Apply cancelled; nothing was changed.\n");
  EXPECT_THAT(declined.out, EndsWith("global policies +0 ~1 -1 =0)\n"));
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

// A tree on the in-memory disk: its files (an empty text makes a folder).
using Files = std::vector<std::pair<std::string, std::string>>;

Ran runOn(const Files& files, cli::Args args, const std::shared_ptr<Server>& server = std::make_shared<Server>()) {
  test::InProcess zelvan;
  zelvan.useTransport(server);
  zelvan.file("/cfg.yaml", "default:\n  host: http://server.test\n  api_key: k\n");
  for (const auto& [path, text] : files) {
    if (text.empty()) {
      EXPECT_TRUE(zelvan.files()->mkdirAll(path, 0700).ok());
    } else {
      zelvan.file(path, text);
    }
  }
  args.insert(args.end(), {"--config", "/cfg.yaml"});
  const test::Outcome outcome = zelvan.run(args);
  return Ran{outcome.status, outcome.out, outcome.err, server->changes(), outcome.questions};
}

// What --prune may delete: only kinds whose folder exists and whose files
// were all read. Subfolders and extensions in any letter case are read.
TEST(ApplyInProcess, PruneDeletesOnlyWhatNoFileThatWasReadCouldHold) {
  const std::string a = "name: A\npolicyKey: a\n";
  const std::string skipped = "--prune skips global policies: files that may hold some are ignored\n";
  struct Case {
    std::string name;
    Files files;
    std::string summary;  // the policies' part of the summary line
    std::string err;
  };
  const std::vector<Case> cases = {
      {"flat", {{"/g/policy/a.yaml", a}}, "global policies +0 ~1 -1 =0)", ""},
      {"a subfolder and another letter case", {{"/g/policy/team/a.YAML", a}}, "global policies +0 ~1 -1 =0)", ""},
      {"an empty folder", {{"/g/policy", ""}}, "global policies +0 ~0 -2 =0)", ""},
      {"the repository's own files",
       {{"/g/policy/a.yaml", a}, {"/g/.git/HEAD", "ref"}, {"/g/.gitignore", "x"}},
       "global policies +0 ~1 -1 =0)",
       ""},
      {"a file that is not read",
       {{"/g/policy/a.yaml", a}, {"/g/policy/team/notes.txt", "x"}},
       "global policies +0 ~1 -0 =0)",
       "ignored: policy/team/notes.txt\n" + skipped},
      {"a folder spelled another way",
       {{"/g/policy/a.yaml", a}, {"/g/Policies/b.yaml", "policyKey: old\n"}},
       "global policies +0 ~1 -0 =0)",
       "ignored: Policies/\n" + skipped},
      {"no policy folder", {{"/g/purpose", ""}}, "global policies +0 ~0 -0 =0)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool deletes = c.summary.find("-0 =") == std::string::npos;
    const bool differs = deletes || c.summary.find("~1") != std::string::npos;
    Ran diff = runOn(c.files, {"diff", "/g", "--prune"});
    EXPECT_EQ(diff.status, differs ? 1 : 0);
    EXPECT_THAT(diff.out, EndsWith(c.summary + "\n"));
    EXPECT_THAT(diff.out, Not(HasSubstr("ignored")));
    EXPECT_EQ(diff.err, c.err);
    Ran apply = runOn(c.files, {"apply", "/g", "--prune", "--yes"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    EXPECT_EQ(std::count(apply.changes.begin(), apply.changes.end(),
                         "DELETE http://server.test/api/v2/policy/old?dryRun=false"),
              deletes ? 1 : 0);
  }
  // A directory without any kind folder is a mistake: nothing is compared,
  // nothing sent, whatever the command.
  for (const cli::Args& args : {cli::Args{"diff", "/g/policy", "--prune"}, cli::Args{"apply", "/g/policy", "--yes"}}) {
    Ran wrong = runOn({{"/g/policy/team-a/a.yaml", a}}, args);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err,
              "Error: /g/policy holds none of the folders purpose/, data/, project/, policy/ (the layout clone "
              "writes): nothing to compare\n");
    EXPECT_TRUE(wrong.changes.empty());
  }
}

// Every bad file, every duplicate key and every stub about to be sent is
// named in one run, and nothing is sent.
TEST(ApplyInProcess, EveryProblemIsNamedInOnePass) {
  const Files files = {
      {"/g/policy/a.yaml", "name: A\npolicyKey: a\n"},
      {"/g/policy/b.yaml", "name: [\n"},
      {"/g/policy/c.yaml", "- not an object\n"},
      {"/g/policy/d.yaml", "name: D\npolicyKey: a\n"},
      {"/g/policy/e.yaml", "name: E\npolicyKey: e\nconnection:\n  password: <REDACTED>\n"},
      {"/g/policy/f.yaml", "name: '{{EnvVar \"UNSET_ONE\"}}'\n"},
  };
  for (const char* command : {"diff", "apply"}) {
    SCOPED_TRACE(command);
    Ran r = runOn(files, {command, "/g"});
    EXPECT_EQ(r.status, std::string(command) == "diff" ? 2 : 1);
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> out;
      for (size_t at = 0; at < r.err.size();) {
        const size_t nl = r.err.find('\n', at);
        out.push_back(r.err.substr(at, nl - at));
        at = nl + 1;
      }
      return out;
    }();
    // diff does not need the variable, apply does.
    const bool isDiff = std::string(command) == "diff";
    ASSERT_EQ(lines.size(), 5U) << r.err;
    EXPECT_THAT(lines[0],
                ::testing::StartsWith(isDiff ? "Not set, so not compared: UNSET_ONE" : "Error: policy/b.yaml: "));
    EXPECT_THAT(lines[isDiff ? 1 : 0], ::testing::StartsWith("Error: policy/b.yaml: "));
    if (!isDiff) {
      EXPECT_THAT(lines[1], ::testing::StartsWith("Error: policy/f.yaml: "));
      EXPECT_THAT(lines[1], HasSubstr("UNSET_ONE"));
    }
    EXPECT_EQ(lines[2], "Error: policy/c.yaml: a request file must hold an object, not array");
    EXPECT_EQ(lines[3], "Error: policy/a.yaml and policy/d.yaml both hold the global policy \"a\"");
    EXPECT_EQ(lines[4],
              "Error: policy/e.yaml: \"connection.password\" holds the server's stub <REDACTED>, which would "
              "overwrite the secret: write the secret there as '{{EnvVar \"NAME\"}}' or '{{ReadFile \"path\"}}'");
  }
}

// The global policies' clone request fails; the rest answer as Server does.
class PoliciesFail : public Server {
 public:
  using Server::Server;
  Result<client::http::Reply> send(const client::Request& request, std::string_view url,
                                   const client::http::TlsConfig& tls) override {
    if (url.find("/api/v2/policy/clone") != std::string_view::npos) {
      return client::http::Reply{500, {{"Content-Type", "application/json"}}, R"({"error":"down"})"};
    }
    return Server::send(request, url, tls);
  }
};

// An answer that cannot be had (a failed request, or one decoded only once
// its kind's files were read, that is not JSON) is named after the files'
// problems; of several, the first kind's in the kinds' order.
TEST(ApplyInProcess, AnAnswerThatCannotBeHadIsNamedAfterTheFiles) {
  const Files files = {{"/g/policy/a.yaml", "name: A\npolicyKey: a\n"}, {"/g/policy/b.yaml", "name: [\n"}};
  struct Case {
    std::string name;
    std::shared_ptr<Server> server;
    std::string last;  // the last line, without its end
  };
  const std::vector<Case> cases = {
      {"data sources not JSON", std::make_shared<Server>(R"({"a":{"name":"A","policyKey":"a"}})", "not json"),
       "Error: reading the server's data sources: "},
      {"policies refused", std::make_shared<PoliciesFail>(), "Error: reading the server's global policies: "},
      {"both", std::make_shared<PoliciesFail>(R"({})", "[1,"), "Error: reading the server's data sources: "},
  };
  for (const Case& c : cases) {
    for (const char* command : {"diff", "apply"}) {
      SCOPED_TRACE(c.name + ", " + command);
      Ran r = runOn(files, {command, "/g"}, c.server);
      EXPECT_EQ(r.status, std::string(command) == "diff" ? 2 : 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.changes.empty());
      const size_t second = r.err.find("\nError: ");
      ASSERT_NE(second, std::string::npos) << r.err;
      EXPECT_THAT(r.err.substr(0, second), ::testing::StartsWith("Error: policy/b.yaml: "));
      EXPECT_THAT(r.err.substr(second + 1), ::testing::StartsWith(c.last));
      EXPECT_EQ(r.err.find("reading the server's", second + 2 + c.last.size()), std::string::npos)
          << "one answer named: " << r.err;
    }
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
