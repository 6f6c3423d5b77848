/*
 * Checks the two mapping key comparators, answerKeyLess and cloneKeyLess, against fixed expected
 * orders and against the laws a sort comparator must obey. Fixed lists are shuffled and sorted
 * again, and must come back unchanged. Random distinct keys are compared in every pair and triple.
 * Keys with malformed UTF-8 must still be strictly ordered, since std::sort misbehaves without a
 * strict weak ordering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formats/yaml.h"

namespace zelvan::formats {
namespace {

using Less = bool (*)(std::string_view, std::string_view);

// Entries in sorted must be distinct: with a tie, two keys could come back in either order and the
// equality check below would fail at random.
struct OrderCase {
  const char* name;
  Less less;
  std::vector<std::string> sorted;
};

TEST(YamlKeyOrder, SortsNaturally) {
  const std::vector<OrderCase> cases = {
      {"answer: numbers by value", answerKeyLess, {"a", "b2", "b10", "item2", "item10", "item10a"}},
      {"answer: non-letter before letter", answerKeyLess, {"a-b", "a_b", "ab"}},
      {"answer: blank and punctuation before digits before letters",
       answerKeyLess,
       {" x", "-x", "_x", "1x", "Ax", "ax"}},
      {"answer: letters by code point", answerKeyLess, {"Alpha", "Zeta", "alpha", "beta"}},
      {"answer: prefix first", answerKeyLess, {"a", "a1", "ab", "abc"}},
      {"answer: fewer leading zeros first", answerKeyLess, {"x7", "x07", "x007", "x8"}},
      {"answer: whole digit runs", answerKeyLess, {"1", "1_", "1a", "9", "10", "19", "105"}},
      {"answer: runs past 64 bits", answerKeyLess, {"k99999999999999999999", "k100000000000000000000"}},
      {"clone: numbers by value", cloneKeyLess, {"b", "b2", "b10", "item2", "item10"}},
      {"clone: letter first right after a digit", cloneKeyLess, {"1", "1a", "1_", "10"}},
      {"clone: non-letter first elsewhere", cloneKeyLess, {"a_b", "ab", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every input order gives the same result.
    std::vector<std::string> keys = c.sorted;
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
      std::shuffle(keys.begin(), keys.end(), rng);
      // Each round sorts the previous round's shuffled result again, and the fixed seed 7 makes
      // the 20 start orders repeatable. Example: clone puts "1a" before "1_" right after a digit,
      // while answer orders that pair the other way.
      std::sort(keys.begin(), keys.end(), c.less);
      ASSERT_EQ(keys, c.sorted);
    }
  }
}

// Keys from a small alphabet that exercises every rule: digit runs of
// different lengths and values, both letter cases, non-letters.
std::vector<std::string> randomKeys(std::mt19937& rng, size_t count) {
  static const char* const parts[] = {"0", "1", "9", "10", "a", "b", "A", "_", "-", "é", "00"};
  std::uniform_int_distribution<size_t> len(0, 4), part(0, std::size(parts) - 1);
  std::vector<std::string> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string k;
    for (size_t n = len(rng); n > 0; --n) k += parts[part(rng)];
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  // Duplicates must go, because the next test demands exactly one of less(a,b) and less(b,a) for
  // any two positions; the result may hold fewer keys than asked.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TEST(YamlKeyOrder, IsAStrictTotalOrderOnDistinctKeys) {
  std::mt19937 rng(20240611);
  for (auto [name, less] : {std::pair<const char*, Less>{"answer", answerKeyLess}, {"clone", cloneKeyLess}}) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 4; ++round) {
      std::vector<std::string> keys = randomKeys(rng, 90);
      const size_t n = keys.size();
      // All n by n comparisons are made once, with n at most 90, so the triple loop below only
      // reads the table.
      std::vector<std::vector<bool>> lt(n, std::vector<bool>(n));
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) lt[i][j] = less(keys[i], keys[j]);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(lt[i][i]) << keys[i];
        for (size_t j = 0; j < n; ++j) {
          if (i == j) continue;
          // Asymmetric, and distinct keys are never equivalent (so the
          // incomparability relation is trivially transitive).
          ASSERT_NE(lt[i][j], lt[j][i]) << "'" << keys[i] << "' '" << keys[j] << "'";
          for (size_t k = 0; k < n; ++k) {
            if (lt[i][j] && lt[j][k]) {
              ASSERT_TRUE(lt[i][k]) << keys[i] << " < " << keys[j] << " < " << keys[k];
            }
          }
        }
      }
    }
  }
}

TEST(YamlKeyOrder, MalformedUtf8IsOrderedToo) {
  // Invalid lead bytes, a truncated sequence and a lone continuation byte; every distinct pair
  // must still be ordered exactly one way.
  std::vector<std::string> keys = {"a\xff", "a\xfe", "a", "a\xc3", "a\xc3\xa9", "\x80"};
  for (Less less : {answerKeyLess, cloneKeyLess}) {
    for (const auto& a : keys) {
      for (const auto& b : keys) {
        if (a != b) {
          EXPECT_NE(less(a, b), less(b, a)) << a << " " << b;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvan::formats
