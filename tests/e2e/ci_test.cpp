// Runs as a CI job makes them: the connection from ZELVAN_HOST and
// ZELVAN_API_KEY, the request trace of ZELVAN_DEBUG=api (which must never
// show the key), and the note after a refused key from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "e2e/e2e.h"
#include "support/net.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A key that reads differently raw, in a path, in a query and in JSON.
const std::string kKey = "k3y/+s3cret";
// The forms are the raw key, the key percent-encoded with slash and plus, the key with only the
// slash encoded, the JSON-escaped key, and its tail alone, so a key that is only partly masked
// still fails the test.
const std::vector<std::string> kKeyForms = {kKey, "k3y%2F%2Bs3cret", "k3y%2F+s3cret", "k3y\\/+s3cret", "s3cret"};

// A prefix test by rfind at position 0: lines opened by "* request ", "> " or "< " belong to the
// trace, and so do a bare ">" or "<", which carry no text after the marker.
bool isTraceLine(const std::string& line) {
  return line.rfind("* request ", 0) == 0 || line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0 || line == ">" ||
         line == "<";
}

// Standard error split into the trace and everything else.
struct SplitErr {
  std::string trace;
  std::string rest;
};

// The error text with the connection library's timings ("after 3 ms") made
// equal: two runs of the same failing request differ only there.
std::string withoutTimings(const std::string& text) {
  // Built once and reused on every call, because compiling a std::regex is costly.
  static const std::regex kTiming("after [0-9]+ ms");
  return std::regex_replace(text, kTiming, "after N ms");
}

// getline drops each newline and the loop puts one back, so a final line without a newline comes
// out with one added.
SplitErr splitErr(const std::string& err) {
  SplitErr out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) (isTraceLine(line) ? out.trace : out.rest) += line + "\n";
  return out;
}

TEST(RequestTrace, NoFormOfTheKeyReachesItAndNothingElseChanges) {
  TestServer srv;
  srv.on("GET", "/api/v2/plain").reply(200, R"({"ok":true})", "application/json");
  // The redirect target carries the key percent-encoded in its query, so both the Location header
  // and the second hop must come out masked.
  srv.on("GET", "/api/v2/redirect").redirect(302, srv.url("/api/v2/landed?k=k3y%2F%2Bs3cret"));
  srv.on("GET", "/api/v2/landed?k=k3y%2F%2Bs3cret").reply(200, "{}", "application/json");
  // Echoes the Authorization header into the body and adds the JSON-escaped key as "path", so
  // masking must also reach the response body.
  srv.on("GET", "/api/v2/echo").handle([](const RecordedRequest& r) {
    return Reply{200,
                 R"({"auth":")" + r.header("Authorization") + R"(","path":"k3y\/+s3cret"})",
                 {{"Content-Type", "application/json"}}};
  });
  // Puts the received header into a 400 error message, so the trace of a failed answer must hide
  // the key too.
  srv.on("GET", "/api/v2/refused").handle([](const RecordedRequest& r) {
    return Reply{400,
                 R"({"statusCode":400,"message":"bad token )" + r.header("Authorization") + R"("})",
                 {{"Content-Type", "application/json"}}};
  });
  int closedPort = 0;
  // The helper writes the port into closedPort and returns a descriptor; Closer closes that
  // descriptor only once every case has run.
  const int fd = net::refusingLoopbackPort(closedPort);
  ASSERT_GE(fd, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string host;                 // ZELVAN_HOST; the test server when empty
    std::vector<std::string> traced;  // lines the trace must hold
    // The exit status expected from both the plain run and the traced run.
    int status;
  };
  // The "transport error" case points ZELVAN_HOST here, so its request fails before any answer
  // arrives.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort);
  const std::vector<Case> cases = {
      {"header",
       {"api", "api/v2/plain"},
       "",
       {"* request 1: GET " + srv.url("/api/v2/plain"), "> Authorization: Bearer ***", "* request 1: HTTP/1.1 200 OK",
        "< {\"ok\":true}"},
       0},
      {"query argument",
       {"api", "api/v2/plain", "-q", "token=" + kKey},
       "",
       {"* request 1: GET " + srv.url("/api/v2/plain?token=***")},
       0},
      {"redirect",
       {"api", "api/v2/redirect"},
       "",
       {"* request 1: HTTP/1.1 302 Found", "< Location: " + srv.url("/api/v2/landed?k=***"),
        "* request 1, hop 2: GET " + srv.url("/api/v2/landed?k=***"), "* request 1, hop 2: HTTP/1.1 200 OK"},
       0},
      {"transport error",
       {"api", "api/v2/plain", "-q", "token=" + kKey},
       closed,
       {"* request 1: GET " + closed + "/api/v2/plain?token=***"},
       1},
      {"error answer", {"api", "api/v2/refused"}, "", {R"(< {"statusCode":400,"message":"bad token Bearer ***"})"}, 1},
      {"body echo", {"api", "api/v2/echo"}, "", {R"(< {"auth":"Bearer ***","path":"***"})"}, 0},
  };
  // Each case runs twice on one ZelvanRun. ZELVAN_DEBUG is set only after the plain run, so the
  // order of the two runs matters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvanRun z;
    z.setEnv("ZELVAN_HOST", c.host.empty() ? srv.url() : c.host);
    z.setEnv("ZELVAN_API_KEY", kKey);
    const RunResult plain = z.run(c.args);
    z.setEnv("ZELVAN_DEBUG", "api");
    const RunResult traced = z.run(c.args);
    EXPECT_EQ(traced.status, c.status);
    EXPECT_EQ(plain.status, c.status);
    const SplitErr err = splitErr(traced.err);
    for (const std::string& line : c.traced) EXPECT_THAT(err.trace, HasSubstr(line + "\n"));
    // Each request, or its second hop, must log either a time such as "12.3 ms" or "failed after".
    EXPECT_THAT(err.trace, ::testing::ContainsRegex("\\* request 1(, hop 2)?: ([0-9]+\\.[0-9] ms|failed after)"));
    for (const std::string& form : kKeyForms) EXPECT_THAT(err.trace, Not(HasSubstr(form)));
    // The trace is all that is added.
    EXPECT_EQ(traced.out, plain.out);
    // The transport error text holds the connection time, and two runs differ there. Comparing
    // "after 3 ms" and "after 5 ms" would fail, so both become "after N ms".
    EXPECT_EQ(withoutTimings(err.rest), withoutTimings(plain.err));
    // The plain run must have no line that isTraceLine accepts.
    EXPECT_EQ(splitErr(plain.err).trace, "");
  }
}

