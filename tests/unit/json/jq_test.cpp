// jq filters run bounded: their memory and their output have limits, and a
// filter that passes one ends with an error in bounded time and memory.
#include "formats/jq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zelvan::formats {
namespace {

using ::testing::HasSubstr;

// Outcome of one filter run: its final status and every byte written before it.
struct JqRun {
  Status status;
  std::string out;
};

// A filter that fails to compile fails the test and returns the compile error with empty output,
// so the caller's checks still run.
JqRun runFilter(std::string_view filter, std::string_view json, const JqLimits& limits) {
  auto compiled = JqFilter::compile(filter);
  EXPECT_TRUE(compiled.ok()) << compiled.error().message();
  if (!compiled.ok()) return {compiled.error(), ""};
  io::StringWriter out;
  Status status = compiled->run(json, out, limits);
  return {std::move(status), out.str()};
}

TEST(JqLimits, MemoryAndOutputAreBounded) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  struct Case {
    std::string filter;
    JqLimits limits;
    std::string error;
    std::string outStart;  // what came before the error: whole lines
  };
  // Memory is exhausted three ways: by one huge array, by endless recursion where each call wraps
  // the next in an array, and by a huge array after a first output.
  const std::vector<Case> cases = {
      {"[range(1e9)]", {.memory = 32 * kMiB}, "jq: error: the filter needs more than 32 MiB of memory", ""},
      {"def f: [f]; f", {.memory = 32 * kMiB}, "jq: error: the filter needs more than 32 MiB of memory", ""},
      {".a, [range(1e9)]", {.memory = 32 * kMiB}, "jq: error: the filter needs more than 32 MiB of memory", ""},
      {"range(1e9)", {.output = 1000}, "jq: error: the output is larger than 1000 bytes", "0\n1\n2\n"},
      {"[range(1e5)] | tostring", {.output = 1000}, "jq: error: the output is larger than 1000 bytes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const auto start = std::chrono::steady_clock::now();
    const JqRun r = runFilter(c.filter, R"({"a":1})", c.limits);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().message(), c.error);
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
    // Output never exceeds the limit and always ends on a line break, so the cut falls between
    // values; range(1e9) stops after "0\n1\n2\n…" within 1000 bytes.
    EXPECT_LE(r.out.size(), c.limits.output);
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    // 60 seconds is far short of producing 1e9 values, so each limit must stop the filter early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

TEST(JqLimits, WithinTheLimitsNothingChanges) {
  // "2\n3\n" is 4 bytes, equal to the output limit of 4, which is still allowed.
  const JqRun ok = runFilter(".[] | select(. > 1)", "[1,2,3]", {.memory = 64 << 20, .output = 4});
  EXPECT_TRUE(ok.status.ok()) << ok.status.error().message();
  EXPECT_EQ(ok.out, "2\n3\n");  // exactly the limit
  // Output before a runtime error is kept: "1\n" from .[0] precedes the error raised by .[0].x.
  const JqRun failed = runFilter(".[0], .[0].x", "[1]", {});
  ASSERT_FALSE(failed.status.ok());
  EXPECT_EQ(failed.status.error().message(), "jq: error: Cannot index number with string \"x\"");
  EXPECT_EQ(failed.out, "1\n");
  const JqRun notJson = runFilter(".", "{", {});
  ASSERT_FALSE(notJson.status.ok());
  EXPECT_THAT(notJson.status.error().message(), HasSubstr("jq: error: the answer is not JSON: "));
  const JqRun halted = runFilter(R"("bye" | halt_error)", "null", {});
  ASSERT_FALSE(halted.status.ok());
  EXPECT_EQ(halted.status.error().message(), "jq: error: bye");
}

}  // namespace
}  // namespace zelvan::formats
