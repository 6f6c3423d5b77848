// Reading an object member by member agrees with decoding it whole.
#include "formats/json_members.h"

#include <gtest/gtest.h>

#include "formats/json.h"

namespace zelvan::formats {
namespace {

// The number check says what the decoder says of the same text.
TEST(CheckJsonNumbers, AgreesWithTheDecoder) {
  const std::vector<std::string> texts = {
      "1e400",
      "-1e400",
      "1.5e309",
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "1e-400",
      "-1e-400",
      "0e999999",
      "0.000e400",
      "0.001e311",
      "0.001e310",
      "123456789012345678901234567890",
      "-9223372036854775809",
      "18446744073709551616",
      std::string(310, '9'),
      "1E+400",
      "1e+308",
      "10e307",
      "[1,2e400,3e400]",
      R"({"1e400":"1e400","n":[1e-999]})",
      "1e99999999999999999999999",
      "-0.0",
      "0",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto decoded = parseJson(text, JsonNumbers::Exact);
    Status checked = checkJsonNumbers(text);
    ASSERT_EQ(checked.ok(), decoded.ok()) << (decoded.ok() ? checked.error().message() : decoded.error().message());
    if (!decoded.ok()) {
      EXPECT_EQ(checked.error().message(), decoded.error().message());
    }
  }
}

TEST(SplitJsonMembers, MembersInTheOrderWritten) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::pair<std::string, std::string>> members;
  };
  const std::vector<Case> cases = {
      {" null ", true, {}},
      {"{}", true, {}},
      {R"({"a\u0041" : [1, {"x":"]}"}] , "b":"s\"", "c":-1.5e3})",
       true,
       {{"aA", R"([1, {"x":"]}"}])"}, {"b", R"("s\"")"}, {"c", "-1.5e3"}}},
      {R"({"a":1,"a":2})", true, {{"a", "1"}, {"a", "2"}}},
      {R"({"a":1)", false, {}},
      {R"({"a":{"b":1})", false, {}},
      {R"({"a":1} x)", false, {}},
      {"[]", false, {}},
      {R"({"a"})", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<JsonMember> members;
    ASSERT_EQ(splitJsonMembers(c.text, members), c.ok);
    if (!c.ok) continue;
    std::vector<std::pair<std::string, std::string>> got;
    for (const JsonMember& m : members) got.emplace_back(m.name, std::string(m.value));
    EXPECT_EQ(got, c.members);
  }
}

}  // namespace
}  // namespace zelvan::formats
