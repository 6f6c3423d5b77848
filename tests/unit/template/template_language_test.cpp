// The template language: text, trimming, data access, constants, control
// structures, variables and named templates.
#include <gtest/gtest.h>

#include "render.h"

namespace zelvan::formats::testing {
namespace {

// A dash marker removes all adjacent whitespace, including tabs and CR LF, up to the nearest other
// text. A comment action prints nothing but keeps the text around it, hence "a  b" with two
// blanks.
TEST(TemplateText, TrimMarkersAndComments) {
  runCases({
      {"plain {text} } {", "null", "plain {text} } {"},
      {"a  {{- 1 -}}  b", "null", "a1b"},
      {"a \n\t {{- 1}} b", "null", "a1 b"},
      {"a {{1 -}} \r\n\t b", "null", "a 1b"},
      // The marker needs a blank next to it: "{{-1}}" is the number -1.
      {"a {{-1}} b", "null", "a -1 b"},
      {"a {{3 }} b", "null", "a 3 b"},
      {"a {{/* note */}} b", "null", "a  b"},
      {"a {{- /* note */ -}} b", "null", "ab"},
      {"a {{/* multi\nline\n*/ -}}\n b", "null", "a b"},
      {"{{\"x\"}}{{/**/}}{{\"y\"}}", "null", "xy"},
      // Blanks and line breaks inside an action separate operands.
      {"{{printf\n\"%s-%s\"\t\"a\"\r\n\"b\"}}", "null", "a-b"},
  });
}

// A missing key, a member of a missing value and a null all print "<no value>". A whole map prints
// as map[...] with its keys sorted. $ stays the top-level data inside with, where dot has moved to
// .b, which gives "112".
TEST(TemplateData, FieldsAndMissingMembers) {
  runCases({
      {"{{.a.b.c}}", R"({"a":{"b":{"c":"deep"}}})", "deep"},
      {"{{.missing}}|{{.a.missing}}|{{.missing.deeper}}", R"({"a":{}})", "<no value>|<no value>|<no value>"},
      {"{{.n}}", R"({"n":null})", "<no value>"},
      {"{{.}}", R"({"b":[1,"x",null],"a":{"k":true}})", "map[a:map[k:true] b:[1 x <nil>]]"},
      {"{{.}}", "[]", "[]"},
      {"{{.}}", "null", "<no value>"},
      {"{{.}}|{{.}}", R"("text")", "text|text"},
      {"{{$.a}}{{with .b}}{{$.a}}{{.}}{{end}}", R"({"a":1,"b":2})", "112"},
      {"{{$x := .a}}{{$x.b}}", R"({"a":{"b":"via var"}})", "via var"},
      {"{{(index .l 1).name}}", R"({"l":[{"name":"x"},{"name":"y"}]})", "y"},
      {"{{(.a).b}}", R"({"a":{"b":7}})", "7"},
      // A member that is null cannot be walked into; a missing one can.
      {"{{$x := .n}}{{$x.y}}", R"({"n":null})", "<no value>"},
  });
}

// Exponent form starts at a decimal exponent of 6 or below -4. 1234567 (exponent 6) prints as
// 1.234567e+06 while 123456 stays plain, and 0.0001 stays plain while 0.00001 becomes 1e-05.
TEST(TemplateData, NumbersPrintInShortestForm) {
  // Integer constants take hex, a leading 0 or 0o for octal, binary, underscores and rune
  // literals, and 'a' prints as its code, 97. A fraction, exponent or hex float makes a float, so
  // 1e3 prints as 1000 and -0.0 keeps its sign.
  runCases({
      {"{{.a}} {{.b}} {{.c}} {{.d}} {{.e}} {{.f}} {{.g}}", R"({"a":42,"b":1234567,"c":0.0001,"d":0.00001,"e":-2.5,
        "f":1e21,"g":123456})",
       "42 1.234567e+06 0.0001 1e-05 -2.5 1e+21 123456"},
      // Constants: ints stay ints; a fraction or exponent makes a float.
      {"{{0x1F}} {{0X1f}} {{017}} {{0o17}} {{0b101}} {{1_000}} {{'a'}} {{'\\n'}} {{-0x10}}", "null",
       "31 31 15 15 5 1000 97 10 -16"},
      {"{{1e3}} {{.5}} {{1.5e-7}} {{0x1p4}} {{1_0.2_5}} {{-0.0}} {{+3}}", "null", "1000 0.5 1.5e-07 16 10.25 -0 3"},
  });
  // Values built in code keep their integer types, so %d accepts them and %T reports int and uint,
  // unlike numbers parsed from JSON.
  Object o;
  o.set("i", Value(int64_t{-7}));
  // The uint64 maximum prints in full, not rounded through a double.
  o.set("u", Value(uint64_t{18446744073709551615u}));
  // A double holding a whole number prints without a decimal point, as 3.
  o.set("f", Value(3.0));
  EXPECT_EQ(render("{{.i}} {{.u}} {{.f}} {{printf \"%d %d %T %T\" .i .u .i .u}}", Value(o)),
            "-7 18446744073709551615 3 -7 18446744073709551615 int uint");
}

