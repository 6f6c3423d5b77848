// Parse and execution errors, and templates that must fail cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render.h"

namespace zelvan::formats::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(TemplateErrors, ParseErrorsNameTemplateAndLine) {
  // The define case shows a long quoted operand cut to its first ten characters followed by "...".
  runCases({
      {"{{.a", "null", "ERROR: template: t:1: unclosed action"},
      {"x\n{{.a\n\ny", "null", "ERROR: template: t:4: function \"y\" not defined"},
      {"x\n{{.a\n\n", "null", "ERROR: template: t:4: unclosed action started at t:2"},
      {"{{if .a}}x", "null", "ERROR: template: t:1: unexpected EOF"},
      {"a\n{{end}}", "null", "ERROR: template: t:2: unexpected {{end}}"},
      {"{{else}}", "null", "ERROR: template: t:1: unexpected {{else}}"},
      {"{{if .a}}{{else}}{{else}}{{end}}", "null", "ERROR: template: t:1: expected end; found {{else}}"},
      {"{{foo 1}}", "null", "ERROR: template: t:1: function \"foo\" not defined"},
      {"{{$x}}", "null", "ERROR: template: t:1: undefined variable \"$x\""},
      {"{{if .}}{{$x := 1}}{{end}}{{$x}}", "null", "ERROR: template: t:1: undefined variable \"$x\""},
      {"{{if}}", "null", "ERROR: template: t:1: missing value for if"},
      {"{{}}", "null", "ERROR: template: t:1: missing value for command"},
      {"{{.a | 1}}", "null", "ERROR: template: t:1: non executable command in pipeline stage 2"},
      {"{{break}}", "null", "ERROR: template: t:1: {{break}} outside {{range}}"},
      {"{{range .}}{{continue 1}}{{end}}", "null", "ERROR: template: t:1: unexpected \"1\" in {{continue}}"},
      {"{{/* x", "null", "ERROR: template: t:1: unclosed comment"},
      {"{{/* x */ .a}}", "null", "ERROR: template: t:1: comment ends before closing delimiter"},
      {"{{\"abc}}", "null", "ERROR: template: t:1: unterminated quoted string"},
      {"{{`abc}}", "null", "ERROR: template: t:1: unterminated raw quoted string"},
      {"{{'ab'}}", "null", "ERROR: template: t:1: malformed character constant: 'ab'"},
      {"{{\"\\q\"}}", "null", "ERROR: template: t:1: invalid syntax"},
      {"{{(1}}", "null", "ERROR: template: t:1: unclosed left paren"},
      {"{{1)}}", "null", "ERROR: template: t:1: unexpected right paren"},
      {"{{3.x}}", "null", "ERROR: template: t:1: bad number syntax: \"3.x\""},
      {"{{99999999999999999999}}", "null", "ERROR: template: t:1: integer overflow: \"99999999999999999999\""},
      {"{{1i}}", "null", "ERROR: template: t:1: complex numbers are not supported: 1i"},
      {"{{.a:=1}}", "null", "ERROR: template: t:1: unexpected \":=\" in operand"},
      {"{{\"x\".y}}", "null", "ERROR: template: t:1: unexpected . after term \"\\\"x\\\"\""},
      {"{{template .x}}", "null", "ERROR: template: t:1: unexpected \".x\" in template clause"},
      {"{{range $a, $b, $c := .}}{{end}}", "null", "ERROR: template: t:1: too many declarations in range"},
      {"{{$a, $b := .}}", "null", "ERROR: template: t:1: too many declarations in command"},
      {"{{if .}}{{define \"x\"}}{{end}}{{end}}", "null", "ERROR: template: t:1: unexpected <define> in command"},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}", "null",
       "ERROR: template: t:1: template: multiple definition of template \"a\""},
      {"{{.a@}}", "null", "ERROR: template: t:1: bad character U+0040 '@'"},
      {"{{define \"a\" \"abcdefghijklm\"}}{{end}}", "null",
       "ERROR: template: t:1: unexpected \"\\\"abcdefghi\"... in define clause"},
  });
}

