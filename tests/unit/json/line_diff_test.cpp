// Unified line diffs, and applying one to the text it was made from.
#include "formats/line_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvan::formats {
namespace {

TEST(UnifiedDiff, KeepsThreeLinesOfContextAndSplitsDistantChanges) {
  std::string from;
  for (int i = 1; i <= 20; ++i) from += "l" + std::to_string(i) + "\n";
  std::string to = from;
  to.replace(to.find("l2\n"), 3, "two\n");
  to.replace(to.find("l18\n"), 4, "");
  to += "l21\n";
  EXPECT_EQ(unifiedDiff(from, to, "a", "b"),
            "--- a\n+++ b\n"
            "@@ -1,5 +1,5 @@\n l1\n-l2\n+two\n l3\n l4\n l5\n"
            "@@ -15,6 +15,6 @@\n l15\n l16\n l17\n-l18\n l19\n l20\n+l21\n");
  EXPECT_EQ(unifiedDiff(from, from, "a", "b"), "");
  const DiffColours colours{.header = "<h>", .hunk = "<@>", .removed = "<->", .added = "<+>", .reset = "</>"};
  EXPECT_EQ(unifiedDiff("x\n", "y\n", "a", "b", colours),
            "<h>--- a</>\n<h>+++ b</>\n<@>@@ -1 +1 @@</>\n<->-x</>\n<+>+y</>\n");
}

// Patching a text with its diff to another gives the other, line for line.
TEST(PatchLines, ADiffTakesItsTextToTheOther) {
  std::string long1;
  std::string long2;
  for (int i = 0; i < 40; ++i) {
    long1 += std::to_string(i % 7) + "\n";
    long2 += std::to_string(i % 5) + "\n";
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "a\nb\n"},
      {"a\nb\n", ""},
      {"a\nb\nc\n", "a\nc\n"},
      {"a\n", "a\n\n"},
      {"same\n", "same"},  // a last line without "\n" is a line all the same
      {"--- x\n+++ y\n@@ -1 +1 @@\n", "--- x\n@@ -1 +1 @@\n+++ y\n"},
      {" a\n-b\n+c\n", "-b\n a\n"},
      {long1, long2},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(a + "|" + b);
    const std::string diff = unifiedDiff(a, b, "a", "b");
    Result<std::string> patched = patchLines(a, diff);
    ASSERT_TRUE(patched.ok()) << patched.error().message() << "\n" << diff;
    EXPECT_EQ(splitLines(*patched), splitLines(b)) << diff;
  }
}

TEST(PatchLines, RefusesADiffThatDoesNotFit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@@ -1 +1 @@\n-x\n+y\n", "line 2 of the diff: a line that the text does not hold"},
      {"@@ -1,2 +1 @@\n-a\n", "line 3 of the diff: a hunk cut short"},
      {"@@ -5 +5 @@\n-a\n+b\n", "line 1 of the diff: a hunk out of place"},
      {"@@ -1 +1\n", "line 1 of the diff: not a hunk header"},
      {"@@ -1 +1 @@\n*a\n", "line 2 of the diff: a line that is not part of a hunk"},
  };
  for (const auto& [diff, error] : cases) {
    SCOPED_TRACE(diff);
    Result<std::string> patched = patchLines("a\nb\n", diff);
    ASSERT_FALSE(patched.ok());
    EXPECT_EQ(patched.error().message(), error);
  }
}

}  // namespace
}  // namespace zelvan::formats