TEST(TemplateData, StringConstants) {
  runCases({
      {R"({{"tab\there" }}|{{`raw\n`}}|{{"\u00e9\x41\101\"\\"}})", "null",
       "tab\there|raw\\n|\xC3\xA9"
       "AA\"\\"},
      {"{{`multi\nline`}}", "null", "multi\nline"},
      {"{{\"\\U0001F600\"}}", "null", "\xF0\x9F\x98\x80"},
  });
}

// In the truth test, false, 0, 0.0, "", [], {} and null give the seven F's. The string "0", [0]
// and {"a":0} are true, because only the value itself being zero or empty counts, not its
// contents.
TEST(TemplateControl, IfElse) {
  runCases({
      {"{{if .a}}A{{else if .b}}B{{else if .c}}C{{else}}D{{end}}", R"({"c":1})", "C"},
      {"{{if .a}}A{{else if .b}}B{{else}}D{{end}}", R"({})", "D"},
      {"{{if .a}}A{{end}}.", R"({"a":"x"})", "A."},
      // Truth: false, 0, nil, empty strings, lists and maps are false.
      {"{{range .}}{{if .}}T{{else}}F{{end}}{{end}}",
       R"([false, 0, 0.0, "", [], {}, null, true, 1, -0.5, "0", [0], {"a":0}])", "FFFFFFFTTTTTT"},
      {"{{if .missing}}T{{else}}F{{end}}", "{}", "F"},
  });
}

// In the third case .b is "", which is empty, so control falls through to else. with $x := .a sets
// both $x and dot, giving "55".
TEST(TemplateControl, With) {
  runCases({
      {"{{with .a}}{{.b}}{{end}}", R"({"a":{"b":"inner"}})", "inner"},
      {"{{with .a}}A{{else with .b}}B{{.}}{{else}}none{{end}}", R"({"b":2})", "B2"},
      {"{{with .a}}A{{else with .b}}B{{else}}none{{end}}", R"({"b":""})", "none"},
      {"{{with $x := .a}}{{$x}}{{.}}{{end}}", R"({"a":5})", "55"},
  });
}

// Map keys run in byte order, so "C" comes before "a". break and continue act on the innermost
// range only, as "1;4;" shows. Ranging with = assigns to outer variables, which keep the last
// index and element afterwards: 1 and "b".
TEST(TemplateControl, Range) {
  runCases({
      {"{{range .}}[{{.}}]{{end}}", R"([1,"a",null,true])", "[1][a][<no value>][true]"},
      {"{{range $i, $v := .}}{{$i}}={{$v}} {{end}}", R"(["x","y"])", "0=x 1=y "},
      {"{{range $v := .}}{{$v}}{{end}}", R"([3,4])", "34"},
      // Maps run in key order.
      {"{{range $k, $v := .}}{{$k}}:{{$v}} {{end}}", R"({"b":2,"a":1,"C":3})", "C:3 a:1 b:2 "},
      {"{{range .}}{{.}}{{end}}", R"({"b":2,"a":1})", "12"},
      {"{{range .}}x{{else}}empty{{end}}", "[]", "empty"},
      {"{{range .}}x{{else}}empty{{end}}", "{}", "empty"},
      {"{{range .missing}}x{{else}}empty{{end}}", "{}", "empty"},
      {"{{range .}}{{if eq . 3}}{{break}}{{end}}{{if eq . 1}}{{continue}}{{end}}{{.}}{{end}}", "[0,1,2,3,4]", "02"},
      {"{{range .}}{{range .}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}};{{end}}", "[[1,2,3],[4]]", "1;4;"},
      // Assigning to outer variables from the loop.
      {"{{$i := 0}}{{$v := 0}}{{range $i, $v = .}}{{end}}{{$i}}{{$v}}", R"(["a","b"])", "1b"},
      {"{{$last := \"\"}}{{range .}}{{$last = .}}{{end}}{{$last}}", R"(["a","b"])", "b"},
      // The body's variables start afresh in each pass.
      {"{{range .}}{{$x := .}}{{$x}}{{end}}", "[1,2]", "12"},
  });
}

