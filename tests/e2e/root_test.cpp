// The entry point: help, version, the profile check, unknown commands and the
// rule for printing usage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// With no arguments at all, the program exits 0 and prints the help text on standard output. It
// never gets as far as loading the config, so the home is left without a config file.
TEST(Root, NoArgumentsPrintsHelpAndCreatesNoConfig) {
  ZelvanRun z;
  RunResult r = z.run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("interact with your zelvan instance"));
  EXPECT_THAT(r.out, HasSubstr("Usage:"));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(z.home().exists(".zelvancfg.yaml"));
}

// Each argument list runs against a home whose config is broken YAML, so a zero status with an
// empty error shows that the path returned before the config was read. The cases include a group
// command such as datasource given with no subcommand. The trace names the first one or two
// arguments so that a failing case can be told apart.
TEST(Root, HelpFlagWorksWithoutConfigAndLoadsNothing) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"datasource", "--help"}, {"datasource"}, {"purpose", "save", "-h"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ZelvanRun z;
    z.writeConfig(":\n bad: [yaml");  // would fail loading if loaded
    RunResult r = z.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Usage:"));
    EXPECT_EQ(r.err, "");
  }
}

// Both spellings of the flag print exactly one line holding the compiled-in version, and, like
// help, they create no config file.
TEST(Root, VersionFlag) {
  for (const char* flag : {"--version", "-v"}) {
    ZelvanRun z;
    RunResult r = z.run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Version: " ZELVAN_VERSION "\n");  // the project version in CMakeLists.txt
    EXPECT_FALSE(z.home().exists(".zelvancfg.yaml"));
  }
}

// The version flag is not inherited by subcommands, so datasource rejects it as an unknown flag
// with status 1 and prints the usage text after the error.
TEST(Root, VersionFlagExistsOnTheRootOnly) {
  ZelvanRun z;
  RunResult r = z.run({"datasource", "--version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: unknown flag: --version\n"));
  EXPECT_THAT(r.err, HasSubstr("Usage:"));
}

// The command ignores its extra argument and prints the deprecation notice before the version.
// Unlike the flag, it passes through config loading, which leaves an empty YAML map in the home.
TEST(Root, DeprecatedVersionCommand) {
  ZelvanRun z;
  RunResult r = z.run({"version", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Command \"version\" is deprecated, Please use `zelvan --version` instead\nVersion: " ZELVAN_VERSION "\n");
  EXPECT_EQ(z.home().read(".zelvancfg.yaml"), "{}\n");
}

TEST(Root, HelpListsCommandsByNameAndHidesDeprecatedOnes) {
  ZelvanRun z;
  RunResult r = z.run({"--help"});
  // The leading newline and two-space indent match only entries in the command list, so the
  // offsets found give the listing order: datasource, then help, then purpose.
  size_t ds = r.out.find("\n  datasource ");
  size_t help = r.out.find("\n  help ");
  size_t purpose = r.out.find("\n  purpose ");
  ASSERT_NE(ds, std::string::npos);
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(purpose, std::string::npos);
  EXPECT_LT(ds, help);
  EXPECT_LT(help, purpose);
  EXPECT_EQ(r.out.find("\n  version "), std::string::npos);
  EXPECT_THAT(r.out, HasSubstr("Help for zelvan"));
}

// Describes one row of the profile check: the config text to write, the arguments and the profile
// name that the error must quote.
struct CheckCase {
  std::string name;
  std::string config;  // empty: no file
  std::vector<std::string> args;
  std::string profileInMessage;
};

// Every case must fail with status 1, print nothing on standard output, and put usage straight
// after the message. A profile missing either host or api_key fails, a profile absent from the
// file fails, and the help command is checked too, unlike the --help flag.
TEST(Root, CheckConfigRefusesIncompleteProfiles) {
  const std::vector<CheckCase> cases = {
      {"no file", "", {"purpose", "list"}, "default"},
      {"host only", "default:\n  host: h\n", {"purpose", "list"}, "default"},
      {"key only", "default:\n  api_key: k\n", {"purpose", "list"}, "default"},
      {"profile as typed",
       "default:\n  host: h\n  api_key: k\n",
       {"--profile", "Staging", "purpose", "list"},
       "Staging"},
      {"help command", "", {"help"}, "default"},
      {"help command with topic", "", {"help", "purpose"}, "default"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvanRun z;
    // An empty config string means no file is written, so the "no file" case and both help cases
    // start from an absent config.
    if (!c.config.empty()) z.writeConfig(c.config);
    RunResult r = z.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: Invalid zelvan config for profile " + c.profileInMessage +
                                  ", run zelvan configure\nUsage:"));
    EXPECT_TRUE(z.home().exists(".zelvancfg.yaml"));
  }
}

