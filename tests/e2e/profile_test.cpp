// Several servers: three sandboxes on loopback, one profile each, chosen with
// -p and ZELVAN_PROFILE, listed, shown and checked by the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "support/sandbox.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Pairs a profile name with the API key of its sandbox; the keys end in distinct digits 0001, 0002
// and 0003, which are the only part the masked form ****0001 shows.
struct Server {
  const char* profile;
  const char* key;
};
// Index i matches url(i), and so the sandbox order dev_, staging_, prod_.
constexpr std::array<Server, 3> kServers = {
    {{"default", "dev-key-0001"}, {"staging", "stage-key-0002"}, {"prod", "prod-key-0003"}}};

class ThreeSandboxes : public ::testing::Test {
 protected:
  // The members are built before the body runs, so url(i) already returns each sandbox's address
  // when the config text is written.
  ThreeSandboxes()
      : dev_({.apiKey = kServers[0].key, .quiet = true}),
        staging_({.apiKey = kServers[1].key, .quiet = true}),
        prod_({.apiKey = kServers[2].key, .quiet = true}) {
    std::string config;
    for (size_t i = 0; i < kServers.size(); ++i) {
      // E.g. for i = 0: "default:\n  api_key: dev-key-0001\n  host: <url of dev_>\n".
      config += std::string(kServers[i].profile) + ":\n  api_key: " + kServers[i].key + "\n  host: " + url(i) + "\n";
    }
    z_.writeConfig(config);
  }

  // at(i) throws for i >= 3, so an index past the three sandboxes fails loudly instead of reading
  // past the array.
  [[nodiscard]] const std::string& url(size_t i) const {
    const std::array<const SandboxProcess*, 3> all = {&dev_, &staging_, &prod_};
    return all.at(i)->url();
  }
  // Only true when all three sandboxes have an address; each test asserts it first.
  [[nodiscard]] bool started() const { return !url(0).empty() && !url(1).empty() && !url(2).empty(); }

  // Searches both streams for every full key, whichever profile the command used.
  void expectNoKey(const RunResult& r) {
    for (const Server& s : kServers) {
      EXPECT_THAT(r.out, Not(HasSubstr(s.key)));
      EXPECT_THAT(r.err, Not(HasSubstr(s.key)));
    }
  }

  // Declaration order is the construction order, and it matches the member initializers and
  // kServers.
  SandboxProcess dev_, staging_, prod_;
  ZelvanRun z_;
};

TEST_F(ThreeSandboxes, ListShowAndCheckEach) {
  ASSERT_TRUE(started());
  const RunResult listed = z_.run({"profile", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // A listing row holds the marker (* for the profile in use), name, host, masked key and a verify
  // column; the staging row starts with spaces because it is not in use.
  EXPECT_THAT(listed.out, HasSubstr("*  default  " + url(0) + "  ****0001  verify\n"));
  EXPECT_THAT(listed.out, HasSubstr("   staging  " + url(1) + "  ****0002  verify\n"));
  EXPECT_THAT(listed.out, HasSubstr("\n* default: the profile in use, chosen by default\n"));
  expectNoKey(listed);
  for (size_t i = 0; i < kServers.size(); ++i) {
    SCOPED_TRACE(kServers[i].profile);
    // ZELVAN_DEBUG=api is set only around the check, so the debug output is searched for keys too,
    // and the next run starts without it.
    z_.setEnv("ZELVAN_DEBUG", "api");
    const RunResult checked = z_.run({"profile", "show", "--check", "-p", kServers[i].profile});
    z_.unsetEnv("ZELVAN_DEBUG");
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_THAT(checked.out, HasSubstr("host          " + url(i)));
    // The sandboxes serve plain http, so the TLS line reports it as not used.
    EXPECT_THAT(checked.out, HasSubstr("reachable     yes\nTLS trusted   not used (http)\nkey accepted  yes\n"));
    expectNoKey(checked);
  }
}

TEST_F(ThreeSandboxes, ZelvanProfileChoosesTheServerAndTheFlagWins) {
  ASSERT_TRUE(started());
  // With ZELVAN_PROFILE=staging the purpose is saved only on the staging server, which the
  // listings below check.
  const std::string purpose = z_.home().write("p.yaml", "name: Research\nacknowledgement: ok\n");
  z_.setEnv("ZELVAN_PROFILE", "staging");
  EXPECT_EQ(z_.run({"purpose", "save", purpose}).status, 0);
  EXPECT_EQ(z_.run({"purpose", "list"}).out, "Listing all purposes...\nResearch\n");
  // -p prod overrides ZELVAN_PROFILE: the prod server holds no purposes, so the listing prints an
  // empty line.
  EXPECT_EQ(z_.run({"purpose", "list", "-p", "prod"}).out, "Listing all purposes...\n\n");
  EXPECT_THAT(z_.run({"profile", "list"}).out, HasSubstr("* staging: the profile in use, chosen by ZELVAN_PROFILE"));
  z_.unsetEnv("ZELVAN_PROFILE");
  // Once the variable is unset, the default profile's server answers, and it holds no purposes
  // either.
  EXPECT_EQ(z_.run({"purpose", "list"}).out, "Listing all purposes...\n\n");
}

TEST_F(ThreeSandboxes, ARefusedKeyFailsTheCheck) {
  ASSERT_TRUE(started());
  // The config is replaced by a single prod profile whose key the prod sandbox does not hold.
  z_.writeConfig("prod:\n  api_key: wrong-key-9999\n  host: " + url(2) + "\n");
  const RunResult r = z_.run({"profile", "show", "--check", "-p", "prod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("key accepted  no: the server refused the API key (401)\n"));
  EXPECT_EQ(r.err, "Error: the check of profile prod failed\n");
  // Neither stream may echo the refused key.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("wrong-key-9999")));
}

TEST_F(ThreeSandboxes, AKeyFromACommandNeverShows) {
  ASSERT_TRUE(started());
  // The key is kept in a file and reaches zelvan only through the output of api_key_command.
  const std::string secretFile = z_.home().write("stage.key", std::string(kServers[1].key) + "\n");
  z_.writeConfig("staging:\n  api_key_command: cat " + secretFile + "\n  host: " + url(1) + "\n");
  z_.setEnv("ZELVAN_DEBUG", "api");
  const RunResult r = z_.run({"-p", "staging", "purpose", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Listing all purposes...\n\n");
  expectNoKey(r);
  const RunResult checked = z_.run({"-p", "staging", "profile", "show", "--check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  // The check shows the key read from the command only masked, down to its last four digits.
  EXPECT_THAT(checked.out, HasSubstr("api_key       ****0002"));
  expectNoKey(checked);

  // The command prints the right key, then exits with 4; the failed exit status wins over the
  // printed key.
  z_.writeConfig("staging:\n  api_key_command: cat " + secretFile + "; exit 4\n  host: " + url(1) + "\n");
  const RunResult failed = z_.run({"-p", "staging", "purpose", "list"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error: the api_key_command of profile staging failed with exit status 4\n");
  expectNoKey(failed);
}

}  // namespace
}  // namespace zelvan::test
