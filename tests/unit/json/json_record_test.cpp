#include <gtest/gtest.h>

#include <string>

#include "formats/json.h"
#include "formats/json_typed.h"

namespace zelvan::formats {
namespace {

class JsonRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = parseJson(R"({"i":42,"neg":-3,"big":18446744073709551615,"frac":3.7,"whole":2.0,"huge":1e300,
                           "s":"x","b":true,"n":null,"arr":[],"obj":{},"f":1.5})",
                       JsonNumbers::Exact);
    ASSERT_TRUE(r.ok()) << r.error().message();
    record_ = *r;
  }

  // The error text of reading `key` into a field of type T, or "" when it works.
  template <class T>
  std::string read(std::string_view key, T& out) {
    auto st = readField(record_, "Rec", key, out);
    return st.ok() ? "" : st.error().message();
  }

  Value record_;
};

TEST_F(JsonRecord, Int64Fields) {
  struct Case {
    std::string key;
    int64_t want;  // when no error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"i", 42, ""},
      {"neg", -3, ""},
      {"whole", 2, ""},
      {"absent", 7, ""},  // kept
      {"n", 7, ""},       // kept
      {"frac", 0, "json: cannot unmarshal number 3.7 into field Rec.frac of type int64"},
      {"big", 0, "json: cannot unmarshal number 18446744073709551615 into field Rec.big of type int64"},
      {"huge", 0, "json: cannot unmarshal number 1e+300 into field Rec.huge of type int64"},
      {"s", 0, "json: cannot unmarshal string into field Rec.s of type int64"},
      {"b", 0, "json: cannot unmarshal bool into field Rec.b of type int64"},
      {"arr", 0, "json: cannot unmarshal array into field Rec.arr of type int64"},
      {"obj", 0, "json: cannot unmarshal object into field Rec.obj of type int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int64_t out = 7;
    EXPECT_EQ(read(c.key, out), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(out, c.want);
    }
  }
  // Values decoded in Float mode are doubles; whole ones still fit.
  int64_t out = 0;
  ASSERT_TRUE(readField(*parseJson(R"({"a":-9007199254740993})"), "R", "a", out).ok());
  EXPECT_EQ(out, -9007199254740992);
  // 2^63 does not fit; the message shows the double's shortest text.
  EXPECT_EQ(readField(*parseJson(R"({"a":9223372036854775808})"), "R", "a", out).error().message(),
            "json: cannot unmarshal number 9223372036854776000 into field R.a of type int64");
}

TEST_F(JsonRecord, OtherFieldTypes) {
  std::string s = "kept";
  EXPECT_EQ(read("s", s), "");
  EXPECT_EQ(s, "x");
  EXPECT_EQ(read("n", s), "");
  EXPECT_EQ(s, "x");
  EXPECT_EQ(read("i", s), "json: cannot unmarshal number into field Rec.i of type string");

  bool b = false;
  EXPECT_EQ(read("b", b), "");
  EXPECT_TRUE(b);
  EXPECT_EQ(read("s", b), "json: cannot unmarshal string into field Rec.s of type bool");

  double d = 0;
  EXPECT_EQ(read("f", d), "");
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(read("i", d), "");
  EXPECT_EQ(d, 42.0);
  EXPECT_EQ(read("big", d), "");
  EXPECT_EQ(d, 18446744073709551615.0);
  EXPECT_EQ(read("obj", d), "json: cannot unmarshal object into field Rec.obj of type float64");
}

TEST_F(JsonRecord, ExpectObject) {
  EXPECT_TRUE(expectObject(record_, "Rec").ok());
  EXPECT_TRUE(expectObject(Value(), "Rec").ok());
  EXPECT_EQ(expectObject(Value(Array{}), "Rec").error().message(),
            "json: cannot unmarshal array into value of type Rec");
  EXPECT_EQ(expectObject(Value("x"), "Rec").error().message(), "json: cannot unmarshal string into value of type Rec");
  EXPECT_EQ(expectObject(Value(1.0), "Rec").error().message(), "json: cannot unmarshal number into value of type Rec");
}

// Members holding a list or a record: the same kind words as single fields,
// whatever the member holds instead.
TEST_F(JsonRecord, ListAndRecordMembers) {
  struct Case {
    std::string key;
    std::string listError;    // listField(..., "Item")
    std::string recordError;  // objectField(..., "Sub")
  };
  const std::string head = "json: cannot unmarshal ";
  const std::vector<Case> cases = {
      {"s", head + "string into field Rec.s of type []Item", head + "string into field Rec.s of type Sub"},
      {"i", head + "number into field Rec.i of type []Item", head + "number into field Rec.i of type Sub"},
      {"f", head + "number into field Rec.f of type []Item", head + "number into field Rec.f of type Sub"},
      {"b", head + "bool into field Rec.b of type []Item", head + "bool into field Rec.b of type Sub"},
      {"obj", head + "object into field Rec.obj of type []Item", ""},
      {"arr", "", head + "array into field Rec.arr of type Sub"},
      {"n", "", ""},
      {"absent", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto list = listField(record_, "Rec", c.key, "Item");
    EXPECT_EQ(list.ok() ? "" : list.error().message(), c.listError);
    auto sub = objectField(record_, "Rec", c.key, "Sub");
    EXPECT_EQ(sub.ok() ? "" : sub.error().message(), c.recordError);
  }
  // What they hand back: the member itself, or nullptr for absent and null.
  EXPECT_EQ(*listField(record_, "Rec", "arr", "Item"), &record_.asObject().find("arr")->asArray());
  EXPECT_EQ(*objectField(record_, "Rec", "obj", "Sub"), record_.asObject().find("obj"));
  EXPECT_EQ(*listField(record_, "Rec", "n", "Item"), nullptr);
  EXPECT_EQ(*objectField(record_, "Rec", "absent", "Sub"), nullptr);
}

// The decoder's range error and the reading of its number back agree; other
// messages carry no number.
TEST(JsonRangeError, NumberRoundTrip) {
  auto decoded = parseJson("[1, -1e999]");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message(), numberRangeError("-1e999").message());
  EXPECT_EQ(numberOfRangeError(decoded.error().message()), "-1e999");
  for (const std::string& other : {std::string("json: cannot unmarshal number into value of type Rec"),
                                   std::string("json: cannot unmarshal number 3.7 into field Rec.frac of type int64"),
                                   std::string("unexpected end of JSON input"), std::string()}) {
    EXPECT_EQ(numberOfRangeError(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace zelvan::formats
