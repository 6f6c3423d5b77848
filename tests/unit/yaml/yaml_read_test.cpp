/*
 * Tests parseYaml, which reads the first YAML document of a text into a Value, and yamlToJson,
 * which turns YAML text into compact JSON. The cases cover how plain scalars get typed, quoted and
 * block scalars, explicit tags, multi-document input, keys turned into text, and anchors, aliases
 * and merge keys. They also fix the exact error messages for bad tags, non-text keys, syntax
 * errors, nesting past 1000 and excessive aliasing. Most cases go through expectReads, which
 * compares the whole parsed value, while error cases compare the message text, line number
 * included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "formats/yaml.h"
#include "yaml_test_util.h"

namespace zelvan::formats {
namespace {

struct ReadCase {
  std::string text;
  Value want;
};

// Parses each case and compares the result by Value equality. The ASSERT leaves this helper, not
// the calling test, so a parse error skips the remaining cases of that call; SCOPED_TRACE names
// the input in any failure.
void expectReads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.text);
    auto got = parseYaml(c.text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(YamlRead, TypesPlainScalarsByYaml11) {
  // The lowest int64 comes from min() because its negative decimal literal overflows in C++; the
  // YAML text -9223372036854775808 must read as that int64, while one less becomes a double.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // Worked cases: 010 reads as octal 8, 0o17 as 15, 0b101 as 5, and 1_000 and 0_7 ignore the
  // underscore. 9223372036854775808 no longer fits int64 and becomes uint64, and 2^64 becomes a
  // double. The trailing comma in the null list adds no element.
  expectReads({
      // Booleans, every spelling, and words that only look like them.
      {"[y, Y, yes, Yes, YES, on, On, ON, true, True, TRUE]",
       arr({true, true, true, true, true, true, true, true, true, true, true})},
      {"[n, N, no, No, NO, off, Off, OFF, false, False, FALSE]",
       arr({false, false, false, false, false, false, false, false, false, false, false})},
      {"[yES, oN, tRUE, nO, Off1, truely]", arr({"yES", "oN", "tRUE", "nO", "Off1", "truely"})},
      // Null.
      {"[~, null, Null, NULL, nULL, ]", arr({nullptr, nullptr, nullptr, nullptr, "nULL"})},
      {"a:\nb: ~", obj({{"a", nullptr}, {"b", nullptr}})},
      // Integers.
      {"[0, 42, -17, +5, 1_000, 0x1F, 0X1f, -0x1F, 0o17, 010, -010, 0b101, 0, 00, 0_7]",
       arr({0, 42, -17, 5, 1000, 31, 31, -31, 15, 8, -8, 5, 0, 0, 7})},
      {"[9223372036854775807, 9223372036854775808, 18446744073709551615, 0xFFFFFFFFFFFFFFFF]",
       arr({std::numeric_limits<int64_t>::max(), uint64_t{9223372036854775808ull}, std::numeric_limits<uint64_t>::max(),
            std::numeric_limits<uint64_t>::max()})},
      {"[-9223372036854775808, -9223372036854775809, 18446744073709551616]",
       arr({kMin, -9223372036854775809.0, 18446744073709551616.0})},
      // Not integers: no digits after a prefix, 8 and 9 after a leading
      // zero, hex beyond 64 bits, sexagesimal.
      {"[0x, 08, 0b2, 0x1FFFFFFFFFFFFFFFF, 190:20:30, 1_2a, _1]",
       arr({"0x", "08", "0b2", "0x1FFFFFFFFFFFFFFFF", "190:20:30", "1_2a", "_1"})},
      // Floats.
      {"[1.5, -2.25, 1e3, 1E3, .5, -.5, 6.8523015e+5, 1., 1_000.5, 1e-2, +3.0]",
       arr({1.5, -2.25, 1000.0, 1000.0, 0.5, -0.5, 685230.15, 1.0, 1000.5, 0.01, 3.0})},
      {"[.inf, .Inf, .INF, +.inf, -.inf, -.Inf, -.INF]",
       arr({HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL})},
      {"[1e400, ., .e3, 1.2.3, 1e, inf, .iNf, -.nan]",
       arr({"1e400", ".", ".e3", "1.2.3", "1e", "inf", ".iNf", "-.nan"})},
      // Dates stay text.
      {"[2001-12-14, 2001-12-14t21:59:43.10-05:00]", arr({"2001-12-14", "2001-12-14t21:59:43.10-05:00"})},
  });
  // NaN is checked with std::isnan, since a double NaN never compares equal even to itself, so it
  // is kept out of value equality.
  for (const char* nan : {".nan", ".NaN", ".NAN"}) {
    auto v = parseYaml(nan);
    ASSERT_TRUE(v.ok());
    ASSERT_TRUE(v->isFloat()) << nan;
    EXPECT_TRUE(std::isnan(v->asFloat())) << nan;
  }
}

TEST(YamlRead, QuotedAndBlockScalarsAreStrings) {
  expectReads({
      {"['yes', \"010\", '', \"~\", 'null', \"1.5\"]", arr({"yes", "010", "", "~", "null", "1.5"})},
      {"a: |\n  line 1\n   line 2\nb: >\n  folded\n  text\n\n  para\nc: |-\n  010\n",
       obj({{"a", "line 1\n line 2\n"}, {"b", "folded text\npara\n"}, {"c", "010"}})},
      {"a: \"esc\\t\\u00e9\\x41\\n\"\nb: 'it''s'", obj({{"a",
                                                         "esc\t\xc3\xa9"
                                                         "A\n"},
                                                        {"b", "it's"}})},
      {"plain text\n  continued\n", "plain text continued"},
  });
}

TEST(YamlRead, HonoursExplicitTags) {
  // Tags decide the type before the plain-scalar rules: !!str keeps 10 and yes as text, !!int
  // reads 0x10 as 16, !!float makes 1 a double, and !!binary decodes base64 into a string.
  expectReads({
      {"[!!str 10, !!str yes, !!str ~, !!int \"12\", !!int 0x10, !!float 1, !!float \"2.5\", !!float .inf]",
       arr({"10", "yes", "~", 12, 16, 1.0, 2.5, HUGE_VAL})},
      {"[!!bool \"yes\", !!bool off, !!null \"\", !!null ~, !!binary aGVsbG8=, !!timestamp 2001-12-14]",
       arr({true, false, nullptr, nullptr, "hello", "2001-12-14"})},
      // The non-specific tag makes text; someone else's tag changes nothing.
      {"[! 12, !thing 12, !thing '12', !!map {a: 1}, !!seq [1]]", arr({"12", 12, "12", obj({{"a", 1}}), arr({1})})},
  });
  struct Bad {
    const char* text;
    const char* message;
  };
  for (const Bad& b : std::vector<Bad>{
           {"a: !!int abc", "yaml: line 1: cannot decode !!str `abc` as a !!int"},
           {"\n- !!float x", "yaml: line 2: cannot decode !!str `x` as a !!float"},
           {"!!bool maybe", "yaml: line 1: cannot decode !!str `maybe` as a !!bool"},
           {"!!null x", "yaml: line 1: cannot decode !!str `x` as a !!null"},
           {"!!binary '*'", "yaml: line 1: cannot decode !!str `*` as a !!binary"},
       }) {
    auto got = parseYaml(b.text);
    ASSERT_FALSE(got.ok()) << b.text;
    EXPECT_EQ(got.error().message(), b.message);
  }
}

TEST(YamlRead, ReadsOnlyTheFirstDocument) {
  // Empty input, comment-only input and a bare document marker read as null. Anything after the
  // first document is ignored even when it would not parse, as the unclosed bracket shows.
  expectReads({
      {"", nullptr},
      {"# only a comment\n\n# and another\n", nullptr},
      {"---\n", nullptr},
      {"--- 1\n--- 2\n", 1},
      {"a: 1\n---\nb: [unclosed\n", obj({{"a", 1}})},
      {"%YAML 1.1\n---\nx\n...\n", "x"},
      {"{\"b\": [1, 2.5, \"x\", true, null], \"a\": {}}",
       obj({{"a", Value(Object())}, {"b", arr({1, 2.5, "x", true, nullptr})}})},
  });
}

TEST(YamlRead, ConvertsKeysToText) {
  // Number and bool keys become text: 0x10 gives "16", 1e3 gives "1000", 3.0 gives "3", and
  // 123456789.0 takes the exponent form shown. A quoted 'yes' stays "yes", apart from the key yes,
  // which becomes "true". Because 01 is octal 1, z replaces x under "1".
  expectReads({
      {"{1: a, -2: b, 0x10: c, 18446744073709551615: d}",
       obj({{"1", "a"}, {"-2", "b"}, {"16", "c"}, {"18446744073709551615", "d"}})},
      {"{1.5: a, 1e3: b, 0.1: c, 3.0: d, 123456789.0: e}",
       obj({{"1.5", "a"}, {"1000", "b"}, {"0.1", "c"}, {"3", "d"}, {"1.2345679e+08", "e"}})},
      {"{.nan: a, .inf: b, -.inf: c, yes: d, off: e, 'yes': f}",
       obj({{".nan", "a"}, {".inf", "b"}, {"-.inf", "c"}, {"true", "d"}, {"false", "e"}, {"yes", "f"}})},
      // A repeated key keeps its later value, also when written differently.
      {"a: 1\nb: 2\na: 3\n1: x\n01: z\n", obj({{"a", 3}, {"b", 2}, {"1", "z"}})},
  });
}

TEST(YamlRead, RefusesKeysWithoutText) {
  struct Bad {
    const char* text;
    const char* message;
  };
  // Null, sequence and mapping keys fail the parse, nested or not. The message spells out the
  // key's type, the key and its value; mapping members are listed sorted even when written b
  // first, and the largest uint64 shows in hexadecimal.
  for (const Bad& b : std::vector<Bad>{
           {"~: x", "Unsupported map key of type: <nil>, key: <nil>, value: \"x\""},
           {"{null: 1}", "Unsupported map key of type: <nil>, key: <nil>, value: 1"},
           {"? [1, \"a\"]\n: {k: [null, 1.5]}",
            "Unsupported map key of type: []interface {}, key: []interface {}{1, \"a\"}, value: "
            "map[string]interface {}{\"k\":[]interface {}{interface {}(nil), 1.5}}"},
           {"? {b: 2, a: \"q\\\"\"}\n: 18446744073709551615",
            "Unsupported map key of type: map[string]interface {}, key: map[string]interface {}{\"a\":\"q\\\"\", "
            "\"b\":2}, value: 0xffffffffffffffff"},
           {"outer:\n  null: [true, \"\\t\"]",
            "Unsupported map key of type: <nil>, key: <nil>, value: []interface {}{true, \"\\t\"}"},
       }) {
    auto got = parseYaml(b.text);
    ASSERT_FALSE(got.ok()) << b.text;
    EXPECT_EQ(got.error().message(), b.message);
  }
}

TEST(YamlRead, ResolvesAnchorsAliasesAndMerges) {
  // In the first merge, m's own w: 20 beats the merged w: 2 although the merge key follows it. Two
  // << keys in one mapping act like a repeated key, so the later a: 2 is kept. The quoted '<<'
  // stays an ordinary key, while the tagged one merges b: 2.
  expectReads({
      {"a: &x {k: 1}\nb: *x\nc: &s text\nd: *s",
       obj({{"a", obj({{"k", 1}})}, {"b", obj({{"k", 1}})}, {"c", "text"}, {"d", "text"}})},
      // An anchor may be defined again; aliases see the latest.
      {"[&a 1, *a, &a 2, *a]", arr({1, 1, 2, 2})},
      // Explicit keys win over merged ones, wherever the merge key stands.
      {"base: &b {x: 1, w: 2}\nm:\n  w: 20\n  <<: *b\n  z: 3",
       obj({{"base", obj({{"x", 1}, {"w", 2}})}, {"m", obj({{"x", 1}, {"w", 20}, {"z", 3}})}})},
      // In a list of merged mappings the earlier ones win.
      {"- &p {a: 1, b: 1}\n- &q {b: 2, c: 2}\n- <<: [*p, *q]\n  d: 4",
       arr({obj({{"a", 1}, {"b", 1}}), obj({{"b", 2}, {"c", 2}}), obj({{"a", 1}, {"b", 1}, {"c", 2}, {"d", 4}})})},
      {"m:\n  <<: {a: 1}\n  <<: {a: 2, b: 2}", obj({{"m", obj({{"a", 2}, {"b", 2}})}})},
      // Only a plain << merges.
      {"{'<<': {a: 1}, !!merge <<: {b: 2}}", obj({{"<<", obj({{"a", 1}})}, {"b", 2}})},
      // Aliases as keys.
      {"- &k 7\n- {*k : seven}", arr({7, obj({{"7", "seven"}})})},
  });
  struct Bad {
    const char* text;
    const char* message;
  };
  // Inside "&a [1, *a]" the anchor a is not yet defined while its own node is read, so the alias
  // is unknown. A merge value that is a scalar, or a sequence holding a non-mapping, is refused.
  for (const Bad& b : std::vector<Bad>{
           {"a: *nope", "yaml: line 1: unknown anchor 'nope' referenced"},
           {"&a [1, *a]", "yaml: line 1: unknown anchor 'a' referenced"},
           {"x:\n  <<: 5", "yaml: line 2: map merge requires map or sequence of maps as the value"},
           {"x:\n  <<: [{a: 1}, 2]", "yaml: line 2: map merge requires map or sequence of maps as the value"},
       }) {
    auto got = parseYaml(b.text);
    ASSERT_FALSE(got.ok()) << b.text;
    EXPECT_EQ(got.error().message(), b.message);
  }
}

TEST(YamlRead, ReportsSyntaxErrorsWithTheirLine) {
  struct Bad {
    std::string text;
    std::string message;
  };
  for (const Bad& b : std::vector<Bad>{
           {"a: 1\n\tb: 2\n", "yaml: line 2: found a tab character that violates indentation"},
           {"a: 1\nb: [1, 2\n", "yaml: line 3: did not find expected ',' or ']'"},
           {"key: \"open\n", "yaml: line 2: found unexpected end of stream"},
           {"a: b: c", "yaml: line 1: mapping values are not allowed in this context"},
           {"a: 1\nb: x\x01y\n", "yaml: line 2: control characters are not allowed"},
           {std::string("a: 1\nb: x\0y\n", 12), "yaml: line 2: control characters are not allowed"},
           {"a: 1\n\nb: \xff\n", "yaml: line 3: invalid leading UTF-8 octet"},
           {"a: \xc3\x28", "yaml: line 1: invalid trailing UTF-8 octet"},
       }) {
    auto got = parseYaml(b.text);
    ASSERT_FALSE(got.ok()) << b.text;
    EXPECT_EQ(got.error().message(), b.message);
  }
}

// Concatenates n copies of s after reserving the full size; n of 0 gives an empty string.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(YamlRead, LimitsNestingDepth) {
  // 1,000 levels are fine, one more is not; 100,000 fail fast.
  auto ok = parseYaml(repeat("[", 1000) + repeat("]", 1000));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  const std::string tooDeep = "yaml: line 1: exceeded max depth of 1000";
  // Block and flow nesting both count. The never-closed "{k: " chain still reports depth, not a
  // syntax error, so the limit is hit before the end of input is reached.
  for (const std::string& text : {repeat("[", 1001) + repeat("]", 1001), repeat("[", 100000) + repeat("]", 100000),
                                  repeat("- ", 1001) + "x", repeat("{k: ", 100000)}) {
    auto got = parseYaml(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), tooDeep);
  }
  // What the reader accepts, the writers can write.
  for (auto write : {writeYaml, writeCloneYaml}) {
    auto back = parseYaml(write(*ok));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, *ok);
  }
  // An alias cannot stack a deep anchor on top of more depth.
  auto aliased =
      parseYaml("a: &d " + repeat("[", 600) + repeat("]", 600) + "\nb: " + repeat("[", 500) + "*d" + repeat("]", 500));
  ASSERT_FALSE(aliased.ok());
  EXPECT_EQ(aliased.error().message(), "yaml: line 2: exceeded max depth of 1000");
}

TEST(YamlRead, RefusesAliasBombs) {
  // Nine levels of ten aliases each would expand to 10^9 strings.
  std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [" + repeat("*" + prev + ",", 9) + "*" + prev + "]\n";
  }
  auto got = parseYaml(bomb);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "yaml: document contains excessive aliasing");

  // A long string aliased again and again counts by its size.
  std::string big = "s: &s " + std::string(1 << 20, 'x') + "\nl: [" + repeat("*s, ", 200) + "*s]\n";
  // A 1 MiB string aliased 201 times is refused, yet 1000 aliases of a small mapping below are
  // accepted, so the limit weighs expanded size, not just the number of aliases.
  auto bigGot = parseYaml(big);
  ASSERT_FALSE(bigGot.ok());
  EXPECT_EQ(bigGot.error().message(), "yaml: document contains excessive aliasing");

  // Ordinary reuse is fine.
  std::string reuse = "d: &d {a: 1, b: [1, 2, 3]}\nl:\n" + repeat("- *d\n", 1000);
  auto reused = parseYaml(reuse);
  ASSERT_TRUE(reused.ok()) << reused.error().message();
  EXPECT_EQ(reused->asObject().find("l")->asArray().size(), 1000u);
}

TEST(YamlRead, ConvertsToCompactJson) {
  struct Case {
    const char* yaml;
    const char* json;
  };
  for (const Case& c : std::vector<Case>{
           {"b: [on, off, 'on']\na: 010\nc: '010'", "{\"a\":8,\"b\":[true,false,\"on\"],\"c\":\"010\"}"},
           {"", "null"},
           {"{\"z\": 1.0, \"a\": \"<&>\"}", "{\"a\":\"\\u003c\\u0026\\u003e\",\"z\":1}"},
           {"--- [1]\n--- [2]", "[1]"},
       }) {
    auto got = yamlToJson(c.yaml);
    ASSERT_TRUE(got.ok()) << c.yaml << ": " << got.error().message();
    EXPECT_EQ(*got, c.json) << c.yaml;
  }
  auto inf = yamlToJson("x: .inf");
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(inf.error().message(), "json: unsupported value: +Inf");
}

}  // namespace
}  // namespace zelvan::formats
