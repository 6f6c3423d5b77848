// Networks that fail, against a sandbox that fails on purpose (--fail):
// time limits, retries, the words of an error answer, and an apply that is
// interrupted or loses its standard output. Each apply is checked against
// what the server holds afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/e2e.h"
#include "support/sandbox.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `n` purposes to create, purpose/net-000.yaml ..., in a directory `dir`
// of the run's home.
void writePurposes(const ZelvanRun& z, const std::string& dir, int n) {
  std::filesystem::create_directories(std::filesystem::path(z.home().path()) / dir / "purpose");
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "net-%03d", i);
    (void)z.home().write(dir + "/purpose/" + name + ".yaml", std::string("name: ") + name + "\n");
  }
}

// The number of objects `diff` still finds to create.
int leftToCreate(const ZelvanRun& z, const std::string& dir) {
  RunResult diff = z.run({"diff", dir});
  std::smatch m;
  if (!std::regex_search(diff.out, m, std::regex(R"((\d+) to create, 0 to update)"))) {
    ADD_FAILURE() << diff.out << diff.err;
    return -1;
  }
  return std::stoi(m[1]);
}

int appliedCount(const std::string& report) {
  std::smatch m;
  if (!std::regex_search(report, m, std::regex(R"(Applied: (\d+) created)"))) return -1;
  return std::stoi(m[1]);
}

TEST(NetworkFailures, AStalledServerEndsAtTheTimeLimit) {
  SandboxProcess sandbox({.quiet = true, .fail = "stall"});
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.useServer(sandbox.url(), "e2e-key");
  z.setEnv("ZELVAN_TIMEOUT", "2s");
  const auto start = Clock::now();
  RunResult r = z.run({"purpose", "list"});
  const double took = secondsSince(start);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Get \"" + sandbox.url() +
                               "/governance/purpose?noLimit=true\": no complete answer "
                               "within the time limit of 2s"));
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 4.0);

  // A bad value is an error naming the variable, before anything is sent.
  z.setEnv("ZELVAN_TIMEOUT", "soon");
  RunResult bad = z.run({"purpose", "list"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("ZELVAN_TIMEOUT: invalid duration \"soon\""));
  z.unsetEnv("ZELVAN_TIMEOUT");
  z.setEnv("ZELVAN_RETRIES", "many");
  bad = z.run({"purpose", "list"});
  EXPECT_THAT(bad.err, HasSubstr("ZELVAN_RETRIES: invalid value \"many\""));
}

// Without the variables a specified command sends one request and says what
// the server answered; with ZELVAN_RETRIES it retries as the answer asks.
TEST(NetworkFailures, ErrorAnswersAreSentOnceByDefaultAndSayWhatHappened) {
  struct Case {
    std::string plan;
    std::string retries;  // ZELVAN_RETRIES, "" unset
    int status;
    std::string detail;  // the line after "Unknown error ..." ("" none)
    size_t requests;     // sent, as the trace shows them
    double atLeast;      // seconds the run must have waited
  };
  const std::vector<Case> cases = {
      {"503/retry=1", "", 1, "The server answered 503 Service Unavailable; it asked to retry after 1 s.\n", 1, 0},
      {"502", "", 1, "The server answered 502 Bad Gateway.\n", 1, 0},
      {"429/date=30", "", 1, "The server answered 429 Too Many Requests; it asked to retry after ", 1, 0},
      {"504", "2", 1, "The server answered 504 Gateway Timeout. Gave up after 3 attempts.\n", 3, 0},
      {"503/retry=1,ok", "1", 0, "", 2, 0.95},
      {"reset,ok", "2", 0, "", 2, 0},
      {"404", "3", 1, "The server answered 404 Not Found.\n", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan + " retries=" + c.retries);
    SandboxProcess sandbox({.quiet = true, .fail = c.plan});
    ASSERT_FALSE(sandbox.url().empty());
    ZelvanRun z;
    z.useServer(sandbox.url(), "e2e-key");
    z.setEnv("ZELVAN_DEBUG", "api");
    if (!c.retries.empty()) z.setEnv("ZELVAN_RETRIES", c.retries);
    const auto start = Clock::now();
    RunResult r = z.run({"api", "tag"});
    EXPECT_GE(secondsSince(start), c.atLeast);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(count(r.err, "* request 1: GET "), c.requests) << r.err;
    EXPECT_EQ(count(r.err, ": retry, attempt "), c.requests - 1) << r.err;
    if (c.detail.empty()) {
      EXPECT_THAT(r.out, HasSubstr("\"name\"")) << r.out;
    } else {
      EXPECT_THAT(r.err,
                  HasSubstr("Error: Unknown error occurred making request to " + sandbox.url() + "/tag\n" + c.detail));
      EXPECT_EQ(count(r.err, "Unknown error occurred"), 1u);
    }
  }
}

