// The sandbox's command line.
#include "sandbox/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sandbox_fixture.h"

namespace zelvan::sandbox {
namespace {

using ::testing::HasSubstr;

TEST(SandboxOptions, Accepted) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {{"--api-key", "k"}, "127.0.0.1", 8080},
      {{"--api-key=k", "--listen", "127.0.0.1:0"}, "127.0.0.1", 0},
      {{"--api-key", "k", "--listen=localhost:9000"}, "127.0.0.1", 9000},
      {{"--api-key", "k", "--listen", ":8443"}, "127.0.0.1", 8443},
      {{"--api-key", "k", "--listen", "127.8.9.10:1"}, "127.8.9.10", 1},
      {{"--api-key", "k", "--listen", "[::1]:65535"}, "::1", 65535},
      {{"--api-key", "k", "--listen", "0.0.0.0:80", "--allow-remote"}, "0.0.0.0", 80},
  };
  for (const Case& c : cases) {
    // The printed arguments tag any failure inside the loop with the case that caused it.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parseOptions(c.args);
    // Asserting ends the case before options-> is read from a failed result.
    ASSERT_TRUE(options.ok()) << options.error().message();
    EXPECT_EQ(options->host, c.host);
    EXPECT_EQ(options->port, c.port);
  }

  // --api-key-file alone meets the key requirement. --seed is a bare switch followed at once by
  // another flag, and -q sets quiet.
  auto full = parseOptions({"--api-key-file", "/k", "--tls", "--tls-dir", "/d", "--data", "/s.json", "--seed",
                            "--seed-datasources", "10000", "-q"});
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->apiKeyFile, "/k");
  EXPECT_TRUE(full->tls);
  EXPECT_EQ(full->tlsDir, "/d");
  EXPECT_EQ(full->dataFile, "/s.json");
  EXPECT_TRUE(full->seed);
  EXPECT_EQ(full->seedDataSources, 10000);
  EXPECT_TRUE(full->quiet);
  // --data names a writable file, while --load names the same field but marks it read-only.
  EXPECT_FALSE(full->dataReadOnly);
  auto load = parseOptions({"--api-key", "k", "--load", "/s.json"});
  ASSERT_TRUE(load.ok()) << load.error().message();
  EXPECT_EQ(load->dataFile, "/s.json");
  EXPECT_TRUE(load->dataReadOnly);

  auto help = parseOptions({"--help"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->help) << "--help needs no API key";
}

TEST(SandboxOptions, Refused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are matched as substrings, so each case names only the part that tells the refusal
  // apart. An unbracketed IPv6 host like "::1:80" is not HOST:PORT. 70000 is past the port range.
  // A non-loopback host needs --allow-remote. --seed takes no value. An explicit --cert/--key pair
  // excludes --tls-dir.
  const std::vector<Case> cases = {
      {{}, "an API key is required"},
      {{"--api-key", "k", "--api-key-file", "f"}, "only one of --api-key and --api-key-file"},
      {{"--api-key", ""}, "--api-key must not be empty"},
      {{"--api-key"}, "flag needs an argument: --api-key"},
      {{"--api-key", "k", "--listen", "0.0.0.0:8080"}, "refusing to listen on 0.0.0.0"},
      {{"--api-key", "k", "--listen", "192.168.1.2:8080"}, "--allow-remote"},
      {{"--api-key", "k", "--listen", "[::]:8080"}, "refusing to listen on ::"},
      {{"--api-key", "k", "--listen", "127.0.0.1"}, "expected HOST:PORT"},
      {{"--api-key", "k", "--listen", "127.0.0.1:70000"}, "invalid value \"70000\" for --listen"},
      {{"--api-key", "k", "--listen", "::1:80"}, "expected HOST:PORT"},
      {{"--api-key", "k", "--cert", "c.pem", "--key", "k.pem"}, "need --tls"},
      {{"--api-key", "k", "--tls", "--cert", "c.pem"}, "--cert and --key go together"},
      {{"--api-key", "k", "--tls", "--cert", "c", "--key", "k", "--tls-dir", "d"}, "cannot be combined"},
      {{"--api-key", "k", "--seed-datasources", "many"}, "invalid value \"many\" for --seed-datasources"},
      {{"--api-key", "k", "--seed=yes"}, "flag takes no argument: --seed"},
      {{"--api-key", "k", "--port", "1"}, "unknown flag: --port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parseOptions(c.args);
    ASSERT_FALSE(options.ok());
    EXPECT_THAT(options.error().message(), HasSubstr(c.message));
  }
}

// resolveApiKey keeps the first line and trims blanks on both sides, so "  s3cret-key \nsecond
// line" yields "s3cret-key". A file holding only a newline leaves an empty key and fails, as does
// a path that does not exist.
TEST(SandboxOptions, ApiKeyFromAFile) {
  testing::ScratchDir dir;
  SandboxOptions options;
  options.apiKeyFile = dir.write("key", "  s3cret-key \nsecond line\n");
  auto key = resolveApiKey(options);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "s3cret-key");

  options.apiKeyFile = dir.write("empty", "\n");
  EXPECT_FALSE(resolveApiKey(options).ok());
  options.apiKeyFile = dir.path() + "/missing";
  EXPECT_FALSE(resolveApiKey(options).ok());
}

// Files without end are neither read nor waited for; nor is a large one.
TEST(ResolveApiKey, OnlyASmallRegularFileIsRead) {
  testing::ScratchDir dir;
  const std::string fifo = dir.path() + "/key.fifo";
  // With no writer attached, a read of this FIFO would block, so getting the expected error at all
  // shows the type check comes before any read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The file is kApiKeyFileLimit plus four bytes and its first line holds a usable key, so the
  // refusal comes from the size alone.
  const std::string large = dir.write("large", "key\n" + std::string(kApiKeyFileLimit, '#'));
  struct Case {
    std::string file, wantError;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {fifo, "read " + fifo + ": not a regular file"},
      {large, "read " + large + ": larger than 64 KiB"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
  };
  // Unlike the other tests, messages are compared whole: "read ", the path, then the reason.
  for (const auto& c : cases) {
    // A fresh SandboxOptions for each case keeps one case's fields out of the next.
    SandboxOptions options;
    options.apiKeyFile = c.file;
    auto key = resolveApiKey(options);
    ASSERT_FALSE(key.ok()) << c.file;
    EXPECT_EQ(key.error().message(), c.wantError);
  }
}

}  // namespace
}  // namespace zelvan::sandbox
