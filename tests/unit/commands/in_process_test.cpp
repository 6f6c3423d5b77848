// Whole commands run in process: the bundle's fake transport and in-memory
// file system stand in for the network and the disk.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "client/deps.h"
#include "cmd/common/complete.h"
#include "cmd/root/root.h"
#include "config/config.h"
#include "support/scoped_env.h"

namespace zelvan {
namespace {

// Records each request and answers with the next scripted reply.
class FakeTransport : public client::http::Transport {
 public:
  struct Sent {
    std::string method, url, body;
    client::http::Headers headers;
  };

  explicit FakeTransport(std::vector<client::http::Reply> replies) : replies_(std::move(replies)) {}

  Result<client::http::Reply> send(const client::Request& request, std::string_view url,
                                   const client::http::TlsConfig& /*tls*/) override {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back({request.method, std::string(url), request.body.value_or(""), request.headers});
    if (next_ == replies_.size()) return Error::msg("no reply scripted");
    return replies_[next_++];
  }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::vector<client::http::Reply> replies_;
  size_t next_ = 0;
  std::vector<Sent> sent_;
};

// Puts the start-up globals back however the test ends: the profile loader
// reads its file through State.Fs and fills Config.
class StartupGuard {
 public:
  explicit StartupGuard(std::shared_ptr<fs::FileSystem> files) : fs_(config::State.Fs), config_(config::Config) {
    config::State.Fs = std::move(files);
  }
  StartupGuard(const StartupGuard&) = delete;
  StartupGuard& operator=(const StartupGuard&) = delete;
  ~StartupGuard() {
    config::State.Fs = fs_;
    config::Config = config_;
  }

 private:
  std::shared_ptr<fs::FileSystem> fs_;
  config::ZelvanConfig config_;
};

struct Outcome {
  int status = 0;
  std::string out, err;
  std::vector<FakeTransport::Sent> sent;
};

Outcome runInProcess(cli::Args args, std::vector<client::http::Reply> replies,
                     const std::vector<std::pair<std::string, std::string>>& files, const std::string& input = "") {
  auto memory = fs::memoryFileSystem();
  EXPECT_TRUE(memory->mkdirAll("/req", 0700).ok());
  EXPECT_TRUE(
      memory->writeFile("/cfg.yaml", "default:\n  host: http://server.test:8080\n  api_key: k3y\n", 0600, false).ok());
  for (const auto& [path, text] : files) EXPECT_TRUE(memory->writeFile(path, text, 0600, false).ok());
  StartupGuard startup(memory);
  test::ScopedEnv env;
  env.unset("ZELVAN_API_KEY").unset("ZELVAN_HOST");
  auto transport = std::make_shared<FakeTransport>(std::move(replies));
  io::StringWriter out, err;
  io::StringReader in(input);
  args.insert(args.end(), {"--config", "/cfg.yaml"});
  Outcome run;
  run.status = cmd::root::Execute(
      args, client::Deps{.out = &out, .err = &err, .in = &in, .fs = memory, .profile = {}, .transport = transport});
  run.out = out.str();
  run.err = err.str();
  run.sent = transport->sent();
  return run;
}

client::http::Reply json(std::string body, long status = 200) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

TEST(InProcess, ListAndSaveSendOneRequestEachAndPrint) {
  struct Case {
    std::string name;
    cli::Args args;
    std::string stdinText;
    std::string method, url, body, out;
  };
  const std::vector<Case> cases = {
      {"list",
       {"datasource", "list", "keys"},
       "",
       "GET",
       "http://server.test:8080/api/v2/data/list",
       "",
       "Listing all data source connection keys...\na\nb\n"},
      {"list formatted",
       {"policy", "ls", "-o", "json"},
       "",
       "GET",
       "http://server.test:8080/api/v2/policy/list",
       "",
       "[\n    \"b\",\n    \"a\"\n]\n"},
      {"save file",
       {"purpose", "save", "/req/p.yaml", "--dryRun"},
       "",
       "POST",
       "http://server.test:8080/api/v2/purpose?dryRun=true&reAcknowledgeRequired=false",
       R"({"name":"P"})",
       "Saving purpose from /req/p.yaml...\nSave successful.\n"},
      {"save standard input",
       {"project", "save", "-"},
       "name: Q",
       "POST",
       "http://server.test:8080/api/v2/project?deleteDataSourcesOnWorkspaceDelete=false&dryRun=false",
       R"({"name":"Q"})",
       "Saving project from -...\nSave successful.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runInProcess(c.args, {json(R"(["b","a"])")}, {{"/req/p.yaml", "name: P\n"}}, c.stdinText);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].method, c.method);
    EXPECT_EQ(r.sent[0].url, c.url);
    EXPECT_EQ(r.sent[0].body, c.body);
    const std::string* auth = client::http::findHeader(r.sent[0].headers, "Authorization");
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(*auth, "Bearer k3y");
  }
}

TEST(InProcess, AnErrorRecordIsTheCommandsError) {
  Outcome r = runInProcess({"project", "delete", "p1"}, {json(R"({"statusCode":404,"message":"no p1"})", 404)}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Disabling project: p1...\n");
  EXPECT_EQ(r.err, "Error: status code: 404\tmessage: no p1\n");
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].method, "DELETE");
  EXPECT_EQ(r.sent[0].url, "http://server.test:8080/api/v2/project/p1?dryRun=false&hardDelete=false");
}

TEST(CompletionWords, NoEmptyKeyAndNoEmptyDescriptionWord) {
  const cmd::common::Entries entries = {
      {.key = "plain"},
      {.key = ""},
      {.key = "", .description = "orphan description"},
      {.key = "blank", .description = " \t "},
      {.key = "described", .description = "two\nlines\tand tab"},
      {.key = "trimmed", .description = "  spaced  "},
  };
  EXPECT_EQ(cmd::common::completionWords(entries),
            (std::vector<std::string>{"plain", "blank", "described\ttwo lines and tab", "trimmed\tspaced"}));
}

}  // namespace
}  // namespace zelvan
