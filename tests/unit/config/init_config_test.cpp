/*
 * Tests initConfig, which finds or creates the settings file, picks the profile's section and
 * decodes it into a ZelvanConfig, using the in-memory file system held in files_. Each case goes
 * through run, which passes a profile, an optional explicit path and the record to fill. It then
 * checks the record, the error text, the file's bytes and mode, and which file loader() reports as
 * in use. The cases cover, in turn, home lookup, the order in which extensions are searched,
 * case-insensitive profiles and keys, lenient value conversion, and environment variables that
 * replace a whole section. The last case uses the real disk to check the created file's mode under
 * a zero umask.
 */
#include "config/init_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/loader.h"
#include "test_env.h"

namespace zelvan::config {
namespace {

// Every case runs on an in-memory disk with HOME=/home/u and no profile
// variables in the environment.
class InitConfigTest : public ::testing::Test {
 protected:
  // The profile variables are cleared because a variable named after a profile in upper case
  // replaces that section, as TheProfileNameInUpperCaseOverridesTheSection shows. The ZELVAN_
  // variables are cleared too, so that nothing set in the shell running the tests can change a
  // result.
  void SetUp() override {
    ASSERT_TRUE(files_->mkdirAll("/home/u", 0700).ok());
    env_.set("HOME", "/home/u");
    for (const char* name : {"USERPROFILE", "HOMEDRIVE", "HOMEPATH", "DEFAULT", "PROD", "TEAM.EU"}) env_.unset(name);
    for (const char* name : {"ZELVAN_HOST", "ZELVAN_API_KEY", "ZELVAN_IGNORE_TLS", "ZELVAN_EXTERNAL_TLS"}) {
      env_.unset(name);
    }
  }

  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(files_->writeFile(path, text, 0600, true).ok()) << path;
  }
  // A read error is returned as its message in angle brackets, so a test can compare a missing
  // file's outcome as plain text, as in the ExplicitConfigFile table.
  std::string contents(const std::string& path) {
    auto text = files_->readFile(path);
    return text.ok() ? *text : "<" + text.error().message() + ">";
  }
  // Runs initConfig; "" on success, else the error's text.
  std::string run(const std::string& profile, const std::string& cfgFile, ZelvanConfig& cfg) {
    Status st = initConfig(profile, cfgFile, cfg, files_);
    return st.ok() ? "" : st.error().message();
  }