// An empty name leaves nothing before the colon, in parse and execution errors alike.
TEST(TemplateErrors, UnnamedTemplate) {
  EXPECT_EQ(render("{{.a", Value(), {}, ""), "ERROR: template: :1: unclosed action");
  EXPECT_EQ(render("{{.a.b}}", json(R"({"a":"s"})"), {}, ""),
            "ERROR: template: :1:4: executing \"\" at <.a.b>: can't evaluate field b in type interface {}");
}

TEST(TemplateErrors, ExecutionErrorsNamePositionAndAction) {
  // JSON numbers report as float64 and literals as int; 18446744073709551615 parses but cannot be
  // used as an int, while 99999999999999999999 in the parse test fails already when parsed.
  // Wrong-count errors name only the function, as the len case shows.
  runCases({
      {"{{.a.x}}", R"({"a":"s"})",
       "ERROR: template: t:1:4: executing \"t\" at <.a.x>: can't evaluate field x in type interface {}"},
      {"ab\n  {{.x}}", R"("")",
       "ERROR: template: t:2:4: executing \"t\" at <.x>: can't evaluate field x in type string"},
      {"{{$v := 1}}{{$v.x}}", "null",
       "ERROR: template: t:1:15: executing \"t\" at <$v.x>: can't evaluate field x in type int"},
      {"{{.a.b}}", R"({"a":null})",
       "ERROR: template: t:1:4: executing \"t\" at <.a.b>: nil pointer evaluating interface {}.b"},
      {"{{.a 1}}", R"({"a":1})",
       "ERROR: template: t:1:2: executing \"t\" at <.a>: a is not a method but has arguments"},
      {"{{1 2}}", "null", "ERROR: template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
      {"{{nil}}", "null", "ERROR: template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
      {"{{18446744073709551615}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <18446744073709551615>: 18446744073709551615 overflows int"},
      {"{{range .}}{{end}}", "5", "ERROR: template: t:1:8: executing \"t\" at <.>: range can't iterate over 5"},
      {"{{template \"nope\" .}}", "null",
       "ERROR: template: t:1:11: executing \"t\" at <{{template \"nope\" .}...>: template \"nope\" not defined"},
      {"{{define \"inner\"}}\n {{.x.y}}{{end}}{{template \"inner\" .}}", R"({"x":1})",
       "ERROR: template: t:2:5: executing \"inner\" at <.x.y>: can't evaluate field y in type interface {}"},
      {"{{not 1 2}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <not>: wrong number of args for not: want 1 got 2"},
      {"{{index}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <index>: wrong number of args for index: want at least 1 got 0"},
      {"{{printf 1}}", "null", "ERROR: template: t:1:9: executing \"t\" at <1>: expected string; found 1"},
      {"{{printf .n}}", R"({"n":1})",
       "ERROR: template: t:1:9: executing \"t\" at <.n>: wrong type for value; expected string; got float64"},
      {"{{printf nil}}", "null", "ERROR: template: t:1:9: executing \"t\" at <nil>: cannot assign nil to string"},
      // Long actions are shortened to their first 20 characters.
      {"{{len (printf \"%s\" \"0123456789abcdef\") 2}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <len>: wrong number of args for len: want 1 got 2"},
      {"{{slice (printf \"%s\" \"0123456789abcdef\") 9 1}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <slice (printf \"%s\" \"...>: error calling slice: invalid slice "
       "index: 9 > 1"},
  });
}

TEST(TemplateErrors, CallerFunctionErrorsCarryTheirMessage) {
  FuncMap funcs;
  // Called with no argument, the variable name in the message is left empty.
  funcs["EnvVar"] = [](const std::vector<Value>& args) -> Result<Value> {
    return Error::msg("Environment variable '" + (args.empty() ? std::string() : std::string(args[0].asString())) +
                      "' is not set");
  };
  auto tmpl = Template::parse("req.yaml", "name: x\nspec:\n  password: {{EnvVar \"PW\"}}\n", funcs);
  ASSERT_TRUE(tmpl.ok()) << tmpl.error().message();
  // The data is never read: the only action calls EnvVar with a literal.
  auto out = tmpl->execute(Value(""));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(),
            "template: req.yaml:3:14: executing \"req.yaml\" at <EnvVar \"PW\">: error calling EnvVar: "
            "Environment variable 'PW' is not set");
  // Also as an argument and inside a pipeline.
  EXPECT_EQ(renderJson("{{printf \"%s\" (EnvVar \"A\")}}", "null", funcs),
            "ERROR: template: t:1:15: executing \"t\" at <EnvVar \"A\">: error calling EnvVar: Environment variable "
            "'A' is not set");
  // In a pipeline the value before | becomes the last argument, so "B" is named; the position, 8,
  // points at EnvVar, not at "B".
  EXPECT_EQ(renderJson("{{\"B\" | EnvVar}}", "null", funcs),
            "ERROR: template: t:1:8: executing \"t\" at <EnvVar>: error calling EnvVar: Environment variable 'B' is "
            "not set");
  // Unknown functions are refused when parsing, before anything runs.
  EXPECT_EQ(renderJson("{{ReadFile \"x\"}}", "null", funcs), "ERROR: template: t:1: function \"ReadFile\" not defined");
}

// A function named break is called instead of being read as the keyword that, in the first test,
// fails outside range.
TEST(TemplateErrors, CallerFunctionsCanTakeKeywordNames) {
  FuncMap funcs;
  funcs["break"] = [](const std::vector<Value>&) -> Result<Value> { return Value("b"); };
  EXPECT_EQ(renderJson("{{break}}", "null", funcs), "b");
}

TEST(TemplateRobustness, NestingIsBounded) {
  // Builds n copies of open, then mid, then n copies of close.
  auto nested = [](const std::string& open, const std::string& mid, const std::string& close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += mid;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  // 999 levels of parentheses parse and 1001 do not; block actions have their own limit with its
  // own message.
  EXPECT_EQ(render("{{" + nested("(", "1", ")", 999) + "}}", Value()), "1");
  EXPECT_EQ(render("{{" + nested("(", "1", ")", 1001) + "}}", Value()),
            "ERROR: template: t:1: max expression depth exceeded");
  EXPECT_EQ(render(nested("{{if 1}}", "x", "{{end}}", 999), Value()), "x");
  EXPECT_EQ(render(nested("{{with .}}", "x", "{{end}}", 1001), json("1")),
            "ERROR: template: t:1: max nesting depth exceeded");
  // 100000 unclosed ifs stop at the nesting limit instead of reaching the end of input.
  EXPECT_THAT(render(nested("{{if 1}}", "x", "", 100000), Value()), StartsWith("ERROR: template: t:1: max nesting"));
}

// r calls itself with the same data without end; the error names r as the template executing and
// ends in the depth error.
TEST(TemplateRobustness, RecursionIsCapped) {
  EXPECT_THAT(render(R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})", Value()),
              HasSubstr("executing \"r\" at <"));
  EXPECT_THAT(render(R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})", Value()),
              HasSubstr(">: exceeded maximum template depth"));
  // Each level nests further inside the data: fails, does not crash.
  EXPECT_THAT(render(R"({{define "r"}}{{range .}}{{template "r" .}}{{end}}{{end}}{{template "r" .}})",
                     json("[[[[[[[[1]]]]]]]]")),
              HasSubstr("range can't iterate over 1"));
}

