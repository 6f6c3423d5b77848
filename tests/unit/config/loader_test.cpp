/*
 * Tests Loader on a YAML file that holds two mixed-case sections and a plain top-level value,
 * found by name and search path in an in-memory file system. Lookups ignore the case of keys. A
 * value set in code wins over the environment, which, when enabled, wins over the file. Rewrites
 * are checked for key order and case, for mode 0600, for leaving the original untouched when they
 * fail, and for removing temporary files that dead writers left. Two cases use the real disk,
 * where file modes and the umask apply.
 */
#include "config/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "base/strings.h"
#include "test_env.h"

namespace zelvan::config {
namespace {

using formats::Value;

// Mixed case in names lets the lookups and rewrites show that case is ignored and lower-cased.
// toplevel is a scalar so that paths below a non-section can be tried.
constexpr char kProfiles[] =
    "Default:\n"
    "  API_KEY: a\n"
    "  host: h\n"
    "Other:\n"
    "  Custom_Key: v\n"
    "toplevel: 1\n";

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = fs::memoryFileSystem();
    ASSERT_TRUE(files_->mkdirAll("/home/u", 0700).ok());
    ASSERT_TRUE(files_->writeFile("/home/u/.zelvancfg.yaml", kProfiles, 0600, true).ok());
    loader_.setFs(files_);
    loader_.setConfigName(".zelvancfg");
    // The file is located from its name and search path rather than through setConfigFile.
    loader_.addConfigPath("/home/u");
  }

  std::shared_ptr<fs::FileSystem> files_;
  Loader loader_;
};

TEST_F(LoaderTest, KeysIgnoreCaseAndLaterSourcesWin) {
  testing::EnvGuard env;
  // Both are cleared so that no value from the shell running the tests can show through once the
  // environment is consulted.
  env.unset("DEFAULT.HOST");
  env.unset("OTHER.CUSTOM_KEY");
  ASSERT_TRUE(loader_.readInConfig().ok());
  EXPECT_EQ(loader_.configFileUsed(), "/home/u/.zelvancfg.yaml");
  EXPECT_EQ(loader_.get("DEFAULT.Api_Key"), Value("a"));
  EXPECT_EQ(loader_.get("other.custom_key"), Value("v"));
  EXPECT_EQ(loader_.get("default.missing"), std::nullopt);
  // A path below a plain value finds nothing instead of failing.
  EXPECT_EQ(loader_.get("toplevel.below"), std::nullopt);

  // Without the automatic lookup the environment is not consulted.
  env.set("DEFAULT.HOST", "from-env");
  EXPECT_EQ(loader_.get("default.host"), Value("h"));
  // The variable's name is the full key in upper case with its dots kept, so default.host reads
  // DEFAULT.HOST.
  loader_.setAutomaticEnv(true);
  EXPECT_EQ(loader_.get("default.host"), Value("from-env"));
  env.set("DEFAULT.HOST", "");
  EXPECT_EQ(loader_.get("default.host"), Value("h")) << "an empty variable counts as unset";

  // A value set since reading wins over both, and a section sees its new key
  // beside the file's keys.
  env.set("DEFAULT.HOST", "from-env");
  loader_.set("Default.Host", "set");
  loader_.set("default.extra", formats::Object());
  EXPECT_EQ(loader_.get("default.host"), Value("set"));
  const auto section = loader_.get("default");
  ASSERT_TRUE(section && section->isObject());
  // There are three keys: api_key and host from the file and extra set in code, so set merges into
  // the existing section rather than replacing it.
  EXPECT_EQ(section->asObject().size(), 3u);
  EXPECT_EQ(*section->asObject().find("api_key"), Value("a"));

  // Setting below a plain value turns it into a section.
  loader_.set("toplevel.inner", true);
  EXPECT_EQ(loader_.get("toplevel.inner"), Value(true));
}

