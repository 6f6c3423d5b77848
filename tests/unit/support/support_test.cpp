// The helpers every test leans on: the test server's strictness, the closed
// port, the process launcher.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/net.h"
#include "support/process.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;

// Sends one GET over loopback; the assertion holds whenever any response arrives, whatever its
// status, and a failed assertion returns only from this helper.
void get(const TestServer& srv, const std::string& path) {
  httplib::Client cli("127.0.0.1", srv.port());
  ASSERT_TRUE(cli.Get(path));
}

// Only /b is requested, so the single failure is the report on /a; EXPECT_NONFATAL_FAILURE below
// demands exactly one failure, which is why /b must be requested.
void replyNeverRequested() {
  TestServer srv;
  srv.on("GET", "/a").reply(200, "a");
  srv.on("GET", "/b").reply(200, "b");
  get(srv, "/b");
}

// Two replies are queued on /a (500, then 200) and only one POST is sent, leaving one unsent; /c
// is requested just so it adds no failure of its own.
void repliesLeftOver() {
  TestServer srv;
  srv.on("POST", "/a").reply(500).reply(200);
  srv.on("GET", "/c").reply(200);
  get(srv, "/c");
  httplib::Client cli("127.0.0.1", srv.port());
  ASSERT_TRUE(cli.Post("/a", "", "text/plain"));
}

// With no routes at all the GET still gets an answer, so get passes and the only failure is the
// listing of unmatched requests.
void unmatchedRequest() {
  TestServer srv;
  get(srv, "/nowhere");
}

TEST(TestServerStrictness, UnusedRepliesAndUnmatchedRequestsFailTheTest) {
  EXPECT_NONFATAL_FAILURE(replyNeverRequested(), "GET /a: never requested");
  EXPECT_NONFATAL_FAILURE(repliesLeftOver(), "POST /a: 1 of 2 replies never sent");
  EXPECT_NONFATAL_FAILURE(unmatchedRequest(), "requests that matched no route:\n  GET /nowhere");
}

// allowUnusedReplies covers both the 201 left on /a and the unrequested /never; allowUnmatched
// silences /nowhere, which is still recorded in unmatched().
TEST(TestServerStrictness, EachWayCanBeAllowed) {
  TestServer srv;
  srv.allowUnusedReplies();
  srv.allowUnmatched();
  srv.on("GET", "/a").reply(200).reply(201);
  srv.on("GET", "/never").reply(200);
  get(srv, "/a");
  get(srv, "/nowhere");
  EXPECT_EQ(srv.unmatched().size(), 1u);
}

// ECONNREFUSED shows nothing listens on the port, and EADDRINUSE on the bind below shows the port
// is still held, so no other socket can take it and start answering.
TEST(ClosedPort, RefusesConnectionsAndCannotBeTaken) {
  net::ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  EXPECT_EQ(net::connectLoopback(closed.port()), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  // Not even a socket that asks to reuse the address gets the port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(closed.port()));
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(fd);
}

// args holds only what follows the program; ExecVectors puts the program path in front as argv[0],
// as its own test shows.
RunOptions shell(const std::string& script) {
  RunOptions options;
  options.args = {"-c", script};
  return options;
}

// Without inheritEnv the child sees only the given variables, so $HOME expands to nothing; stdout
// and stderr come back apart and exit code 3 lands in status.
TEST(RunProcess, InputOutputStatusAndEnvironment) {
  RunOptions options = shell("read line; echo \"got $line in $PWD as [$HOME] $FOO\"; echo oops >&2; exit 3");
  options.stdinText = "hello\n";
  options.env = {{"FOO", "bar"}};
  options.cwd = "/tmp";
  RunResult r = runProcess("/bin/sh", options);
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "got hello in /tmp as [] bar\n");
  EXPECT_EQ(r.err, "oops\n");

  options = shell("echo \"[$HOME]\"");
  options.inheritEnv = true;
  EXPECT_EQ(runProcess("/bin/sh", options).out, "[" + std::string(std::getenv("HOME")) + "]\n");
}

