/*
 * Tests the JSON decoder through parseJson in its two number modes, and through its releasing,
 * checking and re-indenting relatives. Tables pin the value built for each valid text and the
 * exact message, with byte offset, for each malformed one. Further cases cover number range errors
 * and the nesting limit of 1000. The syntax table also runs through reindentJson, checkJson and
 * writeReindentedJson, which must report the same wording.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "formats/json.h"

namespace zelvan::formats {
namespace {

// On failure it records a test failure and returns a default Value, so later checks fail instead
// of dereferencing a failed result.
Value parseOk(std::string_view text, JsonNumbers numbers = JsonNumbers::Float) {
  auto r = parseJson(text, numbers);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().message();
  return r.ok() ? *r : Value();
}

// Returns "<no error>" when parsing succeeds, so an accepted text shows as a mismatch against the
// expected message.
std::string parseError(std::string_view text) {
  auto r = parseJson(text);
  return r.ok() ? "<no error>" : r.error().message();
}

TEST(JsonDecode, BuildsValuesOfEveryKind) {
  // In the default Float mode every number, even the integer 1, becomes a double, hence 1.0 in the
  // expected array.
  Value v = parseOk(" {\"s\":\"x\", \"n\":null,\"t\":true,\"f\":false,\"a\":[1,[],{}],\"o\":{\"k\":-2.5}}\n");
  Object o;
  o.set("s", "x");
  o.set("n", nullptr);
  o.set("t", true);
  o.set("f", false);
  o.set("a", Array{1.0, Array{}, Object{}});
  Object inner;
  inner.set("k", -2.5);
  o.set("o", inner);
  EXPECT_EQ(v, Value(o));
}

TEST(JsonDecode, LaterDuplicateMemberWinsAndMembersAreSorted) {
  // The later "a":4 replaces "a":2, also inside the nested object. Names iterate in byte order, so
  // uppercase B precedes a.
  Value v = parseOk(R"({"b":1,"a":2,"B":3,"a":4,"c":{"x":1,"x":[5]}})");
  ASSERT_TRUE(v.isObject());
  std::string names;
  for (const auto& [name, member] : v.asObject()) names += name.str() + ",";
  EXPECT_EQ(names, "B,a,b,c,");
  EXPECT_EQ(*v.asObject().find("a"), Value(4.0));
  EXPECT_EQ(*v.asObject().find("c")->asObject().find("x"), Value(Array{5.0}));
}

TEST(JsonDecode, StringEscapesAndUtf8) {
  struct Case {
    std::string json;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC\u0000x")", std::string("\xC3\xA9\xE2\x82\xAC\0x", 7)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},    // lone high surrogate
      {R"("\ude00x")", "\xEF\xBF\xBDx"},  // lone low surrogate
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},                                                                                 // high, then no low
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},                           // high, then a pair
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid UTF-8 kept
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"\"a\xC3\"", "a\xEF\xBF\xBD"},                                                // cut before the quote
      {"\"\xE2\x82z\"", "\xEF\xBF\xBD\xEF\xBF\xBDz"},                                // one U+FFFD per bad byte
      {"\"\xC0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
      {"\"long plain ascii text, longer than one word\"", "long plain ascii text, longer than one word"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Value v = parseOk(c.json);
    ASSERT_TRUE(v.isString());
    EXPECT_EQ(v.asString(), c.want);
  }
}

TEST(JsonDecode, MemberNamesAreDecodedLikeStrings) {
  // Names pass through the same unescaping, including the replacement of a lone surrogate.
  Value v = parseOk(R"({"\u0041\n":1, "x\ud800":2})");
  ASSERT_TRUE(v.isObject());
  EXPECT_NE(v.asObject().find("A\n"), nullptr);
  EXPECT_NE(v.asObject().find("x\xEF\xBF\xBD"), nullptr);
}

TEST(JsonDecode, ExactNumbersKeepIntegerKinds) {
  struct Case {
    std::string json;
    Value want;
  };
  // In Exact mode integers within int64 stay int64, larger ones up to UINT64_MAX become uint64,
  // and any beyond those bounds, or with a fraction or exponent, become double. "-0" becomes
  // integer 0.
  const std::vector<Case> cases = {
      {"0", Value(int64_t{0})},
      {"-0", Value(int64_t{0})},
      {"42", Value(int64_t{42})},
      {"9223372036854775807", Value(INT64_MAX)},
      {"-9223372036854775808", Value(INT64_MIN)},
      {"9223372036854775808", Value(uint64_t{9223372036854775808ULL})},
      {"18446744073709551615", Value(UINT64_MAX)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"184467440737095516150", Value(184467440737095516150.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1.0", Value(1.0)},
      {"1e2", Value(100.0)},
      {"-2.5E-1", Value(-0.25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Value v = parseOk(c.json, JsonNumbers::Exact);
    // Comparing the kind separately pins the kind as well as the value.
    EXPECT_EQ(v.kind(), c.want.kind());
    EXPECT_EQ(v, c.want);
  }
}

TEST(JsonDecode, FloatNumbers) {
  struct Case {
    std::string json;
    double want;
  };
  // 9007199254740993 is 2^53+1, halfway between the doubles 2^53 and 2^53+2, and the tie goes to
  // the even 2^53. 1e-400 lies below the smallest subnormal 4.9e-324 and reads as 0. A zero
  // mantissa with a huge exponent is 0, not a range error.
  const std::vector<Case> cases = {
      {"1", 1.0},
      {"123456789", 123456789.0},
      {"0.1", 0.1},
      {"-0.000123", -0.000123},
      {"1E+2", 100.0},
      {"9007199254740993", 9007199254740992.0},  // ties round to even
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.30000000000000004", 0.30000000000000004},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0.0},
      {"0e999999999999", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Value v = parseOk(c.json);
    ASSERT_TRUE(v.isFloat());
    EXPECT_EQ(v.asFloat(), c.want);
  }
  // In Float mode "-0" and an underflowing negative keep the sign bit, unlike Exact mode, where
  // "-0" is integer 0.
  EXPECT_TRUE(std::signbit(parseOk("-0").asFloat()));
  EXPECT_TRUE(std::signbit(parseOk("-1e-400").asFloat()));
}

// Every double read back from its 17-digit and its shortest text, through
// both the exact fast path and the general conversion.
TEST(JsonDecode, FloatsRoundTripBitExactly) {
  // A fixed seed makes the 20000 inputs the same on every run.
  std::mt19937_64 rng(12345);
  std::uniform_int_distribution<int> exp(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    // rng() >> 11 leaves 53 random bits, a full double mantissa. Scaling by 2^(e-53) with e in
    // [-30, 30] keeps each value below 2^e.
    double d = std::ldexp(static_cast<double>(rng() >> 11), exp(rng) - 53);
    // Every third input is instead a short decimal such as 12345 / 1000 = 12.345.
    if (i % 3 == 0) d = static_cast<double>(rng() % 100000) / 1000;  // short decimals
    char buf[40];
    // Odd i prints 17 significant digits, even i 15. The expected value comes from strtod on the
    // same text, not from d, since 15 digits need not give d back.
    std::snprintf(buf, sizeof buf, i % 2 ? "%.17g" : "%.15g", d);
    double want = std::strtod(buf, nullptr);
    Value v = parseOk(buf);
    ASSERT_TRUE(v.isFloat());
    ASSERT_EQ(v.asFloat(), want) << buf;
  }
}

TEST(JsonDecode, SyntaxErrors) {
  struct Case {
    std::string json;
    std::string want;
  };
  // Each message names the offending character and its zero-based byte offset: "[1,]" fails at
  // offset 3, the ']'. A leading zero ends a number at once, so in "01" the '1' at offset 1 comes
  // after the top-level value. A cut-off text gives the offsetless end-of-input message.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"ab\\", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value at offset 0"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string at offset 7"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string at offset 1"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair at offset 7"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"[1}", "invalid character '}' after array element at offset 2"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"[1] [2]", "invalid character '[' after top-level value at offset 4"},
      {"truex", "invalid character 'x' after top-level value at offset 4"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal at offset 3"},
      {"-x", "invalid character 'x' in numeric literal at offset 1"},
      {"+1", "invalid character '+' looking for beginning of value at offset 0"},
      {".5", "invalid character '.' looking for beginning of value at offset 0"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u') at offset 2"},
      {"fals3", "invalid character '3' in literal false (expecting 'e') at offset 4"},
      {"nil", "invalid character 'i' in literal null (expecting 'u') at offset 1"},
      {"NaN", "invalid character 'N' looking for beginning of value at offset 0"},
      {"\"a\tb\"", "invalid character '\\t' in string literal at offset 2"},
      {std::string("\"a\0b\"", 5), "invalid character '\\x00' in string literal at offset 2"},
      {std::string("1\0", 2), "invalid character '\\x00' after top-level value at offset 1"},
      {"\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"'a'", "invalid character '\\'' looking for beginning of value at offset 0"},
      {"// c\n1", "invalid character '/' looking for beginning of value at offset 0"},
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parseError(c.json), c.want);
    // The re-indenter accepts exactly the same texts; its streaming form
    // writes nothing for them.
    auto r = reindentJson(c.json);
    EXPECT_EQ(r.ok() ? "<no error>" : r.error().message(), c.want);
    Status check = checkJson(c.json);
    EXPECT_EQ(check.ok() ? "<no error>" : check.error().message(), c.want);
    io::StringWriter sink;
    io::BufferedWriter out(sink, 1);
    Status streamed = writeReindentedJson(c.json, out);
    EXPECT_EQ(streamed.ok() ? "<no error>" : streamed.error().message(), c.want);
    // Flushing before the check pushes out anything held in the buffer, so an empty sink shows
    // nothing was written.
    EXPECT_TRUE(out.flush().ok());
    EXPECT_EQ(sink.str(), "");
  }
}

// Decoding a text it may give back as it goes yields the same values and the
// same errors, also far behind the first pages it gave back.
TEST(JsonDecode, ReleasingTheTextAsItIsReadChangesNothing) {
  // Records are appended until the text reaches 5 << 20 = 5242880 bytes, so the decoder can give
  // back many pages before it finishes.
  std::string big = "[";
  for (int i = 0; big.size() < (size_t{5} << 20); ++i) {
    if (i > 0) big += ",";
    big += R"({"id":)" + std::to_string(i) + R"(,"name":"name number )" + std::to_string(i) +
           R"(","tags":["a","b\n"],"n":1.5e3})";
  }
  big += "]";
  for (JsonNumbers numbers : {JsonNumbers::Float, JsonNumbers::Exact}) {
    auto want = parseJson(big, numbers);
    ASSERT_TRUE(want.ok());
    std::string text = big;
    // The text is passed by reference and consumed: it is left empty, on success here and on
    // failure below.
    auto got = parseJsonReleasing(text, numbers);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(*got == *want);
    EXPECT_TRUE(text.empty());
  }
  // Three texts that go wrong only near their end: the closing ']' missing, a bad value ",x]", and
  // an out-of-range ",1e999]".
  const std::vector<std::string> faults = {big.substr(0, big.size() - 1), big.substr(0, big.size() - 1) + ",x]",
                                           big.substr(0, big.size() - 1) + ",1e999]"};
  for (const std::string& fault : faults) {
    auto want = parseJson(fault);
    ASSERT_FALSE(want.ok());
    std::string text = fault;
    auto got = parseJsonReleasing(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), want.error().message());
    EXPECT_TRUE(text.empty());
  }
}

TEST(JsonDecode, NumberOutOfRangeIsReportedAfterSyntax) {
  EXPECT_EQ(parseError("[1e999]"), "json: cannot unmarshal number 1e999 into value of type float64");
  // With two range errors the one earlier in the text is reported, by its own spelling.
  EXPECT_EQ(parseError("[-1e999, 1e999999]"), "json: cannot unmarshal number -1e999 into value of type float64");
  // In Exact mode the 401-digit integer exceeds uint64 and also float64, so it fails the same way.
  EXPECT_EQ(parseJson("1" + std::string(400, '0'), JsonNumbers::Exact).error().message(),
            "json: cannot unmarshal number 1" + std::string(400, '0') + " into value of type float64");
  // A syntax error anywhere wins over a range error before it.
  EXPECT_EQ(parseError("[1e999, x]"), "invalid character 'x' looking for beginning of value at offset 8");
}

TEST(JsonDecode, NestingIsLimited) {
  auto nested = [](size_t depth, const char* open, const char* close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  // 1000 nested arrays, exactly the limit, parse and encode back to the same compact text.
  std::string deepest = nested(1000, "[", "]");
  auto ok = parseJson(deepest);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  auto compact = encodeJson(*ok);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(*compact, deepest);
  EXPECT_TRUE(reindentJson(deepest, "").ok());

  const std::string tooDeep = "exceeded max nesting depth of 1000 at offset 1000";
  // The 1001st '[' sits at offset 1000, where the error is raised. The second text inserts "[],"
  // at offset 1000 within 1000 levels, so that empty array's '[' opens a 1001st level at the same
  // offset.
  EXPECT_EQ(parseError(nested(1001, "[", "]")), tooDeep);
  EXPECT_EQ(parseError(nested(1000, "[", "]").insert(1000, "[],")), tooDeep);  // empty ones count too
  EXPECT_EQ(reindentJson(nested(1001, "[", "]"), "").error().message(), tooDeep);

  // Far deeper input fails cleanly instead of exhausting the stack.
  for (const auto* open : {"[", "{\"a\":"}) {
    std::string huge;
    for (size_t i = 0; i < 100000; ++i) huge += open;
    EXPECT_EQ(parseError(huge).rfind("exceeded max nesting depth of 1000 at offset ", 0), 0u);
    EXPECT_FALSE(reindentJson(huge, "").ok());  // no indent: the lines before the failure stay short
  }
}

}  // namespace
}  // namespace zelvan::formats
