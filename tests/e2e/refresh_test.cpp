// `zelvan clone DIR --refresh` against the seeded sandbox: edits made on the
// server come back into a team's tree under the files' own names, with the
// secrets the files fill and the template actions they hold kept, new
// objects get new files, and --prune removes the files of deleted objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e.h"
#include "formats/json.h"
#include "support/sandbox.h"

namespace zelvan::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kTemplated = "g/data/postgres-analytics--customers.yaml";
constexpr const char* kLiteral = "g/data/postgres-analytics--orders.yaml";
constexpr const char* kStubbed = "g/data/postgres-analytics--payments.yaml";

class RefreshTest : public ::testing::Test {
 protected:
  RefreshTest() {
    z_.useServer(sandbox_.url(), "e2e-key");
    z_.setEnv("PG_PASSWORD", "hunter2");
  }

  void SetUp() override {
    ASSERT_FALSE(sandbox_.url().empty());
    for (const char* dir : {"g", "h"}) {
      RunResult cloned = z_.run({"clone", dir});
      ASSERT_EQ(cloned.status, 0) << cloned.err;
    }
  }

  fs::path at(const std::string& relative) const { return fs::path(z_.home().path()) / relative; }
  [[nodiscard]] std::string read(const std::string& relative) const { return z_.home().read(relative); }
  void write(const std::string& relative, const std::string& text) { (void)z_.home().write(relative, text); }
  void edit(const std::string& relative, const std::string& from, const std::string& to) {
    std::string text = read(relative);
    const size_t found = text.find(from);
    ASSERT_NE(found, std::string::npos) << relative << " lacks " << from;
    write(relative, text.replace(found, from.size(), to));
  }

  // Changes made on the server by another tree: a policy and the data
  // sources' connection edited, a purpose added, a policy deleted.
  void editServer() {
    edit("h/policy/data--conditional--masking.yaml", "circumstanceOperator: all", "circumstanceOperator: any");
    for (const char* name : {"customers", "orders", "payments"}) {
      const std::string file = std::string("h/data/postgres-analytics--") + name + ".yaml";
      edit(file, "password: <REDACTED>", "password: '{{EnvVar \"PG_PASSWORD\"}}'");
      edit(file, "port: 5432", "port: 6432");
    }
    write("h/purpose/research.yaml", "name: Research\ndescription: Studies\n");
    fs::remove(at("h/policy/subscribe--analysts.yaml"));
    RunResult applied = z_.run({"apply", "h", "--prune", "--yes"});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
  }

  SandboxProcess sandbox_{{.seed = true, .quiet = true}};
  ZelvanRun z_;
};

TEST_F(RefreshTest, TakesServerEditsBackKeepingNamesSecretsAndTemplates) {
  // The team's tree: a file named by hand, a password from the environment,
  // one written in, one left as the stub, and a file of their own.
  RunResult policy = z_.run({"api", "/api/v2/policy/clone", "--jq", ".[\"data conditional masking\"]"});
  ASSERT_EQ(policy.status, 0) << policy.err;
  write("g/policy/masking.json", policy.out);
  fs::remove(at("g/policy/data--conditional--masking.yaml"));
  edit(kTemplated, "password: <REDACTED>", "password: '{{EnvVar \"PG_PASSWORD\"}}'");
  edit(kLiteral, "password: <REDACTED>", "password: hunter2");
  write("g/NOTES.md", "ours\n");
  ASSERT_EQ(z_.run({"diff", "g", "--prune"}).status, 0);
  editServer();
  const std::string templated = read(kTemplated);

  RunResult refreshed = z_.run({"clone", "g", "--refresh"});
  ASSERT_EQ(refreshed.status, 0) << refreshed.out << refreshed.err;
  EXPECT_THAT(refreshed.out,
              ::testing::StartsWith("! data/postgres-analytics--customers.yaml: holds template actions, so it is "
                                    "left as it is; the server's data source differs:\n"));
  EXPECT_THAT(refreshed.out, HasSubstr("-    port: 6432\n+    port: 5432\n"));
  EXPECT_THAT(refreshed.out, Not(HasSubstr("hunter2")));
  EXPECT_THAT(refreshed.out, HasSubstr("\n~ data/postgres-analytics--orders.yaml\n"
                                       "~ data/postgres-analytics--payments.yaml\n"
                                       "~ policy/masking.json\n"
                                       "! policy/subscribe--analysts.yaml: the server holds no global policy "
                                       "\"subscribe analysts\" (--prune removes the file)\n"
                                       "+ purpose/Research.yaml\n"
                                       "3 rewritten, 1 added, 0 removed, 2 left as they are, 5 unchanged\n"));

  EXPECT_EQ(read(kTemplated), templated) << "a file with template actions is never rewritten";
  EXPECT_THAT(read(kLiteral), HasSubstr("password: hunter2\n"));
  EXPECT_THAT(read(kLiteral), HasSubstr("port: 6432\n"));
  EXPECT_THAT(read(kStubbed), HasSubstr("password: <REDACTED>\n"));
  EXPECT_THAT(read(kStubbed), HasSubstr("port: 6432\n"));
  const std::string masking = read("g/policy/masking.json");
  EXPECT_THAT(masking, HasSubstr("\n    \"circumstanceOperator\": \"any\",\n")) << "a JSON file stays JSON";
  EXPECT_TRUE(formats::parseJson(masking).ok()) << masking;
  EXPECT_FALSE(z_.home().exists("g/policy/data--conditional--masking.yaml")) << "the file keeps its own name";
  EXPECT_EQ(read("g/NOTES.md"), "ours\n");
  ASSERT_EQ(z_.run({"clone", "fresh"}).status, 0);
  EXPECT_EQ(read("g/purpose/Research.yaml"), read("fresh/purpose/Research.yaml")) << "named and written as clone does";
  EXPECT_EQ(read(kStubbed), read("fresh/data/postgres-analytics--payments.yaml"));

  // The template is the team's to edit; --prune then removes the file of
  // the deleted policy, and the tree matches the server.
  edit(kTemplated, "port: 5432", "port: 6432");
  RunResult pruned = z_.run({"clone", "g", "--refresh", "--prune"});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.out,
            "- policy/subscribe--analysts.yaml\n0 rewritten, 0 added, 1 removed, 0 left as they are, "
            "10 unchanged\n");
  EXPECT_FALSE(z_.home().exists("g/policy/subscribe--analysts.yaml"));
  EXPECT_THAT(read(kTemplated), HasSubstr("{{EnvVar \"PG_PASSWORD\"}}"));
  RunResult diff = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  RunResult again = z_.run({"clone", "g", "--refresh", "--prune"});
  EXPECT_EQ(again.out, "0 rewritten, 0 added, 0 removed, 0 left as they are, 10 unchanged\n");
}

