#include "formats/yaml_fast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "formats/yaml.h"
#include "yaml_test_util.h"

namespace zelvan::formats {
namespace {

// The fast reader reads each text, to the value given and to what the full
// reader makes of it.
void expectFast(const std::vector<std::pair<std::string, Value>>& cases) {
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE("input: " + text);
    std::optional<Value> fast = readCloneYaml(text);
    ASSERT_TRUE(fast.has_value()) << "declined";
    EXPECT_EQ(*fast, want);
    auto full = parseYaml(text);
    ASSERT_TRUE(full.ok()) << full.error().message();
    EXPECT_EQ(*fast, *full);
  }
}

TEST(YamlFast, ReadsTheBlockSubset) {
  expectFast({
      {"", nullptr},
      {"# only a comment\n\n", nullptr},
      {"plain text", "plain text"},
      {"a: 1\nb:\n    c: x y\n    d:\n        - 1\n        - two\n",
       obj({{"a", 1}, {"b", obj({{"c", "x y"}, {"d", arr({1, "two"})}})}})},
      // Sequences at their key's indentation, mappings on the dash line,
      // nested dashes, empty entries.
      {"k:\n- a\n- b: 1\n  c: 2\nz: 3", obj({{"k", arr({"a", obj({{"b", 1}, {"c", 2}})})}, {"z", 3}})},
      {"- - a\n  - b\n-\n- []\n- {}\n-   x: 1\n    z:\n",
       arr({arr({"a", "b"}), nullptr, Value(Array()), Value(Object()), obj({{"x", 1}, {"z", nullptr}})})},
      // Comments anywhere outside scalars; "#" inside a word is text.
      {"a: x # note\n  # indented note\nb: 'q' # note\nc: d#e\n", obj({{"a", "x"}, {"b", "q"}, {"c", "d#e"}})},
      // A later key wins, as in the full reader.
      {"a: 1\nb: 2\na: 3\n", obj({{"a", 3}, {"b", 2}})},
      // Quoted scalars and keys.
      {"'it''s': \"tab\\there \\\"q\\\" \\u00e9\\x41\\U0001F600\\N\\L\"\n\"1\": '2'\n",
       obj({{"it's",
             "tab\there \"q\" \xC3\xA9"
             "A\xF0\x9F\x98\x80\xC2\x85\xE2\x80\xA8"},
            {"1", "2"}})},
      {"k: \"\"\nl: ''\nm: \"\\0\"", obj({{"k", ""}, {"l", ""}, {"m", std::string(1, '\0')}})},
      {"ключ: значение ✓ 😀", obj({{"ключ", "значение ✓ 😀"}})},
      // Plain scalars typed as the full reader types them; quoted ones stay text.
      {"[]", Value(Array())},
      {"- 0x1F\n- 010\n- 0o17\n- -0b11\n- 1_000\n- 18446744073709551615\n- 18446744073709551616\n- 1.5e3\n- .inf\n"
       "- -.Inf\n- ~\n- Null\n- yes\n- off\n- '42'\n- \"true\"\n- 08\n- 2001-12-14\n- 1:20\n- +.5",
       arr({31,
            8,
            15,
            -3,
            1000,
            std::numeric_limits<uint64_t>::max(),
            18446744073709551616.0,
            1500.0,
            HUGE_VAL,
            -HUGE_VAL,
            nullptr,
            nullptr,
            true,
            false,
            "42",
            "true",
            "08",
            "2001-12-14",
            "1:20",
            0.5})},
      // Literal and folded blocks: chomping, indentation indicators, blank
      // lines, more-indented lines, the last line without a line break.
      {"a: |\n    one\n\n      two\n    three\n\nb: x", obj({{"a", "one\n\n  two\nthree\n"}, {"b", "x"}})},
      {"a: |-\n  x\n\n\nb: |+\n  y\n\n\nc: |2\n     lead\n  z\n",
       obj({{"a", "x"}, {"b", "y\n\n\n"}, {"c", "   lead\nz\n"}})},
      {"- >\n  folded\n  text\n\n  para\n    more\n  end\n- >-\n  a\n  b",
       arr({"folded text\npara\n  more\nend\n", "a b"})},
      {"k: |  # header comment\n  # not a comment\n  last", obj({{"k", "# not a comment\nlast"}})},
      {"k: |\n\n\n", obj({{"k", ""}})},
      {"|\n text\n", "text\n"},
  });
}

TEST(YamlFast, ReadsWhatCloneWrites) {
  Object o;
  o.set("policyKey", "data--masking");
  o.set("description", "line one\nline two\n");
  o.set("spaced", "  leading blanks\n");
  o.set("noBreak", "a\nb");
  o.set("numbers", arr({0, -1, 3.25, 1e300, uint64_t{1} << 63, "12", "1e3", "0x10", "yes", "", "~"}));
  o.set("deep", arr({obj({{"a", arr({arr({obj({{"b", obj({})}, {"c", arr({})}})})})}})}));
  o.set("quotes", "it's \"q\" #x: y - z");
  o.set("unicode", "über ✓ 😀");
  o.set("control", "bell\a tab\t");
  const Value v(std::move(o));
  const std::string text = writeCloneYaml(v);
  SCOPED_TRACE(text);
  std::optional<Value> fast = readCloneYaml(text);
  ASSERT_TRUE(fast.has_value()) << "declined clone output";
  EXPECT_EQ(*fast, v);
}

// Texts outside the subset, or that the full reader rejects: the fast
// reader declines, and parseYamlFast gives the full reader's answer.
TEST(YamlFast, DeclinesOutsideTheSubset) {
  const std::vector<std::string> texts = {
      "a: &x 1\nb: *x",     // anchors and aliases
      "a: !!str 1",         // tags
      "--- a\n",            // document markers
      "a: 1\n---\nb: 2\n",  // several documents
      "%YAML 1.1\n--- a",   // directives
      "a: [1, 2]",          // flow collections with content
      "{a: 1}",             //
      "? a\n: b",           // explicit keys
      "1: a",               // keys the full reader types
      "true: a",            //
      "~: a",               //
      "<<: {}",             // merge keys
      "a: b\n  c",          // multi-line plain scalars
      "- a\n  b",           //
      "a: 'x\n  y'",        // multi-line quoted scalars
      "a: \"x\\\n  y\"",    //
      "a:\tb",              // tabs outside block scalars
      "\ta: b",             //
      "a: b\r\n",           // carriage returns
      "\xEF\xBB\xBF"
      "a: b",               // a byte-order mark
      "a: \x01",            // control characters
      "a: \xC2\x85",        // NEL, a line break to the full reader
      "a: \xFF",            // malformed UTF-8
      "a: b: c",            // errors of the full reader
      "a: - b",             //
      "- a\nb: c",          //
      "a:\n  - x\n  y: 1",  //
      "a: 1\n b: 2",        //
      "a: \"\\q\"",         //
      "a: \"\\uD800\"",     //
      "a: |0\n  x",         //
      "a: 'x' y",           //
      "a: 'x'#c",           //
      "a: [ ]",             // spacing the subset does not take
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE("input: " + text);
    EXPECT_FALSE(readCloneYaml(text).has_value());
    auto fast = parseYamlFast(text);
    auto full = parseYaml(text);
    ASSERT_EQ(fast.ok(), full.ok());
    if (full.ok()) {
      EXPECT_EQ(*fast, *full);
    } else {
      EXPECT_EQ(fast.error().message(), full.error().message());
    }
  }
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += std::string(static_cast<size_t>(i) * 2, ' ') + "- \n";
  EXPECT_FALSE(readCloneYaml(deep).has_value()) << "nesting beyond the fast reader's depth";
}

}  // namespace
}  // namespace zelvan::formats