TEST_F(LoaderTest, RewriteKeepsEveryOtherSettingInLowerCase) {
  ASSERT_TRUE(loader_.readInConfig().ok());
  loader_.set("Prod.host", "https://prod.example");
  loader_.set("Prod.api_key", "");
  loader_.set("Prod.ignore_tls", true);
  loader_.set("Prod.external_tls", "/ca.pem");
  loader_.set("default.host", "h2");
  Status st = loader_.writeConfig();
  ASSERT_TRUE(st.ok()) << st.error().message();
  // Keys are written lower-cased and sorted at each level. The empty string is quoted so it reads
  // back as text, and untouched settings such as other.custom_key remain.
  EXPECT_EQ(*files_->readFile("/home/u/.zelvancfg.yaml"),
            "default:\n"
            "  api_key: a\n"
            "  host: h2\n"
            "other:\n"
            "  custom_key: v\n"
            "prod:\n"
            "  api_key: \"\"\n"
            "  external_tls: /ca.pem\n"
            "  host: https://prod.example\n"
            "  ignore_tls: true\n"
            "toplevel: 1\n");
  EXPECT_EQ(*files_->permissions("/home/u/.zelvancfg.yaml"), 0600u);
}

TEST_F(LoaderTest, FailedRewriteLeavesTheFileAsItWas) {
  // Room for the file as it is, not for a second, larger copy beside it.
  auto small = fs::memoryFileSystem(sizeof kProfiles + 64);
  ASSERT_TRUE(small->mkdirAll("/home/u", 0700).ok());
  ASSERT_TRUE(small->writeFile("/home/u/.zelvancfg.yaml", kProfiles, 0600, true).ok());
  loader_.setFs(small);
  ASSERT_TRUE(loader_.readInConfig().ok());
  loader_.set("prod.host", "https://prod.example");
  loader_.set("prod.api_key", std::string(200, 'k'));

  Status st = loader_.writeConfig();
  ASSERT_FALSE(st.ok());
  // The new text goes first to a dot-prefixed temporary file beside the original, so running out
  // of room fails there. Afterwards only the original is left, byte for byte.
  EXPECT_TRUE(startsWith(st.error().message(), "write /home/u/..zelvancfg.yaml.tmp")) << st.error().message();
  EXPECT_TRUE(endsWith(st.error().message(), ": no space left on device")) << st.error().message();
  EXPECT_EQ(*small->readFile("/home/u/.zelvancfg.yaml"), kProfiles);
  EXPECT_EQ(*small->listDir("/home/u"), std::vector<std::string>{".zelvancfg.yaml"});
}

// A rewrite as an ordinary user: a read-only file is refused unchanged; a
// writable file in a read-only directory is rewritten in place.
TEST_F(LoaderTest, RewriteFollowsTheFileAndDirectoryPermissions) {
  struct Case {
    std::string name;
    uint32_t filePerm, dirPerm;
    std::string wantError;
  };
  // A read-only file is refused and left unchanged even when its directory is writable. A writable
  // file in a read-only directory, where nothing new can be created beside it, is rewritten in
  // place, and a 0644 mode is narrowed to 0600.
  const std::vector<Case> cases = {
      {"read-only file", 0444, 0700,
       "cannot update the configuration file /home/u/.zelvancfg.yaml: open /home/u/.zelvancfg.yaml: permission denied"},
      {"read-only file in a read-only directory", 0400, 0500,
       "cannot update the configuration file /home/u/.zelvancfg.yaml: open /home/u/.zelvancfg.yaml: permission denied"},
      {"writable file in a read-only directory", 0600, 0500, ""},
      {"wider writable file in a read-only directory", 0644, 0500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = fs::memoryFileSystem();
    ASSERT_TRUE(files->mkdirAll("/home/u", 0700).ok());
    ASSERT_TRUE(files->writeFile("/home/u/.zelvancfg.yaml", kProfiles, c.filePerm, true).ok());
    ASSERT_TRUE(files->chmod("/home/u", c.dirPerm).ok());
    Loader l;
    l.setFs(files);
    l.setConfigFile("/home/u/.zelvancfg.yaml");
    ASSERT_TRUE(l.readInConfig().ok());
    l.set("prod.api_key", "secret");
    Status st = l.writeConfig();
    const std::string text = *files->readFile("/home/u/.zelvancfg.yaml");
    if (!c.wantError.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.wantError);
      EXPECT_EQ(text, kProfiles);
      EXPECT_EQ(*files->permissions("/home/u/.zelvancfg.yaml"), c.filePerm);
    } else {
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_NE(text.find("api_key: secret"), std::string::npos) << text;
      EXPECT_EQ(*files->permissions("/home/u/.zelvancfg.yaml"), 0600U);
    }
    EXPECT_EQ(*files->listDir("/home/u"), std::vector<std::string>{".zelvancfg.yaml"});
  }
}