// Both launchers (pipes and terminal) exec what ExecVectors builds.
TEST(ExecVectors, ArgumentsAndEnvironment) {
  auto strings = [](char* const* v) {
    std::vector<std::string> out;
    for (; *v != nullptr; ++v) out.emplace_back(*v);
    return out;
  };
  // "a b" stays one argument and "" an empty one; the value x=y is kept whole after the first '=',
  // and a PATH is supplied when none is given.
  RunOptions options{.args = {"-c", "a b", ""}, .env = {{"Z", "1"}, {"A", "x=y"}}};
  const ExecVectors plain("/bin/prog", options);
  EXPECT_EQ(strings(plain.argv()), (std::vector<std::string>{"/bin/prog", "-c", "a b", ""}));
  std::vector<std::string> env = strings(plain.envp());
  EXPECT_THAT(env, ::testing::IsSupersetOf({"A=x=y", "Z=1", "PATH=/usr/local/bin:/usr/bin:/bin"}));
  EXPECT_THAT(env, ::testing::Not(::testing::Contains(::testing::StartsWith("HOME="))));

  // A PATH given by the caller wins over both the default and the inherited one, while HOME now
  // comes from the test's environment.
  options.env["PATH"] = "/only";
  options.inheritEnv = true;
  const ExecVectors inherited("/bin/prog", options);
  env = strings(inherited.envp());
  EXPECT_THAT(env, ::testing::Contains("PATH=/only"));
  EXPECT_THAT(env, ::testing::Contains("HOME=" + std::string(std::getenv("HOME"))));
}

// 500000 bytes is more than a pipe buffers, so the launcher must feed stdin while draining stdout
// and stderr; doing them in turn would leave both sides blocked.
TEST(RunProcess, LargeOutputAndInputDoNotBlock) {
  RunOptions options = shell("cat; head -c 300000 /dev/zero >&2");
  options.stdinText = std::string(500000, 'x');
  RunResult r = runProcess("/bin/sh", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 500000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

// The 10-second bound checks the child was killed at the time limit rather than left to finish its
// 20-second sleep.
TEST(RunProcess, TimeLimitKills) {
  RunOptions options = shell("sleep 20");
  options.timeout = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = runProcess("/bin/sh", options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The child lists its open descriptors from /proc; they must begin with stdin, stdout and stderr
// and leave out 57.
TEST(RunProcess, NoDescriptorOfTheTestLeaksIntoTheChild) {
  const int leaky = 57;
  ASSERT_EQ(::dup2(1, leaky), leaky);  // without close-on-exec
  RunResult r = runProcess("/bin/sh", shell("for fd in /proc/$$/fd/*; do echo ${fd##*/}; done"));
  ::close(leaky);
  EXPECT_THAT(r.out, ::testing::StartsWith("0\n1\n2\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\n57\n")));
}

// exec makes sleep replace the shell, so SIGTERM reaches the sleeping process itself and the
// result records that signal with status -1.
TEST(Process, ServesUntilSignalled) {
  Process p("/bin/sh", shell("echo starting; echo 'listening on x:1'; exec sleep 20"));
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.waitForLine("listening on "), "listening on x:1");
  EXPECT_EQ(p.out(), "starting\nlistening on x:1\n");
  p.signal(SIGTERM);
  RunResult r = p.wait(std::chrono::seconds(10));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.termSignal, SIGTERM);
  EXPECT_EQ(p.wait().termSignal, SIGTERM);  // the same result again
}

// Both give an empty string: output that ends on a partial line, and a time limit passing with no
// matching line.
TEST(Process, WaitForLineGivesUp) {
  Process ended("/bin/sh", shell("echo 'partial line'; printf 'ready'"));
  EXPECT_EQ(ended.waitForLine("ready"), "");  // output ended without a whole line
  Process silent("/bin/sh", shell("exec sleep 20"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.waitForLine("ready", std::chrono::milliseconds(200)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, MissingProgram) {
  RunResult r = runProcess("/nonexistent/program", {});
  EXPECT_EQ(r.status, 127);
}

}  // namespace
}  // namespace zelvan::test
