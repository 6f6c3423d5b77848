// The zelvan-sandbox program itself: what scripts read from its output, how it
// stops, and how it refuses to start.
#include <gmock/gmock.h>
#include <signal.h>
#include <unistd.h>

#include "sandbox_fixture.h"
#include "support/process.h"

namespace zelvan::sandbox::testing {
namespace {

using test::Process;
using test::RunOptions;
using test::runProcess;
using test::RunResult;
using ::testing::HasSubstr;
using ::testing::Not;

// A run of the program, in the test process's environment.
RunOptions programOptions(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  options.inheritEnv = true;
  return options;
}

// Every test is skipped when ZELVAN_SANDBOX_BINARY is not an executable file.
class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(ZELVAN_SANDBOX_BINARY, X_OK) != 0) GTEST_SKIP() << ZELVAN_SANDBOX_BINARY << " is not built";
  }
};

int portOf(const std::string& out) {
  const std::string marker = "listening on http://127.0.0.1:";
  size_t at = out.find(marker);
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + marker.size());
}

// Port 0 lets the system pick the port, which is then read from the output. Each signal gets a
// fresh process. Each run must exit with status 0 and log the request on stderr. The key, although
// read from the file, must never appear on stderr. --seed supplies the two policies that are
// listed.
TEST_F(BinaryTest, PrintsWhereItListensServesAndStopsOnSignals) {
  ScratchDir dir;
  const std::string keyFile = dir.write("key", std::string(kApiKey) + "\n");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Process program(ZELVAN_SANDBOX_BINARY,
                    programOptions({"--listen", "127.0.0.1:0", "--api-key-file", keyFile, "--seed"}));
    ASSERT_TRUE(program.started());
    const int port = portOf(program.waitForLine("listening on "));
    ASSERT_GT(port, 0) << program.out();

    httplib::Client cli("127.0.0.1", port);
    auto listed = cli.Get("/api/v2/policy/list", {{"Authorization", std::string("Bearer ") + kApiKey}});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->body, R"(["data conditional masking","subscribe analysts"])");

    program.signal(sig);
    const RunResult end = program.wait();
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_THAT(end.err, HasSubstr("GET /api/v2/policy/list 200 "));
    EXPECT_THAT(end.err, Not(HasSubstr(kApiKey)));
  }
}

// MatchesRegex must match the whole output, so stdout holds exactly these two lines: the
// certificate path under the TLS directory, then the https address.
TEST_F(BinaryTest, PrintsTheGeneratedCertificate) {
  ScratchDir dir;
  Process program(ZELVAN_SANDBOX_BINARY, programOptions({"--listen", "127.0.0.1:0", "--api-key", "k", "--tls",
                                                         "--tls-dir", dir.path() + "/tls"}));
  ASSERT_NE(program.waitForLine("listening on "), "") << program.out();
  EXPECT_THAT(program.out(), ::testing::MatchesRegex("certificate: " + dir.path() +
                                                     "/tls/cert.pem\n"
                                                     "listening on https://127\\.0\\.0\\.1:[0-9]+\n"));
  program.signal(SIGTERM);
  const RunResult end = program.wait();
  EXPECT_EQ(end.status, 0) << end.err;
}

// Each refused start exits 1 with its message on stderr and prints nothing on stdout.
TEST_F(BinaryTest, RefusesToStart) {
  ScratchDir dir;
  const std::string corrupt = dir.write("state.json", "{not json");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--listen", "127.0.0.1:0"}, "Error: an API key is required"},
      {{"--api-key", "k", "--listen", "0.0.0.0:0"}, "Error: refusing to listen on 0.0.0.0"},
      {{"--api-key", "k", "--listen", "127.0.0.1:0", "--data", corrupt}, "is corrupt"},
      {{"--api-key", "k", "--tls", "--cert", dir.path() + "/none.pem", "--key", dir.path() + "/none.key"},
       "Error: cannot use the TLS certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = runProcess(ZELVAN_SANDBOX_BINARY, programOptions(c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  // Checked after all the cases: a refused start leaves the corrupt data file unchanged.
  EXPECT_EQ(dir.read("state.json"), "{not json");

  // --help exits 0 and prints usage on stdout.
  const RunResult help = runProcess(ZELVAN_SANDBOX_BINARY, programOptions({"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--api-key-file FILE"));
}

}  // namespace
}  // namespace zelvan::sandbox::testing