// What a killed rewrite left behind (it holds the key) goes with the next
// rewrite; a rewrite still running keeps its own.
TEST_F(LoaderTest, RewriteRemovesTemporaryFilesOfKilledWriters) {
  const std::string dead = "/home/u/..zelvancfg.yaml.tmp-999999999-0-1";  // beyond any process number
  // A temporary name carries the writer's process number after .tmp-. This one names the running
  // test process, so it counts as live and is kept.
  const std::string live = "/home/u/..zelvancfg.yaml.tmp-" + std::to_string(::getpid()) + "-0-1";
  // A name without that number pattern is left alone.
  const std::string other = "/home/u/..zelvancfg.yaml.tmp-x";
  for (const std::string& path : {dead, live, other})
    ASSERT_TRUE(files_->writeFile(path, "api_key: old", 0600, true).ok());
  ASSERT_TRUE(loader_.readInConfig().ok());
  loader_.set("prod.api_key", "secret");
  ASSERT_TRUE(loader_.writeConfig().ok());
  EXPECT_FALSE(*files_->exists(dead));
  EXPECT_TRUE(*files_->exists(live));
  EXPECT_TRUE(*files_->exists(other));
}

TEST_F(LoaderTest, WritingNeedsAKnownFormatAndAFileInUse) {
  // Before readInConfig no file is in use, so a plain rewrite has nowhere to go.
  EXPECT_EQ(loader_.writeConfig().error().message(), "no configuration file is in use");
  ASSERT_TRUE(loader_.readInConfig().ok());
  EXPECT_EQ(loader_.writeConfigAs("/home/u/out.txt").error().message(), "Unsupported Config Type \"txt\"");
  // safeWriteConfigAs refuses to replace an existing file, and the file keeps its bytes.
  EXPECT_EQ(loader_.safeWriteConfigAs("/home/u/.zelvancfg.yaml").error().message(),
            "open /home/u/.zelvancfg.yaml: file exists");
  EXPECT_EQ(*files_->readFile("/home/u/.zelvancfg.yaml"), kProfiles);
  // JSON cannot hold an infinite number, so marshaling the settings to out.json fails.
  loader_.set("x", std::numeric_limits<double>::infinity());
  Status st = loader_.writeConfigAs("/home/u/out.json");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(startsWith(st.error().message(), "While marshaling config: ")) << st.error().message();
}

TEST(LoaderOnDisk, RewriteIsOwnerOnly) {
  char tmpl[] = "/tmp/zelvan-config-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/settings.yaml";
  auto files = fs::osFileSystem();
  ASSERT_TRUE(files->writeFile(path, kProfiles, 0644, true).ok());
  // The chmod sets exactly 0644, because the mode passed when the file is created may be narrowed
  // by the process umask.
  ASSERT_TRUE(files->chmod(path, 0644).ok());

  Loader l;
  l.setFs(files);
  l.setConfigFile(path);
  ASSERT_TRUE(l.readInConfig().ok());
  l.set("prod.api_key", "secret");
  Status st = l.writeConfig();
  EXPECT_TRUE(st.ok()) << st.error().message();
  // The 0644 file comes back as 0600, and the directory holds only the settings file, so no
  // temporary copy remains.
  EXPECT_EQ(*files->permissions(path), 0600u);
  EXPECT_NE(files->readFile(path)->find("api_key: secret"), std::string::npos);
  EXPECT_EQ(files->listDir(dir)->size(), 1u);
  EXPECT_TRUE(files->removeAll(dir).ok());
}

}  // namespace
}  // namespace zelvan::config
