#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "formats/base64.h"
#include "formats/numbers.h"

namespace zelvan::formats {
namespace {

TEST(FormatFloatG, Forms) {
  struct Case {
    double in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1234567, "1.234567e+06"},
      {42, "42"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e21, "1e+21"},
      {100000, "100000"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e+100"},
      {1.5e-300, "1.5e-300"},
      {123456.5, "123456.5"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatFloatG(c.in), c.want);
  }
}

TEST(FormatFloatG, SinglePrecision) {
  struct Case {
    double in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0.1, "0.1"},  // the float nearest 0.1, shortest at float precision
      {1.1, "1.1"},
      {16777216, "1.6777216e+07"},
      {16777217, "1.6777216e+07"},  // rounded to a float first
      {3.4e38, "3.4e+38"},
      {1e-5, "1e-05"},
      {-0.5, "-0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatFloatG32(c.in), c.want);
  }
}

TEST(Base64, Vectors) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(base64Encode(c.in), c.want);
  }
}

}  // namespace
}  // namespace zelvan::formats