// Even when the check fails, the run writes the missing config as an empty map.
TEST(Root, CheckConfigFailureCreatesTheConfigFile) {
  ZelvanRun z;
  RunResult r = z.run({"purpose", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(z.home().read(".zelvancfg.yaml"), "{}\n");
}

TEST(Root, UnknownCommand) {
  ZelvanRun z;
  RunResult r = z.run({"foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The error line and the hint to run help come first, then the usage text, all on standard
  // error.
  EXPECT_THAT(r.err, StartsWith("Error: unknown command \"foo\" for \"zelvan\"\nRun 'zelvan --help' for usage.\n"));
  EXPECT_THAT(r.err, HasSubstr("Usage:"));
}

TEST(Root, UnknownCommandSuggestsSimilarNames) {
  ZelvanRun z;
  RunResult r = z.run({"purpse"});
  EXPECT_EQ(r.status, 1);
  // A one-letter typo is close enough to "purpose" for it to be offered, one tab-indented name per
  // line after the question.
  EXPECT_THAT(r.err, HasSubstr("Did you mean this?\n\tpurpose\n"));
}

TEST(Root, BadInputNeverCrashes) {
  // Each list is malformed in a different way: an empty argument, bytes that are not UTF-8, an
  // unknown flag, -w without a value, a non-numeric -w, an out-of-list enum value, a lone dash and
  // a triple dash.
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"\xff\xfe"},
      {"purpose", "list", "--nosuch"},
      {"datasource", "save", "-w"},
      {"datasource", "save", "x", "-w", "ten"},
      {"purpose", "list", "-o", "JSON"},
      {"-"},
      {"---x"},
  };
  for (const auto& args : cases) {
    ZelvanRun z;
    // A profile is given a host and key, so the profile check passes and the error comes from
    // argument handling; timedOut being false shows the process ended by itself.
    z.useServer("127.0.0.1:1");
    RunResult r = z.run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, StartsWith("Error: "));
    EXPECT_FALSE(r.timedOut);
  }
}

// Malformed YAML in the home config is fatal with a parse message. Unlike the profile check, it
// prints no usage text.
TEST(Root, ConfigLoadFailureIsFatalWithoutUsage) {
  ZelvanRun z;
  z.writeConfig("default:\n  host: [unclosed\n");
  RunResult r = z.run({"purpose", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: While parsing config: "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Usage:")));
}

