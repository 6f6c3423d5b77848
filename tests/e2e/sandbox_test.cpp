// zelvan against the stateful sandbox server: whole round trips.
#include "support/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/e2e.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;

// Each test gets its own sandbox process and run environment. The constructor points zelvan at the
// sandbox with key e2e-key, so every test starts with a valid profile and server state that no
// other test shares.
class SandboxTest : public ::testing::Test {
 protected:
  SandboxTest() { z_.useServer(sandbox_.url(), "e2e-key"); }

  // A non-zero status is recorded as a non-fatal failure that shows standard error. The result is
  // still returned, so a test goes on to check the output.
  RunResult ok(const std::vector<std::string>& args) {
    RunResult r = z_.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }

  SandboxProcess sandbox_;
  ZelvanRun z_;
};

TEST_F(SandboxTest, DataSourceRoundTrip) {
  // An empty URL means the sandbox did not start, so the test stops here instead of failing at
  // every step.
  ASSERT_FALSE(sandbox_.url().empty());
  // The password field reads PW through the template, so the variable must be set before the save.
  z_.setEnv("PW", "secret");
  std::string file = z_.home().write("ds.yaml",
                                     "connection:\n  hostname: db.example.com\n  port: 5432\n  handler: PostgreSQL\n"
                                     "  password: '{{EnvVar \"PW\"}}'\nconnectionKey: 'shop db'\n"
                                     "sources:\n  - customers\n  - orders\n");
  // A dry run stores nothing: the next listing is still empty.
  ok({"datasource", "save", file, "--dryRun"});
  EXPECT_EQ(ok({"datasource", "list", "keys"}).out, "Listing all data source connection keys...\n\n");
  ok({"datasource", "save", file});
  EXPECT_EQ(ok({"datasource", "list", "keys"}).out, "Listing all data source connection keys...\nshop db\n");
  EXPECT_THAT(ok({"datasource", "list", "sources", "shop db"}).out, HasSubstr("customers"));
  ok({"datasource", "rename", "shop db", "shop/db 2"});
  // The new key holds a slash and a space, and JSON output is an indented array of bare keys.
  EXPECT_EQ(ok({"datasource", "ls", "keys", "-o", "json"}).out, "[\n    \"shop/db 2\"\n]\n");
  ok({"datasource", "delete", "shop/db 2"});
  EXPECT_EQ(ok({"datasource", "list", "keys"}).out, "Listing all data source connection keys...\n\n");

  // Deleting the same key again makes the server answer 404, and server errors print no usage
  // text.
  RunResult missing = z_.run({"datasource", "delete", "shop/db 2"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, ::testing::StartsWith("Error: status code: 404\tmessage: "));
  EXPECT_THAT(missing.err, ::testing::Not(HasSubstr("Usage:")));
}

TEST_F(SandboxTest, PurposeRoundTrip) {
  ASSERT_FALSE(sandbox_.url().empty());
  std::string file = z_.home().write("p.yaml", "name: Research\nacknowledgement: ok\n");
  // After -d the list is still empty, so -d stores nothing here.
  ok({"purpose", "save", file, "-d"});
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\n\n");
  ok({"purpose", "save", file});
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\nResearch\n");
  // YAML output maps each purpose name to a number.
  EXPECT_THAT(ok({"purpose", "list", "-o", "yaml"}).out, ::testing::MatchesRegex("Research: [0-9]+\n\n"));
  ok({"purpose", "delete", "Research"});
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\n\n");
}

TEST_F(SandboxTest, ProjectAndSddRunRoundTrip) {
  ASSERT_FALSE(sandbox_.url().empty());
  // The data source is saved first because the project lists its customers source.
  ok({"datasource", "save",
      z_.home().write("ds.yaml",
                      "connectionKey: shop\nconnection: {handler: PostgreSQL}\n"
                      "sources: [customers, orders]\n")});
  std::string file = z_.home().write("project.yaml",
                                     "name: Fraud Analysis\nprojectKey: fraud analysis\n"
                                     "datasources: [customers]\n");
  ok({"project", "save", file, "--dryRun"});
  EXPECT_EQ(ok({"project", "list"}).out, "Listing all project keys...\n\n");
  ok({"project", "save", file});
  ok({"project", "rename", "fraud analysis", "fraud/2"});
  EXPECT_EQ(ok({"project", "ls", "-o", "json"}).out, "[\n    \"fraud/2\"\n]\n");
  // A plain delete only disables the project, so its key is still listed afterwards; --hardDelete
  // removes it.
  EXPECT_EQ(ok({"project", "delete", "fraud/2"}).out, "Disabling project: fraud/2...\nDisable successful.\n");
  EXPECT_EQ(ok({"project", "keys"}).out, "Listing all project keys...\nfraud/2\n") << "disabled, not deleted";
  ok({"project", "delete", "fraud/2", "--hardDelete"});
  EXPECT_EQ(ok({"project", "keys"}).out, "Listing all project keys...\n\n");

  // Both shapes of the run report.
  EXPECT_THAT(ok({"sdd", "run", "orders", "customers", "-d"}).out,
              ::testing::MatchesRegex("Running SDD\ncustomers\t[^\t]+\tcompleted\norders\t[^\t]+\tcompleted\n"));
  // With --force and no sources named, both sources of the saved data source are started, giving
  // the count of 2.
  EXPECT_EQ(ok({"sdd", "run", "--force"}).out, "Running SDD\nStarted 2 SDD jobs\n");
  RunResult unknown = z_.run({"sdd", "run", "no such source"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, ::testing::StartsWith("Error: status code: 404\tmessage: "));
}

TEST_F(SandboxTest, ApiRoundTrip) {
  ASSERT_FALSE(sandbox_.url().empty());
  // -d and --data-raw each add a key=value body field, and the created response is shown as YAML.
  EXPECT_THAT(
      ok({"api", "api/v2/purpose", "-d", "name=Research Data", "--data-raw", "acknowledgement=ok", "-o", "yaml"}).out,
      HasSubstr("created:\n- Research Data\n"));
  // -q adds a query parameter, and the template prints one purpose name per line.
  EXPECT_EQ(ok({"api", "governance/purpose", "-q", "noLimit=true", "--outputTemplate",
                R"({{range .purposes}}{{.name}}{{"\n"}}{{end}})"})
                .out,
            "Research Data\n");
  // -P fills the {name} placeholder in the path, and -X sets the method. The same DELETE sent
  // again below gets 404 because the purpose is already gone.
  EXPECT_THAT(ok({"api", "api/v2/purpose/{name}", "-P", "name=Research Data", "-X", "DELETE"}).out,
              HasSubstr("\"deleted\": [\n        \"Research Data\"\n    ]"));
  // The sandbox matches "SENS" against the tag name Sensitive regardless of case.
  EXPECT_EQ(ok({"api", "tag", "-q", "searchText=SENS"}).out, "[\n    {\n        \"name\": \"Sensitive\"\n    }\n]\n");
  RunResult missing = z_.run({"api", "api/v2/purpose/{name}", "-P", "name=Research Data", "-X", "DELETE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, ::testing::StartsWith("Error: status code: 404\tmessage: "));
}

TEST_F(SandboxTest, SddClassifierAndTemplateRoundTrip) {
  ASSERT_FALSE(sandbox_.url().empty());
  std::string classifier = z_.home().write("c.yaml",
                                           "name: team/ACCOUNT\ntype: regex\ndescription: account numbers\n"
                                           "config:\n  regex: '^[0-9]{9}$'\n");
  std::string other = z_.home().write("o.yaml", "name: COUNTRY\ntype: dictionary\ndescription: countries\n");
  std::string tmpl = z_.home().write("t.yaml", "name: Accounts\nclassifiers:\n  - name: team/ACCOUNT\n");
  std::string sized = z_.home().write("t2.yaml", "name: Accounts\nclassifiers: [team/ACCOUNT]\nsampleSize: 50\n");
  EXPECT_EQ(ok({"sdd", "classifier", "create", classifier}).out,
            "Creating classifier from " + classifier + "...\nCreate successful.\n");
  ok({"sdd", "classifier", "save", other});
  EXPECT_EQ(ok({"sdd", "classifier", "search"}).out,
            "Searching all classifiers...\nCOUNTRY\tcountries\nteam/ACCOUNT\taccount numbers\n"
            "Displaying 2 of 2 classifiers\n");
  // Sorted by name in descending order the classifiers are team/ACCOUNT, then COUNTRY. Skipping
  // one and taking one leaves COUNTRY, while the total stays 2.
  EXPECT_EQ(ok({"sdd", "classifier", "ls", "--sort", "name", "--order", "desc", "--offset", "1", "--limit", "1"}).out,
            "Searching all classifiers...\nCOUNTRY\tcountries\nDisplaying 1 of 2 classifiers\n");
  // The search text NUMBERS matches the description "account numbers" regardless of case, and the
  // type filter narrows the results to regex classifiers.
  EXPECT_EQ(ok({"sdd", "classifier", "list", "--type", "regex", "NUMBERS"}).out,
            "Searching all classifiers...\nteam/ACCOUNT\taccount numbers\nDisplaying 1 of 1 classifiers\n");
  EXPECT_EQ(ok({"sdd", "classifier", "search", "--type", "builtIn"}).out,
            "Searching all classifiers...\nNo Classifiers found\n");
  EXPECT_EQ(ok({"sdd", "classifier", "get", "team/ACCOUNT", "--output", "yaml", "--outputTemplate", "{{.type}}"}).out,
            "regex\n");

  ok({"sdd", "template", "create", tmpl});
  // The update sets sampleSize to 50 and lists its classifiers as plain names.
  ok({"sdd", "template", "update", "Accounts", sized});
  // A template must hold every listed classifier to match, and Accounts lacks COUNTRY.
  EXPECT_EQ(ok({"sdd", "template", "search", "--classifiers", "COUNTRY,team/ACCOUNT"}).out,
            "Searching all templates...\nNo Templates found\n");
  EXPECT_EQ(ok({"sdd", "template", "search", "--classifiers", "team/ACCOUNT"}).out,
            "Searching all templates...\nAccounts\t\nDisplaying 1 of 1 templates\n");
  EXPECT_EQ(ok({"sdd", "template", "get", "Accounts", "-o", "yaml", "--outputTemplate",
                "{{.sampleSize}} {{range .classifiers}}{{.description}}{{end}}"})
                .out,
            "50 account numbers\n");
  EXPECT_THAT(ok({"sdd", "template", "global"}).out, HasSubstr("\"name\": \"team/ACCOUNT\""));

  // A classifier still used by a template cannot be deleted (409); it can be once Accounts is
  // gone.
  RunResult used = z_.run({"sdd", "classifier", "delete", "team/ACCOUNT"});
  EXPECT_EQ(used.status, 1);
  EXPECT_THAT(used.err, ::testing::StartsWith("Error: status code: 409\tmessage: "));
  ok({"sdd", "template", "delete", "Accounts"});
  EXPECT_EQ(ok({"sdd", "classifier", "delete", "team/ACCOUNT"}).out,
            "Deleting classifier team/ACCOUNT...\nDelete successful.\n");
  RunResult gone = z_.run({"sdd", "classifier", "get", "team/ACCOUNT"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_THAT(gone.err, ::testing::StartsWith("Error: status code: 404\tmessage: "));
}

// A wrong key gives 401 with the configure hint, and the key itself is never echoed in the error.
TEST_F(SandboxTest, WrongKeyIsRefused) {
  ASSERT_FALSE(sandbox_.url().empty());
  z_.useServer(sandbox_.url(), "wrong-key");
  RunResult r = z_.run({"purpose", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("status code: 401"));
  EXPECT_THAT(r.err, HasSubstr("Your API key is no longer valid. Please run: `zelvan configure`"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("wrong-key")));
}

// A CI job: only ZELVAN_HOST and ZELVAN_API_KEY, a home with no
// configuration file; nothing is written there but what the job makes.
TEST(SandboxCiJob, ListsSavesAndClonesFromTheEnvironmentAlone) {
  // The sandbox is started to accept only ci-key, which reaches zelvan through the environment
  // alone.
  SandboxProcess sandbox({.apiKey = "ci-key"});
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.setEnv("ZELVAN_HOST", sandbox.url());
  z.setEnv("ZELVAN_API_KEY", "ci-key");
  auto ok = [&z](const std::vector<std::string>& args) {
    RunResult r = z.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  const std::string purpose = z.home().write("purpose.yaml", "name: Research\nacknowledgement: ok\n");
  const std::string source =
      z.home().write("ds.yaml", "connectionKey: shop\nconnection: {handler: PostgreSQL}\nsources: [customers]\n");
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\n\n");
  ok({"purpose", "save", purpose});
  ok({"datasource", "save", source});
  EXPECT_EQ(ok({"purpose", "list"}).out, "Listing all purposes...\nResearch\n");
  EXPECT_EQ(ok({"datasource", "list", "keys"}).out, "Listing all data source connection keys...\nshop\n");
  // Clone writes each purpose to out/purpose/<name>.yaml and each data source to
  // out/data/<source>.yaml.
  ok({"clone", "out"});
  EXPECT_TRUE(z.home().exists("out/purpose/Research.yaml"));
  EXPECT_THAT(z.home().read("out/data/customers.yaml"), HasSubstr("connectionKey: shop"));

  // Listing the home after the run shows that no config file was written there.
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(z.home().path())) {
    made.push_back(entry.path().filename().string());
  }
  // directory_iterator yields entries in no set order, so they are sorted before comparing.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"ds.yaml", "out", "purpose.yaml"}));
}

}  // namespace
}  // namespace zelvan::test
