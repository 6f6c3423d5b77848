// The zelvan-sandbox program itself: what scripts read from its output, how it
// stops, and how it refuses to start.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "sandbox_fixture.h"

extern char** environ;

namespace zelvan::sandbox::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One run of the program with its output captured through pipes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> argv = {ZELVAN_SANDBOX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, ZELVAN_SANDBOX_BINARY, &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // Standard output up to and including the line starting with `prefix`
  // (at most 20 seconds).
  std::string readUntilLine(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t start = 0;
      for (size_t nl; (nl = stdout_.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (stdout_.compare(start, prefix.size(), prefix) == 0) return stdout_;
      }
      if (readSome(out_, stdout_, 100) == Read::End) break;
    }
    return stdout_;
  }

  // Waits for the exit (at most 20 seconds) and collects the rest of the output.
  int wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      readSome(out_, stdout_, 10);
      readSome(err_, stderr_, 10);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        while (readSome(out_, stdout_, 10) == Read::Data) {
        }
        while (readSome(err_, stderr_, 10) == Read::Data) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
    }
    return -1;
  }

  void signal(int sig) const { kill(pid_, sig); }
  [[nodiscard]] const std::string& out() const { return stdout_; }
  [[nodiscard]] const std::string& err() const { return stderr_; }

 private:
  enum class Read { Data, Nothing, End };
  static Read readSome(int fd, std::string& into, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return Read::Nothing;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return Read::End;
    into.append(buffer, static_cast<size_t>(n));
    return Read::Data;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
  std::string stdout_;
  std::string stderr_;
};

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

TEST_F(BinaryTest, PrintsWhereItListensServesAndStopsOnSignals) {
  ScratchDir dir;
  const std::string keyFile = dir.write("key", std::string(kApiKey) + "\n");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Program program({"--listen", "127.0.0.1:0", "--api-key-file", keyFile, "--seed"});
    ASSERT_TRUE(program.started());
    const int port = portOf(program.readUntilLine("listening on "));
    ASSERT_GT(port, 0) << program.out();

    httplib::Client cli("127.0.0.1", port);
    auto listed = cli.Get("/api/v2/policy/list", {{"Authorization", std::string("Bearer ") + kApiKey}});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->body, R"(["data conditional masking","subscribe analysts"])");

    program.signal(sig);
    EXPECT_EQ(program.wait(), 0) << program.err();
    EXPECT_THAT(program.err(), HasSubstr("GET /api/v2/policy/list 200 "));
    EXPECT_THAT(program.err(), Not(HasSubstr(kApiKey)));
  }
}

TEST_F(BinaryTest, PrintsTheGeneratedCertificate) {
  ScratchDir dir;
  Program program({"--listen", "127.0.0.1:0", "--api-key", "k", "--tls", "--tls-dir", dir.path() + "/tls"});
  const std::string out = program.readUntilLine("listening on ");
  EXPECT_THAT(out, ::testing::MatchesRegex("certificate: " + dir.path() +
                                           "/tls/cert.pem\n"
                                           "listening on https://127\\.0\\.0\\.1:[0-9]+\n"));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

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
    Program program(c.args);
    EXPECT_EQ(program.wait(), 1);
    EXPECT_THAT(program.err(), HasSubstr(c.message));
    EXPECT_EQ(program.out(), "");
  }
  EXPECT_EQ(dir.read("state.json"), "{not json");

  Program help({"--help"});
  EXPECT_EQ(help.wait(), 0);
  EXPECT_THAT(help.out(), HasSubstr("--api-key-file FILE"));
}

}  // namespace
}  // namespace zelvan::sandbox::testing