// The match on -o is case-sensitive, so "JSON" is refused and the message lists the two allowed
// lowercase values.
TEST(Root, EnumeratedFlagValueOutsideItsList) {
  ZelvanRun z;
  z.useServer("127.0.0.1:1");
  RunResult r = z.run({"purpose", "list", "-o", "JSON"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(
      r.err,
      StartsWith("Error: invalid argument \"JSON\" for \"-o, --output\" flag: allowed values are: json, yaml\n"));
}

// Describes one --config scenario. A non-empty key marks a run that must succeed; otherwise the
// error fields apply.
struct ConfigFlagCase {
  std::string name;
  std::string file;                   // the --config value, relative to the working directory (the home)
  std::string content;                // "{server}" stands for the test server's URL; empty: no file
  std::vector<std::string> extra;     // arguments before the command
  std::string key;                    // the request arrives with this API key; empty: no request is sent
  std::string errStart;               // otherwise standard error starts with this
  bool usage = false;                 // and the usage text follows
  std::string after = "<as it was>";  // the file's content afterwards
};

// --config names the file in use, of any supported format; the home
// directory is then neither read nor written.
TEST(Root, ConfigFlagNamesTheFileInUse) {
  // The table covers several outcomes. The extension picks the format and is matched
  // case-sensitively, so ".YAML" is refused. A missing file whose directory exists is created as
  // an empty map and then fails the profile check with usage. A missing directory fails at open
  // with no usage and no file made. --profile Staging selects the section named staging.
  const std::vector<ConfigFlagCase> cases = {
      {"yaml in another directory",
       "conf/custom.yaml",
       "default:\n  host: {server}\n  api_key: from-yaml\n",
       {},
       "from-yaml"},
      {"json", "settings.json", R"({"default": {"host": "{server}", "api_key": "from-json"}})", {}, "from-json"},
      {"toml", "z.toml", "[default]\nhost = \"{server}\"\napi_key = \"from-toml\"\n", {}, "from-toml"},
      {"profile chosen in the named file",
       "c.yml",
       "default:\n  host: 127.0.0.1:1\n  api_key: wrong\nstaging:\n  host: {server}\n  api_key: from-staging\n",
       {"--profile", "Staging"},
       "from-staging"},
      {"missing yaml file is created",
       "new.yaml",
       "",
       {},
       "",
       "Error: Invalid zelvan config for profile default, run zelvan configure\n",
       true,
       "{}\n"},
      {"no extension", "zelvancfg", "default: {}\n", {}, "", "Error: Unsupported Config Type \"\"\n"},
      {"upper-case extension", "c.YAML", "default: {}\n", {}, "", "Error: Unsupported Config Type \"YAML\"\n"},
      {"missing directory",
       "no/such/dir/c.yaml",
       "",
       {},
       "",
       "Error: open no/such/dir/c.yaml: no such file or directory\n",
       false,
       "<missing>"},
      {"not valid in its format", "bad.json", "{\"default\": ", {}, "", "Error: While parsing config: "},
  };
  for (const ConfigFlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    srv.on("GET", "/governance/purpose").reply(200, R"({"count":0,"purposes":[]})", "application/json");
    // Error cases never send the request, so the stubbed reply may stay unused.
    if (c.key.empty()) srv.allowUnusedReplies();
    ZelvanRun z;
    // The home profile carries a different key, from-home, so any use of it would show up as a
    // wrong Bearer value and fail the key check.
    z.writeConfig("default:\n  host: 127.0.0.1:1\n  api_key: from-home\n");  // must not be used
    std::string content = c.content;
    // Each case holds at most one placeholder, and 8 is the length of "{server}". For example,
    // "host: {server}" becomes "host: " followed by the test server's URL.
    if (size_t at = content.find("{server}"); at != std::string::npos) content.replace(at, 8, srv.url());
    if (!content.empty()) {
      // The parent directories are made so that "conf/custom.yaml" can be written. In the
      // missing-directory case the content is empty, so no directory is created.
      std::filesystem::create_directories((std::filesystem::path(z.home().path()) / c.file).parent_path());
      (void)z.home().write(c.file, content);
    }
    // Global flags go before the command, e.g. {"--config", "c.yml", "--profile", "Staging",
    // "purpose", "list"}.
    std::vector<std::string> args = {"--config", c.file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"purpose", "list"});
    RunResult r = z.run(args);
    if (!c.key.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "Listing all purposes...\n\n");
      ASSERT_EQ(srv.requests().size(), 1u);
      // The Bearer key shows which file and profile supplied the credentials.
      EXPECT_EQ(srv.lastRequest().header("Authorization"), "Bearer " + c.key);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith(c.errStart));
      // Compares whether usage appears at all with the expected flag.
      EXPECT_EQ(r.err.find("Usage:") != std::string::npos, c.usage) << r.err;
      EXPECT_TRUE(srv.requests().empty());
    }
    EXPECT_EQ(z.home().read(c.file), c.after == "<as it was>" ? content : c.after);
    // The home config must be byte-for-byte unchanged after every case.
    EXPECT_EQ(z.home().read(".zelvancfg.yaml"), "default:\n  host: 127.0.0.1:1\n  api_key: from-home\n");
  }
}

}  // namespace
}  // namespace zelvan::test
