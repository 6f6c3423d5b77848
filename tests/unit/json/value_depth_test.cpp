#include <gtest/gtest.h>

#include <string>

#include "formats/json.h"

namespace zelvan::formats {
namespace {

// Values nested far deeper than any decoder allows are written and destroyed
// without one stack frame per level.
TEST(ValueDepth, DeepValuesAreWrittenAndDestroyed) {
  constexpr int kDepth = 100000;
  Value v = Array{};
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 0) {
      Array a;
      a.push_back(std::move(v));
      a.push_back(1);
      v = Value(std::move(a));
    } else {
      Object o;
      o.set("k", std::move(v));
      v = Value(std::move(o));
    }
  }
  auto json = encodeJson(v);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(json->size(), size_t{kDepth / 2 * (4 + 6) + 2});  // [..,1] and {"k":..} per pair of levels
  EXPECT_EQ(json->substr(0, 12), "{\"k\":[{\"k\":[");
  EXPECT_EQ(defaultText(v).substr(0, 12), "map[k:[map[k");
}

}  // namespace
}  // namespace zelvan::formats