  testing::EnvGuard env_;
  std::shared_ptr<fs::FileSystem> files_ = fs::memoryFileSystem();
};

TEST_F(InitConfigTest, CreatesAnOwnerOnlyEmptyFileWhenThereIsNone) {
  ZelvanConfig cfg;
  // When no file exists in any searched place, a YAML file holding an empty mapping is made in
  // HOME with mode 0600, and the record stays at its defaults.
  EXPECT_EQ(run("default", "", cfg), "");
  EXPECT_EQ(cfg, ZelvanConfig{});
  EXPECT_EQ(contents("/home/u/.zelvancfg.yaml"), "{}\n");
  EXPECT_EQ(*files_->permissions("/home/u/.zelvancfg.yaml"), 0600u);
  EXPECT_EQ(loader().configFileUsed(), "/home/u/.zelvancfg.yaml");

  // A second run reads the file it made; a trailing slash in HOME does not
  // show in the path of the file in use.
  env_.set("HOME", "/home/u/");
  EXPECT_EQ(run("default", "", cfg), "");
  EXPECT_EQ(loader().configFileUsed(), "/home/u/.zelvancfg.yaml");
  // A single entry shows that the second run made neither a new file nor a copy under the slashed
  // path.
  EXPECT_EQ(*files_->listDir("/home/u"), std::vector<std::string>{".zelvancfg.yaml"});
}

TEST_F(InitConfigTest, ExplicitConfigFile) {
  ASSERT_TRUE(files_->mkdirAll("/cfg", 0700).ok());
  put("/cfg/noext", "default:\n  host: h\n");
  put("/cfg/loud.YAML", "default:\n  host: h\n");
  struct Case {
    std::string path, wantError, wantFile;  // wantFile: its contents afterwards
  };
  // YAML, JSON and a relative .yml start as "{}\n", and TOML starts as an empty file. The
  // extension is taken from the file name only and matched with case, so "loud.YAML" and
  // "/cfg.d/x" are refused. An unsupported type creates nothing and leaves an existing file as it
  // was.
  const std::vector<Case> cases = {
      {"/cfg/new.yaml", "", "{}\n"},
      {"/cfg/new.json", "", "{}\n"},
      {"/cfg/new.toml", "", ""},
      {"relative.yml", "", "{}\n"},
      {"/missing/dir.yaml", "open /missing/dir.yaml: no such file or directory",
       "<open /missing/dir.yaml: no such file or directory>"},
      {"/cfg/noext", "Unsupported Config Type \"\"", "default:\n  host: h\n"},
      {"/cfg/loud.YAML", "Unsupported Config Type \"YAML\"", "default:\n  host: h\n"},
      {"/cfg/new.txt", "Unsupported Config Type \"txt\"", "<open /cfg/new.txt: no such file or directory>"},
      {"/cfg.d/x", "Unsupported Config Type \"\"", "<open /cfg.d/x: no such file or directory>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZelvanConfig cfg;
    EXPECT_EQ(run("default", c.path, cfg), c.wantError);
    EXPECT_EQ(contents(c.path), c.wantFile);
    EXPECT_EQ(loader().configFileUsed(), c.path) << "the path as given";
    if (c.wantError.empty()) {
      EXPECT_EQ(*files_->permissions(c.path), 0600u);
    }
  }
  EXPECT_FALSE(*files_->exists("/home/u/.zelvancfg.yaml")) << "--config never touches the home directory";
}

TEST_F(InitConfigTest, SearchTakesTheFirstExtensionInOrder) {
  put("/home/u/.zelvancfg.yaml", "default:\n  host: from-yaml\n");
  put("/home/u/.zelvancfg.ini", "[default]\nhost = from-ini\n");
  ASSERT_TRUE(files_->mkdirAll("/home/u/.zelvancfg.toml", 0700).ok());  // a directory is no candidate
  ZelvanConfig cfg;
  // JSON is tried before YAML and YAML before INI, and a directory with a candidate name is passed
  // over, so the YAML file wins this first run.
  EXPECT_EQ(run("default", "", cfg), "");
  EXPECT_EQ(cfg.Host, "from-yaml");

  // Once a JSON file is added, it takes over from the YAML one on the next run.
  put("/home/u/.zelvancfg.json", "{\"default\": {\"host\": \"from-json\"}}");
  EXPECT_EQ(run("default", "", cfg), "");
  EXPECT_EQ(cfg.Host, "from-json");
  EXPECT_EQ(loader().configFileUsed(), "/home/u/.zelvancfg.json");
}

TEST_F(InitConfigTest, ProfilesAndKeysIgnoreCase) {
  // Section and key names differ in case from what is looked up, the unknown key is ignored, and
  // team holds a nested EU section that "Team.eu" reaches.
  put("/home/u/.zelvancfg.yaml",
      "Default:\n  API_KEY: k\n  Host: h\n  IGNORE_TLS: 'true'\n  External_TLS: /ca.pem\n  unknown: x\n"
      "team:\n  EU:\n    host: eu\n");
  for (const std::string profile : {"default", "DEFAULT", "Default"}) {
    SCOPED_TRACE(profile);
    ZelvanConfig cfg;
    EXPECT_EQ(run(profile, "", cfg), "");
    // The braces list api key, host, ignore_tls and external_tls, in the order the file's keys
    // give them values.
    EXPECT_EQ(cfg, (ZelvanConfig{"k", "h", true, "/ca.pem"}));
  }
  ZelvanConfig nested;
  EXPECT_EQ(run("Team.eu", "", nested), "");
  EXPECT_EQ(nested.Host, "eu");

  // A missing section leaves the record as it was.
  ZelvanConfig kept{"old", "old-host", true, ""};
  EXPECT_EQ(run("absent", "", kept), "");
  EXPECT_EQ(kept, (ZelvanConfig{"old", "old-host", true, ""}));
}

TEST_F(InitConfigTest, ValuesConvertLeniently) {
  struct Case {
    std::string yaml;  // the body of the default section
    ZelvanConfig want;
    std::string wantError;
  };
  // ignore_tls is true for true-like text such as "T", for any nonzero number including 0.5, and
  // for YAML's yes. It is false for "0", "" and null. String fields turn scalars into text, so
  // 8443 becomes "8443" and an integer beyond int64 keeps its digits. Lists, maps and unknown
  // words fail, and the record then stays at its defaults.
  const std::vector<Case> cases = {
      {"ignore_tls: \"true\"", {"", "", true, ""}, ""},
      {"ignore_tls: \"T\"", {"", "", true, ""}, ""},
      {"ignore_tls: \"0\"", {}, ""},
      {"ignore_tls: \"\"", {}, ""},
      {"ignore_tls: 1", {"", "", true, ""}, ""},
      {"ignore_tls: 0.5", {"", "", true, ""}, ""},
      {"ignore_tls: yes", {"", "", true, ""}, ""},
      {"ignore_tls: ~", {}, ""},
      {"host: 8443\n  api_key: 1.5", {"1.5", "8443", false, ""}, ""},
      {"api_key: true\n  external_tls: 12345678901234567890", {"true", "", false, "12345678901234567890"}, ""},
      {"ignore_tls: maybe", {}, "cannot parse 'ignore_tls' as bool: invalid syntax"},
      {"ignore_tls: [true]", {}, "'ignore_tls' expected type 'bool', got unconvertible type 'slice'"},
      {"host: [a, b]", {}, "'host' expected type 'string', got unconvertible type 'slice'"},
      {"api_key: {a: b}", {}, "'api_key' expected type 'string', got unconvertible type 'map'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    ASSERT_TRUE(files_->writeFile("/home/u/.zelvancfg.yaml", "default:\n  " + c.yaml + "\n", 0600, false).ok());
    ZelvanConfig cfg;
    EXPECT_EQ(run("default", "", cfg), c.wantError);
    EXPECT_EQ(cfg, c.want);
  }
}

TEST_F(InitConfigTest, ASectionThatIsNoMappingFails) {
  // The empty section reads as null and decodes without error. Scalar and list sections fail with
  // a message that names their kind.
  const std::string text = "default: plain\nlisted: [a, b]\nnumber: 7\nempty:\nprod:\n  host: p\n";
  put("/home/u/.zelvancfg.yaml", text);
  struct Case {
    std::string profile, wantError;
  };
  for (const Case& c : std::vector<Case>{{"default", "'' expected a map, got 'string'"},
                                         {"listed", "'' expected a map, got 'slice'"},
                                         {"number", "'' expected a map, got 'int'"},
                                         {"empty", ""}}) {
    SCOPED_TRACE(c.profile);
    ZelvanConfig cfg{"k", "h", false, ""};
    EXPECT_EQ(run(c.profile, "", cfg), c.wantError);
    EXPECT_EQ(cfg, (ZelvanConfig{"k", "h", false, ""})) << "a failed decode leaves the record alone";
  }
  EXPECT_EQ(contents("/home/u/.zelvancfg.yaml"), text);
}

TEST_F(InitConfigTest, TheProfileNameInUpperCaseOverridesTheSection) {
  put("/home/u/.zelvancfg.yaml", "default:\n  host: h\nprod:\n  host: p\n");
  // Any non-empty DEFAULT replaces the default section with a plain string, which then fails as a
  // non-map.
  env_.set("DEFAULT", "anything");
  ZelvanConfig cfg;
  EXPECT_EQ(run("default", "", cfg), "'' expected a map, got 'string'");
  EXPECT_EQ(run("prod", "", cfg), "");
  EXPECT_EQ(cfg.Host, "p");
  env_.set("DEFAULT", "");
  EXPECT_EQ(run("default", "", cfg), "") << "an empty variable is ignored";
  EXPECT_EQ(cfg.Host, "h");
  // Only the section's own name counts, not its keys.
  env_.set("PROD.HOST", "ignored");
  EXPECT_EQ(run("prod", "", cfg), "");
  EXPECT_EQ(cfg.Host, "p");
  env_.unset("PROD.HOST");
}

TEST_F(InitConfigTest, SyntaxErrorsFailWithoutTouchingTheFile) {
  struct Case {
    std::string file, text, wantStart;
  };
  const std::vector<Case> cases = {
      {"/home/u/.zelvancfg.yaml", "default:\n  host: [\n", "While parsing config: line "},
      {"/home/u/.zelvancfg.json", "{\"default\": {", "While parsing config: "},
      {"/home/u/.zelvancfg.ini", "[default\n", "While parsing config: line 1, column 1: section header is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Home is emptied for each case so the broken file is the only candidate. Otherwise a file
    // left by an earlier case could be found first.
    ASSERT_TRUE(files_->removeAll("/home/u").ok());
    ASSERT_TRUE(files_->mkdirAll("/home/u", 0700).ok());
    put(c.file, c.text);
    ZelvanConfig cfg;
    const std::string err = run("default", "", cfg);
    EXPECT_EQ(err.rfind(c.wantStart, 0), 0u) << err;
    // The message must also carry the parser's own detail after the shared prefix.
    EXPECT_GT(err.size(), std::string("While parsing config: ").size());
    EXPECT_EQ(contents(c.file), c.text);
    EXPECT_EQ(files_->listDir("/home/u")->size(), 1u) << "nothing is created beside a broken file";
  }
}

TEST_F(InitConfigTest, HomeDirectoryFallbacks) {
  struct Case {
    std::string home, userProfile, drive, path;
    std::string wantFile;  // the file created, or the error
  };
  // HOME wins when it is set; if it is blank, USERPROFILE is used; if that is blank too, HOMEDRIVE
  // and HOMEPATH are joined, so /drive plus /users/me gives /drive/users/me. Either half alone
  // counts as blank.
  const std::vector<Case> cases = {
      {"/home/u", "/users/ignored", "", "", "/home/u/.zelvancfg.yaml"},
      {"", "/users/me", "", "", "/users/me/.zelvancfg.yaml"},
      {"", "", "/drive", "/users/me", "/drive/users/me/.zelvancfg.yaml"},
      {"", "", "/drive", "", "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"},
      {"", "", "", "/users/me", "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"},
      {"", "", "", "", "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"},
  };
  ASSERT_TRUE(files_->mkdirAll("/users/me", 0700).ok());
  ASSERT_TRUE(files_->mkdirAll("/drive/users/me", 0700).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + "|" + c.userProfile + "|" + c.drive + "|" + c.path);
    const std::pair<const char*, std::string> vars[] = {
        {"HOME", c.home}, {"USERPROFILE", c.userProfile}, {"HOMEDRIVE", c.drive}, {"HOMEPATH", c.path}};
    // Set but empty counts as blank.
    for (const auto& [name, value] : vars) env_.set(name, value);
    ZelvanConfig cfg;
    const std::string err = run("default", "", cfg);
    // wantFile holds a path when it starts with '/' and the expected error text otherwise.
    if (c.wantFile[0] == '/') {
      EXPECT_EQ(err, "");
      EXPECT_EQ(contents(c.wantFile), "{}\n");
      EXPECT_EQ(loader().configFileUsed(), c.wantFile);
    } else {
      EXPECT_EQ(err, c.wantFile);
    }
  }
}

TEST(InitConfigOnDisk, CreatedFileIsOwnerOnly) {
  char tmpl[] = "/tmp/zelvan-home-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  testing::EnvGuard env;
  env.set("HOME", home);
  env.unset("DEFAULT");
  // st lives outside the block so the old umask is restored before any assertion can end the test.
  Status st = Ok();
  {
    const mode_t oldMask = ::umask(0);  // a careless umask must not widen the file
    ZelvanConfig cfg;
    st = initConfig("default", "", cfg, fs::osFileSystem());
    ::umask(oldMask);
  }
  auto files = fs::osFileSystem();
  EXPECT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(*files->readFile(home + "/.zelvancfg.yaml"), "{}\n");
  // Mode 0600 under a zero umask means the narrow mode comes from initConfig, not from the process
  // mask.
  EXPECT_EQ(*files->permissions(home + "/.zelvancfg.yaml"), 0600u);
  EXPECT_TRUE(files->removeAll(home).ok());
}

}  // namespace
}  // namespace zelvan::config
