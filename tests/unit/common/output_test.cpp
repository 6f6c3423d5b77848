// The output handler: what is printed with and without an output format.
#include "cmd/common/output.h"

#include <gtest/gtest.h>

namespace zelvan::cmd::common {
namespace {

struct Printed {
  std::string out;
  std::string error;  // "" when the operation succeeded
};

class OutputTest : public ::testing::Test {
 protected:
  OutputTest() {
    cmd_.use = "test";
    cmd_.setOut(&out_);
    handler_.AddFlags(cmd_);
  }

  Printed run(const std::function<Status(OutputHandler&)>& op, const std::string& format = "",
              const std::string& tmpl = "") {
    *handler_.OutputFormat = format;
    *handler_.Template = tmpl;
    io::StringWriter out;
    cmd_.setOut(&out);
    Status s = op(handler_);
    return {out.str(), s.ok() ? "" : s.error().message()};
  }

  cli::Command cmd_;
  io::StringWriter out_;
  OutputHandler handler_;
};

TEST_F(OutputTest, HumanTextOnlyWithoutFormat) {
  auto prologue = [](OutputHandler& h) { return h.Prologue("Saving..."); };
  EXPECT_EQ(run(prologue).out, "Saving...\n");
  EXPECT_EQ(run(prologue, "json").out, "");
  // A template alone selects no format.
  EXPECT_EQ(run(prologue, "", "{{.}}").out, "Saving...\n");

  auto str = [](OutputHandler& h) { return h.String(R"({"a": 1.50})", "Save successful."); };
  EXPECT_EQ(run(str).out, "Save successful.\n");
  EXPECT_EQ(run(str, "json").out, "{\n    \"a\": 1.50\n}\n");
  EXPECT_EQ(run(str, "yaml").out, "a: 1.5\n\n");
}

TEST_F(OutputTest, FormattedOutputOfEmptyBodies) {
  auto str = [](OutputHandler& h) { return h.String("", "ok"); };
  Printed json = run(str, "json");
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.error.rfind("Error formatting JSON: ", 0), 0u) << json.error;
  EXPECT_EQ(run(str, "yaml").out, "null\n\n");
}

TEST_F(OutputTest, JsonKeepsOrderAndNumberTextYamlSortsNaturally) {
  const std::string body = R"({"b10": 1e3, "b2": [], "a": {}, "s": "yes"})";
  auto fmt = [&](OutputHandler& h) { return h.FormattedOutput(body); };
  EXPECT_EQ(run(fmt, "json").out, "{\n    \"b10\": 1e3,\n    \"b2\": [],\n    \"a\": {},\n    \"s\": \"yes\"\n}\n");
  EXPECT_EQ(run(fmt, "yaml").out, "a: {}\nb2: []\nb10: 1000\ns: \"yes\"\n\n");
}

TEST_F(OutputTest, Templates) {
  auto fmt = [](const std::string& body) { return [body](OutputHandler& h) { return h.FormattedOutput(body); }; };
  EXPECT_EQ(run(fmt(R"([{"name":"a"},{"name":"b"}])"), "json", "{{range .}}{{.name}}\n{{end}}").out, "a\nb\n");
  EXPECT_EQ(run(fmt(R"({"n": 1234567, "m": 42})"), "yaml", "{{.n}} {{.m}} {{.missing}}").out,
            "1.234567e+06 42 <no value>\n");
  Printed bad = run(fmt(""), "json", "{{.x}}");
  EXPECT_NE(bad.error, "");
  EXPECT_EQ(bad.out, "");
  Printed parse = run(fmt("{}"), "json", "{{.x");
  EXPECT_NE(parse.error, "");
}

TEST_F(OutputTest, List) {
  auto list = [](const std::string& body) { return [body](OutputHandler& h) { return h.List(body); }; };
  EXPECT_EQ(run(list(R"(["b", "a", 10, 9])")).out, "10\n9\na\nb\n");
  EXPECT_EQ(run(list(R"({"zeta": 1, "Alpha": 2})")).out, "Alpha\nzeta\n");
  EXPECT_EQ(run(list(R"("x")")).out, "\"x\"\n");
  EXPECT_EQ(run(list("[]")).out, "\n");
  EXPECT_EQ(run(list("{}")).out, "\n");
  EXPECT_EQ(run(list(R"([null, true, {"b": 1, "a": [1, "x"]}])")).out, "<nil>\nmap[a:[1 x] b:1]\ntrue\n");
  EXPECT_NE(run(list("not json")).error, "");
  // With a format, the body is rendered instead; a template alone changes nothing.
  EXPECT_EQ(run(list(R"(["b","a"])"), "", "{{.}}").out, "a\nb\n");
}

TEST_F(OutputTest, PurposeList) {
  const std::string body =
      R"({"count": 3, "purposes": [{"id": 7, "name": "B"}, {"id": 8, "name": "A"}, {"id": 9, "name": "B"}]})";
  auto purposes = [](const std::string& b) { return [b](OutputHandler& h) { return h.PurposeList(b); }; };
  EXPECT_EQ(run(purposes(body)).out, "B\nA\nB\n");
  EXPECT_EQ(run(purposes(body), "json").out, "{\n    \"A\": 8,\n    \"B\": 9\n}\n");
  EXPECT_EQ(run(purposes(R"({"count": 0, "purposes": []})")).out, "\n");

  Printed bad = run(purposes(R"({"count": "three"})"));
  ASSERT_NE(bad.error, "");
  EXPECT_EQ(bad.out, "Error parsing response:  " + bad.error + "\n");
}

TEST_F(OutputTest, HumanLinesShowControlCharactersEscapedFormattedOutputKeepsThem) {
  const std::string hostile = "k\x1b]0;title\x07\r\tx";
  auto prologue = [&](OutputHandler& h) { return h.Prologue("Deleting: " + hostile + "..."); };
  EXPECT_EQ(run(prologue).out, "Deleting: k\\x1b]0;title\\x07\\r\tx...\n");
  auto list = [](OutputHandler& h) { return h.List(R"(["a\u001b[2Jb"])"); };
  EXPECT_EQ(run(list).out, "a\\x1b[2Jb\n");
  // JSON output keeps the answer's text: its escapes stay escapes.
  EXPECT_EQ(run(list, "json").out, "[\n    \"a\\u001b[2Jb\"\n]\n");
}

TEST_F(OutputTest, CustomFormatErrorsPassUnchanged) {
  auto custom = [](OutputHandler& h) {
    return h.CustomFormat("{}", [](std::string_view) -> Result<std::string> { return Error::msg("boom"); });
  };
  Printed p = run(custom);
  EXPECT_EQ(p.error, "boom");
  EXPECT_EQ(p.out, "");
  auto pretty = [](OutputHandler& h) { return h.PrettyJSONFormat("{oops"); };
  EXPECT_EQ(run(pretty).error.rfind("Error formatting JSON: ", 0), 0u);
  auto good = [](OutputHandler& h) { return h.PrettyJSONFormat(R"({"a":[1,2]})"); };
  EXPECT_EQ(run(good).out, "{\n    \"a\": [\n        1,\n        2\n    ]\n}\n");
}

}  // namespace
}  // namespace zelvan::cmd::common
