// Built-in functions, comparisons and printf.
#include <gtest/gtest.h>

#include "render.h"

namespace zelvan::formats::testing {
namespace {

// Fails when called: shows whether and/or evaluate past their answer.
FuncMap failing() {
  // The map holds a single function, boom, and any template that reaches it fails with "error
  // calling boom: called". A case that renders without that error shows the call was never made.
  FuncMap funcs;
  // The lambda ignores its arguments and returns an error Result on every call, never a value.
  funcs["boom"] = [](const std::vector<Value>&) -> Result<Value> { return Error::msg("called"); };
  return funcs;
}

// In the first case, and stops at 0 without reaching (boom), so the failure comes from column 30,
// inside the or action. There or has seen only 0 and "", both false, so it must go on to evaluate
// (boom). In the second case or stops at 1, giving "0|1" with no call. and/or return the deciding
// operand itself rather than a bool, as "2|[1]|<no value>" shows.
TEST(TemplateFunctions, AndOrNotShortCircuit) {
  // The FuncMap passed after the table adds boom to the built-ins for every case. A piped value
  // becomes the last operand of and or or, so ".a | and 1" yields "last".
  runCases(
      {
          {"{{and 1 0 (boom)}}|{{or 0 \"\" (boom) }}", "null",
           "ERROR: template: t:1:30: executing \"t\" at <boom>: "
           "error calling boom: called"},
          {"{{and 1 0 (boom)}}|{{or 1 (boom)}}", "null", "0|1"},
          {"{{and 1 \"x\" 2}}|{{or 0 \"\" .a}}|{{or 0 .missing}}", R"({"a":[1]})", "2|[1]|<no value>"},
          {"{{not 0}} {{not .a}} {{not \"\"}} {{not .m}}", R"({"a":[1],"m":{}})", "true false true true"},
          {"{{if and .a (not .b)}}yes{{end}}", R"({"a":1,"b":false})", "yes"},
          {"{{.a | and 1}}|{{0 | or 0}}", R"({"a":"last"})", "last|0"},
      },
      failing());
}

// len counts the bytes of a string, so "héllo" gives 6, because é takes two bytes in UTF-8. index
// on a string yields that byte as an int: 98 for 'b', which %c turns back into "c". index with no
// keys returns the collection unchanged. A missing map key gives <no value> rather than an error.
TEST(TemplateFunctions, LenIndexSlice) {
  // slice takes zero to three indexes, and "slice .l 0 1 2" keeps [1], but a string rejects a
  // third index. Because JSON numbers arrive as float64, ".i" cannot index a list even when it is
  // 0.
  runCases({
      {"{{len .s}} {{len .l}} {{len .m}} {{len \"héllo\"}}", R"({"s":"abc","l":[1,2],"m":{"a":1}})", "3 2 1 6"},
      {"{{index .l 1}} {{index .m \"k\"}} {{index .m \"zz\"}} {{index .n 0 \"a\" 1}}",
       R"({"l":[1,2],"m":{"k":"v"},"n":[{"a":[5,6]}]})", "2 v <no value> 6"},
      {"{{index \"abc\" 1}} {{printf \"%c\" (index \"abc\" 2)}} {{index .l}}", R"({"l":[7]})", "98 c [7]"},
      {"{{slice \"hello\" 1 3}} {{slice \"hello\" 2}} {{slice \"hello\"}} {{slice .l 1 2}} {{slice .l 0 1 2}}",
       R"({"l":[1,2,3]})", "el llo hello [2] [1]"},
      {"{{index .l 3}}", R"({"l":[1,2,3]})",
       "ERROR: template: t:1:2: executing \"t\" at <index .l 3>: error calling index: index out of range: 3"},
      {"{{index .l .i}}", R"({"l":[1],"i":0})",
       "ERROR: template: t:1:2: executing \"t\" at <index .l .i>: error calling index: cannot index slice/array "
       "with type float64"},
      {"{{index .m 1}}", R"({"m":{}})",
       "ERROR: template: t:1:2: executing \"t\" at <index .m 1>: error calling index: value has type int; should "
       "be string"},
      {"{{index .x 1}}", R"({"x":5})",
       "ERROR: template: t:1:2: executing \"t\" at <index .x 1>: error calling index: can't index item of type "
       "float64"},
      {"{{index .missing 1}}", "{}",
       "ERROR: template: t:1:2: executing \"t\" at <index .missing 1>: error calling index: index of untyped nil"},
      {"{{slice .l 2 1}}", R"({"l":[1,2,3]})",
       "ERROR: template: t:1:2: executing \"t\" at <slice .l 2 1>: error calling slice: invalid slice index: 2 > 1"},
      {"{{slice \"abc\" 0 1 2}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <slice \"abc\" 0 1 2>: error calling slice: cannot 3-index "
       "slice a string"},
      {"{{len 3}}", "null", "ERROR: template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
  });
}

TEST(TemplateFunctions, PrintFamilyAndEscapers) {
  runCases({
      // Sprint puts blanks only between operands that are both non-strings.
      {"{{print 1 2 \"a\" \"b\" 3 true}}", "null", "1 2ab3 true"},
      {"{{print}}|{{print nil .missing}}", "{}", "|<nil> <nil>"},
      {"{{println 1 \"a\" .l}}", R"({"l":[1,"x"]})", "1 a [1 x]\n"},
      {R"({{html "<a href='x'>&\"</a>"}})", "null", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&lt;/a&gt;"},
      {R"({{html .missing}}|{{html 1 2}})", "{}", "&lt;no value&gt;|1 2"},
      {R"({{js "it's <b>\"=&\\\n"}})", "null", R"(it\'s \u003Cb\u003E\"\u003D\u0026\\\u000A)"},
      {R"({{js "é✓"}})", "null", "é✓"},
      {R"({{urlquery "a b&c=d/é?~._-"}})", "null", "a+b%26c%3Dd%2F%C3%A9%3F~._-"},
      {R"({{"<x>" | html}})", "null", "&lt;x&gt;"},
  });
}

// eq with more than two arguments is true when the first equals any later one, so eq "b" "a" "c"
// "b" is true. ne takes exactly two arguments and reports the arity error at the function name.
// Strings order bytewise, so "a" > "B". A string against a number, bools under lt, and lists under
// any comparison all fail, even a list compared with itself.
TEST(TemplateFunctions, Comparisons) {
  runCases({
      // Numbers compare by value whatever their representation: data numbers
      // are floats, constants ints.
      {"{{eq .n 42}} {{eq 42 .n}} {{ne .n 42}} {{lt .n 43}} {{le .n 42}} {{gt .n 41.5}} {{ge .n 42}}", R"({"n":42})",
       "true true false true true true true"},
      {"{{eq .f 1}} {{lt 1 .f}} {{eq .n 3}}", R"({"f":1.5,"n":3})", "false true true"},
      {"{{eq \"b\" \"a\" \"c\" \"b\"}} {{eq 1 2 3}} {{lt \"a\" \"b\"}} {{gt \"a\" \"B\"}}", "null",
       "true false true true"},
      {"{{eq true true}} {{ne true false}} {{eq .missing nil}} {{eq nil nil}} {{eq .missing \"x\"}}", "{}",
       "true true true true false"},
      {"{{eq .l nil}} {{ne .m nil}}", R"({"l":[],"m":{}})", "false true"},
      {"{{eq .s 1}}", R"({"s":"1"})",
       "ERROR: template: t:1:2: executing \"t\" at <eq .s 1>: error calling eq: incompatible types for comparison"},
      {"{{lt true false}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for comparison"},
      {"{{lt .l 1}}", R"({"l":[]})",
       "ERROR: template: t:1:2: executing \"t\" at <lt .l 1>: error calling lt: invalid type for comparison"},
      {"{{eq .l .l}}", R"({"l":[1]})",
       "ERROR: template: t:1:2: executing \"t\" at <eq .l .l>: error calling eq: non-comparable type [%!s(float64=1)]: "
       "[]interface {}"},
      {"{{eq 1}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <eq 1>: error calling eq: missing argument for comparison"},
      {"{{ne 1 2 3}}", "null",
       "ERROR: template: t:1:2: executing \"t\" at <ne>: wrong number of args for ne: want 2 got 3"},
  });
  // Integers beyond a double's precision still compare exactly.
  Object o;
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; converted to double it would round
  // to 2^53 and equal .f. The expected "false" for eq and "true" for gt show the int64 is compared
  // without passing through a double.
  o.set("big", Value(int64_t{9007199254740993}));
  // This is the uint64 maximum. gt .u -1 must still be true, although converting -1 to unsigned
  // would give exactly this value.
  o.set("u", Value(uint64_t{18446744073709551615u}));
  // 2^53 exactly, the double nearest to .big.
  o.set("f", Value(9007199254740992.0));
  // eq .u 18446744073709551615.0 is false because the float constant rounds up to 2^64, one above
  // .u, and the comparison keeps that difference.
  EXPECT_EQ(
      render("{{eq .big .f}} {{gt .big .f}} {{lt .f .u}} {{gt .u -1}} {{eq .u 18446744073709551615.0}}", Value(o)),
      "false true true true false");
}

// Widths and precisions count characters, not bytes, so %.2s of "hé!" is "hé", while %x on a
// string prints its UTF-8 bytes. %d rejects JSON numbers as "%!d(float64=42)". Every misuse shown
// here is written into the output as a %!verb(...) marker such as MISSING, EXTRA, NOVERB, BADINDEX
// or BADWIDTH, not returned as an error.
TEST(TemplateFunctions, Printf) {
  // Tracing "%*d|%-*d|%.*f" with 4 7 3 1 2 3.14159: width 4 for 7 gives "   7", left-justified
  // width 3 for 1 gives "1  ", and precision 2 gives "3.14". %5v on a list pads each element, not
  // the list as a whole.
  runCases({
      {R"({{printf "%s|%v|%q|%x|%X|%5s|%-5s|%.2s" "hé" "hé" "hé" "hé" "hé" "ab" "ab" "hé!"}})", "null",
       "hé|hé|\"hé\"|68c3a9|68C3A9|   ab|ab   |hé"},
      {R"({{printf "%d|%5d|%-5d|%05d|%+d|% d|%x|%X|%#x|%o|%O|%b|%c|%q|%U|%#U" 42 42 42 42 42 42 255 255 255 8 8 5 65 65 65 233}})",
       "null", "42|   42|42   |00042|+42| 42|ff|FF|0xff|10|0o10|101|A|'A'|U+0041|U+00E9 'é'"},
      {R"({{printf "%f|%.2f|%8.3f|%-8.1f|%e|%E|%g|%G|%.3g|%v|%+.1f|%08.2f" 3.14159 3.14159 3.14159 2.5 1234.5678 1e-7 1e21 1e-7 1234.5678 0.1 2.0 -1.5}})",
       "null", "3.141590|3.14|   3.142|2.5     |1.234568e+03|1.000000E-07|1e+21|1E-07|1.23e+03|0.1|+2.0|-0001.50"},
      {R"({{printf "%t|%5t|%v" true false true}})", "null", "true|false|true"},
      {R"({{printf "%v|%d|%s" .m .l .l}})", R"({"m":{"b":[1,"x"],"a":null},"l":[1,2]})",
       "map[a:<nil> b:[1 x]]|[%!d(float64=1) %!d(float64=2)]|[%!s(float64=1) %!s(float64=2)]"},
      {R"({{printf "%#v|%T|%T|%T|%T" .m .m .l .n 1}})", R"({"m":{"a":"x","b":null},"l":[],"n":1})",
       "map[string]interface {}{\"a\":\"x\", \"b\":interface {}(nil)}|map[string]interface {}|[]interface "
       "{}|float64|int"},
      {R"({{printf "%5v|%-3v|" .l .l}})", R"({"l":[1,"a"]})", "[    1     a]|[1   a  ]|"},
      // Data numbers are floats: %d does not take them.
      {R"({{printf "%d" .n}} {{printf "%.0f" .n}} {{printf "%v" .n}})", R"({"n":42})", "%!d(float64=42) 42 42"},
      // Mistakes are reported in the output.
      {R"({{printf "%d %s" "hi"}}|{{printf "%s" "a" 1 nil}}|{{printf "%z" 1}}|{{printf "%!"}}|{{printf "x%"}})", "null",
       "%!d(string=hi) %!s(MISSING)|a%!(EXTRA int=1, <nil>)|%!z(int=1)|%!!(MISSING)|x%!(NOVERB)"},
      {R"({{printf "%s" nil}}|{{printf "%d" true}}|{{printf "%5d" "x"}})", "null",
       "%!s(<nil>)|%!d(bool=true)|%!d(string=    x)"},
      {R"({{printf "%[2]s %[1]s %[2]s" "a" "b"}}|{{printf "%*d|%-*d|%.*f" 4 7 3 1 2 3.14159}}|{{printf "%[3]d" 1}})",
       "null", "b a b|   7|1  |3.14|%!d(BADINDEX)"},
      {R"({{printf "%*d" 1.5 2}})", "null", "%!(BADWIDTH)2"},
      {R"({{printf "%%|%5%|%c|%q" 0x1F600 0x1F600}})", "null", "%|%|😀|'😀'"},
      {R"({{printf "%#q|%+q|%x|% X|%#x" "a`b" "é" "hi" "hi" "hi"}})", "null", R"("a`b"|"\u00e9"|6869|68 69|0x6869)"},
      {R"({{printf "%#g|%#.3x|%x|%b" 1.0 3.0 1.0 1.0}})", "null", "1.00000|0x1.800p+01|0x1p+00|4503599627370496p-52"},
  });
}

// %q and the engine's own messages quote with the quoter every message of
// the program uses: characters that show nothing (U+200B zero-width space,
// U+00A0 no-break space, U+E0001 language tag) are escaped, a printable
// letter outside ASCII is not.
TEST(TemplateFunctions, QuotingShowsInvisibleCharacters) {
  // The same invisible characters are spelled once as escapes and once as raw bytes in the
  // literal, and both must come out escaped, so quoting depends on the character and not on its
  // spelling. The last case checks that the name of an undefined template is quoted the same way
  // in the error.
  runCases({
      // escapes in the template's literals
      {R"({{printf "%q|%q|%q|%q" "a\u200bb" "a\u00a0b" "a\U000e0001b" "\u00e9"}})", "null",
       "\"a\\u200bb\"|\"a\\u00a0b\"|\"a\\U000e0001b\"|\"\u00e9\""},
      // the characters themselves in the template's literals
      {"{{printf \"%q|%q|%q\" \"a\u200Bb\" \"a\u00A0b\" \"a\U000E0001b\"}}", "null",
       R"("a\u200bb"|"a\u00a0b"|"a\U000e0001b")"},
      {R"({{printf "%q|%q|%+q" 0x200B 0xE0001 "\u00e9"}})", "null", R"('\u200b'|'\U000e0001'|"\u00e9")"},
      {"{{template \"a\u200Bb\" .}}", "null",
       "ERROR: template: t:1:11: executing \"t\" at <{{template \"a\\u200bb...>: template \"a\\u200bb\" not defined"},
  });
}

// Each case fails. A string reports its type, and a missing member reports "call of nil".
TEST(TemplateFunctions, CallOfNonFunctions) {
  // Data never holds functions, so call always reports what it got.
  runCases({
      {"{{call .f 1}}", R"({"f":"x"})",
       "ERROR: template: t:1:2: executing \"t\" at <call .f 1>: error calling call: non-function .f of type string"},
      {"{{call .missing}}", "{}",
       "ERROR: template: t:1:2: executing \"t\" at <call .missing>: error calling call: call of nil"},
  });
}

}  // namespace
}  // namespace zelvan::formats::testing
