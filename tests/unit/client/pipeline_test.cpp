// Request files: read, templated with EnvVar and ReadFile, converted to JSON
// (or read as a value that converts to the same JSON).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "client/operations.h"
#include "client/template_funcs.h"
#include "formats/json.h"
#include "support/scoped_env.h"

namespace zelvan::client {
namespace {

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_->mkdirAll("/req", 0755).ok());
    env_.set("ZELVAN_TEST_PW", "s3cret").set("ZELVAN_TEST_EMPTY", "").unset("ZELVAN_TEST_UNSET");
  }

  void file(const std::string& path, const std::string& content) {
    ASSERT_TRUE(files_->writeFile(path, content, 0644, false).ok());
  }

  // The JSON body, or "ERROR: <message>". The file read as a value to
  // compare (readRequestFile) must give the same body or the same error.
  std::string body(const std::string& path, const std::string& stdinText = "") {
    io::StringReader in(stdinText);
    auto r = getClientWithBody({.in = &in, .fs = files_}, path);
    std::string sent = r.ok() ? r->body : "ERROR: " + r.error().message();
    io::StringReader again(stdinText);
    auto value = readRequestFile({.in = &again, .fs = files_}, path);
    EXPECT_EQ(value.ok(), r.ok()) << "fails where the body fails";
    Result<std::string> encoded = value.ok() ? formats::encodeJson(*value) : Result<std::string>(value.error());
    EXPECT_EQ(encoded.ok() ? *encoded : "ERROR: " + encoded.error().message(), sent) << "read as a value";
    return sent;
  }

  std::shared_ptr<fs::FileSystem> files_ = fs::memoryFileSystem();
  test::ScopedEnv env_;
};

TEST_F(PipelineTest, ConversionRules) {
  struct Case {
    std::string name, text, json;
  };
  const std::vector<Case> cases = {
      {"json sorted and compact", "{ \"b\": 1, \"a\": [true, null] }", R"({"a":[true,null],"b":1})"},
      {"yaml 1.1 booleans", "a: on\nb: off\nc: yes\nd: No\ne: 'yes'",
       R"({"a":true,"b":false,"c":true,"d":false,"e":"yes"})"},
      {"octal", "a: 010\nb: '010'", R"({"a":8,"b":"010"})"},
      {"empty file", "", "null"},
      {"only comments", "# nothing\n", "null"},
      {"first document only", "a: 1\n---\nb: 2\n", R"({"a":1})"},
      {"escapes", "s: \"<a&b>\"", R"({"s":"\u003ca\u0026b\u003e"})"},
      {"whole floats", "f: 1.0\ng: 2.5\nh: 1e21", R"({"f":1,"g":2.5,"h":1e+21})"},
      {"merge keys", "base: &b {x: 1}\nd:\n  <<: *b\n  z: 2", R"({"base":{"x":1},"d":{"x":1,"z":2}})"},
      {"y is a boolean key", "y: 1", R"({"true":1})"},
      {"env var", "pw: '{{EnvVar \"ZELVAN_TEST_PW\"}}'", R"({"pw":"s3cret"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file("/req/f.yaml", c.text);
    EXPECT_EQ(body("/req/f.yaml"), c.json);
  }
}

TEST_F(PipelineTest, ReadFileIsBase64) {
  file("/req/key.p8", "hello");
  file("/req/empty", "");
  file("/req/f.yaml", "k: '{{ReadFile \"/req/key.p8\"}}'\ne: '{{ReadFile \"/req/empty\"}}'");
  EXPECT_EQ(body("/req/f.yaml"), R"({"e":"","k":"aGVsbG8="})");
}

TEST_F(PipelineTest, StandardInputAndTemplateName) {
  EXPECT_EQ(body("-", "a: 1"), R"({"a":1})");
  std::string err = body("-", "a: {{EnvVar \"ZELVAN_TEST_UNSET\"}}");
  EXPECT_EQ(err.rfind("ERROR: template: -:1:", 0), 0u) << err;
  err = body("-", "a:\n  b: 1\n c: 2");
  EXPECT_EQ(err.rfind("ERROR: standard input: yaml: line 3: ", 0), 0u) << err;
}

TEST_F(PipelineTest, Failures) {
  struct Case {
    std::string name, text, wantPrefix, wantSuffix;
  };
  const std::vector<Case> cases = {
      {"unset variable", "pw: {{EnvVar \"ZELVAN_TEST_UNSET\"}}",
       "ERROR: template: f.yaml:1:", "Environment variable 'ZELVAN_TEST_UNSET' is not set"},
      {"empty variable", "pw: {{EnvVar \"ZELVAN_TEST_EMPTY\"}}",
       "ERROR: template: f.yaml:1:", "Environment variable 'ZELVAN_TEST_EMPTY' is not set"},
      {"action in a comment runs", "a: 1\n# {{EnvVar \"ZELVAN_TEST_UNSET\"}}",
       "ERROR: template: f.yaml:2:", "Environment variable 'ZELVAN_TEST_UNSET' is not set"},
      {"missing key file", "k: {{ReadFile \"/req/nope\"}}", "ERROR: template: f.yaml:1:", "no such file or directory"},
      {"unknown function", "k: {{Nope \"x\"}}", "ERROR: template: f.yaml:1: function \"Nope\" not defined", ""},
      {"unclosed action", "k: {{EnvVar", "ERROR: template: f.yaml:1:", ""},
      {"tab indentation", "a:\n\tb: 1", "ERROR: /req/f.yaml: yaml: line 2: ", ""},
      {"quote in value breaks yaml", "a: '{{EnvVar \"ZELVAN_TEST_Q\"}}'", "ERROR: /req/f.yaml: yaml: line 1: ", ""},
      {"null key", "~: 1", "ERROR: Unsupported map key of type: ", ""},
      {"infinite value", "a: .inf", "ERROR: json: unsupported value: +Inf", ""},
  };
  env_.set("ZELVAN_TEST_Q", "it's");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    file("/req/f.yaml", c.text);
    std::string got = body("/req/f.yaml");
    EXPECT_EQ(got.rfind(c.wantPrefix, 0), 0u) << got;
    if (!c.wantSuffix.empty()) {
      EXPECT_GE(got.size(), c.wantSuffix.size());
      EXPECT_EQ(got.substr(got.size() - std::min(got.size(), c.wantSuffix.size())), c.wantSuffix) << got;
    }
  }
  // The in-memory file system names the failing step "stat", the OS one "open".
  EXPECT_NE(body("/req/missing.yaml").find(" /req/missing.yaml: no such file or directory"), std::string::npos)
      << body("/req/missing.yaml");
  EXPECT_EQ(body("/req").rfind("ERROR: read /req: is a directory", 0), 0u) << body("/req");
}

TEST(TemplateFuncs, ReadFileOnlyWithAFileSystem) {
  EXPECT_EQ(GetFuncMap(nullptr).count("ReadFile"), 0u);
  EXPECT_EQ(GetFuncMap(nullptr).count("EnvVar"), 1u);
  auto funcs = GetFuncMap(fs::memoryFileSystem());
  auto r = funcs.at("EnvVar")({formats::Value("ZELVAN_TEST_SURELY_UNSET_VAR")});
  ASSERT_FALSE(r.ok());
  const auto* tpe = r.error().as<TemplateParseError>();
  ASSERT_NE(tpe, nullptr);
  EXPECT_EQ(tpe->varName, "ZELVAN_TEST_SURELY_UNSET_VAR");
}

}  // namespace
}  // namespace zelvan::client
