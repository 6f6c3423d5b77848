// Choosing a profile (--profile, ZELVAN_PROFILE), the messages that say why
// a profile cannot be used, and the profile command group, run in process.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/in_process.h"

namespace zelvan {
namespace {

// Three servers, as a user keeps them.
constexpr const char* kThreeProfiles =
    "default:\n  api_key: dev-key-0001\n  host: http://127.0.0.1:7001\n"
    "prod:\n  api_key: prod-key-0003\n  host: http://127.0.0.1:7003\n  ignore_tls: true\n"
    "staging:\n  api_key: stage-key-0002\n  external_tls: /certs/stage.pem\n  host: http://127.0.0.1:7002\n";

// Tests that pass no --config rely on the in-process run reading this path. The empty-file case
// prints it, so it must match the location the run resolves by default.
constexpr const char* kConfigPath = "/home/test/.zelvancfg.yaml";

// Replies to a refused key use this body with status 401; the status is what the "(401)" in the
// printed notes reports.
constexpr const char* kUnauthorized = R"({"statusCode":401,"error":"Unauthorized","message":"bad key"})";

// Each case writes the three-profile file, runs policy list and checks that one request went to
// the expected host with the matching key. Taken together, the cases show that -p or --profile
// beats ZELVAN_PROFILE, and ZELVAN_PROFILE beats the default section. "Prod" selects prod, so the
// name is matched without regard to case. An empty variable falls back to default rather than
// looking for a section named by the empty string.
TEST(ProfileChoice, ZelvanProfileChoosesWhenProfileFlagIsAbsent) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    cli::Args flags;
    std::string host, key;
  };
  const std::vector<Case> cases = {
      {"neither", {}, {}, "http://127.0.0.1:7001", "dev-key-0001"},
      {"variable", {{"ZELVAN_PROFILE", "staging"}}, {}, "http://127.0.0.1:7002", "stage-key-0002"},
      {"variable in other case", {{"ZELVAN_PROFILE", "Prod"}}, {}, "http://127.0.0.1:7003", "prod-key-0003"},
      {"flag wins", {{"ZELVAN_PROFILE", "staging"}}, {"-p", "prod"}, "http://127.0.0.1:7003", "prod-key-0003"},
      {"flag default spelled out",
       {{"ZELVAN_PROFILE", "staging"}},
       {"--profile", "default"},
       "http://127.0.0.1:7001",
       "dev-key-0001"},
      {"empty variable", {{"ZELVAN_PROFILE", ""}}, {}, "http://127.0.0.1:7001", "dev-key-0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case keeps files, variables and expected exchanges from one case out of
    // the next.
    test::InProcess zelvan;
    zelvan.file(kConfigPath, kThreeProfiles);
    for (const auto& [name, value] : c.env) zelvan.env(name, value);
    // Each profile has its own port, so the URL alone shows which profile supplied the host.
    zelvan.expect("GET", c.host + "/api/v2/policy/list").reply(200, "[]");
    cli::Args args = {"policy", "list"};
    // The flags go after the subcommand, so these cases also check that a profile flag is read in
    // that position.
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const test::Outcome r = zelvan.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Asserting the count first keeps requests[0] from indexing an empty vector.
    ASSERT_EQ(r.requests.size(), 1u);
    // The key must come from the same profile as the host. A key from one section sent to another
    // section's host would fail here even when the URL matched.
    EXPECT_EQ(r.requests[0].header("Authorization"), "Bearer " + c.key);
  }
}

// A "__complete" run with an empty last word asks for candidates. Completing a policy name makes a
// request to the chosen profile's server. ZELVAN_PROFILE staging leads to port 7002, and -p prod
// placed before the subcommand leads to 7003.
TEST(ProfileChoice, CompletionAsksTheServerOfTheChosenProfile) {
  struct Case {
    cli::Args words;
    std::string host;
  };
  const std::vector<Case> cases = {
      {{"__complete", "policy", "delete", ""}, "http://127.0.0.1:7002"},
      {{"__complete", "-p", "prod", "policy", "delete", ""}, "http://127.0.0.1:7003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    test::InProcess zelvan;
    zelvan.file(kConfigPath, kThreeProfiles).env("ZELVAN_PROFILE", "staging");
    // The server lists "mask all" before "b", yet the output has "b" first. The candidates come
    // out sorted, and the space inside one name stays within a single line.
    zelvan.expect("GET", c.host + "/api/v2/policy/list").reply(200, R"(["mask all","b"])");
    const test::Outcome r = zelvan.run(c.words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "b\nmask all\n:4\n");
  }
  // The profile names offered for -p are the file's.
  test::InProcess zelvan;
  // No exchange is registered here, so the candidates offered after -p come from the file's
  // section names and not from a server.
  zelvan.file(kConfigPath, kThreeProfiles).env("ZELVAN_PROFILE", "staging");
  EXPECT_EQ(zelvan.run({"__complete", "-p", ""}).out, "default\nprod\nstaging\n:4\n");
}

// ZELVAN_PROFILE names a section the file lacks. The run fails with status 1 and sends no request,
// and the message keeps the spelling "QA" as given.
TEST(ProfileChoice, AProfileTheFileLacksIsNamedAsChosen) {
  test::InProcess zelvan;
  zelvan.file(kConfigPath, kThreeProfiles).env("ZELVAN_PROFILE", "QA");
  const test::Outcome r = zelvan.run({"policy", "list"});
  EXPECT_EQ(r.status, 1);
  // rfind(prefix, 0) == 0 is a starts-with test, so usage text after the message is allowed.
  EXPECT_EQ(r.err.rfind("Error: Invalid zelvan config for profile QA, run zelvan configure\n", 0), 0u) << r.err;
  EXPECT_TRUE(r.requests.empty());
}

// When a variable named like the chosen profile in upper case is set, the loader reads that
// variable in place of the section. Decoding then fails with the decoder's own line, and the run
// appends a second line that names the variable. The "home" case sets nothing, so it relies on the
// harness environment already holding HOME.
TEST(ProfileMessages, AVariableNamedLikeTheProfileNamesItself) {
  struct Case {
    std::string profile, variable;
  };
  for (const Case& c : std::vector<Case>{{"ci", "CI"}, {"home", "HOME"}, {"default", "DEFAULT"}}) {
    SCOPED_TRACE(c.profile);
    test::InProcess zelvan;
    // A "ci" section is added so that this case fails even though a real section exists. The
    // "home" case has no section and fails with the same decoder line.
    zelvan.file(kConfigPath, std::string(kThreeProfiles) + "ci:\n  api_key: k\n  host: http://127.0.0.1:7009\n");
    if (c.variable != "HOME") zelvan.env(c.variable, "true");
    // No exchange is registered, so the failure must happen while loading, before any request.
    const test::Outcome r = zelvan.run({"-p", c.profile, "purpose", "list"});
    EXPECT_EQ(r.status, 1);
    // The decoder's line first, unchanged; the added one after it.
    EXPECT_EQ(r.err, "Error: '' expected a map, got 'string'\nThe environment variable " + c.variable +
                         " is set, and a variable named like the profile in upper case is read in place of its "
                         "section: unset " +
                         c.variable + " or choose another profile name\n");
    EXPECT_EQ(r.out, "");
  }
  // A variable of another profile changes nothing.
  test::InProcess zelvan;
  zelvan.file(kConfigPath, kThreeProfiles).env("CI", "true");
  zelvan.expect("GET", "http://127.0.0.1:7001/api/v2/policy/list").reply(200, "[]");
  EXPECT_EQ(zelvan.run({"policy", "list"}).status, 0);
}

// With no config file, setting only one of ZELVAN_HOST and ZELVAN_API_KEY gives the usual
// invalid-config error and usage first. A note naming the missing partner variable follows last.
TEST(ProfileMessages, OneConnectionVariableWithoutTheOtherIsNamed) {
  struct Case {
    std::string given, value, note;
  };
  const std::vector<Case> cases = {
      {"ZELVAN_HOST", "http://127.0.0.1:7001",
       "ZELVAN_HOST is set but ZELVAN_API_KEY is not: set ZELVAN_API_KEY as well to run without a profile, or "
       "complete the profile\n"},
      {"ZELVAN_API_KEY", "some-key",
       "ZELVAN_API_KEY is set but ZELVAN_HOST is not: set ZELVAN_HOST as well to run without a profile, or "
       "complete the profile\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    test::InProcess zelvan;
    zelvan.env(c.given, c.value);
    const test::Outcome r = zelvan.run({"policy", "list"});
    EXPECT_EQ(r.status, 1);
    // The message and usage first, unchanged; the note last.
    const std::string first = "Error: Invalid zelvan config for profile default, run zelvan configure\nUsage:";
    EXPECT_EQ(r.err.rfind(first, 0), 0u) << r.err;
    // This guard keeps substr from throwing std::out_of_range when the error output is shorter
    // than the note.
    ASSERT_GE(r.err.size(), c.note.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.note.size()), c.note);
    // The value given for ZELVAN_API_KEY must not be echoed back in the note.
    EXPECT_EQ(r.err.find("some-key"), std::string::npos);
  }
  // Neither set: the message alone, then the usage.
  test::InProcess zelvan;
  const test::Outcome r = zelvan.run({"policy", "list"});
  EXPECT_EQ(r.err.rfind("Error: Invalid zelvan config for profile default, run zelvan configure\nUsage:", 0), 0u)
      << r.err;
  // With neither variable set, no note is added, and no variable name appears anywhere in the
  // output.
  EXPECT_EQ(r.err.find("ZELVAN_"), std::string::npos);
}

// The interactive configure flow follows the scripted prompts in order: url, key, credential check
// (401), TLS confirm, a second check (401), then the url prompt again. The interrupt on that
// prompt ends the run with status 0. Across the two refused checks, the refusal note and the
// credential error each appear exactly once. Four questions are counted: text, secret, confirm and
// text.
TEST(ProfileMessages, ConfigureSaysTheKeyWasRefusedBeforeTheTlsQuestions) {
  test::InProcess zelvan;
  zelvan.terminal({.in = true, .out = true});
  zelvan.text("What is the url of the zelvan instance you use?:", std::string("http://127.0.0.1:7001"));
  zelvan.secret("What is the api key of your zelvan user account?: ", std::string("wrong-key"));
  zelvan.expect("GET", "http://127.0.0.1:7001/bim/rpc/user/current").reply(401, kUnauthorized);
  // The TLS questions are still asked, as ever.
  zelvan.confirm("Do you want to ignore TLS checks?:", true);
  zelvan.expect("GET", "http://127.0.0.1:7001/bim/rpc/user/current").reply(401, kUnauthorized);
  zelvan.text("What is the url of the zelvan instance you use?:", Error::msg("interrupt"));
  const test::Outcome r = zelvan.run({"configure"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "the server refused the API key (401)\n");
  EXPECT_EQ(r.err, "Error testing credentials:  The provided api key is not valid\n");
  EXPECT_EQ(r.questions.size(), 4u);
  // A failure other than 401 says nothing of the key.
  test::InProcess other;
  other.terminal({.in = true, .out = true});
  other.text("What is the url of the zelvan instance you use?:", std::string("http://127.0.0.1:7001"));
  other.secret("What is the api key of your zelvan user account?: ", std::string("k"));
  other.expect("GET", "http://127.0.0.1:7001/bim/rpc/user/current").fail("Connection refused");
  other.confirm("Do you want to ignore TLS checks?:", Error::msg("interrupt"));
  const test::Outcome quiet = other.run({"configure"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
}

// The keys of kThreeProfiles, which no output may hold.
void expectNoKey(const test::Outcome& r) {
  for (const char* key : {"dev-key-0001", "stage-key-0002", "prod-key-0003"}) {
    EXPECT_EQ(r.out.find(key), std::string::npos) << key;
    EXPECT_EQ(r.err.find(key), std::string::npos) << key;
  }
}

// The first column marks the profile in use with "*", and a footer says what chose it. Keys are
// masked to "****" plus their last four characters. The TLS column reads verify, ignore for
// ignore_tls, or "trust <path>" for external_tls. "Staging" marks the staging row, yet the footer
// repeats the spelling as given. A missing profile marks no row and still exits 0.
TEST(ProfileList, EveryProfileWithTheOneInUseMarkedAndWhy) {
  // Columns are padded to their widest entry plus two spaces. "default" has 7 characters, so the
  // NAME column is 9 wide, and the marker column is 3.
  const std::string rows =
      "   NAME     HOST                   API KEY   TLS\n"
      "   default  http://127.0.0.1:7001  ****0001  verify\n"
      "   prod     http://127.0.0.1:7003  ****0003  ignore\n"
      "*  staging  http://127.0.0.1:7002  ****0002  trust /certs/stage.pem\n\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    cli::Args args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"variable",
       {{"ZELVAN_PROFILE", "staging"}},
       {"profile", "list"},
       rows + "* staging: the profile in use, chosen by ZELVAN_PROFILE\n"},
      {"flag over variable",
       {{"ZELVAN_PROFILE", "prod"}},
       {"profile", "ls", "-p", "Staging"},
       rows + "* Staging: the profile in use, chosen by -p\n"},
      {"a profile the file lacks",
       {},
       {"-p", "qa", "profile", "list"},
       "   NAME     HOST                   API KEY   TLS\n"
       "   default  http://127.0.0.1:7001  ****0001  verify\n"
       "   prod     http://127.0.0.1:7003  ****0003  ignore\n"
       "   staging  http://127.0.0.1:7002  ****0002  trust /certs/stage.pem\n\n"
       "qa: the profile in use, chosen by -p (the file has no such section)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::InProcess zelvan;
    zelvan.file(kConfigPath, kThreeProfiles);
    for (const auto& [name, value] : c.env) zelvan.env(name, value);
    const test::Outcome r = zelvan.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    expectNoKey(r);
  }
}

TEST(ProfileList, FormatsAndAnEmptyFile) {
  test::InProcess zelvan;
  zelvan.file(kConfigPath, "default:\n  api_key: abc\n  host: http://127.0.0.1:7001\n");
  // With neither flag nor variable, the one section is current and chosenBy is "default". The
  // fields are sorted by name with four-space indents. The three-character key "abc" masks to
  // "****" with no tail.
  const test::Outcome json = zelvan.run({"profile", "list", "-o", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "[\n    {\n        \"apiKey\": \"****\",\n        \"chosenBy\": \"default\",\n        \"current\": true,\n"
            "        \"externalTls\": \"\",\n        \"host\": \"http://127.0.0.1:7001\",\n"
            "        \"ignoreTls\": false,\n        \"name\": \"default\"\n    }\n]\n");
  const test::Outcome yaml = zelvan.run({"profile", "list", "-o", "yaml"});
  EXPECT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_NE(yaml.out.find("- apiKey: '****'\n"), std::string::npos) << yaml.out;
  EXPECT_EQ(yaml.out.find("abc"), std::string::npos);

  // With no file at all, list still exits 0. It names the path it looked at and reports default as
  // the profile in use.
  test::InProcess empty;
  const test::Outcome none = empty.run({"profile", "list"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out,
            "No profiles in /home/test/.zelvancfg.yaml; run zelvan configure\n"
            "default: the profile in use, chosen by default\n");
}

// ZELVAN_HOST and ZELVAN_IGNORE_TLS override the staging section, and each row names its source.
// The key still comes from the file section. The value column is sized by the longest value: the
// 26-character file path plus two spaces gives 28.
TEST(ProfileShow, EachSettingWithItsSource) {
  test::InProcess zelvan;
  zelvan.file(kConfigPath, kThreeProfiles)
      .env("ZELVAN_PROFILE", "staging")
      .env("ZELVAN_HOST", "http://127.0.0.1:7005")
      .env("ZELVAN_IGNORE_TLS", "true");
  const test::Outcome r = zelvan.run({"profile", "show"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "file          /home/test/.zelvancfg.yaml\n"
            "profile       staging                     (chosen by ZELVAN_PROFILE)\n"
            "host          http://127.0.0.1:7005       (ZELVAN_HOST)\n"
            "api_key       ****0002                    (/home/test/.zelvancfg.yaml [staging])\n"
            "ignore_tls    true                        (ZELVAN_IGNORE_TLS)\n"
            "external_tls  \"\"                          (unset: the TLS trust comes from the environment)\n");
  expectNoKey(r);
  // In JSON each setting becomes an object with "source" and "value". A -p placed after the
  // subcommand is reported as "chosen by -p".
  const test::Outcome prod = zelvan.run({"profile", "show", "-p", "prod", "-o", "json"});
  EXPECT_EQ(prod.status, 0) << prod.err;
  EXPECT_NE(prod.out.find("\"profile\": {\n        \"source\": \"chosen by -p\",\n        \"value\": \"prod\""),
            std::string::npos)
      << prod.out;
  expectNoKey(prod);
}

// The check sends one request with staging's key and prints a report after the settings. It exits
// 1 unless every condition holds. Once the server cannot be reached, the later conditions read
// "not tested". Because the host uses http, TLS is reported as "not used (http)" rather than
// tested.
TEST(ProfileShow, CheckReportsEachConditionAndFailsUnlessAllHold) {
  struct Case {
    std::string name;
    long status;  // 0: the transport fails with `failure`
    std::string failure, report;
    int exit;
  };
  const std::vector<Case> cases = {
      {"accepted", 200, "", "reachable     yes\nTLS trusted   not used (http)\nkey accepted  yes\n", 0},
      {"refused", 401, "",
       "reachable     yes\nTLS trusted   not used (http)\nkey accepted  no: the server refused the API key (401)\n", 1},
      {"unreachable", 0, "Failed to connect to 127.0.0.1 port 7002: Connection refused",
       "reachable     no\nTLS trusted   not tested\nkey accepted  not tested\n"
       "error: Failed to connect to 127.0.0.1 port 7002: Connection refused\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::InProcess zelvan;
    zelvan.file(kConfigPath, kThreeProfiles);
    auto& exchange = zelvan.expect("GET", "http://127.0.0.1:7002/bim/rpc/user/current");
    if (c.status == 0) {
      exchange.fail(c.failure);
    } else {
      // A 200 needs only an empty JSON object; any other status here is a refusal and gets the 401
      // body.
      exchange.reply(c.status, c.status == 200 ? "{}" : kUnauthorized);
    }
    const test::Outcome r = zelvan.run({"profile", "show", "--check", "-p", "staging"});
    EXPECT_EQ(r.status, c.exit) << r.err;
    // The settings block contains no blank line, so the first "\n\n" separates it from the report.
    const size_t at = r.out.find("\n\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + 2), c.report);
    EXPECT_EQ(r.err, c.exit == 0 ? "" : "Error: the check of profile staging failed\n");
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].header("Authorization"), "Bearer stage-key-0002");
    expectNoKey(r);
  }
}

// A profile whose key a command prints, in each format the loader reads.
TEST(ApiKeyCommand, TheFirstLineOfItsOutputIsTheKeyInEveryFormat) {
  // The command prints the key, a CRLF, then a second line. The loader keeps only the first line
  // and drops the trailing "\r".
  const std::string command = R"(printf 'cmd-key-0042\r\nsecond line\n')";
  struct Case {
    std::string path, text;
  };
  // YAML's plain scalar keeps backslashes literally. TOML and JSON double them, so after each
  // format unescapes its string the shell receives the same command. In the JSON case an empty
  // api_key does not stop the command from running.
  const std::vector<Case> cases = {
      {"/cfg.yaml", "default:\n  host: http://127.0.0.1:7001\n  api_key_command: " + command + "\n"},
      {"/cfg.toml", "[default]\nhost = \"http://127.0.0.1:7001\"\napi_key_command = \"" +
                        std::string(R"(printf 'cmd-key-0042\\r\\nsecond line\\n')") + "\"\n"},
      {"/cfg.json", R"({"default": {"host": "http://127.0.0.1:7001", "api_key": "", "api_key_command": )"
                    R"("printf 'cmd-key-0042\\r\\nsecond line\\n'"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test::InProcess zelvan;
    zelvan.file(c.path, c.text);
    zelvan.expect("GET", "http://127.0.0.1:7001/api/v2/policy/list").reply(200, "[]");
    // The three paths differ only by extension, and --config points each run at its own file.
    const test::Outcome r = zelvan.run({"policy", "list", "--config", c.path});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].header("Authorization"), "Bearer cmd-key-0042");
    // Listed without running it; shown masked with its source.
    const test::Outcome listed = zelvan.run({"profile", "list", "--config", c.path});
    EXPECT_NE(listed.out.find("  (command)  verify\n"), std::string::npos) << listed.out;
    const test::Outcome shown = zelvan.run({"profile", "show", "--config", c.path});
    EXPECT_NE(shown.out.find("api_key       ****0042"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("(api_key_command of " + c.path + " [default])"), std::string::npos) << shown.out;
    for (const test::Outcome* o : {&r, &listed, &shown}) {
      EXPECT_EQ(o->out.find("cmd-key-0042"), std::string::npos);
      EXPECT_EQ(o->err.find("cmd-key-0042"), std::string::npos);
    }
  }
}

// "exit 9" would fail if it ran. A successful run therefore shows that a key in the file, or
// ZELVAN_API_KEY, is used and the command is skipped.
TEST(ApiKeyCommand, AKeyOrTheVariableWinsAndTheCommandIsNotRun) {
  test::InProcess zelvan;
  zelvan.file(kConfigPath,
              "default:\n  api_key: file-key-1\n  api_key_command: exit 9\n  host: http://127.0.0.1:7001\n");
  zelvan.expect("GET", "http://127.0.0.1:7001/api/v2/policy/list").reply(200, "[]");
  const test::Outcome r = zelvan.run({"policy", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.requests.at(0).header("Authorization"), "Bearer file-key-1");

  test::InProcess env;
  env.file(kConfigPath, "default:\n  api_key_command: exit 9\n  host: http://127.0.0.1:7001\n");
  env.env("ZELVAN_API_KEY", "env-key-2");
  env.expect("GET", "http://127.0.0.1:7001/api/v2/policy/list").reply(200, "[]");
  const test::Outcome e = env.run({"policy", "list"});
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.requests.at(0).header("Authorization"), "Bearer env-key-2");
}

// A nonzero exit is reported with its status, and 127 adds "(command not found)". A blank first
// line counts as no key even when a later line has text. The whole error output is compared
// exactly, so the command's printed text cannot appear there. Both policy list and profile show
// fail the same way, before any request.
TEST(ApiKeyCommand, AFailureNamesTheProfileAndNeverTheOutput) {
  struct Case {
    std::string command, message;
  };
  const std::vector<Case> cases = {
      {"echo leaked-secret-77; exit 3", "the api_key_command of profile prod failed with exit status 3"},
      {"printf '\\nleaked-secret-77\\n'", "the api_key_command of profile prod printed no key on its first line"},
      {"no-such-command-zelvan-test 2>/dev/null",
       "the api_key_command of profile prod failed with exit status 127 (command not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    test::InProcess zelvan;
    zelvan.file(kConfigPath, "prod:\n  api_key_command: " + c.command + "\n  host: http://127.0.0.1:7003\n");
    for (const cli::Args& args :
         {cli::Args{"-p", "prod", "policy", "list"}, cli::Args{"-p", "prod", "profile", "show"}}) {
      const test::Outcome r = zelvan.run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: " + c.message + "\n");
      EXPECT_EQ(r.out.find("leaked-secret-77"), std::string::npos);
      EXPECT_TRUE(r.requests.empty());
    }
  }
}

// configure run with flags creates the qa section. It runs the command to check the credentials,
// as the request's key shows. It writes the command with an empty api_key, and the fields come out
// in name order.
TEST(ApiKeyCommand, ConfigureWritesTheCommandAndNeverItsKey) {
  test::InProcess zelvan;
  zelvan.file(kConfigPath, kThreeProfiles);
  zelvan.expect("GET", "http://127.0.0.1:7004/bim/rpc/user/current").reply(200, "{}");
  const test::Outcome r = zelvan.run(
      {"configure", "-p", "qa", "--host", "http://127.0.0.1:7004", "--api-key-command", "printf qa-key-0044"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.requests[0].header("Authorization"), "Bearer qa-key-0044");
  const std::string file = *zelvan.files()->readFile(kConfigPath);
  EXPECT_NE(file.find("qa:\n  api_key: \"\"\n  api_key_command: printf qa-key-0044\n  external_tls: \"\"\n"
                      "  host: http://127.0.0.1:7004\n  ignore_tls: false\n"),
            std::string::npos)
      << file;
  // "printf " is 7 characters. The first place the key followed by a newline appears is therefore
  // inside the command's own line.
  EXPECT_EQ(file.find("qa-key-0044\n"), file.find("printf qa-key-0044\n") + 7);
  // Not together with a key on standard input.
  const test::Outcome both = zelvan.run(
      {"configure", "--host", "http://127.0.0.1:7004", "--with-api-key", "--api-key-command", "printf k"}, "k\n");
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err.rfind("Error: --with-api-key and --api-key-command cannot be used together\n", 0), 0u) << both.err;
}

// Deletion matches the name without regard to case, and the message uses the lowercase name. The
// remaining sections keep their exact bytes. Declining prints "Nothing deleted.", while an
// interrupt prints nothing, and both exit 0. Without a terminal and without --yes, the run fails.
// A missing section fails before any question is asked.
TEST(ProfileDelete, RemovesOneSectionAndKeepsTheOthersByteForByte) {
  const std::string withoutStaging =
      "default:\n  api_key: dev-key-0001\n  host: http://127.0.0.1:7001\n"
      "prod:\n  api_key: prod-key-0003\n  host: http://127.0.0.1:7003\n  ignore_tls: true\n";
  struct Case {
    std::string name;
    cli::Args args;
    bool terminal;
    std::optional<Result<bool>> answer;  // the confirmation, when asked
    int status;
    std::string out, err, file;
  };
  const std::string deleted = "Deleted the profile staging from /home/test/.zelvancfg.yaml\n";
  const std::vector<Case> cases = {
      {"--yes", {"profile", "delete", "Staging", "--yes"}, false, std::nullopt, 0, deleted, "", withoutStaging},
      {"confirmed", {"profile", "delete", "staging"}, true, Result<bool>(true), 0, deleted, "", withoutStaging},
      {"declined",
       {"profile", "delete", "staging"},
       true,
       Result<bool>(false),
       0,
       "Nothing deleted.\n",
       "",
       kThreeProfiles},
      {"interrupted",
       {"profile", "delete", "staging"},
       true,
       Result<bool>(Error::msg("interrupt")),
       0,
       "",
       "",
       kThreeProfiles},
      {"no terminal",
       {"profile", "delete", "staging"},
       false,
       std::nullopt,
       1,
       "",
       "Error: deleting profile staging needs confirmation: run it on a terminal, or add --yes\n",
       kThreeProfiles},
      {"missing",
       {"profile", "delete", "qa", "-y"},
       false,
       std::nullopt,
       1,
       "",
       "Error: no profile qa in /home/test/.zelvancfg.yaml\n",
       kThreeProfiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::InProcess zelvan;
    zelvan.file(kConfigPath, kThreeProfiles).terminal({.in = c.terminal, .out = c.terminal});
    // The file starts at 0640 so the permission check below can tell a rewritten file from an
    // untouched one.
    ASSERT_TRUE(zelvan.files()->chmod(kConfigPath, 0640).ok());
    // The confirmation is scripted only for cases that expect the question; the other cases must
    // not ask it.
    if (c.answer) zelvan.confirm("Delete the profile staging from /home/test/.zelvancfg.yaml?", *c.answer);
    const test::Outcome r = zelvan.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Only the start of the error output is compared, so usage text after the error line is
    // allowed.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(*zelvan.files()->readFile(kConfigPath), c.file);
    // Rewritten owner-only (never looser than before); otherwise untouched.
    EXPECT_EQ(*zelvan.files()->permissions(kConfigPath), c.file == kThreeProfiles ? 0640u : 0600u);
  }
}

// Renaming lowercases the new name: "QA" becomes "qa". The section keeps its place and contents,
// which is why the expected text swaps only the 8 characters of "staging:". A taken target, a
// missing source and the name "a..b" are each refused, and the file stays unchanged.
TEST(ProfileRename, MovesTheSectionInEveryFormat) {
  test::InProcess zelvan;
  zelvan.file(kConfigPath, kThreeProfiles);
  const test::Outcome r = zelvan.run({"profile", "rename", "staging", "QA"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Renamed the profile staging to qa in /home/test/.zelvancfg.yaml\n");
  std::string expected = kThreeProfiles;
  expected.replace(expected.find("staging:"), 8, "qa:");
  EXPECT_EQ(*zelvan.files()->readFile(kConfigPath), expected);

  for (const cli::Args& refused :
       {cli::Args{"profile", "rename", "qa", "prod"}, cli::Args{"profile", "rename", "x", "y"},
        cli::Args{"profile", "rename", "qa", "a..b"}}) {
    const test::Outcome no = zelvan.run(refused);
    EXPECT_EQ(no.status, 1);
    EXPECT_EQ(*zelvan.files()->readFile(kConfigPath), expected);
  }
  // Running the taken-target case again checks its message. The file was already shown to be
  // unchanged by it.
  EXPECT_EQ(zelvan.run({"profile", "rename", "qa", "prod"})
                .err.rfind("Error: the profile prod already exists in /home/test/.zelvancfg.yaml\n", 0),
            0u);

  struct Case {
    std::string path, text;
  };
  const std::vector<Case> formats = {
      {"/c/cfg.json", R"({"dev": {"host": "http://127.0.0.1:7001", "api_key": "k1"}, "other": {"host": "h"}})"},
      {"/c/cfg.toml", "[dev]\nhost = \"http://127.0.0.1:7001\"\napi_key = \"k1\"\n[other]\nhost = \"h\"\n"},
  };
  // Renaming works the same way in JSON and TOML. The new name then serves requests with the same
  // key, the listing marks it in use, and "dev" appears nowhere.
  for (const Case& c : formats) {
    SCOPED_TRACE(c.path);
    test::InProcess other;
    other.file(c.path, c.text);
    EXPECT_EQ(other.run({"profile", "rename", "dev", "live", "--config", c.path}).status, 0);
    other.expect("GET", "http://127.0.0.1:7001/api/v2/policy/list").reply(200, "[]");
    const test::Outcome live = other.run({"policy", "list", "-p", "live", "--config", c.path});
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_EQ(live.requests.at(0).header("Authorization"), "Bearer k1");
    const test::Outcome listed = other.run({"profile", "list", "--config", c.path, "-p", "live"});
    // "other" is the widest name at 5 characters, so the NAME column is 7 wide and "live" is
    // followed by three spaces.
    EXPECT_NE(listed.out.find("*  live   http://127.0.0.1:7001"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("   other  h"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("dev"), std::string::npos) << listed.out;
  }
}

}  // namespace
}  // namespace zelvan