// A data source added on the server under a connection key the files hold
// gets its own file; a kind whose folder the tree leaves out stays out.
TEST_F(RefreshTest, NewDataSourcesGetFilesOnlyInTheKindsTheTreeHolds) {
  fs::remove_all(at("g/project"));
  std::string added = read("h/data/postgres-analytics--payments.yaml");
  for (std::string_view from : {"postgres-analytics payments", "payments"}) {
    for (size_t found = added.find(from); found != std::string::npos; found = added.find(from, found + 8)) {
      added.replace(found, from.size(), from == "payments" ? "refunds" : "postgres-analytics refunds");
    }
  }
  const size_t stub = added.find("<REDACTED>");
  ASSERT_NE(stub, std::string::npos);
  write("h/data/postgres-analytics--refunds.yaml", added.replace(stub, 10, "'{{EnvVar \"PG_PASSWORD\"}}'"));
  fs::remove(at("h/project/fraud--analysis.yaml"));
  RunResult applied = z_.run({"apply", "h", "--prune", "--yes"});
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;

  RunResult refreshed = z_.run({"clone", "g", "--refresh", "--prune"});
  ASSERT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(refreshed.out,
            "+ data/postgres-analytics--refunds.yaml\n0 rewritten, 1 added, 0 removed, 0 left as they are, 9 "
            "unchanged\n");
  EXPECT_FALSE(z_.home().exists("g/project"));
  ASSERT_EQ(z_.run({"clone", "fresh"}).status, 0);
  EXPECT_EQ(read("g/data/postgres-analytics--refunds.yaml"), read("fresh/data/postgres-analytics--refunds.yaml"));
  EXPECT_EQ(z_.run({"diff", "g", "--prune"}).status, 0);
}

// The SDD folders of a tree cloned with --sdd are refreshed like the others:
// an edit and a new object come back in the form clone --sdd writes, and
// --prune removes the file of a deleted one (never the files of objects the
// server still holds).
TEST_F(RefreshTest, SddFoldersAreRefreshedInTheFormCloneWrites) {
  for (const char* dir : {"s", "t"}) ASSERT_EQ(z_.run({"clone", dir, "--sdd", "--force"}).status, 0);
  const std::string kept = read("s/classifier/COUNTRY_DICTIONARY.yaml");
  edit("t/classifier/US_SSN.yaml", "description: Built-in", "description: Our");
  write("t/classifier/NEW_ONE.yaml", "name: NEW_ONE\ndescription: added\ntype: regex\nconfig:\n    regex: a+\n");
  fs::remove(at("t/classifier/EMAIL_COLUMN_NAME.yaml"));
  fs::remove(at("t/template/PII_TEMPLATE.yaml"));  // it names the classifier deleted
  RunResult applied = z_.run({"apply", "t", "--prune", "--yes"});
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;

  RunResult refreshed = z_.run({"clone", "s", "--refresh", "--prune"});
  ASSERT_EQ(refreshed.status, 0) << refreshed.out << refreshed.err;
  EXPECT_THAT(refreshed.out, HasSubstr("~ classifier/US_SSN.yaml"));
  EXPECT_THAT(refreshed.out, HasSubstr("+ classifier/NEW_ONE.yaml"));
  EXPECT_THAT(refreshed.out, HasSubstr("- classifier/EMAIL_COLUMN_NAME.yaml"));
  EXPECT_THAT(refreshed.out, HasSubstr("- template/PII_TEMPLATE.yaml"));
  EXPECT_EQ(read("s/classifier/COUNTRY_DICTIONARY.yaml"), kept);
  ASSERT_EQ(z_.run({"clone", "fresh", "--sdd"}).status, 0);
  for (const char* name : {"US_SSN", "NEW_ONE"}) {
    const std::string file = std::string("classifier/") + name + ".yaml";
    EXPECT_EQ(read("s/" + file), read("fresh/" + file)) << file;
  }
  RunResult diff = z_.run({"diff", "s", "--prune"});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

TEST_F(RefreshTest, RefreshIsAskedForOnItsOwn) {
  const std::string before = read("g/policy/subscribe--analysts.yaml");
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"clone", "g", "--prune"}, "Error: --prune needs --refresh\n"},
           {{"clone", "g", "--refresh", "--force"}, "Error: --refresh and --force cannot be used together\n"},
           {{"clone", "g/policy", "--refresh"}, "Error: g/policy holds none of the folders"},
       }) {
    RunResult r = z_.run(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_THAT(r.err, ::testing::StartsWith(message));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read("g/policy/subscribe--analysts.yaml"), before);
}

}  // namespace
}  // namespace zelvan::test
