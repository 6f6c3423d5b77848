// The output handler: what is printed with and without an output format.
#include "cmd/common/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvan::cmd::common {
namespace {

// What one operation printed, with its error text.
struct Printed {
  std::string out;
  std::string error;  // "" when the operation succeeded
};

// The constructor registers the handler's flags once; run then installs a fresh writer for each
// call, so each Printed holds only that call's output.
class OutputTest : public ::testing::Test {
 protected:
  OutputTest() {
    cmd_.use = "test";
    handler_.SetWriter(out_);
    handler_.AddFlags(cmd_);
  }

  // Sets format and template on the handler directly rather than through flags, so each call
  // starts from the given pair and not from the previous call's.
  Printed run(const std::function<Status(OutputHandler&)>& op, const std::string& format = "",
              const std::string& tmpl = "") {
    handler_.OutputFormat = format;
    handler_.Template = tmpl;
    io::StringWriter out;
    handler_.SetWriter(out);
    Status s = op(handler_);
    return {out.str(), s.ok() ? "" : s.error().message()};
  }

  cli::Command cmd_;
  io::StringWriter out_;
  OutputHandler handler_;
};

// Prologue and human messages print only when no format is set; with a format the body is printed
// instead.
TEST_F(OutputTest, HumanTextOnlyWithoutFormat) {
  auto prologue = [](OutputHandler& h) { return h.Prologue("Saving..."); };
  EXPECT_EQ(run(prologue).out, "Saving...\n");
  EXPECT_EQ(run(prologue, "json").out, "");
  // A template alone selects no format.
  EXPECT_EQ(run(prologue, "", "{{.}}").out, "Saving...\n");

  auto str = [](OutputHandler& h) { return h.String(R"({"a": 1.50})", "Save successful."); };
  EXPECT_EQ(run(str).out, "Save successful.\n");
  // JSON output is re-indented with four spaces but keeps the number text 1.50; YAML reads it as a
  // number, prints 1.5 and ends with a blank line.
  EXPECT_EQ(run(str, "json").out, "{\n    \"a\": 1.50\n}\n");
  EXPECT_EQ(run(str, "yaml").out, "a: 1.5\n\n");
}

// An empty body is an error for JSON, which then prints nothing, while YAML reads it as null.
TEST_F(OutputTest, FormattedOutputOfEmptyBodies) {
  auto str = [](OutputHandler& h) { return h.String("", "ok"); };
  Printed json = run(str, "json");
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.error.rfind("Error formatting JSON: ", 0), 0u) << json.error;
  EXPECT_EQ(run(str, "yaml").out, "null\n\n");
}

// JSON keeps key order and 1e3 as written; YAML sorts keys naturally, so b2 comes before b10,
// prints 1e3 as 1000 and quotes "yes" so that it stays a string.
TEST_F(OutputTest, JsonKeepsOrderAndNumberTextYamlSortsNaturally) {
  const std::string body = R"({"b10": 1e3, "b2": [], "a": {}, "s": "yes"})";
  auto fmt = [&](OutputHandler& h) { return h.FormattedOutput(body); };
  EXPECT_EQ(run(fmt, "json").out, "{\n    \"b10\": 1e3,\n    \"b2\": [],\n    \"a\": {},\n    \"s\": \"yes\"\n}\n");
  EXPECT_EQ(run(fmt, "yaml").out, "a: {}\nb2: []\nb10: 1000\ns: \"yes\"\n\n");
}

