// The HTTP side of the sandbox: authorisation, error records for every kind
// of bad request, the payload limit, concurrent clients, logging and TLS.
#include <gmock/gmock.h>

#include <atomic>

#include "sandbox/tls.h"
#include "sandbox_fixture.h"

namespace zelvan::sandbox::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using ServerTest = SandboxFixture;

TEST_F(ServerTest, RequestsWithoutTheRightBearerTokenAreRefused) {
  const std::vector<std::string> authorizations = {
      "",                                      // no header
      "Bearer wrong-key",                      //
      std::string("Bearer ") + kApiKey + "x",  // longer
      std::string("bearer ") + kApiKey,        // scheme in the wrong case
      kApiKey,                                 // no scheme
      std::string("Basic ") + kApiKey,         //
  };
  for (const auto& authorization : authorizations) {
    SCOPED_TRACE("Authorization: " + authorization);
    expectErrorRecord(call("GET", "/bim/rpc/user/current", "", authorization), 401);
    expectErrorRecord(call("POST", "/api/v2/policy", R"({"name":"x"})", authorization), 401);
  }
  EXPECT_THAT(get("/api/v2/policy/list").strings(), ::testing::IsEmpty()) << "a refused save saved";
  EXPECT_EQ(get("/bim/rpc/user/current").status, 200);
}

TEST_F(ServerTest, BadRequestsAnswerTheErrorRecord) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v2/data", "{\"connectionKey\":", 400},                        // malformed JSON
      {"POST", "/api/v2/data", "", 400},                                           // no body
      {"POST", "/api/v2/data", "[1,2]", 400},                                      // not an object
      {"POST", "/api/v2/data", R"({"connectionKey":5,"connection":{}})", 400},     // wrong type
      {"POST", "/api/v2/data", R"({"connectionKey":"k","connection":"x"})", 400},  //
      {"POST", "/api/v2/data", R"({"connectionKey":"k","connection":{}})", 400},   // no handler
      {"POST", "/api/v2/data", R"({"connectionKey":"k","connection":{"handler":"X"},"sources":[1]})", 400},
      {"POST", "/api/v2/data", R"({"connectionKey":"k","connection":{"handler":"X"},"sources":["a","a"]})", 400},
      {"POST", "/api/v2/data?dryRun=maybe", R"({"connectionKey":"k","connection":{"handler":"X"}})", 400},
      {"POST", "/api/v2/data?wait=soon", R"({"connectionKey":"k","connection":{"handler":"X"}})", 400},
      {"POST", "/api/v2/policy", R"({"policyKey":"no name"})", 400},
      {"POST", "/api/v2/policy", R"({"name":"p","actions":{}})", 400},
      {"POST", "/api/v2/purpose", R"({"name":"p","subpurposes":"x"})", 400},
      {"POST", "/sdd/template", R"({"name":"t","classifiers":[{"nom":"x"}]})", 400},
      {"POST", "/api/v2/data/some-key", "not json", 400},
      {"GET", "/governance/purpose?noLimit=yes", "", 400},
      {"GET", "/api/v2/data/list/bad%zzescape", "", 400},
      {"GET", "/api/v2/nothing/here", "", 404},
      {"GET", "/", "", 404},
      {"PATCH", "/api/v2/data", "{}", 405},
      {"PUT", "/api/v2/policy/list", "{}", 405},
      {"DELETE", "/governance/purpose", "", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    expectErrorRecord(call(c.method, c.path, c.body), c.status);
  }
  EXPECT_EQ(get("/api/v2/data/list").status, 200) << "still serving";
}

TEST_F(ServerTest, MalformedHttpAnswersTheErrorRecord) {
  // A raw request line the HTTP library itself refuses.
  auto cli = client();
  httplib::Request req;
  req.method = "BREW";
  req.path = "/api/v2/data/list";
  req.headers.emplace("Authorization", std::string("Bearer ") + kApiKey);
  auto result = cli->send(req);
  ASSERT_TRUE(result);
  EXPECT_GE(result->status, 400);
  EXPECT_LT(result->status, 500);
  auto json = formats::parseJson(result->body);
  ASSERT_TRUE(json.ok()) << result->body;
  EXPECT_NE(json->asObject().find("statusCode"), nullptr);
}

