/*
 * Tests how the ZELVAN_ environment variables override a profile's settings and how initConfig
 * behaves when they are set. overlayEnvironment is given a lookup over a fixed map, so each case
 * controls exactly which names exist. The LoadWithEnvironment fixture points HOME at a directory
 * on an in-memory disk and unsets every variable the load reads, then each test checks both the
 * resulting ZelvanConfig and what initConfig left on that disk.
 */
#include "config/environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/strings.h"
#include "config/init_config.h"
#include "config/loader.h"
#include "test_env.h"

namespace zelvan::config {

// Found by the failure messages through the argument's namespace.
inline void PrintTo(const ZelvanConfig& c, std::ostream* os) {
  *os << "{host " << c.Host << ", key " << c.APIKey << ", ignore " << c.IgnoreTls << ", external " << c.ExternalTls
      << "}";
}

namespace {

using Vars = std::map<std::string, std::string>;

// Captures the map by value, so the lookup outlives the temporary Vars at each call site; a
// missing name gives nullopt.
EnvLookup lookupIn(const Vars& vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Values are used as given, spaces included; setting either TLS variable clears both TLS fields
// first, so IGNORE_TLS=false also drops /f.pem, and EXTERNAL_TLS alone turns ignore off.
TEST(OverlayEnvironment, EachVariableTakesThePlaceOfItsSetting) {
  const ZelvanConfig file{.APIKey = "file-key", .Host = "file.example", .IgnoreTls = true, .ExternalTls = "/f.pem"};
  struct Case {
    const char* name;
    Vars vars;
    ZelvanConfig want;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, file},
      {"empty values count as unset",
       {{"ZELVAN_HOST", ""}, {"ZELVAN_API_KEY", ""}, {"ZELVAN_IGNORE_TLS", ""}, {"ZELVAN_EXTERNAL_TLS", ""}},
       file},
      {"host and key",
       {{"ZELVAN_HOST", "ci.example"}, {"ZELVAN_API_KEY", "ci-key"}},
       {"ci-key", "ci.example", true, "/f.pem"}},
      {"the key alone", {{"ZELVAN_API_KEY", " spaced "}}, {" spaced ", "file.example", true, "/f.pem"}},
      // The environment's TLS trust replaces the profile's whole.
      {"checks on", {{"ZELVAN_IGNORE_TLS", "false"}}, {"file-key", "file.example", false, ""}},
      {"checks off", {{"ZELVAN_IGNORE_TLS", "TRUE"}}, {"file-key", "file.example", true, ""}},
      {"a certificate file", {{"ZELVAN_EXTERNAL_TLS", "/ci.pem"}}, {"file-key", "file.example", false, "/ci.pem"}},
      {"both TLS variables",
       {{"ZELVAN_IGNORE_TLS", "1"}, {"ZELVAN_EXTERNAL_TLS", "/ci.pem"}},
       {"file-key", "file.example", true, "/ci.pem"}},
      {"other names are not read", {{"zelvan_host", "x"}, {"ZELVAN_HOSTNAME", "y"}, {"HOST", "z"}}, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ZelvanConfig> got = overlayEnvironment(file, lookupIn(c.vars));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Trailing spaces are not trimmed, so "true " fails just as "yes" does, and the message quotes the
// value as given.
TEST(OverlayEnvironment, RefusesASwitchThatIsNeitherTrueNorFalse) {
  for (const char* value : {"yes", "on", "2", "true "}) {
    SCOPED_TRACE(value);
    Result<ZelvanConfig> got = overlayEnvironment({}, lookupIn({{"ZELVAN_IGNORE_TLS", value}}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), std::string("ZELVAN_IGNORE_TLS must be true or false, not ") + quote(value));
  }
}

// Complete credentials need a non-empty host and key; apiKeyFromEnvironment needs only a non-empty
// key.
TEST(OverlayEnvironment, CredentialsNeedBothHostAndKey) {
  struct Case {
    Vars vars;
    bool complete, keyFromEnvironment;
  };
  const std::vector<Case> cases = {
      {{}, false, false},
      {{{"ZELVAN_HOST", "h"}}, false, false},
      {{{"ZELVAN_API_KEY", "k"}}, false, true},
      {{{"ZELVAN_HOST", "h"}, {"ZELVAN_API_KEY", ""}}, false, false},
      {{{"ZELVAN_HOST", "h"}, {"ZELVAN_API_KEY", "k"}}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(environmentHasCredentials(lookupIn(c.vars)), c.complete);
    EXPECT_EQ(apiKeyFromEnvironment(lookupIn(c.vars)), c.keyFromEnvironment);
  }
}

// Loading with the variables set: the in-memory disk shows what is written.
class LoadWithEnvironment : public ::testing::Test {
 protected:
  // Unsets every name the load reads, DEFAULT included, so the surrounding environment cannot
  // change the results.
  void SetUp() override {
    files_ = fs::memoryFileSystem();
    ASSERT_TRUE(files_->mkdirAll("/home/u", 0700).ok());
    env_.set("HOME", "/home/u");
    for (const char* name : {"DEFAULT", "ZELVAN_HOST", "ZELVAN_API_KEY", "ZELVAN_IGNORE_TLS", "ZELVAN_EXTERNAL_TLS"}) {
      env_.unset(name);
    }
  }

  testing::EnvGuard env_;
  std::shared_ptr<fs::FileSystem> files_;
};

// With host and key both set, initConfig builds the config without creating any file, yet the
// loader still reports the file path it would use.
TEST_F(LoadWithEnvironment, HostAndKeyNeedNoFileAndWriteNone) {
  env_.set("ZELVAN_HOST", "https://ci.example");
  env_.set("ZELVAN_API_KEY", "ci-key");
  ZelvanConfig cfg;
  ASSERT_TRUE(initConfig("default", "", cfg, files_).ok());
  EXPECT_EQ(cfg, (ZelvanConfig{.APIKey = "ci-key", .Host = "https://ci.example"}));
  EXPECT_TRUE(files_->listDir("/home/u")->empty());
  // The path a configure run would write.
  EXPECT_EQ(loader().configFileUsed(), "/home/u/.zelvancfg.yaml");
}

// The variables replace only their own settings: host comes from the file, the key from the
// environment, and the certificate turns the file's ignore_tls off; the file stays byte for byte
// the same.
TEST_F(LoadWithEnvironment, OverlaysAnExistingProfileAndLeavesItsFileAlone) {
  const std::string text = "default:\n  host: file.example\n  api_key: file-key\n  ignore_tls: true\n";
  ASSERT_TRUE(files_->writeFile("/home/u/.zelvancfg.yaml", text, 0600, true).ok());
  env_.set("ZELVAN_API_KEY", "ci-key");
  env_.set("ZELVAN_EXTERNAL_TLS", "/ci.pem");
  ZelvanConfig cfg;
  ASSERT_TRUE(initConfig("default", "", cfg, files_).ok());
  EXPECT_EQ(cfg, (ZelvanConfig{.APIKey = "ci-key", .Host = "file.example", .ExternalTls = "/ci.pem"}));
  EXPECT_EQ(*files_->readFile("/home/u/.zelvancfg.yaml"), text);
}

// The key alone is not complete credentials, so the usual path runs and writes an empty settings
// file.
TEST_F(LoadWithEnvironment, OnlyOneCredentialStillCreatesTheFile) {
  env_.set("ZELVAN_API_KEY", "ci-key");
  ZelvanConfig cfg;
  ASSERT_TRUE(initConfig("default", "", cfg, files_).ok());
  EXPECT_EQ(cfg, ZelvanConfig{.APIKey = "ci-key"});
  EXPECT_EQ(*files_->readFile("/home/u/.zelvancfg.yaml"), "{}\n");
}

// Even with complete credentials, a DEFAULT variable makes the decode find a string where the
// default profile's map belongs.
TEST_F(LoadWithEnvironment, TheProfileNameVariableStillFailsTheLoad) {
  env_.set("ZELVAN_HOST", "https://ci.example");
  env_.set("ZELVAN_API_KEY", "ci-key");
  env_.set("DEFAULT", "anything");
  ZelvanConfig cfg;
  Status st = initConfig("default", "", cfg, files_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "'' expected a map, got 'string'");
}

// An invalid switch stops initConfig with the same message that overlayEnvironment gives.
TEST_F(LoadWithEnvironment, ABadSwitchFailsTheLoad) {
  env_.set("ZELVAN_IGNORE_TLS", "maybe");
  ZelvanConfig cfg;
  Status st = initConfig("default", "", cfg, files_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "ZELVAN_IGNORE_TLS must be true or false, not \"maybe\"");
}

}  // namespace
}  // namespace zelvan::config
