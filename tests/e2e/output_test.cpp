// Large answers through the whole program: output leaves in pieces, and an
// output that fails (a reader that went away, a full disk) ends the command
// with an error instead of ending the process by a signal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"
#include "formats/json.h"
#include "formats/yaml.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;

// Builds a JSON array of objects {"connectionKey":"key-i","n":i}, adding elements until the text
// reaches 4 MiB (4 << 20 = 4194304 bytes). The size test runs before each element, so the result
// ends a little past 4 MiB plus the closing bracket, far more than one pipe buffer or one write
// holds.
std::string bigList() {
  std::string body = "[";
  for (int i = 0; body.size() < (size_t{4} << 20); ++i) {
    // Comma only between elements: i == 0 adds none, so the text reads [{...},{...},...].
    if (i > 0) body += ",";
    body += R"({"connectionKey":"key-)" + std::to_string(i) + R"(","n":)" + std::to_string(i) + "}";
  }
  return body + "]";
}

TEST(Output, LargeAnswersPrintWhole) {
  const std::string body = bigList();
  TestServer srv;
  srv.on("GET", "/api/v2/data/list").reply(200, body, "application/json");
  ZelvanRun z;
  z.useServer(srv.url());
  RunResult json = z.run({"datasource", "list", "keys", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON output must equal the reindented body plus one line break, byte for byte; EXPECT_TRUE
  // prints no operands on failure, so a mismatch does not dump two 4 MiB texts.
  EXPECT_TRUE(json.out == *formats::reindentJson(body) + "\n");
  RunResult yaml = z.run({"datasource", "list", "keys", "-o", "yaml"});
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  // The YAML form is checked against writeYaml of the same body parsed with exact numbers, again
  // with one closing line break.
  EXPECT_TRUE(yaml.out == formats::writeYaml(*formats::parseJson(body, formats::JsonNumbers::Exact)) + "\n");
  RunResult tmpl =
      z.run({"datasource", "list", "keys", "-o", "json", "--outputTemplate", "{{range .}}{{.connectionKey}} {{end}}"});
  ASSERT_EQ(tmpl.status, 0) << tmpl.err;
  // rfind(prefix, 0) == 0 is a prefix test: the template output must start with the first three
  // keys in array order, each followed by a space.
  EXPECT_EQ(tmpl.out.rfind("key-0 key-1 key-2 ", 0), 0u);
  EXPECT_EQ(tmpl.out.back(), '\n');
}

// Runs zelvan with its standard output on `out` (closed here afterwards) and
// the default action of SIGPIPE; returns the raw wait status and stderr.
std::pair<int, std::string> runWithOutput(const std::vector<std::string>& args, int out) {
  // Pipe for the child's standard error; the parent keeps the read end and collects everything
  // written there.
  int err[2];
  if (::pipe(err) != 0) return {-1, "pipe failed"};
  // The child's environment is built from scratch: only PATH plus whichever sanitizer options the
  // test process itself carries, so no other variable of the test reaches zelvan.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  // The pointers refer to the strings in args and env, which stay alive until execve; const_cast
  // is needed because execve takes char*.
  std::vector<char*> argv = {const_cast<char*>(ZELVAN_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // After fork the child only switches descriptors and calls execve, then _exit(127) if execve
  // returns.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child resets SIGPIPE to the default action, which execve keeps, so a write to a dead
    // reader would end zelvan by the signal unless zelvan handles the failed write itself; the
    // test then sees that as WIFSIGNALED.
    std::signal(SIGPIPE, SIG_DFL);
    ::dup2(out, 1);
    ::dup2(err[1], 2);
    ::execve(ZELVAN_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err[1]);
  // The parent has closed its copies of out and err[1], so this read loop reaches end of file once
  // the child exits and its stderr closes.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  // waitpid runs only after stderr is drained, so a child that fills the stderr pipe is never left
  // blocked while the parent waits.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {status, text};
}

// Each case points standard output at a sink whose writes fail and expects a normal exit with
// status 1 and an error line, never death by a signal.
TEST(Output, AFailingOutputIsAnErrorNotASignal) {
  TestServer srv;
  srv.on("GET", "/api/v2/data/list").reply(200, bigList(), "application/json");
  TempDir dir;
  // runWithOutput gives the child only PATH, so the server address and key reach zelvan through
  // this file and --config.
  const std::string config = dir.write("cfg.yaml", "default:\n  host: " + srv.url() + "\n  api_key: k\n");
  struct Case {
    std::vector<std::string> flags;
    bool pipe;  // a pipe whose reader is gone, else /dev/full
    std::string message;
  };
  // Empty flags means the default output form; the last case also runs a template with -o json.
  const std::vector<Case> cases = {
      {{"-o", "json"}, true, "write: Broken pipe"},
      {{"-o", "yaml"}, true, "write: Broken pipe"},
      {{}, true, "write: Broken pipe"},
      {{"-o", "json"}, false, "write: No space left on device"},
      {{"-o", "json", "--outputTemplate", "{{range .}}{{.connectionKey}}{{end}}"},
       false,
       "write: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + (c.pipe ? " pipe" : " full"));
    int out = -1;
    if (c.pipe) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      ::close(fds[0]);
      out = fds[1];
    } else {
      // Every write to /dev/full fails with ENOSPC.
      out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(out, 0);
    }
    std::vector<std::string> args = {"--config", config, "datasource", "list", "keys"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // runWithOutput closes out in the parent, so no descriptor leaks from one case to the next.
    auto [status, err] = runWithOutput(args, out);
    // On failure, the message names the signal number when the child was killed by one, and 0
    // otherwise.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The message ends with a line break and follows "Error: ", e.g. "Error: write: Broken
    // pipe\n".
    EXPECT_THAT(err, HasSubstr("Error: " + c.message + "\n"));
  }
}

}  // namespace
}  // namespace zelvan::test