TEST(RequestTrace, OnlyTheApiWordTurnsItOn) {
  TestServer srv;
  srv.on("GET", "/api/v2/plain").reply(200, "{}", "application/json");
  // An empty value, "1", "all" and "http" must all leave standard error empty. Only the word "api"
  // starts the trace.
  for (const std::string value : {"", "1", "all", "http"}) {
    SCOPED_TRACE(value);
    ZelvanRun z;
    z.useServer(srv.url());
    z.setEnv("ZELVAN_DEBUG", value);
    const RunResult r = z.run({"api", "api/v2/plain"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// The 401 note is the same in both cases, and the line about ZELVAN_API_KEY is added only when the
// key came from the environment.
TEST(KeyFromEnvironment, A401SaysWhereTheKeyCameFrom) {
  TestServer srv;
  srv.on("GET", "/api/v2/purpose").reply(401, R"({"statusCode":401,"message":"bad key"})", "application/json");
  const std::string specified =
      "Error: status code: 401\tmessage: bad key\n\n"
      "Your API key is no longer valid. Please run: `zelvan configure` to provide a new API key.\n\n";
  struct Case {
    std::string name;
    bool keyInEnvironment;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"key from the file", false, specified},
      {"key from the environment", true,
       specified + "The API key was taken from the environment variable ZELVAN_API_KEY.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvanRun z;
    z.useServer(srv.url(), "file-key");
    if (c.keyInEnvironment) z.setEnv("ZELVAN_API_KEY", "env-key");
    const RunResult r = z.run({"api", "api/v2/purpose"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The header shows which key was sent: the environment key wins over "file-key".
    EXPECT_EQ(srv.lastRequest().header("Authorization"), c.keyInEnvironment ? "Bearer env-key" : "Bearer file-key");
  }
}

TEST(KeyFromEnvironment, BothVariablesReplaceAMissingProfile) {
  TestServer srv;
  srv.on("GET", "/api/v2/purpose").reply(200, R"({"Research":1})", "application/json");
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    int status;
    std::string err;
  };
  const std::string invalid =
      "Error: Invalid zelvan config for profile default, run zelvan configure\nUsage:\n  zelvan api";
  const std::vector<Case> cases = {
      {"both", {{"ZELVAN_HOST", srv.url()}, {"ZELVAN_API_KEY", "k"}}, 0, ""},
      {"host only", {{"ZELVAN_HOST", srv.url()}}, 1, invalid},
      {"empty key", {{"ZELVAN_HOST", srv.url()}, {"ZELVAN_API_KEY", ""}}, 1, invalid},
      {"bad TLS switch",
       {{"ZELVAN_HOST", srv.url()}, {"ZELVAN_API_KEY", "k"}, {"ZELVAN_IGNORE_TLS", "sure"}},
       1,
       "Error: ZELVAN_IGNORE_TLS must be true or false, not \"sure\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvanRun z;
    for (const auto& [name, value] : c.vars) z.setEnv(name, value);
    const RunResult r = z.run({"api", "api/v2/purpose"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, ::testing::StartsWith(c.err));
    // On success the JSON answer is printed again with four-space indentation, and a failed run
    // prints nothing to standard output.
    EXPECT_EQ(r.out, c.status == 0 ? "{\n    \"Research\": 1\n}\n" : "");
    // A run with both needs no file and writes none.
    EXPECT_EQ(z.home().exists(".zelvancfg.yaml"), c.name != "both" && c.name != "bad TLS switch");
  }
}

}  // namespace
}  // namespace zelvan::test
