// The HTTP side of the sandbox: authorisation, error records for every kind
// of bad request, the payload limit, concurrent clients, logging and TLS.
#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>

#include "sandbox/tls.h"
#include "sandbox_fixture.h"
#include "support/net.h"

namespace zelvan::sandbox::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using ServerTest = SandboxFixture;

// Each authorisation variant is tried on one read and one write. Afterwards the correct key must
// still read successfully.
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
  // An empty policy list shows that none of the six refused POSTs stored anything.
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
  // The cases cover bad or missing bodies, wrong member types, bad query flags, unknown routes
  // (404) and known routes called with an unsupported method (405).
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
  // A successful read after all the bad requests shows that none of them stopped the server.
  EXPECT_EQ(get("/api/v2/data/list").status, 200) << "still serving";
}

TEST_F(ServerTest, MalformedHttpAnswersTheErrorRecord) {
  // A raw request line the HTTP library itself refuses.
  auto cli = client();
  httplib::Request req;
  // send() passes the method through unchanged, so the server receives a method it does not know
  // and must still answer with a JSON record.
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
  // The answer comes before the body is read and the connection closes after
  // it: a client still writing the body may meet a closed socket, so the
  // request is written by hand, its head announcing one byte more than the
  // limit and only the body's first byte sent, and the answer read to the
  // end of the connection.
  const size_t limit = size_t{64} << 20;
  const int fd = test::net::connectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /api/v2/data HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kApiKey) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n{";
  ASSERT_TRUE(test::net::writeAll(fd, head));
  std::string answerHead;
  std::string body;
  // readHead reads up to the end of the answer's headers, waiting at most 30000 ms; any bytes read
  // beyond the headers are put at the start of body.
  ASSERT_TRUE(test::net::readHead(fd, answerHead, body, 30000));
  char buffer[4096];
  // The loop reads until the server closes the connection (n of 0), a read fails, or 30 seconds
  // pass with nothing to read.
  while (test::net::waitReadable(fd, 30000)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_THAT(answerHead, StartsWith("HTTP/1.1 413 "));
  // The Reply is built by hand so expectErrorRecord can check a raw answer; contentType only
  // records whether the head mentions JSON.
  Reply reply;
  reply.status = 413;
  reply.contentType = answerHead.find("application/json") != std::string::npos ? "application/json" : "";
  auto json = formats::parseJson(body, formats::JsonNumbers::Exact);
  ASSERT_TRUE(json.ok()) << body;
  reply.json = std::move(json).value();
  reply.body = body;
  expectErrorRecord(reply, 413);
  EXPECT_THAT(reply["message"].asString(), HasSubstr("64 MB"));
  EXPECT_EQ(get("/api/v2/data/list").status, 200) << "still serving";
}

TEST_F(ServerTest, ManyClientsAtOnce) {
  // Sixteen threads each save 25 policies with distinct names, so the final list must hold exactly
  // 400, which shows that no concurrent save was lost.
  constexpr int kThreads = 16;
  constexpr int kRequestsEach = 25;
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::string firstFailure;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes; everything else is captured by
    // reference, which works because every thread is joined before those locals go out of scope.
    threads.emplace_back([&, t] {
      auto cli = client();  // one keep-alive connection per thread
      cli->set_keep_alive(true);
      httplib::Headers auth{{"Authorization", std::string("Bearer ") + kApiKey}};
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        auto saved = cli->Post("/api/v2/policy?dryRun=false", auth, R"({"name":")" + key + R"("})", "application/json");
        auto listed = cli->Get("/api/v2/policy/list", auth);
        // A pair counts as a success only if both transport calls succeeded and both answered 200.
        if (saved && saved->status == 200 && listed && listed->status == 200) continue;
        ++failures;
        // The counter is atomic, but the message string is not, so only the first failure's text
        // is recorded, under the mutex.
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
  // The three requests are expected to log a success, a 401 for the wrong key, and a 404 for
  // deleting a policy that does not exist, with the encoded path and query logged as sent.
  call("GET", "/api/v2/data/list", "", "Bearer wrong");
  del("/api/v2/policy/a%20b?dryRun=true");
  // stop() joins the server thread, so every log line has been written before logs() copies them.
  stop();  // lines are written after the answers are sent, in any order
  const auto lines = logs();
  EXPECT_THAT(lines,
              ::testing::UnorderedElementsAre(::testing::MatchesRegex(R"(GET /api/v2/data/list 200 [0-9.]+ms)"),
                                              ::testing::StartsWith("GET /api/v2/data/list 401 "),
                                              ::testing::StartsWith("DELETE /api/v2/policy/a%20b?dryRun=true 404 ")));
  // No line may contain the key or even the scheme name, which rules out logging the Authorization
  // header in any form.
  for (const auto& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr(kApiKey)));
    EXPECT_THAT(line, Not(HasSubstr("Bearer")));
  }
}

TEST_F(ServerTest, ServesHttpsWithAGeneratedCertificate) {
  // The fixture already started a plain HTTP server, which must be stopped before one with TLS is
  // started on a new port.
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
  // The generated self-signed certificate itself is the only trusted root, so verification passes
  // only for this server's certificate.
  cli.set_ca_cert_path(files->certFile.c_str());
  cli.enable_server_certificate_verification(true);
  auto result = cli.Get("/bim/rpc/user/current", {{"Authorization", std::string("Bearer ") + kApiKey}});
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);

  // A client that trusts other roots refuses it.
  httplib::SSLClient strict("127.0.0.1", server_->port());
  // /dev/null contains no certificates, so verification fails, the Get result is false, and no
  // Authorization header is needed.
  strict.set_ca_cert_path("/dev/null");
  strict.enable_server_certificate_verification(true);
  EXPECT_FALSE(strict.Get("/bim/rpc/user/current"));
}

TEST_F(ServerTest, StopsWithClientsConnected) {
  // The keep-alive connection stays open after the Get, and stop() must still finish within 10
  // seconds; TearDown's later stop() then does nothing.
  auto cli = client();
  cli->set_keep_alive(true);
  ASSERT_TRUE(cli->Get("/api/v2/data/list"));
  const auto begin = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zelvan::sandbox::testing
