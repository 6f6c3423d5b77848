#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "formats/json.h"

namespace zelvan::formats {
namespace {

std::string encodeOk(const Value& v) {
  auto r = encodeJson(v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

TEST(JsonEncode, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain text", R"("plain text")"},
      {"\"\\/", R"("\"\\/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"0123456789abcdef<0123456789abcdef", R"("0123456789abcdef\u003c0123456789abcdef")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(encodeOk(Value(c.in)), c.want);
  }
}

TEST(JsonEncode, NumberForms) {
  struct Case {
    Value in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {5e-324, "5e-324"},
      {int64_t{123456789}, "123456789"},
      {INT64_MIN, "-9223372036854775808"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encodeOk(c.in), c.want);
  }
}

TEST(JsonEncode, NonFiniteFloatsFail) {
  const double inf = std::numeric_limits<double>::infinity();
  Object o;
  o.set("a", Array{1, Value(-inf)});
  EXPECT_EQ(encodeJson(Value(inf)).error().message(), "json: unsupported value: +Inf");
  EXPECT_EQ(encodeJson(Value(o)).error().message(), "json: unsupported value: -Inf");
  EXPECT_EQ(encodeJson(Value(std::nan(""))).error().message(), "json: unsupported value: NaN");
}

TEST(JsonEncode, CompactWithMembersInByteOrder) {
  Object inner;
  inner.set("z", nullptr);
  Object o;
  o.set("b", Array{1, "x<", true, false, nullptr});
  o.set("a", inner);
  o.set("B", Object());
  o.set("c", Array());
  EXPECT_EQ(encodeOk(Value(o)), R"({"B":{},"a":{"z":null},"b":[1,"x\u003c",true,false,null],"c":[]})");
}

TEST(JsonEncode, DecodedValuesSurviveARoundTrip) {
  const std::string text =
      R"({"a":[1,-2.5,1e-7,1e+21,"\u00e9\ud83d\ude00\n",{"":null}],"b":{"c":[[],{}],"d":true},"e":18446744073709551615})";
  for (auto numbers : {JsonNumbers::Float, JsonNumbers::Exact}) {
    auto v = parseJson(text, numbers);
    ASSERT_TRUE(v.ok());
    std::string once = encodeOk(*v);
    auto again = parseJson(once, numbers);
    ASSERT_TRUE(again.ok()) << once;
    EXPECT_EQ(*again, *v);
    EXPECT_EQ(encodeOk(*again), once);
  }
  // Exact numbers keep every digit of a large integer.
  EXPECT_EQ(encodeOk(*parseJson("[18446744073709551615,-9223372036854775808]", JsonNumbers::Exact)),
            "[18446744073709551615,-9223372036854775808]");
}

TEST(JsonDefaultText, Forms) {
  Object o;
  o.set("b", Array{1.0, "x y", Array{}});
  o.set("a", nullptr);
  o.set("c", Object());
  struct Case {
    Value in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"text as is", "text as is"},
      {1.0, "1"},
      {1234567.0, "1.234567e+06"},
      {0.00001, "1e-05"},
      {int64_t{-7}, "-7"},
      {UINT64_MAX, "18446744073709551615"},
      {true, "true"},
      {nullptr, "<nil>"},
      {Array{1.5, "a", nullptr, false}, "[1.5 a <nil> false]"},
      {o, "map[a:<nil> b:[1 x y []] c:map[]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(defaultText(c.in), c.want);
  }
}

}  // namespace
}  // namespace zelvan::formats
