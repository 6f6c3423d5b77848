// The request files in examples/ go through the request-file steps (template
// actions, YAML to JSON) and are accepted by the sandbox.
#include <gmock/gmock.h>

#include "formats/base64.h"
#include "formats/template.h"
#include "formats/yaml.h"
#include "sandbox_fixture.h"

namespace zelvan::sandbox::testing {
namespace {

const std::string kRepo = ZELVAN_SOURCE_DIR;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// As `zelvan` sends it: EnvVar and ReadFile (relative to the repository root,
// where the examples are meant to be run), then YAML to compact JSON.
Result<std::string> requestBody(const std::string& file) {
  formats::FuncMap funcs;
  funcs["EnvVar"] = [](const std::vector<formats::Value>& args) -> Result<formats::Value> {
    if (args.size() == 1 && args[0].isString() && args[0].asString() == "PGPASSWORD") return formats::Value("pw");
    return Error::msg("unexpected EnvVar call");
  };
  funcs["ReadFile"] = [](const std::vector<formats::Value>& args) -> Result<formats::Value> {
    if (args.size() != 1 || !args[0].isString()) return Error::msg("ReadFile takes a path");
    const std::string path = kRepo + "/" + std::string(args[0].asString());
    if (!std::filesystem::exists(path)) return Error::msg("no such file: " + path);
    return formats::Value(formats::base64Encode(readText(path)));
  };
  ZTRY(auto tmpl, formats::Template::parse(file, readText(kRepo + "/examples/" + file), funcs));
  ZTRY(std::string yaml, tmpl.execute(formats::Value("")));
  return formats::yamlToJson(yaml);
}

using ExamplesTest = SandboxFixture;

TEST_F(ExamplesTest, EveryExampleIsAccepted) {
  // In an order that satisfies their references to each other.
  const std::vector<std::pair<std::string, std::string>> examples = {
      {"datasource.yaml", "/api/v2/data?dryRun=false&wait=-1"},
      {"datasource-snowflake.yaml", "/api/v2/data?dryRun=false&wait=-1"},
      {"purpose.yaml", "/api/v2/purpose?dryRun=false&reAcknowledgeRequired=false"},
      {"project.yaml", "/api/v2/project?dryRun=false&deleteDataSourcesOnWorkspaceDelete=false"},
      {"policy.yaml", "/api/v2/policy?dryRun=false&reCertify=false"},
      {"classifier.yaml", "/sdd/classifier"},
      {"template.yaml", "/sdd/template"},
  };
  for (const auto& [file, path] : examples) {
    SCOPED_TRACE(file);
    auto body = requestBody(file);
    ASSERT_TRUE(body.ok()) << body.error().message();
    Reply reply = post(path, *body);
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  EXPECT_EQ(put("/sdd/classifier/ACCOUNT_NUMBER_CLASSIFIER", *requestBody("classifier.yaml")).status, 200);
  EXPECT_THAT(
      get("/api/v2/data/list/postgres%20example").strings(),
      ::testing::ElementsAre("postgres example customers", "postgres example orders", "postgres example payments"));
  EXPECT_EQ(get("/governance/purpose?noLimit=true")["count"], formats::Value(7));
  Reply run = post("/sdd/run", R"({"dryRun":true,"wait":-1,"template":"MY_FIRST_TEMPLATE",
                                  "sources":["postgres example customers"]})");
  EXPECT_EQ(run.status, 200) << run.body;
  // The key file's content never comes back.
  EXPECT_THAT(
      get("/api/v2/data/clone").body,
      ::testing::Not(::testing::HasSubstr(formats::base64Encode(readText(kRepo + "/examples/keys/snowflake_key.p8")))));
}

}  // namespace
}  // namespace zelvan::sandbox::testing