// 300 copies of {{.}} with 7 as dot give 300 sevens; print with 300 ones puts a space between each
// pair of numbers, so 300 + 299 = 599 bytes.
TEST(TemplateRobustness, LongBodiesAndArgumentLists) {
  // Tokens of a long block body or argument list are no longer at hand when
  // the node that began before them is made.
  std::string body;
  std::string args;
  for (int i = 0; i < 300; ++i) {
    body += "{{.}}";
    args += " 1";
  }
  EXPECT_EQ(render("{{block \"b\" 7}}" + body + "{{end}}", Value()), std::string(300, '7'));
  EXPECT_EQ(render("{{define \"t2\"}}{{len .}}{{end}}{{template \"t2\" print" + args + "}}", Value()), "599");
}

TEST(TemplateRobustness, OddBytes) {
  using namespace std::string_literals;
  // Text is copied byte for byte, NUL and invalid UTF-8 included.
  EXPECT_EQ(render("a\0b\xff\xfe{{\"\\x00\"}}"s, Value()), "a\0b\xff\xfe\0"s);
  // A NUL right after a field name is a bad character of that name, while a NUL opening the action
  // is an unrecognized character; an invalid byte is shown as U+FFFD.
  EXPECT_EQ(render("{{.a\0}}"s, Value()), "ERROR: template: t:1: bad character U+0000");
  EXPECT_EQ(render("{{\0}}"s, Value()), "ERROR: template: t:1: unrecognized character in action: U+0000");
  EXPECT_EQ(render("{{\xff}}", Value()),
            "ERROR: template: t:1: unrecognized character in action: U+FFFD '\xEF\xBF\xBD'");
  // A bad byte inside a string literal becomes the replacement character.
  EXPECT_EQ(render("{{\"a\xff\"}}", Value()), "a\xEF\xBF\xBD");
  // Letters beyond ASCII make names.
  EXPECT_EQ(render("{{.名前}}", json(R"({"名前":"x"})")), "x");
}

