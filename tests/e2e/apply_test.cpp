// zelvan diff and zelvan apply against the seeded sandbox: the round trip
// clone, edit, diff, apply, diff; and every refusal leaving the server as it
// was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/e2e.h"
#include "support/pty.h"
#include "support/sandbox.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// kPolicy is the policy most tests edit. kRemoved is the file editTree deletes, which makes
// --prune delete the policy "subscribe analysts".
constexpr const char* kPolicy = "g/policy/data--conditional--masking.yaml";
constexpr const char* kRemoved = "g/policy/subscribe--analysts.yaml";
// These three files each hold a data source of the connection key postgres-analytics, and each
// carries a password stub after a clone.
constexpr const char* kDataFiles[] = {"g/data/postgres-analytics--customers.yaml",
                                      "g/data/postgres-analytics--orders.yaml",
                                      "g/data/postgres-analytics--payments.yaml"};

// Fixture for diff and apply. Each test gets a fresh seeded sandbox and starts from a clone of it
// in g, so the tree and the server begin equal.
class ApplyTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so sandbox_ exists before z_ is pointed at its URL.
  // PG_PASSWORD fills the EnvVar templates written into data files.
  ApplyTest() {
    z_.useServer(sandbox_.url(), "e2e-key");
    z_.setEnv("PG_PASSWORD", "hunter2");
  }

  // The clone in SetUp gives every test a tree that diff finds clean. The tests then edit this
  // tree.
  void SetUp() override {
    ASSERT_FALSE(sandbox_.url().empty());
    RunResult cloned = z_.run({"clone", "g"});
    ASSERT_EQ(cloned.status, 0) << cloned.err;
  }

  // All four clone answers, to compare the server before and after.
  std::string serverState() {
    // The four raw answers are concatenated and later compared for exact equality, so any change
    // to these kinds shows up. The SDD kinds are not part of it.
    std::string all;
    for (const char* kind : {"data", "policy", "purpose", "project"}) {
      RunResult r = z_.run({"api", std::string("/api/v2/") + kind + "/clone"});
      EXPECT_EQ(r.status, 0) << r.err;
      all += r.out;
    }
    return all;
  }

 public:  // the cases of a table arrange their files through these
  // Runs zelvan on a terminal, in the home, with the same environment.
  std::unique_ptr<PtyRun> onTerminal(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // The options start empty, so the child sees only HOME, PG_PASSWORD and the caller's env. HOME
    // and PG_PASSWORD are set after the move, so they override any caller value of the same name.
    RunOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    options.env["HOME"] = z_.home().path();
    options.env["PG_PASSWORD"] = "hunter2";
    options.cwd = z_.home().path();
    // The PtyRun runs the zelvan binary on a pseudo-terminal, so zelvan sees a terminal for the
    // prompt, progress and colour checks.
    return std::make_unique<PtyRun>(ZELVAN_BINARY, options);
  }

  // The parent folders are created first so new paths such as g/policy/team/extra.yaml can be
  // written. The home's return value is dropped.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((std::filesystem::path(z_.home().path()) / relative).parent_path());
    (void)z_.home().write(relative, text);
  }
  [[nodiscard]] std::string read(const std::string& relative) const { return z_.home().read(relative); }
  // Replaces the first occurrence only. Missing text fails the test and returns from edit alone,
  // before anything is written.
  void edit(const std::string& relative, const std::string& from, const std::string& to) {
    std::string text = read(relative);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << relative << " lacks " << from;
    write(relative, text.replace(at, from.size(), to));
  }
  // std::filesystem::remove returns false for a missing file instead of throwing, so table loops
  // can call it on files a row may not have made.
  void remove(const std::string& relative) {
    std::filesystem::remove(std::filesystem::path(z_.home().path()) / relative);
  }

  // Two edits (a policy; a data source connection, its password filled from
  // the environment), one new purpose, one policy removed, one stray file.
  void editTree() {
    // Taken together the edits plan 1 create, 4 updates (the policy and the three data sources)
    // and 1 delete. NOTES.md is reported as ignored on stderr.
    edit(kPolicy, "circumstanceOperator: all", "circumstanceOperator: any");
    for (const char* file : kDataFiles) {
      edit(file, "password: <REDACTED>", "password: '{{EnvVar \"PG_PASSWORD\"}}'");
      edit(file, "port: 5432", "port: 6432");
    }
    write("g/purpose/research.yaml", "name: Research\ndescription: Studies\n");
    remove(kRemoved);
    // A file outside the kind folders, used to check that it is reported and never sent.
    write("g/NOTES.md", "not a request file\n");
  }

 protected:
  // Kept ahead of z_ so that it is built first.
  SandboxProcess sandbox_{{.seed = true, .quiet = true}};

 public:
  // Public so the table lambdas, which receive an ApplyTest&, can reach it. A derived test cannot
  // use a protected member through a base-class reference.
  ZelvanRun z_;
};