// A lost answer is sent again only when repeating it is safe: a save (the
// server saves by key) but never a rename, which may have been done.
TEST(NetworkFailures, ALostAnswerIsRetriedOnlyForWhatIsSafeToRepeat) {
  SandboxProcess sandbox({.quiet = true, .fail = "ok,drop,ok,drop,ok"});
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.useServer(sandbox.url(), "e2e-key");
  z.setEnv("ZELVAN_RETRIES", "3");
  (void)z.home().write("p.yaml", "name: lost\n");
  RunResult first = z.run({"purpose", "save", "p.yaml"});  // request 1: ok
  ASSERT_EQ(first.status, 0) << first.err;
  // Request 2 is carried out and its answer lost; request 3 repeats it.
  (void)z.home().write("q.yaml", "name: saved twice\n");
  RunResult save = z.run({"purpose", "save", "q.yaml"});
  EXPECT_EQ(save.status, 0) << save.err;
  // Request 4, a policy rename of a missing key, loses its answer: not sent again.
  z.setEnv("ZELVAN_DEBUG", "api");
  RunResult rename = z.run({"policy", "rename", "old", "new"});
  EXPECT_EQ(rename.status, 1);
  EXPECT_EQ(count(rename.err, "* request 1: POST "), 1u) << rename.err;
  EXPECT_THAT(rename.err, Not(HasSubstr("Gave up after")));
  z.unsetEnv("ZELVAN_DEBUG");
  RunResult list = z.run({"purpose", "list", "-o", "json"});  // request 5
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(count(list.out, "\"saved twice\""), 1u) << list.out;
}

TEST(NetworkFailures, ApplyFinishesAgainstAServerFailingOneRequestInFive) {
  SandboxProcess sandbox({.quiet = true, .fail = "4*ok,503"});
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.useServer(sandbox.url(), "e2e-key");
  writePurposes(z, "g", 300);
  const auto start = Clock::now();
  RunResult r = z.run({"apply", "g", "--concurrency", "8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Applied: 300 created, 0 updated, 0 deleted.\n"));
  EXPECT_EQ(count(r.out, "created purpose \"net-"), 300u);
  EXPECT_LT(secondsSince(start), 15.0);
  EXPECT_EQ(leftToCreate(z, "g"), 0);
}

// The first signal lets the requests in flight finish and reports; the
// report matches the server, and apply again finishes the job.
TEST(NetworkFailures, AnInterruptedApplyReportsWhatTheServerHolds) {
  for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(sig);
    SandboxProcess sandbox({.quiet = true, .fail = "delay=40ms"});
    ASSERT_FALSE(sandbox.url().empty());
    ZelvanRun z;
    z.useServer(sandbox.url(), "e2e-key");
    writePurposes(z, "g", 60);
    RunOptions options;
    options.args = {"apply", "g", "--concurrency", "2"};
    options.env = {{"HOME", z.home().path()}};
    options.cwd = z.home().path();
    Process apply(ZELVAN_BINARY, options);
    ASSERT_FALSE(apply.waitForLine("created purpose ").empty()) << apply.err();
    apply.signal(sig);
    RunResult r = apply.wait(std::chrono::seconds(10));
    EXPECT_EQ(r.status, status) << r.err;
    const int applied = appliedCount(r.out);
    EXPECT_GT(applied, 0) << r.out;
    EXPECT_LT(applied, 60) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Not applied: 0 failed, " + std::to_string(60 - applied) + " not started:\n"));
    EXPECT_EQ(count(r.out, "created purpose \"net-"), static_cast<size_t>(applied));
    EXPECT_THAT(r.err, HasSubstr("run apply again to finish"));
    EXPECT_EQ(leftToCreate(z, "g"), 60 - applied);
    RunResult again = z.run({"apply", "g"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(leftToCreate(z, "g"), 0);
  }
}

TEST(NetworkFailures, ASecondInterruptEndsAtOnce) {
  SandboxProcess sandbox({.quiet = true, .fail = "4*ok,stall"});  // the four reads, then saves never answered
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.useServer(sandbox.url(), "e2e-key");
  writePurposes(z, "g", 3);
  RunOptions options;
  options.args = {"apply", "g", "--concurrency", "1"};
  options.env = {{"HOME", z.home().path()}};
  options.cwd = z.home().path();
  Process apply(ZELVAN_BINARY, options);
  ASSERT_FALSE(apply.waitForLine("3 to create").empty()) << apply.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first save is on its way
  apply.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  apply.signal(SIGINT);
  RunResult r = apply.wait(std::chrono::seconds(5));
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_EQ(r.status, 130);
  EXPECT_THAT(r.err, HasSubstr("Stopped at once: 1 object(s) in flight may or may not have been saved"));
}

TEST(NetworkFailures, ApplyWhoseOutputIsClosedSaysOnStandardErrorWhatWasApplied) {
  SandboxProcess sandbox({.quiet = true, .fail = "delay=30ms"});
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.useServer(sandbox.url(), "e2e-key");
  writePurposes(z, "g", 40);
  const std::string script = "\"$0\" apply g --concurrency 2 2>err.txt | head -n 1; echo \"status=${PIPESTATUS[0]}\"";
  RunOptions options;
  options.args = {"-c", script, ZELVAN_BINARY};
  options.env = {{"HOME", z.home().path()}};
  options.cwd = z.home().path();
  RunResult r = runProcess("/bin/bash", options);
  EXPECT_THAT(r.out, HasSubstr("+ purpose \"net-000\""));
  EXPECT_THAT(r.out, HasSubstr("status=1"));
  const std::string err = z.home().read("err.txt");
  EXPECT_THAT(err, HasSubstr("Standard output was closed"));
  const int applied = appliedCount(err);
  EXPECT_GE(applied, 0) << err;
  EXPECT_LT(applied, 40) << err;
  EXPECT_EQ(leftToCreate(z, "g"), 40 - applied);
}

}  // namespace
}  // namespace zelvan::test