TEST_F(OutputTest, Templates) {
  auto fmt = [](const std::string& body) { return [body](OutputHandler& h) { return h.FormattedOutput(body); }; };
  // The template runs on the decoded body, here ranging over a two-element array.
  EXPECT_EQ(run(fmt(R"([{"name":"a"},{"name":"b"}])"), "json", "{{range .}}{{.name}}\n{{end}}").out, "a\nb\n");
  // Numbers reach the template in floating form, so 1234567 prints as 1.234567e+06 while 42 stays
  // 42, and a missing key prints <no value>.
  EXPECT_EQ(run(fmt(R"({"n": 1234567, "m": 42})"), "yaml", "{{.n}} {{.m}} {{.missing}}").out,
            "1.234567e+06 42 <no value>\n");
  // An empty body fails to decode before the template runs, so nothing is printed.
  Printed bad = run(fmt(""), "json", "{{.x}}");
  EXPECT_NE(bad.error, "");
  EXPECT_EQ(bad.out, "");
  Printed parse = run(fmt("{}"), "json", "{{.x");
  EXPECT_NE(parse.error, "");
}

// Without a format there is one line per array element or object key, sorted as text: 10 comes
// before 9 and Alpha before zeta; a scalar prints as its JSON text, and an empty array or object
// gives one empty line.
TEST_F(OutputTest, List) {
  auto list = [](const std::string& body) { return [body](OutputHandler& h) { return h.List(body); }; };
  EXPECT_EQ(run(list(R"(["b", "a", 10, 9])")).out, "10\n9\na\nb\n");
  EXPECT_EQ(run(list(R"({"zeta": 1, "Alpha": 2})")).out, "Alpha\nzeta\n");
  EXPECT_EQ(run(list(R"("x")")).out, "\"x\"\n");
  EXPECT_EQ(run(list("[]")).out, "\n");
  EXPECT_EQ(run(list("{}")).out, "\n");
  // Non-string elements print in a map and slice style with nested keys sorted, and the lines sort
  // as text, so <nil> comes first.
  EXPECT_EQ(run(list(R"([null, true, {"b": 1, "a": [1, "x"]}])")).out, "<nil>\nmap[a:[1 x] b:1]\ntrue\n");
  EXPECT_NE(run(list("not json")).error, "");
  // With a format, the body is rendered instead; a template alone changes nothing.
  EXPECT_EQ(run(list(R"(["b","a"])"), "", "{{.}}").out, "a\nb\n");
}

// Without a format, names print in answer order with duplicates kept; with JSON the output maps
// name to id, so the later B (id 9) replaces the earlier one (id 7).
TEST_F(OutputTest, PurposeList) {
  const std::string body =
      R"({"count": 3, "purposes": [{"id": 7, "name": "B"}, {"id": 8, "name": "A"}, {"id": 9, "name": "B"}]})";
  auto purposes = [](const std::string& b) { return [b](OutputHandler& h) { return h.PurposeList(b); }; };
  EXPECT_EQ(run(purposes(body)).out, "B\nA\nB\n");
  EXPECT_EQ(run(purposes(body), "json").out, "{\n    \"A\": 8,\n    \"B\": 9\n}\n");
  EXPECT_EQ(run(purposes(R"({"count": 0, "purposes": []})")).out, "\n");

  Printed bad = run(purposes(R"({"count": "three"})"));
  ASSERT_NE(bad.error, "");
  // A decode failure is both printed and returned, and the printed line carries the same message
  // after a prefix that ends in two spaces.
  EXPECT_EQ(bad.out, "Error parsing response:  " + bad.error + "\n");
}

