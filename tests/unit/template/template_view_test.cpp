// Templates read over the answer's text (JsonView) must give what they give
// over the decoded answer: renderJson runs both and compares them, so every
// table here checks the text walk against the decoder, with the output
// spelled out as well.
#include <gtest/gtest.h>

#include "render.h"

namespace zelvan::formats::testing {
namespace {

TEST(TemplateView, MembersAsTheDecoderKeepsThem) {
  runCases({
      // Of equal names the last counts, wherever the others are.
      {"{{.a}}|{{.b.c}}", R"({"a":1,"b":{"c":"x","c":"y"},"a":2})", "2|y"},
      {"{{.a.b}}", R"({"a":{"b":1},"a":{"z":0}})", "<no value>"},
      // Names with escapes or bytes outside ASCII are compared decoded.
      {R"({{index . "k\"q"}}|{{.caf}}|{{index . "é"}})", R"({"k\"q":1,"caf":"\u0063","\u00e9":"e-acute"})",
       "1|c|e-acute"},
      {"{{.x}}", R"({"\u0078":"escaped name","x ":"other"})", "escaped name"},
      // Blanks everywhere the grammar allows them.
      {"{{range .l}}[{{.k}}]{{end}}", " \n{ \"l\" :\t[ { \"k\" : \"v\" } ,\r\n{\"k\":[ ] } , {} ] }\n",
       "[v][[]][<no value>]"},
      // Skipping values of every kind on the way to the member looked for.
      {"{{.z}}", R"({"a":"s\\\"]}","b":[1,{"c":"]"}],"c":{"d":[[],{}]},"e":-1.5e-3,"f":true,"g":null,"z":"found"})",
       "found"},
      // A null member, a member of a null and a field of a list.
      {"{{.n}}|{{.n.x}}", R"({"n":null})",
       "ERROR: template: t:1:11: executing \"t\" at <.n.x>: nil pointer evaluating "
       "interface {}.x"},
      {"{{.l.x}}", R"({"l":[1]})",
       "ERROR: template: t:1:4: executing \"t\" at <.l.x>: can't evaluate field x in type "
       "interface {}"},
  });
}

TEST(TemplateView, StringsAndNumbersAsDecoded) {
  runCases({
      {"{{.s}}", R"({"s":"tab\there \"q\" \\ \/ \u00e9 \ud83d\ude00 \ud800 end"})",
       "tab\there \"q\" \\ / \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD end"},
      // Invalid UTF-8 becomes U+FFFD, as the decoder makes it.
      {"{{.s}}", "{\"s\":\"a\xFF\xC3\"}", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"{{range .}}{{.}} {{end}}", "[0,-0,1e2,1.50,12345678901234567890,-2.5e-7,1E+3]",
       "0 -0 100 1.5 1.2345678901234567e+19 -2.5e-07 1000 "},
      {"{{.}}", "  42  ", "42"},
      {"{{.}}", R"( "top" )", "top"},
  });
}

TEST(TemplateView, ControlOverTheText) {
  runCases({
      {"{{range $i, $e := .}}{{$i}}={{$e.n}};{{end}}", R"([{"n":"a"},{"n":"b"}])", "0=a;1=b;"},
      {"{{range .}}{{if eq .n \"b\"}}{{break}}{{end}}{{.n}}{{end}}", R"([{"n":"a"},{"n":"b"},{"n":"c"}])", "a"},
      {"{{range .}}{{if eq .n \"a\"}}{{continue}}{{end}}{{.n}}{{end}}", R"([{"n":"a"},{"n":"b"}])", "b"},
      {"{{range .l}}x{{else}}empty{{end}}|{{range .m}}x{{else}}none{{end}}", R"({"l":[],"m":{}})", "empty|none"},
      // Maps are walked in name order, the last of equal names kept.
      {"{{range $k, $v := .}}{{$k}}:{{$v}} {{end}}", R"({"b":1,"a":2,"b":3})", "a:2 b:3 "},
      {"{{if .l}}L{{end}}{{if .m}}M{{end}}{{if .e}}E{{end}}{{if .o}}O{{end}}{{if .s}}S{{end}}{{if .z}}Z{{end}}",
       R"({"l":[0],"m":{"a":null},"e":[],"o":{},"s":"","z":0})", "LM"},
      {"{{with .o}}{{.k}}{{end}}{{with .e}}no{{else}}else{{end}}", R"({"o":{"k":"v"},"e":[]})", "velse"},
      {"{{range .}}{{end}}", R"({"a":1})", ""},
      {"{{range .a}}{{end}}", R"({"a":1})",
       "ERROR: template: t:1:8: executing \"t\" at <.a>: range can't iterate "
       "over 1"},
  });
}

TEST(TemplateView, WholeValuesForFunctions) {
  runCases({
      {R"({{len .l}} {{index .l 1}} {{index .m "k"}} {{printf "%v" .m}})", R"({"l":[1,"x",null],"m":{"k":[true]}})",
       "3 x [true] map[k:[true]]"},
      {"{{$l := .l}}{{range .l}}{{len $l}}{{end}}{{.}}", R"({"l":[[],{}]})", "22map[l:[[] map[]]]"},
      {"{{eq .a .b}} {{lt .a 2.5}} {{print .a .s}}", R"({"a":2,"b":2.0,"s":"t"})", "true true 2t"},
  });
}

TEST(TemplateView, OnlyTextsTheDecoderTakesAreViewable) {
  struct Row {
    std::string text;
    bool viewable;
  };
  for (const Row& r : std::vector<Row>{
           {R"({"a":[1,2.5e10,"x"],"b":-1e-999})", true},
           {" null ", true},
           // Number text inside strings is no number.
           {R"(["1e999", "9e9999", 1e200, -1.5e-999])", true},
           {"", false},
           {"[1,]", false},
           {R"({"a":1} x)", false},
           {"1e999", false},
           {"[1e400]", false},
           // 250 digits then e100: beyond the double range.
           {"[" + std::string(250, '9') + "e100]", false},
       }) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(jsonViewable(r.text), r.viewable);
    if (!r.viewable) continue;
    EXPECT_TRUE(parseJson(r.text).ok());
  }
}

}  // namespace
}  // namespace zelvan::formats::testing
