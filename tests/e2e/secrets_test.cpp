// The API key never reaches an error line, and a jq filter never sees it:
// failures whose text would name a URL holding the key (a redirect's target,
// the host's user information), the server's error record echoing it, and
// jq's view of the environment. Also: jq filters cannot reach modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e.h"
#include "support/net.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A key that reads differently raw and escaped in a query; its tail is in
// every form of it.
const std::string kKey = "k3y/+s3cret";
const std::string kKeyInQuery = "k3y%2F%2Bs3cret";
const std::string kTail = "s3cret";

struct ClosedPort {
  int fd = -1;
  int port = 0;
  ClosedPort() { fd = net::refusingLoopbackPort(port); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  ~ClosedPort() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(KeyInErrors, EveryErrorLineShowsTheKeyMasked) {
  TestServer srv;
  const std::string loop = "/api/v2/loop?token=" + kKeyInQuery;
  srv.on("GET", "/api/v2/loop*").redirect(302, srv.url(loop));
  srv.on("POST", "/api/v2/post").redirect(303, srv.url("/api/v2/landed?token=" + kKeyInQuery));
  ClosedPort closed;
  ASSERT_GE(closed.fd, 0);
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(closed.port);
  srv.on("GET", "/api/v2/away").redirect(302, closedUrl + "/x?token=" + kKeyInQuery);
  srv.on("GET", "/api/v2/refused").handle([](const RecordedRequest& r) {
    return Reply{400,
                 R"({"statusCode":400,"message":"bad token )" + r.header("Authorization") + R"("})",
                 {{"Content-Type", "application/json"}}};
  });

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string host;   // ZELVAN_HOST; the test server when empty
    std::string shown;  // what standard error holds, the key masked
  };
  const std::string maskedLoop = srv.url("/api/v2/loop?token=***");
  const std::vector<Case> cases = {
      {"redirect loop", {"api", "api/v2/loop"}, "", "Error: Get \"" + maskedLoop + "\": stopped after 10 redirects"},
      {"303 after a POST",
       {"api", "api/v2/post", "-d", "a=1"},
       "",
       "Error: Post \"" + srv.url("/api/v2/post") + "\": redirect 303 to \"" + srv.url("/api/v2/landed?token=***") +
           "\" not followed"},
      {"redirect to a closed port", {"api", "api/v2/away"}, "", "Error: Get \"" + closedUrl + "/x?token=***\": "},
      {"key in the host's user information",
       {"api", "api/v2/plain"},
       "http://u:" + kKey + "@127.0.0.1:" + std::to_string(closed.port),
       "Error: Get \"http://u:***@127.0.0.1:" + std::to_string(closed.port) + "/api/v2/plain\": "},
      {"error record echoing the key",
       {"api", "api/v2/refused"},
       "",
       "Error: status code: 400\tmessage: bad token Bearer ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvanRun z;
    z.setEnv("ZELVAN_HOST", c.host.empty() ? srv.url() : c.host);
    z.setEnv("ZELVAN_API_KEY", kKey);
    const RunResult r = z.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.shown));
    EXPECT_THAT(r.err, Not(HasSubstr(kTail)));
    EXPECT_THAT(r.out, Not(HasSubstr(kTail)));
  }
}

TEST(JqFilter, SeesNoKeyInTheEnvironment) {
  TestServer srv;
  srv.on("GET", "/api/v2/plain").reply(200, R"({"ok":true})", "application/json");
  struct Case {
    std::string filter;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"env.ZELVAN_API_KEY", "null\n"},
      {"$ENV.ZELVAN_API_KEY", "null\n"},
      // A variable holding the profile's key anywhere in its value.
      {"env.HOLDER, $ENV.HOLDER", "null\nnull\n"},
      {"[env[], $ENV[] | select(contains(\"" + kTail + "\"))] | length", "0\n"},
      // Everything else stays.
      {"env.VISIBLE, $ENV.VISIBLE", "plain\nplain\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    for (const bool fromEnvironment : {true, false}) {
      ZelvanRun z;
      if (fromEnvironment) {
        z.setEnv("ZELVAN_HOST", srv.url());
        z.setEnv("ZELVAN_API_KEY", kKey);
      } else {
        z.useServer(srv.url(), kKey);
      }
      z.setEnv("HOLDER", "before-" + kKey + "-after");
      z.setEnv("VISIBLE", "plain");
      const RunResult r = z.run({"api", "api/v2/plain", "--jq", c.filter});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
    }
  }
}

TEST(JqFilter, ModulesAreRefusedBeforeTheRequest) {
  TestServer srv;  // strict: any request fails the test
  srv.on("GET", "/api/v2/words").reply(200, R"({"import":1,"include":2})", "application/json");
  const std::vector<std::string> refused = {
      R"(import "x" as y; .)",
      R"(include "x"; .)",
      "# a comment\n  import \"x\" as $y; .",
      R"(module {a: 1}; import "x" as y; .)",
  };
  for (const std::string& filter : refused) {
    SCOPED_TRACE(filter);
    const RunResult r = runAgainst(srv.url(), {"api", "api/v2/none", "--jq", filter});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_THAT(r.err, HasSubstr("Error: jq: error: modules are not available"));
  }
  // The words elsewhere: names, keys, strings, comments.
  struct Case {
    std::string filter;
    std::string out;
  };
  const std::vector<Case> allowed = {
      {".import, .include", "1\n2\n"},
      {"{import: .import} | .import", "1\n"},
      {R"jq("import \"x\" as y; \("include" | ascii_upcase)")jq", "import \"x\" as y; INCLUDE\n"},
      {".include # import \"x\";", "2\n"},
  };
  for (const Case& c : allowed) {
    SCOPED_TRACE(c.filter);
    const RunResult r = runAgainst(srv.url(), {"api", "api/v2/words", "--jq", c.filter});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace zelvan::test