// := inside a block declares a new variable that shadows the outer one until {{end}}, while =
// assigns to the outer one. The first case therefore prints 2 then 1. A variable declared in an if
// condition remains visible in its else branch.
TEST(TemplateControl, VariablesAreScopedToTheirBlock) {
  runCases({
      {"{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "null", "21"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "null", "2"},
      {"{{$x := 1}}{{range .}}{{$x = .}}{{end}}{{$x}}", "[5,6]", "6"},
      {"{{if $x := .a}}{{$x}}{{else}}{{$x}}!{{end}}", R"({"a":0})", "0!"},
      // A declaration prints nothing.
      {"{{$x := \"hidden\"}}-", "null", "-"},
      {"{{$ := 5}}{{$}}", "null", "5"},
  });
}

// template with no argument passes nil, which prints <no value>. block defines a template and runs
// it in place, and a definition may follow its use. A called template's $ is the argument it
// received, 9, and the caller's $, 2, is back after it returns.
TEST(TemplateControl, NamedTemplates) {
  runCases({
      {R"({{define "a"}}<{{.}}>{{end}}{{template "a" 1}}{{template "a" "x"}})", "null", "<1><x>"},
      {R"({{define "a"}}<{{.}}>{{end}}{{template "a"}})", "{}", "<<no value>>"},
      {R"(x{{block "b" .v}}[{{.}}]{{end}}y)", R"({"v":3})", "x[3]y"},
      {R"({{template "later" .}}{{define "later"}}L{{.}}{{end}})", "7", "L7"},
      // A called template sees its own $ and none of the caller's variables.
      {R"({{define "a"}}{{$}}{{end}}{{$y := 1}}{{template "a" 9}}{{$}})", "2", "92"},
      // Variables declared by the argument stay with the caller.
      {R"({{define "a"}}{{.}}{{end}}{{template "a" $z := 4}}{{$z}})", "null", "44"},
      // A definition under the template's own name replaces an empty body.
      {R"({{define "t"}}defined{{end}}  )", "null", "defined"},
      // Recursion over nested data.
      {R"({{define "tree"}}{{.n}}{{range .kids}}({{template "tree" .}}){{end}}{{end}}{{template "tree" .}})",
       R"({"n":1,"kids":[{"n":2,"kids":[{"n":3}]},{"n":4}]})", "1(2(3))(4)"},
  });
}

// The value left of | is appended as the final argument: "x" | printf "%s%s" "y" becomes printf
// with "y" then "x", giving "yx". Chaining three stages gives "cba".
TEST(TemplateControl, PipelinesPassTheLastArgument) {
  runCases({
      {R"({{.a | printf "%s!"}})", R"({"a":"hi"})", "hi!"},
      {R"({{"x" | printf "%s%s" "y"}})", "null", "yx"},
      {R"({{"a" | printf "%s%s" "b" | printf "%s%s" "c"}})", "null", "cba"},
      {R"({{. | len | printf "%d"}})", "[1,2,3]", "3"},
      {R"({{"%d" | printf}})", "null", "%!d(MISSING)"},
      {R"({{(printf "%s-%s" "a" "b") | len}})", "null", "3"},
  });
}

// Functions passed to runCases are visible inside templates made with define as well as in the
// main one.
TEST(TemplateControl, CallerFunctionsReachNamedTemplates) {
  FuncMap funcs;
  funcs["shout"] = [](const std::vector<Value>& args) -> Result<Value> {
    // With no argument, or a first argument that is not a string, shout uses "?", so {{shout}}
    // renders "?!".
    std::string s(args.empty() || !args[0].isString() ? "?" : args[0].asString());
    return Value(s + "!");
  };
  // pair returns an object holding its argument count and its first argument, so field access on a
  // call's result can be checked. (pair nil).first is null and prints <no value>.
  funcs["pair"] = [](const std::vector<Value>& args) -> Result<Value> {
    Object o;
    o.set("n", Value(static_cast<int64_t>(args.size())));
    // With no arguments, first is a default-constructed Value.
    o.set("first", args.empty() ? Value() : args[0]);
    return Value(std::move(o));
  };
  runCases(
      {
          {R"({{define "d"}}{{shout .}}{{end}}{{template "d" "hey"}})", "null", "hey!"},
          {R"({{"a" | shout}} {{shout}})", "null", "a! ?!"},
          {R"({{(pair 1 2 3).n}} {{(pair .x).first}} {{(pair nil).first}})", R"({"x":"v"})", "3 v <no value>"},
      },
      funcs);
}

}  // namespace
}  // namespace zelvan::formats::testing