TEST_F(ServerTest, OversizedBodiesAreRefusedWith413) {
  const size_t limit = size_t{64} << 20;
  std::string huge(limit + 1, ' ');
  huge.front() = '{';
  huge.back() = '}';
  Reply reply = post("/api/v2/data", huge);
  expectErrorRecord(reply, 413);
  EXPECT_THAT(reply["message"].asString(), HasSubstr("64 MB"));
  EXPECT_EQ(get("/api/v2/data/list").status, 200) << "still serving";
}

TEST_F(ServerTest, ManyClientsAtOnce) {
  constexpr int kThreads = 16;
  constexpr int kRequestsEach = 25;
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::string firstFailure;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto cli = client();  // one keep-alive connection per thread
      cli->set_keep_alive(true);
      httplib::Headers auth{{"Authorization", std::string("Bearer ") + kApiKey}};
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        auto saved = cli->Post("/api/v2/policy?dryRun=false", auth, R"({"name":")" + key + R"("})", "application/json");
        auto listed = cli->Get("/api/v2/policy/list", auth);
        if (saved && saved->status == 200 && listed && listed->status == 200) continue;
        ++failures;
        std::lock_guard lock(mutex);
        if (firstFailure.empty()) {
          firstFailure = !saved    ? "save: " + httplib::to_string(saved.error())
                         : !listed ? "list: " + httplib::to_string(listed.error())
                                   : saved->body + " " + listed->body;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_EQ(get("/api/v2/policy/list").strings().size(), static_cast<size_t>(kThreads * kRequestsEach));
}

TEST_F(ServerTest, LogsEachRequestWithoutTheKey) {
  get("/api/v2/data/list");
  call("GET", "/api/v2/data/list", "", "Bearer wrong");
  del("/api/v2/policy/a%20b?dryRun=true");
  stop();  // lines are written after the answers are sent, in any order
  const auto lines = logs();
  EXPECT_THAT(lines,
              ::testing::UnorderedElementsAre(::testing::MatchesRegex(R"(GET /api/v2/data/list 200 [0-9.]+ms)"),
                                              ::testing::StartsWith("GET /api/v2/data/list 401 "),
                                              ::testing::StartsWith("DELETE /api/v2/policy/a%20b?dryRun=true 404 ")));
  for (const auto& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr(kApiKey)));
    EXPECT_THAT(line, Not(HasSubstr("Bearer")));
  }
}

TEST_F(ServerTest, ServesHttpsWithAGeneratedCertificate) {
  stop();
  ScratchDir dir;
  auto files = makeSelfSignedCertificate(dir.path() + "/tls");
  ASSERT_TRUE(files.ok()) << files.error().message();
  ServerConfig config;
  config.tls = true;
  config.certFile = files->certFile;
  config.keyFile = files->keyFile;
  start(State{}, "", config);
  EXPECT_EQ(server_->url(), "https://127.0.0.1:" + std::to_string(server_->port()));

  // Trusting exactly this certificate, with host name checks on.
  httplib::SSLClient cli("127.0.0.1", server_->port());
  cli.set_ca_cert_path(files->certFile.c_str());
  cli.enable_server_certificate_verification(true);
  auto result = cli.Get("/bim/rpc/user/current", {{"Authorization", std::string("Bearer ") + kApiKey}});
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);

  // A client that trusts other roots refuses it.
  httplib::SSLClient strict("127.0.0.1", server_->port());
  strict.set_ca_cert_path("/dev/null");
  strict.enable_server_certificate_verification(true);
  EXPECT_FALSE(strict.Get("/bim/rpc/user/current"));
}

TEST_F(ServerTest, StopsWithClientsConnected) {
  auto cli = client();
  cli->set_keep_alive(true);
  ASSERT_TRUE(cli->Get("/api/v2/data/list"));
  const auto begin = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zelvan::sandbox::testing