TEST_F(ApplyTest, RoundTripMakesTheServerMatchTheDirectory) {
  // The seed without SDD folders: 2 + 5 + 1 + 2 = 10 unchanged.
  RunResult same = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out,
            "0 to create, 0 to update, 0 to delete, 10 unchanged (purposes +0 ~0 -0 =2; data sources +0 ~0 -0 =5; "
            "projects +0 ~0 -0 =1; global policies +0 ~0 -0 =2)\n");

  editTree();
  // 5 unchanged = 2 purposes + 2 untouched data sources + 1 project. Both policies count as
  // changed, one updated and one deleted.
  RunResult diff = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(diff.status, 1) << diff.err;
  EXPECT_EQ(diff.err, "ignored: NOTES.md\n");
  // A new file is compared against /dev/null, and its keys come out sorted, so description comes
  // before name.
  EXPECT_THAT(diff.out, ::testing::StartsWith("--- /dev/null\n+++ purpose/research.yaml\n"
                                              "@@ -0,0 +1,2 @@\n+description: Studies\n+name: Research\n"));
  EXPECT_THAT(diff.out, HasSubstr("-circumstanceOperator: all\n+circumstanceOperator: any\n"));
  EXPECT_THAT(diff.out, HasSubstr("--- global policy \"subscribe analysts\" on the server\n+++ /dev/null\n"));
  EXPECT_THAT(diff.out, HasSubstr("-    port: 5432\n+    port: 6432\n"));
  // The filled password must not reach the diff. Because stdout is not a terminal, no colour
  // escapes may appear either.
  EXPECT_THAT(diff.out, Not(HasSubstr("hunter2")));
  EXPECT_THAT(diff.out, Not(HasSubstr("\x1b[")));
  EXPECT_THAT(diff.out, ::testing::EndsWith(
                            "1 to create, 4 to update, 1 to delete, 5 unchanged (purposes +1 ~0 -0 =2; data sources "
                            "+0 ~3 -0 =2; projects +0 ~0 -0 =1; global policies +0 ~1 -1 =0)\n"));
  // Without --prune the policy whose file is gone does not appear at all.
  EXPECT_EQ(z_.run({"diff", "g"}).out.find("subscribe analysts"), std::string::npos) << "deletions need --prune";

  // Even with two saves running in parallel, the plan and the report keep a fixed order: creates,
  // then updates by file, then deletes.
  RunResult applied = z_.run({"apply", "g", "--prune", "--yes", "--concurrency", "2"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out,
            "+ purpose \"Research\" (purpose/research.yaml)\n"
            "~ data source \"postgres-analytics\" (data/postgres-analytics--customers.yaml)\n"
            "~ data source \"postgres-analytics\" (data/postgres-analytics--orders.yaml)\n"
            "~ data source \"postgres-analytics\" (data/postgres-analytics--payments.yaml)\n"
            "~ global policy \"data conditional masking\" (policy/data--conditional--masking.yaml)\n"
            "- global policy \"subscribe analysts\"\n"
            "1 to create, 4 to update, 1 to delete, 5 unchanged (purposes +1 ~0 -0 =2; data sources +0 ~3 -0 =2; "
            "projects +0 ~0 -0 =1; global policies +0 ~1 -1 =0)\n"
            "created purpose \"Research\" (purpose/research.yaml)\n"
            "updated data source \"postgres-analytics\" (data/postgres-analytics--customers.yaml)\n"
            "updated data source \"postgres-analytics\" (data/postgres-analytics--orders.yaml)\n"
            "updated data source \"postgres-analytics\" (data/postgres-analytics--payments.yaml)\n"
            "updated global policy \"data conditional masking\" (policy/data--conditional--masking.yaml)\n"
            "deleted global policy \"subscribe analysts\"\n"
            "Applied: 1 created, 4 updated, 1 deleted.\n");
  EXPECT_EQ(applied.err, "ignored: NOTES.md\n") << "no progress display without a terminal";

  // The server now matches the tree. A second apply lists 3 purposes and 1 policy and sends
  // nothing, even though --prune is given without --yes, because there is nothing to delete.
  RunResult after = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  RunResult again = z_.run({"apply", "g", "--prune"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, ::testing::EndsWith(" unchanged (purposes +0 ~0 -0 =3; data sources +0 ~0 -0 =5; projects "
                                             "+0 ~0 -0 =1; global policies +0 ~0 -0 =1)\nNothing to apply.\n"));
}

// The request trace of an apply that sends a password filled from the
// environment: the save reaches the server, the password never the trace.
TEST_F(ApplyTest, TheTraceOfAnApplyHidesThePasswordItSends) {
  // Only the data sources change. The password is filled from the environment when zelvan runs, so
  // the value set below is the one that is sent.
  for (const char* file : kDataFiles) {
    edit(file, "password: <REDACTED>", "password: '{{EnvVar \"PG_PASSWORD\"}}'");
    edit(file, "port: 5432", "port: 6432");
  }
  z_.setEnv("PG_PASSWORD", "pg-Pa55-from-env");
  // ZELVAN_DEBUG=api writes the request trace to stderr. It is unset right after so that later
  // runs in this test do not trace.
  z_.setEnv("ZELVAN_DEBUG", "api");
  RunResult applied = z_.run({"apply", "g"});
  z_.unsetEnv("ZELVAN_DEBUG");
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_THAT(applied.out,
              HasSubstr("updated data source \"postgres-analytics\" (data/postgres-analytics--customers.yaml)"));
  // A trace line starting with "> {" holds the request body. The port in it shows the save reached
  // the trace, and the password must appear there masked.
  EXPECT_THAT(applied.err, ::testing::ContainsRegex("\n> \\{[^\n]*\"port\":6432"));
  EXPECT_THAT(applied.err, HasSubstr("\"password\":\"***\""));
  EXPECT_THAT(applied.err, Not(HasSubstr("pg-Pa55")));
  EXPECT_THAT(applied.out, Not(HasSubstr("pg-Pa55")));
  // The server took the save that carried it.
  RunResult sources = z_.run({"api", "/api/v2/data/clone"});
  EXPECT_THAT(sources.out, HasSubstr("\"port\": 6432"));
  RunResult after = z_.run({"diff", "g"});
  EXPECT_EQ(after.status, 0) << after.out;
}

// A data source file removed while the other files of its connection key
// stay: the server cannot remove that one source, so diff and apply say it
// is left there, diff keeps saying the tree differs, and it stays.
TEST_F(ApplyTest, ADataSourceWhoseFileIsRemovedIsReportedLeftOnTheServer) {
  // The payments file is removed while customers and orders remain. 9 unchanged = 10 - 1 source
  // that is left on the server.
  remove(kDataFiles[2]);
  const std::string line =
      "! data source \"postgres-analytics payments\" of the connection key \"postgres-analytics\": left on the "
      "server (no file holds it, and the server removes a connection key's data sources only all at once)\n";
  RunResult diff = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(diff.status, 1) << diff.err;
  EXPECT_EQ(diff.out, line +
                          "0 to create, 0 to update, 0 to delete, 1 left on the server, 9 unchanged (purposes +0 ~0 -0 "
                          "=2; data sources +0 ~0 -0 =4; projects +0 ~0 -0 =1; global policies +0 ~0 -0 =2)\n");
  // Without --prune nothing is removed, so exit 0.
  EXPECT_EQ(z_.run({"diff", "g"}).status, 0) << "without --prune nothing is removed, so nothing differs";

  // Even with --prune and --yes the apply repeats the note, sends nothing, and leaves the source
  // listed on the server.
  const std::string before = serverState();
  RunResult applied = z_.run({"apply", "g", "--prune", "--yes"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_THAT(applied.out, ::testing::StartsWith(line));
  EXPECT_THAT(applied.out, ::testing::EndsWith("Nothing to apply.\n"));
  EXPECT_EQ(serverState(), before);
  RunResult sources = z_.run({"datasource", "list", "sources", "postgres-analytics"});
  EXPECT_THAT(sources.out, HasSubstr("postgres-analytics payments\n"));
}

TEST_F(ApplyTest, DryRunValidatesOnTheServerAndChangesNothing) {
  // After a dry run the output speaks of "would", the summary counts match editTree (1, 4, 1), and
  // the server state is unchanged.
  editTree();
  const std::string before = serverState();
  RunResult dry = z_.run({"apply", "g", "--prune", "--yes", "--dryRun"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("would create purpose \"Research\" (purpose/research.yaml)\n"));
  EXPECT_THAT(dry.out, HasSubstr("would delete global policy \"subscribe analysts\"\n"));
  EXPECT_THAT(dry.out, ::testing::EndsWith("Dry run: would create 1, update 4, delete 1; nothing was changed.\n"));
  EXPECT_THAT(dry.out, Not(HasSubstr("successful")));
  EXPECT_EQ(serverState(), before);
}

// Each refusal comes before any request that changes something.
TEST_F(ApplyTest, RefusalsLeaveTheServerAsItWas) {
  // Each row gives a name, extra files to write on top of editTree, the arguments, and the exact
  // stderr expected.
  struct Case {
    std::string name;
    std::function<void(ApplyTest&)> arrange;
    std::vector<std::string> args;
    std::string error;
  };
  // "bad concurrency" has no "ignored: NOTES.md" line, so that flag is checked before the tree is
  // read. The other rows fail after the tree is read.
  const std::vector<Case> cases = {
      {"bad file",
       [](ApplyTest& t) { t.write("g/policy/broken.yaml", "name: '{{EnvVar \"NOT_SET_ANYWHERE\"}}'\n"); },
       {"apply", "g", "--prune", "--yes"},
       "ignored: NOTES.md\nError: policy/broken.yaml: template: broken.yaml:1:9: executing \"broken.yaml\" at <EnvVar "
       "\"NOT_SET_ANYW...>: error calling EnvVar: Environment variable 'NOT_SET_ANYWHERE' is not set\n"},
      {"duplicate key",
       [](ApplyTest& t) { t.write("g/policy/copy.json", R"({"name": "x", "policyKey": "data conditional masking"})"); },
       {"apply", "g"},
       "ignored: NOTES.md\nError: policy/copy.json and policy/data--conditional--masking.yaml both hold the global "
       "policy \"data "
       "conditional masking\"\n"},
      {"prune without a terminal or --yes",
       [](ApplyTest&) {},
       {"apply", "g", "--prune"},
       "ignored: NOTES.md\nError: standard input is not a terminal, so the deletions cannot be confirmed: pass --yes "
       "to delete without "
       "asking; nothing was sent\n"},
      {"bad concurrency",
       [](ApplyTest&) {},
       {"apply", "g", "--concurrency", "0"},
       "Error: --concurrency must be at least 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from editTree, so the refusal has real changes it could have sent.
    editTree();
    c.arrange(*this);
    // A snapshot is taken after the arranging, so any request the run sends would show as a
    // difference.
    const std::string before = serverState();
    RunResult r = z_.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(serverState(), before);
    // The clone restores the tree to the server, which the row left as it was. The files the rows
    // added are removed separately.
    ASSERT_EQ(z_.run({"clone", "g", "--force"}).status, 0);
    remove("g/policy/broken.yaml");
    remove("g/policy/copy.json");
  }
  // diff says an error with status 2, apart from "something differs".
  write("g/policy/copy.json", R"({"name": "x", "policyKey": "data conditional masking"})");
  RunResult diff = z_.run({"diff", "g"});
  EXPECT_EQ(diff.status, 2);
  EXPECT_THAT(diff.err, ::testing::StartsWith("ignored: NOTES.md\nError: policy/copy.json and "));
  EXPECT_THAT(diff.err, Not(HasSubstr("Usage:")));
  EXPECT_EQ(z_.run({"diff", "missing-dir"}).status, 2);
}

TEST_F(ApplyTest, OnATerminalPruneIsConfirmedAndProgressAndColoursShow) {
  editTree();
  const std::string before = serverState();
  auto refused = onTerminal({"apply", "g", "--prune"});
  // The prompt counts the deletions of editTree, which is 1.
  ASSERT_TRUE(refused->waitFor("Delete the 1 objects marked \"-\" above? (y/N) ")) << refused->screen();
  // Answering n cancels with exit 1 before anything is sent.
  refused->type("n" + std::string(PtyRun::kEnter));
  EXPECT_EQ(refused->wait(), 1);
  EXPECT_THAT(refused->screen(), HasSubstr("Apply cancelled; nothing was changed."));
  EXPECT_EQ(serverState(), before);

  auto confirmed = onTerminal({"apply", "g", "--prune"});
  ASSERT_TRUE(confirmed->waitFor("(y/N) ")) << confirmed->screen();
  confirmed->type("y" + std::string(PtyRun::kEnter));
  EXPECT_EQ(confirmed->wait(), 0) << confirmed->screen();
  // "\r\x1b[K" rewrites the progress line in place. 6/6 = 1 create + 4 updates + 1 delete.
  EXPECT_THAT(confirmed->screen(), HasSubstr("\r\x1b[K6/6 sent\r\x1b[Kdeleted global policy"));
  EXPECT_THAT(confirmed->screen(), HasSubstr("Applied: 1 created, 4 updated, 1 deleted."));

  // The confirmed apply stored "any", so reverting the file to "all" makes diff differ. On a
  // terminal the removed line is red (ESC[31m), and NO_COLOR=1 turns colour off.
  edit(kPolicy, "circumstanceOperator: any", "circumstanceOperator: all");
  auto coloured = onTerminal({"diff", "g"});
  EXPECT_EQ(coloured->wait(), 1);
  EXPECT_THAT(coloured->screen(), HasSubstr("\x1b[31m-circumstanceOperator: any\x1b[0m"));
  auto plain = onTerminal({"diff", "g"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(plain->wait(), 1);
  EXPECT_THAT(plain->screen(), HasSubstr("\n-circumstanceOperator: any\n"));
  EXPECT_THAT(plain->screen(), Not(HasSubstr("\x1b[")));
}

TEST_F(ApplyTest, AFailedSaveStopsLaterKindsButNotItsOwn) {
  // A project the server refuses, one it accepts, and a policy change after
  // them.
  write("g/project/bad.yaml", "name: Bad\ndatasources: not-a-list\n");
  write("g/project/good.yaml", "name: Good\n");
  edit(kPolicy, "circumstanceOperator: all", "circumstanceOperator: any");
  RunResult r = z_.run({"apply", "g"});
  EXPECT_EQ(r.status, 1);
  // The server's 400 message is passed on after a tab, and the run exits 1.
  EXPECT_EQ(r.err,
            "Error: project \"Bad\" (project/bad.yaml): status code: 400\tmessage: \"datasources\" must be a "
            "list of names\n");
  EXPECT_THAT(r.out, HasSubstr("created project \"Good\" (project/good.yaml)\n"));
  EXPECT_THAT(r.out, ::testing::EndsWith("Applied: 1 created, 0 updated, 0 deleted.\n"
                                         "Not applied: 1 failed, 1 not started:\n"
                                         "  failed       + project \"Bad\" (project/bad.yaml)\n"
                                         "  not started  ~ global policy \"data conditional masking\" "
                                         "(policy/data--conditional--masking.yaml)\n"));
  // The policy still shows "all" on the server.
  RunResult policy = z_.run({"api", "/api/v2/policy/data conditional masking"});
  EXPECT_THAT(policy.out, HasSubstr("\"circumstanceOperator\": \"all\"")) << "a later kind is not started";
  // With the refused file gone, only the policy update is still pending.
  remove("g/project/bad.yaml");
  RunResult rest = z_.run({"diff", "g"});
  EXPECT_EQ(rest.status, 1);
  EXPECT_THAT(rest.out, HasSubstr("0 to create, 1 to update, 0 to delete"));
}

// How many times `needle` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search restarts one past each match, so overlapping occurrences count too. For example,
  // "aa" occurs 2 times in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// An object to save whose file still holds the stub is refused with nothing
// sent (the port edits would show on the server had anything been saved);
// an unchanged one is not sent, so a fresh clone stays clean.
TEST_F(ApplyTest, AStubIsNeverSent) {
  // The message printed after the file and member for each stub that is refused.
  const std::string fix =
      " holds the server's stub <REDACTED>, which would overwrite the secret: write the secret "
      "there as '{{EnvVar \"NAME\"}}' or '{{ReadFile \"path\"}}'\n";
  struct Case {
    std::string name;
    std::function<void(ApplyTest&)> arrange;
    std::string err;
  };
  // The first row changes only ports, so the unchanged stub makes every changed data file be
  // refused, each named. The second row creates a source whose file holds the stub.
  const std::vector<Case> cases = {
      {"updates of another member, each named",
       [](ApplyTest& t) {
         for (const char* file : kDataFiles) t.edit(file, "port: 5432", "port: 6432");
       },
       std::string("Error: data/postgres-analytics--customers.yaml: \"connection.password\"") + fix +
           "Error: data/postgres-analytics--orders.yaml: \"connection.password\"" + fix +
           "Error: data/postgres-analytics--payments.yaml: \"connection.password\"" + fix},
      {"a creation",
       [](ApplyTest& t) {
         t.write("g/data/new.yaml",
                 "connectionKey: new\nconnection:\n  handler: PostgreSQL\n  password: "
                 "<REDACTED>\nsources: [a]\n");
       },
       std::string("Error: data/new.yaml: \"connection.password\"") + fix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a clean tree. A fresh clone holds stubs but has nothing to send.
    RunResult clean = z_.run({"diff", "g", "--prune"});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    c.arrange(*this);
    const std::string before = serverState();
    // Both the real run and the dry run refuse with the same stderr and an empty stdout.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "g"}, std::vector<std::string>{"apply", "g", "--dryRun"}}) {
      RunResult r = z_.run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(serverState(), before);
    // Resets the tree for the next row. The new file is removed explicitly, in addition to the
    // clone.
    remove("g/data/new.yaml");
    ASSERT_EQ(z_.run({"clone", "g", "--force"}).status, 0);
  }
}

// A review job without the secret can diff; apply needs it; a rotated
// secret is pushed with --push-secrets, and only then.
TEST_F(ApplyTest, SecretsAreNotNeededToReviewAndArePushedOnRequest) {
  // With PG_PASSWORD unset, the filled passwords cannot be compared. diff still exits 0 and names
  // the variable on stderr.
  for (const char* file : kDataFiles) edit(file, "password: <REDACTED>", "password: '{{EnvVar \"PG_PASSWORD\"}}'");
  z_.unsetEnv("PG_PASSWORD");
  RunResult review = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(review.status, 0) << review.out << review.err;
  EXPECT_EQ(review.err, "Not set, so not compared: PG_PASSWORD (apply needs them)\n");
  // Other changes are still shown while the variable is unset. The ports are then restored so that
  // only the secret could differ.
  for (const char* file : kDataFiles) edit(file, "port: 5432", "port: 6432");
  review = z_.run({"diff", "g"});
  EXPECT_EQ(review.status, 1) << review.err;
  EXPECT_THAT(review.out, HasSubstr("-    port: 5432\n+    port: 6432\n"));
  for (const char* file : kDataFiles) edit(file, "port: 6432", "port: 5432");

  const std::string before = serverState();
  // --push-secrets needs the variable. It fails with exit 1 before anything is sent.
  RunResult withoutSecret = z_.run({"apply", "g", "--push-secrets"});
  EXPECT_EQ(withoutSecret.status, 1);
  EXPECT_THAT(withoutSecret.err, HasSubstr("Environment variable 'PG_PASSWORD' is not set"));
  EXPECT_EQ(serverState(), before);

  // A changed value alone is not sent by a plain apply.
  z_.setEnv("PG_PASSWORD", "rotated");
  RunResult plain = z_.run({"apply", "g"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, ::testing::EndsWith("Nothing to apply.\n"));

  z_.setEnv("ZELVAN_DEBUG", "api");
  RunResult pushed = z_.run({"apply", "g", "--push-secrets"});
  z_.unsetEnv("ZELVAN_DEBUG");
  EXPECT_EQ(pushed.status, 0) << pushed.err;
  for (const char* file : kDataFiles) {
    // The shown path drops the leading "g/", since the report names files relative to the tree.
    const std::string shown = std::string(file).substr(2);
    EXPECT_THAT(pushed.out, HasSubstr("~ data source \"postgres-analytics\" (" + shown + ") secrets only\n"));
    EXPECT_THAT(pushed.out, HasSubstr("updated data source \"postgres-analytics\" (" + shown + ")\n"));
  }
  EXPECT_THAT(pushed.out, ::testing::EndsWith("Applied: 0 created, 3 updated, 0 deleted.\n"
                                              "Secrets pushed: 3 objects that differ in nothing else.\n"));
  // The server got the three saves, and nothing else changed.
  EXPECT_EQ(occurrences(pushed.err, ": POST " + sandbox_.url() + "/api/v2/data?"), 3U) << pushed.err;
  EXPECT_EQ(occurrences(pushed.err, ": POST "), 3U);
  EXPECT_EQ(serverState(), before);
}

// Only what was read may be pruned; a directory without the kind folders is
// an error. The server is compared after each row.
TEST_F(ApplyTest, PruneDeletesNothingThatASkippedFileHolds) {
  // policiesRemain says whether the seeded policies must survive the run. It picks which set of
  // checks applies after the run.
  struct Case {
    std::string name;
    std::function<void(ApplyTest&)> arrange;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool policiesRemain;
  };
  const std::string skipped = "--prune skips global policies: files that may hold some are ignored\n";
  const std::string none =
      "holds none of the folders purpose/, data/, project/, policy/ (the layout clone "
      "writes): nothing to compare\n";
  // The first two rows name a folder without any kind folder, which exits 2. The next three leave
  // the policies alone because policy files were skipped or the folder is absent. The last one
  // empties policy/, so --prune deletes both policies.
  const std::vector<Case> cases = {
      {"one level too deep", [](ApplyTest&) {}, {"diff", "g/policy", "--prune"}, 2, "Error: g/policy " + none, true},
      {"an empty directory",
       [](ApplyTest& t) { std::filesystem::create_directory(std::filesystem::path(t.z_.home().path()) / "empty"); },
       {"apply", "empty", "--prune", "--yes"},
       2,
       "Error: empty " + none,
       true},
      {"a subfolder, an upper-case extension, a stray file",
       [](ApplyTest& t) {
         t.write("g/policy/team-a/subscribe.YAML", t.read(kRemoved));
         t.remove(kRemoved);
         t.write("g/policy/notes.txt", "x\n");
       },
       {"apply", "g", "--prune", "--yes"},
       0,
       "ignored: policy/notes.txt\n" + skipped,
       true},
      {"a folder spelled policies/",
       [](ApplyTest& t) {
         t.write("g/policies/subscribe.yaml", t.read(kRemoved));
         t.remove(kRemoved);
       },
       {"apply", "g", "--prune", "--yes"},
       0,
       "ignored: policies/\n" + skipped,
       true},
      {"no policy folder",
       [](ApplyTest& t) { std::filesystem::remove_all(std::filesystem::path(t.z_.home().path()) / "g/policy"); },
       {"apply", "g", "--prune", "--yes"},
       0,
       "",
       true},
      {"an empty policy folder",
       [](ApplyTest& t) {
         t.remove(kRemoved);
         t.remove(kPolicy);
       },
       {"apply", "g", "--prune", "--yes"},
       0,
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    const std::string before = serverState();
    RunResult r = z_.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, c.err);
    // "{}" from the clone endpoint means no policy is left on the server.
    if (c.policiesRemain) {
      EXPECT_EQ(serverState(), before);
      EXPECT_THAT(r.out, Not(HasSubstr("- global policy")));
    } else {
      EXPECT_EQ(z_.run({"api", "/api/v2/policy/clone"}).out, "{}\n");
      EXPECT_THAT(r.out, HasSubstr("deleted global policy \"subscribe analysts\"\n"));
    }
    // The tree is deleted and cloned again because a row may have deleted policies on the server.
    // The fresh clone then matches whatever the server holds.
    std::filesystem::remove_all(std::filesystem::path(z_.home().path()) / "g");
    ASSERT_EQ(z_.run({"clone", "g"}).status, 0);
  }
}

// Every bad file in one run; a dry run goes on past a rejected kind and
// names every rejected object.
TEST_F(ApplyTest, EveryProblemIsNamedInOnePass) {
  // A YAML syntax error, an unset variable, and two project files with the key "x". The three
  // errors come in one run.
  write("g/policy/broken-a.yaml", "name: [\n");
  write("g/purpose/broken-b.yaml", "name: '{{EnvVar \"NOT_SET_ANYWHERE\"}}'\n");
  write("g/project/copy.yaml", "name: x\nprojectKey: x\n");
  write("g/project/copy2.json", R"({"projectKey": "x"})");
  const std::string before = serverState();
  RunResult bad = z_.run({"apply", "g", "--dryRun"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(occurrences(bad.err, "Error: "), 3U) << bad.err;
  EXPECT_THAT(bad.err, HasSubstr("Error: policy/broken-a.yaml: "));
  EXPECT_THAT(bad.err, HasSubstr("Error: purpose/broken-b.yaml: "));
  EXPECT_THAT(bad.err, HasSubstr("Error: project/copy.yaml and project/copy2.json both hold the project \"x\"\n"));
  EXPECT_EQ(serverState(), before);
  for (const char* file :
       {"g/policy/broken-a.yaml", "g/purpose/broken-b.yaml", "g/project/copy.yaml", "g/project/copy2.json"}) {
    remove(file);
  }

  // The server rejects both new objects. Unlike the real apply in
  // AFailedSaveStopsLaterKindsButNotItsOwn, the dry run goes on to the policies after the rejected
  // project.
  write("g/project/bad.yaml", "name: Bad\ndatasources: not-a-list\n");
  write("g/policy/bad.yaml", "name: Bad policy\ntype: bogus\n");
  edit(kPolicy, "circumstanceOperator: all", "circumstanceOperator: any");
  RunResult dry = z_.run({"apply", "g", "--dryRun"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err,
            "Error: project \"Bad\" (project/bad.yaml): status code: 400\tmessage: \"datasources\" must be a "
            "list of names\n"
            "Error: global policy \"Bad policy\" (policy/bad.yaml): status code: 400\tmessage: \"type\" must be "
            "\"data\" or \"subscription\", not \"bogus\"\n");
  EXPECT_THAT(dry.out, HasSubstr("would update global policy \"data conditional masking\""));
  EXPECT_THAT(dry.out, ::testing::EndsWith("Dry run: would create 0, update 1, delete 0; nothing was changed.\n"
                                           "Not applied: 2 failed, 0 not started:\n"
                                           "  failed       + project \"Bad\" (project/bad.yaml)\n"
                                           "  failed       + global policy \"Bad policy\" (policy/bad.yaml)\n"));
  EXPECT_EQ(serverState(), before);
}

// The CI job of README, as README shows it: the review step without
// secrets, then apply after the merge, against the sandbox.
TEST_F(ApplyTest, TheReadmeCiJobRunsTheLoop) {
  // The CI script is taken straight from the README section.
  std::ifstream readme(std::string(ZELVAN_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string all = text.str();
  const size_t section = all.find("\n## Use in CI\n");
  ASSERT_NE(section, std::string::npos);
  // begin + 6 skips the 6 characters of "```sh\n", so the saved script starts at "#!/bin/sh". The
  // closing fence is searched from there so the opening one is not matched.
  const size_t begin = all.find("```sh\n#!/bin/sh\n", section);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = all.find("```\n", begin + 6);
  write("ci.sh", all.substr(begin + 6, end - begin - 6));

  // PGPASSWORD is the variable the job below provides, and only for the apply step.
  for (const char* file : kDataFiles) edit(file, "password: <REDACTED>", "password: '{{EnvVar \"PGPASSWORD\"}}'");
  edit(kPolicy, "circumstanceOperator: all", "circumstanceOperator: any");
  remove(kRemoved);
  const auto job = [&](const std::string& step, bool secrets) {
    RunOptions options;
    options.args = {"ci.sh", step};
    const std::string binDir = std::filesystem::path(ZELVAN_BINARY).parent_path().string();
    // PATH starts with the folder of the built binary so the script finds zelvan. GOVERNANCE names
    // the tree the script works on.
    options.env = {{"HOME", z_.home().path()},
                   {"PATH", binDir + ":/usr/bin:/bin"},
                   {"ZELVAN_HOST", sandbox_.url()},
                   {"ZELVAN_API_KEY", "e2e-key"},
                   {"GOVERNANCE", "g"}};
    if (secrets) options.env["PGPASSWORD"] = "hunter2";
    options.cwd = z_.home().path();
    return runProcess("/bin/sh", options);
  };
  const std::string before = serverState();
  // The check step exits 0 even though the tree differs, prints the diff, and leaves the server as
  // it was.
  RunResult check = job("check", false);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr("+circumstanceOperator: any\n"));
  EXPECT_THAT(check.out, HasSubstr("--- global policy \"subscribe analysts\" on the server\n"));
  EXPECT_EQ(check.err, "Not set, so not compared: PGPASSWORD (apply needs them)\n");
  EXPECT_EQ(serverState(), before);

  write("g/policy/broken.yaml", "name: [\n");
  // A bad file makes the check step exit 2.
  EXPECT_EQ(job("check", false).status, 2) << "an error fails the review";
  remove("g/policy/broken.yaml");

  RunResult applied = job("apply", true);
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("deleted global policy \"subscribe analysts\"\n"));
  EXPECT_THAT(applied.out, ::testing::EndsWith("The server matches g.\n"));
  EXPECT_THAT(z_.run({"api", "/api/v2/policy/data conditional masking"}).out,
              HasSubstr("\"circumstanceOperator\": \"any\""));
  EXPECT_EQ(z_.run({"diff", "g", "--prune"}).status, 0);
}

// The plan as data, for a bot: the whole document of a known change (a
// password the files fill is not one), and diff's exit status.
TEST_F(ApplyTest, DiffPrintsThePlanAsJsonOrYaml) {
  // The filled password counts as no change, so the policy is the only change. 9 unchanged = 10 -
  // 1.
  edit(kPolicy, "circumstanceOperator: all", "circumstanceOperator: any");
  for (const char* file : kDataFiles) edit(file, "password: <REDACTED>", "password: '{{EnvVar \"PG_PASSWORD\"}}'");
  RunResult json = z_.run({"diff", "g", "-o", "json"});
  EXPECT_EQ(json.status, 1) << json.err;
  EXPECT_EQ(json.err, "");
  // Keys are sorted. Without --prune, "leftOnServer" is empty and "prune" is false, and only the
  // four kinds present in the tree appear in "kinds".
  EXPECT_EQ(json.out, R"({
    "changes": [
        {
            "action": "update",
            "file": "policy/data--conditional--masking.yaml",
            "key": "data conditional masking",
            "kind": "policy",
            "members": [
                {
                    "new": "any",
                    "old": "all",
                    "path": "circumstanceOperator"
                }
            ]
        }
    ],
    "leftOnServer": [],
    "prune": false,
    "summary": {
        "create": 0,
        "delete": 0,
        "kinds": {
            "data": {
                "create": 0,
                "delete": 0,
                "unchanged": 5,
                "update": 0
            },
            "policy": {
                "create": 0,
                "delete": 0,
                "unchanged": 1,
                "update": 1
            },
            "project": {
                "create": 0,
                "delete": 0,
                "unchanged": 1,
                "update": 0
            },
            "purpose": {
                "create": 0,
                "delete": 0,
                "unchanged": 2,
                "update": 0
            }
        },
        "leftOnServer": 0,
        "unchanged": 9,
        "update": 1
    },
    "version": 1
}
)");
  // The YAML form holds the same members, and with --prune it says so.
  RunResult yaml = z_.run({"diff", "g", "--prune", "-o", "yaml"});
  EXPECT_EQ(yaml.status, 1) << yaml.err;
  EXPECT_THAT(yaml.out, HasSubstr("  members:\n  - new: any\n    old: all\n    path: circumstanceOperator\n"));
  EXPECT_THAT(yaml.out, HasSubstr("prune: true\n"));
  EXPECT_THAT(z_.run({"diff", "g"}).out, HasSubstr("-circumstanceOperator: all\n+circumstanceOperator: any\n"))
      << "without -o, the diffs as before";
}

// diff --out saves the plan a reviewer sees; apply --plan carries out that
// plan and nothing made after it.
TEST_F(ApplyTest, ASavedPlanIsAppliedAsItWasMade) {
  editTree();
  // The plan records a sha256 digest per file and never the filled password. It is written
  // readable and writable by the owner only.
  RunResult diff = z_.run({"diff", "g", "--prune", "--out", "plan.json"});
  EXPECT_EQ(diff.status, 1) << diff.err;
  const std::string plan = read("plan.json");
  EXPECT_THAT(plan, HasSubstr("\"version\": 1"));
  EXPECT_THAT(plan, HasSubstr("\"fileDigest\": \"sha256:"));
  EXPECT_THAT(plan, Not(HasSubstr("hunter2")));
  const auto perms = std::filesystem::status(std::filesystem::path(z_.home().path()) / "plan.json").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Made after the plan: not in it, so not sent.
  write("g/purpose/late.yaml", "name: Late\n");
  RunResult applied = z_.run({"apply", "--plan", "plan.json", "g", "--yes"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("created purpose \"Research\" (purpose/research.yaml)\n"));
  EXPECT_THAT(applied.out, HasSubstr("deleted global policy \"subscribe analysts\"\n"));
  // The counts are those of editTree, so late.yaml was not sent.
  EXPECT_THAT(applied.out, ::testing::EndsWith("Applied: 1 created, 4 updated, 1 deleted.\n"));
  RunResult after = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(after.status, 1);
  // Late is the one pending create. 3 purposes = 2 seeded + Research.
  EXPECT_THAT(after.out, ::testing::EndsWith(
                             "1 to create, 0 to update, 0 to delete, 10 unchanged (purposes +1 ~0 -0 =3; data sources "
                             "+0 ~0 -0 =5; projects +0 ~0 -0 =1; global policies +0 ~0 -0 =1)\n"));
}

TEST_F(ApplyTest, ASavedPlanIsRefusedWithNothingSentWhenAFileOrTheServerChanged) {
  struct Case {
    std::string name;
    std::function<void(ApplyTest&)> arrange;
    std::string error;
  };
  // In the first row the tree has changed since the plan was made. In the second row the server
  // has changed: the policy was saved with the file's new value and the purpose was created by
  // other commands.
  const std::vector<Case> cases = {
      {"a file of the plan edited",
       [](ApplyTest& t) { t.edit(kPolicy, "circumstanceOperator: any", "circumstanceOperator: all"); },
       "Error: policy/data--conditional--masking.yaml changed since the plan was made\n"},
      {"the server changed",
       [](ApplyTest& t) {
         // The policy saved as the file has it, and the purpose to create made.
         t.write("elsewhere/policy.yaml", t.read(kPolicy));
         t.write("elsewhere/purpose.yaml", "name: Research\ndescription: Made by hand\n");
         ASSERT_EQ(t.z_.run({"policy", "save", "elsewhere/policy.yaml"}).status, 0);
         ASSERT_EQ(t.z_.run({"purpose", "save", "elsewhere/purpose.yaml"}).status, 0);
       },
       "Error: the server's purpose \"Research\" changed since the plan was made\n"
       "Error: the server's global policy \"data conditional masking\" changed since the plan was made\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editTree();
    // The plan is made fresh in each row, after editTree and before the change.
    ASSERT_EQ(z_.run({"diff", "g", "--prune", "--out", "plan.json"}).status, 1);
    c.arrange(*this);
    const std::string before = serverState();
    RunResult r = z_.run({"apply", "--plan", "plan.json", "g", "--yes"});
    EXPECT_EQ(r.status, 1);
    // Every stale object is named, then one closing error. Nothing is printed on stdout, and the
    // server is unchanged.
    EXPECT_EQ(r.err, "ignored: NOTES.md\n" + c.error +
                         "Error: the plan is out of date, so nothing was sent: make it again with \"zelvan diff "
                         "--out\"\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(serverState(), before);
    ASSERT_EQ(z_.run({"clone", "g", "--force"}).status, 0);
  }
  // The plan from the last row is reused here. Combining --plan with --prune is refused with exit
  // 1.
  RunResult mixed = z_.run({"apply", "--plan", "plan.json", "g", "--prune"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.err,
            "Error: --plan takes no PATH, --kind, --prune or --push-secrets: the plan names what it changes\n");
}

// PATHs and --kind: only their files are compared and sent, and --prune
// deletes only within a kind whose whole folder is named.
TEST_F(ApplyTest, PartOfATreeIsAppliedAlone) {
  editTree();
  write("g/policy/team/extra.yaml", "name: Extra\npolicyKey: extra\n");
  // Only g/policy/team is compared. --prune deletes nothing because the whole policy folder is not
  // named.
  RunResult one = z_.run({"apply", "g", "g/policy/team", "--prune", "--yes"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "+ global policy \"extra\" (policy/team/extra.yaml)\n"
            "1 to create, 0 to update, 0 to delete, 0 unchanged (purposes +0 ~0 -0 =0; data sources +0 ~0 -0 =0; "
            "projects +0 ~0 -0 =0; global policies +1 ~0 -0 =0)\n"
            "created global policy \"extra\" (policy/team/extra.yaml)\n"
            "Applied: 1 created, 0 updated, 0 deleted.\n");

  // --kind policy covers the whole policy folder, so the edited policy is updated and "subscribe
  // analysts" is deleted.
  RunResult policies = z_.run({"apply", "g", "--kind", "policy", "--prune", "--yes"});
  EXPECT_EQ(policies.status, 0) << policies.err;
  EXPECT_THAT(policies.out, ::testing::EndsWith("Applied: 0 created, 1 updated, 1 deleted.\n"));
  RunResult rest = z_.run({"diff", "g", "--prune"});
  // Left pending: Research and the three data sources. 7 unchanged = 2 purposes + 2 data sources +
  // 1 project + 2 policies.
  EXPECT_THAT(rest.out, ::testing::EndsWith("1 to create, 3 to update, 0 to delete, 7 unchanged (purposes +1 ~0 -0 "
                                            "=2; data sources +0 ~3 -0 =2; projects +0 ~0 -0 =1; global policies +0 "
                                            "~0 -0 =2)\n"));

  // A PATH outside the tree exits 2.
  RunResult outside = z_.run({"diff", "g", "elsewhere/x.yaml"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_THAT(outside.err, ::testing::StartsWith("Error: elsewhere/x.yaml is not inside g\n"));
  // An unknown kind exits 2 and, unlike the tree errors above, prints usage.
  RunResult unknown = z_.run({"diff", "g", "--kind", "policy,nope"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(
      unknown.err,
      ::testing::StartsWith("Error: --kind: unknown kind \"nope\" (the kinds: classifier, template, purpose, data, "));
  EXPECT_THAT(unknown.err, HasSubstr("Usage:"));
}

}  // namespace
}  // namespace zelvan::test