TEST_F(OutputTest, HumanLinesShowControlCharactersEscapedFormattedOutputKeepsThem) {
  const std::string hostile = "k\x1b]0;title\x07\r\tx";
  auto prologue = [&](OutputHandler& h) { return h.Prologue("Deleting: " + hostile + "..."); };
  // Tab stays as it is; the other control characters become \x escapes.
  EXPECT_EQ(run(prologue).out, "Deleting: k\\x1b]0;title\\x07\\r\tx...\n");
  auto list = [](OutputHandler& h) { return h.List(R"(["a\u001b[2Jb"])"); };
  EXPECT_EQ(run(list).out, "a\\x1b[2Jb\n");
  // JSON output keeps the answer's text: its escapes stay escapes.
  EXPECT_EQ(run(list, "json").out, "[\n    \"a\\u001b[2Jb\"\n]\n");
}

// CustomFormat returns the formatter's error unchanged and prints nothing; PrettyJSONFormat
// prefixes parse errors and puts each array element on its own line.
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

// Large answers: the caller may hand the body over (it is then released
// while it is decoded) and output leaves in chunks; what is printed is the
// same, and a failure still prints nothing.
TEST_F(OutputTest, BodiesHandedOverPrintAsBodiesLent) {
  // Builds an array of records past 3 MiB (3 << 20 bytes), so the large-body paths are exercised.
  std::string big = "[";
  for (int i = 0; big.size() < (size_t{3} << 20); ++i) {
    if (i > 0) big += ",";
    big += R"({"name":"n)" + std::to_string(i % 977) + R"(","id":)" + std::to_string(i) + "}";
  }
  big += "]";
  struct Case {
    std::string body;
    std::string format;
    std::string tmpl;
  };
  const std::vector<Case> cases = {
      {big, "", ""},
      {big, "json", ""},
      {big, "yaml", ""},
      {big, "yaml", "{{range .}}{{.name}}={{.id}}\n{{end}}"},
      {R"(["b", "a", 10])", "", ""},
      {R"("x")", "", ""},
      {"a: 1\nb: [x, y]\n", "yaml", ""},  // not JSON: read as YAML
      {"{oops", "yaml", ""},
      {"{oops", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.tmpl + " " + c.body.substr(0, 20));
    for (bool list : {true, false}) {
      // FormattedOutput is skipped when no format is set.
      if (!list && c.format.empty()) continue;
      Printed lent =
          run([&](OutputHandler& h) { return list ? h.List(c.body) : h.FormattedOutput(c.body); }, c.format, c.tmpl);
      Printed handed = run(
          [&](OutputHandler& h) {
            std::string body = c.body;
            // The moved copy lets the handler take ownership of the body; its output and error
            // must match the lent call exactly.
            return list ? h.List(std::move(body)) : h.FormattedOutput(std::move(body));
          },
          c.format, c.tmpl);
      EXPECT_EQ(handed.error, lent.error);
      // EXPECT_TRUE keeps a multi-megabyte mismatch out of the failure message.
      EXPECT_TRUE(handed.out == lent.out);
      // Each case either prints something or fails; it never does both, and it never does neither.
      EXPECT_EQ(lent.out.empty(), !lent.error.empty());
    }
  }
  // A template that fails after much output prints none of it.
  Printed failed = run([&](OutputHandler& h) { return h.FormattedOutput(std::string(big)); }, "json",
                       "{{range .}}{{.name}}{{end}}{{index . 1000000000}}");
  // The index fails only after the range has produced its output, so an empty out shows that
  // output is held back until the template completes.
  EXPECT_NE(failed.error, "");
  EXPECT_EQ(failed.out, "");
}

// A target that takes `room` bytes, then fails every write.
class FullWriter : public io::Writer {
 public:
  // A write that does not fit whole is refused entirely, so data holds only the chunks that were
  // accepted in full.
  explicit FullWriter(size_t room) : room_(room) {}
  Status write(std::string_view text) override {
    if (text.size() > room_) return Error::msg("write: No space left on device");
    room_ -= text.size();
    data += text;
    return Ok();
  }
  std::string data;

 private:
  size_t room_;
};

// The list runs far past 100000 bytes in every format, so the handler must return the writer's
// error unchanged, and no more than the room is ever accepted.
TEST_F(OutputTest, AFailingOutputEndsTheCommandWithItsError) {
  std::string body = "[";
  for (int i = 0; i < 100000; ++i) body += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  body += "]";
  for (const std::string format : {"", "json", "yaml"}) {
    SCOPED_TRACE(format);
    FullWriter full(100000);
    handler_.SetWriter(full);
    handler_.OutputFormat = format;
    Status s = handler_.List(body);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "write: No space left on device");
    EXPECT_LE(full.data.size(), size_t{100000});
  }
}

}  // namespace
}  // namespace zelvan::cmd::common