TEST(TemplateRobustness, LargeInputsStayLinear) {
  // Many actions, one huge unclosed action, a long text: all quick.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "{{.}}";
  // 100000 actions over the number 1 print one byte each.
  EXPECT_EQ(render(many, json("1")).size(), 100000u);
  EXPECT_EQ(render("{{" + std::string(1 << 20, ' '), Value()), "ERROR: template: t:1: unclosed action");
  // The first two braces open an action, so the third one is the unexpected token.
  EXPECT_EQ(render(std::string(1 << 20, '{'), Value()), "ERROR: template: t:1: unexpected \"{\" in command");
  // Numbers 0 to 99999 take 10·1 + 90·2 + 900·3 + 9000·4 + 90000·5 = 488890 digits, and 100000
  // commas bring the output to 588890; whole doubles print without a fraction.
  Array items;
  for (int i = 0; i < 100000; ++i) {
    Object o;
    o.set("n", Value(static_cast<double>(i)));
    items.emplace_back(std::move(o));
  }
  auto out = render("{{range .}}{{.n}},{{end}}", Value(std::move(items)));
  EXPECT_EQ(out.size(), 588890u);
  EXPECT_EQ(out.substr(out.size() - 6), "99999,");
}

// Output that doubles at every level ends at its limit with a clear error,
// text and printed values alike, and a result exactly at the limit passes.
TEST(TemplateRobustness, OutputStopsAtItsLimit) {
  // t0 is 16 bytes and each level doubles it, so tN gives 16·2^N bytes: t6 is exactly 1024, and
  // t40 far more than 1 MiB.
  std::string doubling = R"({{define "t0"}}0123456789abcdef{{end}})";
  for (int level = 1; level <= 40; ++level) {
    const std::string prev = "t" + std::to_string(level - 1);
    doubling += "{{define \"t" + std::to_string(level) + "\"}}{{template \"" + prev + "\"}}{{template \"" + prev +
                "\"}}{{end}}";
  }
  struct Case {
    std::string text;
    Value data;
    size_t limit;
    std::string want;  // output, or the error's end
  };
  // A 1 MiB limit is reported in MiB, others in bytes; two 600-byte values make 1200 bytes over a
  // limit of 1000, while two of 500 make exactly 1000, which passes.
  const std::vector<Case> cases = {
      {doubling + R"({{template "t40"}})", Value(), 1 << 20, "output exceeds the limit of 1 MiB"},
      {doubling + R"({{template "t6"}})", Value(), 1024, std::string(1024, 'x')},
      {"{{.}}{{.}}", Value(std::string(600, 'v')), 1000, "output exceeds the limit of 1000 bytes"},
      {"{{.}}{{.}}", Value(std::string(500, 'v')), 1000, std::string(1000, 'v')},
  };
  for (const auto& c : cases) {
    auto tmpl = Template::parse("t", c.text);
    ASSERT_TRUE(tmpl.ok()) << tmpl.error().message();
    // The second argument of execute is the output limit in bytes.
    auto out = tmpl->execute(c.data, c.limit);
    // Cases whose expectation mentions the limit must fail with that ending; the others must
    // succeed, and only their size is compared.
    if (c.want.find("limit") != std::string::npos) {
      ASSERT_FALSE(out.ok()) << out->size();
      EXPECT_THAT(out.error().message(), ::testing::EndsWith(c.want));
    } else {
      ASSERT_TRUE(out.ok()) << out.error().message();
      EXPECT_EQ(out->size(), c.want.size());
    }
  }
}

}  // namespace
}  // namespace zelvan::formats::testing
