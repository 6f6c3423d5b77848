// zelvan against the stateful sandbox server: whole round trips.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/e2e.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;

// Runs zelvan-sandbox on a free loopback port until destroyed.
class Sandbox {
 public:
  explicit Sandbox(const std::string& apiKey) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(out[0]);
      close(out[1]);
      execl(ZELVAN_SANDBOX_BINARY, ZELVAN_SANDBOX_BINARY, "--listen", "127.0.0.1:0", "--api-key", apiKey.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char c;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && read(out[0], &c, 1) == 1) {
      text += c;
      if (c == '\n' && text.rfind("listening on ", 0) != std::string::npos) {
        size_t at = text.rfind("listening on ");
        url_ = text.substr(at + 13, text.size() - at - 14);
        break;
      }
    }
    close(out[0]);
  }
  ~Sandbox() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

class SandboxTest : public ::testing::Test {
 protected:
  SandboxTest() : sandbox_("e2e-key") { z_.useServer(sandbox_.url(), "e2e-key"); }

  RunResult ok(const std::vector<std::string>& args) {
    RunResult r = z_.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  Sandbox sandbox_;
  ZelvanRun z_;
};

TEST_F(SandboxTest, DataSourceRoundTrip) {
  ASSERT_FALSE(sandbox_.url().empty());
  z_.setEnv("PW", "secret");
  std::string file = z_.home().write("ds.yaml",
                                     "connection:\n  hostname: db.example.com\n  port: 5432\n  handler: PostgreSQL\n"
                                     "  password: '{{EnvVar \"PW\"}}'\nconnectionKey: 'shop db'\n"
                                     "sources:\n  - customers\n  - orders\n");
  ok({"datasource", "save", file, "--dryRun"});
  EXPECT_EQ(ok({"datasource", "list", "keys"}).out, "Listing all data source connection keys...\n\n");
  ok({"datasource", "save", file});
  EXPECT_EQ(ok({"datasource", "list", "keys"}).out, "Listing all data source connection keys...\nshop db\n");
  EXPECT_THAT(ok({"datasource", "list", "sources", "shop db"}).out, HasSubstr("customers"));
  ok({"datasource", "rename", "shop db", "shop/db 2"});
  EXPECT_EQ(ok({"datasource", "ls", "keys", "-o", "json"}).out, "[\n    \"shop/db 2\"\n]\n");
  ok({"datasource", "delete", "shop/db 2"});
  EXPECT_EQ(ok({"datasource", "list", "keys"}).out, "Listing all data source connection keys...\n\n");

  RunResult missing = z_.run({"datasource", "delete", "shop/db 2"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, ::testing::StartsWith("Error: status code: 404\tmessage: "));
  EXPECT_THAT(missing.err, ::testing::Not(HasSubstr("Usage:")));
}

TEST_F(SandboxTest, PurposeRoundTrip) {
  ASSERT_FALSE(sandbox_.url().empty());
  std::string file = z_.home().write("p.yaml", "name: Research\nacknowledgement: ok\n");
  ok({"purpose", "save", file, "-d"});
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\n\n");
  ok({"purpose", "save", file});
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\nResearch\n");
  EXPECT_THAT(ok({"purpose", "list", "-o", "yaml"}).out, ::testing::MatchesRegex("Research: [0-9]+\n\n"));
  ok({"purpose", "delete", "Research"});
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\n\n");
}

TEST_F(SandboxTest, WrongKeyIsRefused) {
  ASSERT_FALSE(sandbox_.url().empty());
  z_.useServer(sandbox_.url(), "wrong-key");
  RunResult r = z_.run({"purpose", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("status code: 401"));
  EXPECT_THAT(r.err, HasSubstr("Your API key is no longer valid. Please run: `zelvan configure`"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("wrong-key")));
}

}  // namespace
}  // namespace zelvan::test
