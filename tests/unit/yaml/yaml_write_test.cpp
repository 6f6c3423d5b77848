/*
 * Tests the two YAML writers, writeYaml for the answer style and writeCloneYaml for the clone
 * style, along with their streaming forms. Fixed documents pin the exact layout, key order, number
 * format, scalar style and line folding of each style. Awkward strings, extreme numbers and random
 * documents are then written by both writers and parsed back with parseYaml. The results are
 * compared with sameNumbersAsText, because whole floats read back as integers. A last test streams
 * a large document through buffers of several sizes and requires the same bytes as the one-piece
 * output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/yaml.h"
#include "yaml_test_util.h"

namespace zelvan::formats {
namespace {

// A document that has every kind of node at several depths.
Value sampleDocument() {
  // Keys come in pairs that test natural order, item2 against item10 and a_b against ab. The
  // sequence under list holds every kind of node, including nested sequences and an empty mapping.
  return obj({
      {"name", "db1"},
      {"item10", 10},
      {"item2", 2.5},
      {"a_b", true},
      {"ab", nullptr},
      {"empty", Value(Object())},
      {"none", Value(Array())},
      {"list", arr({"x", 1000000.0, obj({{"k2", "v"}, {"k1", arr({1, 2})}, {"k3", obj({{"deep", "yes"}})}}),
                    arr({"n1", arr({"n2"})}), Value(Object())})},
      {"nested", obj({{"text", "line1\nline2\n"}, {"more", obj({{"z", -1}})}})},
  });
}

TEST(YamlWrite, AnswerStyleLayout) {
  // Answer style: keys in natural order, two-space indents, and sequence dashes level with their
  // parent key. 1000000.0 is written as 1e+06, the string yes is double-quoted, and a text with
  // line breaks becomes a literal block.
  EXPECT_EQ(writeYaml(sampleDocument()),
            "a_b: true\n"
            "ab: null\n"
            "empty: {}\n"
            "item2: 2.5\n"
            "item10: 10\n"
            "list:\n"
            "- x\n"
            "- 1e+06\n"
            "- k1:\n"
            "  - 1\n"
            "  - 2\n"
            "  k2: v\n"
            "  k3:\n"
            "    deep: \"yes\"\n"
            "- - n1\n"
            "  - - n2\n"
            "- {}\n"
            "name: db1\n"
            "nested:\n"
            "  more:\n"
            "    z: -1\n"
            "  text: |\n"
            "    line1\n"
            "    line2\n"
            "none: []\n");
}

TEST(YamlWrite, CloneStyleLayout) {
  // Clone style keeps the same order and scalars. Under a key, mappings and sequences indent by
  // four columns, while content inside a sequence item starts two columns after its dash.
  EXPECT_EQ(writeCloneYaml(sampleDocument()),
            "a_b: true\n"
            "ab: null\n"
            "empty: {}\n"
            "item2: 2.5\n"
            "item10: 10\n"
            "list:\n"
            "    - x\n"
            "    - 1e+06\n"
            "    - k1:\n"
            "        - 1\n"
            "        - 2\n"
            "      k2: v\n"
            "      k3:\n"
            "        deep: \"yes\"\n"
            "    - - n1\n"
            "      - - n2\n"
            "    - {}\n"
            "name: db1\n"
            "nested:\n"
            "    more:\n"
            "        z: -1\n"
            "    text: |\n"
            "        line1\n"
            "        line2\n"
            "none: []\n");
}

TEST(YamlWrite, ConfigurationFileLayout) {
  Value profile = obj({{"ignore_tls", false},
                       {"host", "zelvan.example.com:8443"},
                       {"external_tls", ""},
                       {"api_key", "k3y: with colon"}});
  // prod2 sorts before prod10, and the empty string is written "". A value holding ": " is
  // single-quoted, while the host's colon followed by a digit stays plain.
  EXPECT_EQ(writeYaml(obj({{"prod10", profile}, {"prod2", profile}, {"default", Value(Object())}})),
            "default: {}\n"
            "prod2:\n"
            "  api_key: 'k3y: with colon'\n"
            "  external_tls: \"\"\n"
            "  host: zelvan.example.com:8443\n"
            "  ignore_tls: false\n"
            "prod10:\n"
            "  api_key: 'k3y: with colon'\n"
            "  external_tls: \"\"\n"
            "  host: zelvan.example.com:8443\n"
            "  ignore_tls: false\n");
}

TEST(YamlWrite, TopLevelForms) {
  struct Case {
    Value value;
    const char* answer;
    const char* clone;
  };
  // A scalar, an empty collection or a multi-line text stands alone at the top, and only the block
  // indent differs by style. A mapping inside a top-level sequence item is indented two columns in
  // both styles.
  const std::vector<Case> cases = {
      {nullptr, "null\n", "null\n"},
      {Value(Object()), "{}\n", "{}\n"},
      {Value(Array()), "[]\n", "[]\n"},
      {"text", "text\n", "text\n"},
      {"yes", "\"yes\"\n", "\"yes\"\n"},
      {42, "42\n", "42\n"},
      {"a\nb", "|-\n  a\n  b\n", "|-\n    a\n    b\n"},
      {arr({1, obj({{"b", 2}, {"a", 1}})}), "- 1\n- a: 1\n  b: 2\n", "- 1\n- a: 1\n  b: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(writeYaml(c.value), c.answer);
    EXPECT_EQ(writeCloneYaml(c.value), c.clone);
  }
}

TEST(YamlWrite, Numbers) {
  struct Case {
    Value value;
    const char* text;
  };
  // Whole 3.0 is written 3, and -0.0 keeps its sign. 0.0001 stays decimal, but 0.00001 switches to
  // 1e-05. Each value is checked as a mapping value in the answer style and as a sequence item in
  // the clone style.
  const std::vector<Case> cases = {
      {1000000.5, "1.0000005e+06"},
      {2.5, "2.5"},
      {3.0, "3"},
      {1000000.0, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      {std::numeric_limits<double>::quiet_NaN(), ".nan"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(writeYaml(obj({{"x", c.value}})), std::string("x: ") + c.text + "\n");
    EXPECT_EQ(writeCloneYaml(arr({c.value})), std::string("- ") + c.text + "\n");
  }
}

TEST(YamlWrite, ChoosesTheScalarStyle) {
  struct Case {
    std::string value;
    std::string written;  // as the value of key k in the answer style
  };
  const std::vector<Case> cases = {
      // Plain where it reads back the same.
      {"plain words", "plain words"},
      {"a:b", "a:b"},
      {"a#b", "a#b"},
      {"é日本 😀", "é日本 😀"},
      {"0b2", "0b2"},
      {"1_2a", "1_2a"},
      // "-", "?" and ":" followed by a non-blank are not indicators.
      {"-k", "-k"},
      {":x", ":x"},
      {"?x", "?x"},
      {"-", "'-'"},
      {"-\tx", "'-\tx'"},
      {"?", "'?'"},
      {": x", "': x'"},
      {"--", "--"},
      {"---x", "---x"},
      {"...x", "...x"},
      {"-_1", "-_1"},
      // Double quotes where plain text would be typed.
      {"", "\"\""},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"on", "\"on\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"1", "\"1\""},
      {"0x1F", "\"0x1F\""},
      {"-0", "\"-0\""},
      {"-0x1A", "\"-0x1A\""},
      {"+0o17", "\"+0o17\""},
      {"-.5", "\"-.5\""},
      {"-.inf", "\"-.inf\""},
      {"-1:30", "\"-1:30\""},
      {"-007", "\"-007\""},
      {"010", "\"010\""},
      {"08", "\"08\""},
      {"1e3", "\"1e3\""},
      {".inf", "\".inf\""},
      {"1e400", "\"1e400\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"190:20:30", "\"190:20:30\""},
      // "<<" reads back as the same string as a value; only as a key would
      // it merge (see below).
      {"<<", "<<"},
      // Single quotes where plain text is not allowed.
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"a: b", "'a: b'"},
      {"x #y", "'x #y'"},
      {"- x", "'- x'"},
      {"'q", "'''q'"},
      {"\"q", "'\"q'"},
      {"@x", "'@x'"},
      {"ends:", "'ends:'"},
      {"--- x", "'--- x'"},
      {"...", "'...'"},
      {"\tx", "'\tx'"},
      // Double quotes with escapes where no other style can hold it.
      {"\x01", "\"\\x01\""},
      {"\x7f", "\"\\x7F\""},
      {"a\r\nb", "\"a\\r\\nb\""},
      {"tab\tand\nbreak\x1b", "\"tab\\tand\\nbreak\\e\""},
      {"\xc2\x85 \xe2\x80\xa8 \xef\xbb\xbf", "\"\\x85 \\L \\uFEFF\""},
      // Malformed UTF-8 (only !!binary makes it) cannot be written; it
      // becomes U+FFFD.
      {"bad \xff\xc3", "bad \xef\xbf\xbd\xef\xbf\xbd"},
      // Literal blocks for line breaks.
      {"a\nb", "|-\n  a\n  b"},
      {"a\nb\n", "|\n  a\n  b"},
      {"a\n\n", "|+\n  a\n"},
      {"\n", "|2+\n"},
      {" lead\nx", "|2-\n   lead\n  x"},
      {"\nstarts", "|2-\n\n  starts"},
      {"trailing  \nblanks ", "|-\n  trailing  \n  blanks "},
  };
  // The block header tells how line breaks end. "|" means exactly one final break, "|-" none, and
  // "|+" more than one. A 2 fixes the indent when the first line starts with a blank or is empty,
  // as in " lead\nx" and "\nstarts".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(writeYaml(obj({{"k", c.value}})), "k: " + c.written + "\n");
  }
}

TEST(YamlWrite, MergeKeyQuotedOnlyAsAKey) {
  const Value doc = obj({{"<<", "<<"}, {"a", arr({"<<"})}});
  const std::string text = writeYaml(doc);
  // Only the key is double-quoted, since a plain << key would read back as a merge; the value and
  // the sequence item stay plain, and parsing the text must give doc back.
  EXPECT_EQ(text, "\"<<\": <<\na:\n- <<\n");
  auto back = parseYaml(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, doc);
}

TEST(YamlWrite, FoldsLongValuesInTheAnswerStyleOnly) {
  std::string words;
  for (int i = 0; i < 30; ++i) {
    if (i) words += ' ';
    words += "word";
    words += std::to_string(i);
  }
  Value doc = obj({{"key", words}, {"list", arr({words, " " + words, words + ": x", "\x01" + words + "\n"})}});
  // Plain, single-quoted and double-quoted scalars all fold at blanks in the answer style, with
  // continuation lines indented two blanks. The double-quoted one keeps its escapes across the
  // fold.
  EXPECT_EQ(writeYaml(doc),
            "key: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24\n"
            "  word25 word26 word27 word28 word29\n"
            "list:\n"
            "- word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24\n"
            "  word25 word26 word27 word28 word29\n"
            "- ' word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24\n"
            "  word25 word26 word27 word28 word29'\n"
            "- 'word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24\n"
            "  word25 word26 word27 word28 word29: x'\n"
            "- \"\\x01word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24\n"
            "  word25 word26 word27 word28 word29\\n\"\n");
  // The clone style breaks none of these values: no line starts with two blanks and word, and the
  // key's value sits whole on one line.
  std::string clone = writeCloneYaml(doc);
  EXPECT_EQ(clone.find("\n  word"), std::string::npos) << clone;
  EXPECT_NE(clone.find("key: " + words + "\n"), std::string::npos) << clone;
  // A top-level scalar stays on one line.
  EXPECT_EQ(writeYaml(words), words + "\n");
}

// Strings that each style has trouble with.
std::vector<std::string> awkwardStrings() {
  // The byte-order-mark literal and "bom" are adjacent literals and join into one string. The NUL
  // string gets an explicit length so the byte after it counts.
  std::vector<std::string> s = {
      "<<",
      "",
      " ",
      " lead",
      "trail ",
      "\tx",
      "x\t",
      "a\tb",
      "\nstarts",
      "ends\n\n\n",
      "\n",
      "\n\n",
      "a: b",
      "x #y",
      "x\t#y",
      "- x",
      "-x",
      "-0",
      "-0x1A",
      "-007",
      "-1:30",
      "---x",
      "...x",
      ":-",
      "?-",
      "-?",
      "? x",
      "?x",
      ":x",
      "yes",
      "No",
      "on",
      "OFF",
      "y",
      "n",
      "~",
      "null",
      "1",
      "-1",
      "+1",
      "0x1F",
      "010",
      "08",
      "1_000",
      "1e3",
      "1.5",
      ".5",
      "1.",
      ".inf",
      "-.Inf",
      ".nan",
      "2001-12-14",
      "2001-12-14 21:59:43.10 -5",
      "12:30",
      "@x",
      "`x",
      "%x",
      "!x",
      "&x",
      "*x",
      "|x",
      ">x",
      "'q",
      "\"q",
      "{",
      "[",
      "]",
      "}",
      ",",
      "?",
      ":",
      "-",
      "#",
      "#x",
      "---",
      "...",
      "--- x",
      "... x",
      "a\\b",
      "é日本",
      "😀",
      "\x01",
      "\x7f",
      "\x1b[0m",
      "a\r\nb",
      "a\rb",
      "\xc2\x85",
      "\xe2\x80\xa8x",
      "\xef\xbb\xbf"
      "bom",
      std::string("nul\0x", 5),
      "a\nb",
      "a\nb\n",
      " a\n b\n",
      "\ta\n",
      "x\n  indented\n\n",
      "lines with  \ntrailing blanks  \n  ",
      "  \n  \n",
      "a\n\n\nb",
      "'\"\n\"'",
      "key: value\n- item\n# not a comment",
      "---\n...\n",
      "\xc3\xa9\n\xf0\x9f\x98\x80",
      "|\n>",
      "a: |\n  b",
  };
  std::string longWords, longBlanks, longIndicators, longNoBlank(200, 'x');
  // Folding may start a continuation line with what would be an indicator
  // at the start of a line.
  for (int i = 0; i < 40; ++i) {
    // longIndicators follows each word with one of 14 indicator characters, chosen by i % 14.
    // longWords doubles the blank after every seventh word, and longBlanks puts 0 to 3 blanks
    // before each word. Folding therefore meets runs of blanks, and indicators at possible line
    // starts.
    std::string n = std::to_string(i);
    (longIndicators += 'w') += n + ' ' + "-?!&*|>%@,[]{}"[i % 14] + " x";
    (longWords += "word") += n + (i % 7 == 0 ? "  " : " ");
    (longBlanks += std::string(static_cast<size_t>(i % 4), ' ')) += 'w' + n;
  }
  s.push_back(longWords);
  s.push_back(longBlanks);
  s.push_back(longNoBlank);
  s.push_back(longIndicators);
  s.push_back("'" + longIndicators);
  s.push_back(longWords + ": " + longWords);
  s.push_back("'" + longWords);
  s.push_back("\x01" + longWords + "\t " + longBlanks);
  s.push_back(longWords + "\n" + longBlanks + "\n");
  s.push_back(std::string(1500, 'k'));  // beyond the length of a simple key
  // Over 1200 characters ending in ": ", too long for a simple key yet ending in what would read
  // as a key indicator.
  s.push_back(std::string(600, 'a') + " " + std::string(600, 'b') + ": ");
  return s;
}

// Renders s with debugText, so traces show control bytes escaped.
std::string describe(const std::string& s) {
  std::ostringstream os;
  debugText(os, Value(s));
  return os.str();
}

// Writes v with both writers and parses each text back; sameNumbersAsText lets 3.0 return as 3 and
// NaN match NaN. A failed parse leaves only this helper, putting the written text and the error in
// the message.
void expectRoundTrip(const Value& v) {
  using Writer = std::string (*)(const Value&);
  for (auto [name, write] : {std::pair<const char*, Writer>{"answer", writeYaml}, {"clone", writeCloneYaml}}) {
    std::string text = write(v);
    auto back = parseYaml(text);
    ASSERT_TRUE(back.ok()) << name << " wrote:\n" << text << "\nerror: " << back.error().message();
    EXPECT_TRUE(sameNumbersAsText(*back, v)) << name << " wrote:\n" << text;
  }
}

TEST(YamlWrite, StringsRoundTripInEveryPosition) {
  for (const std::string& s : awkwardStrings()) {
    SCOPED_TRACE(describe(s));
    // Each string is tried at the top level, as a value, as a key, as a nested key and value,
    // inside nested sequences and deep in mixed nesting, where indentation and key rules differ.
    expectRoundTrip(s);
    expectRoundTrip(obj({{"k", s}}));
    expectRoundTrip(obj({{s, "v"}}));
    expectRoundTrip(obj({{s, obj({{s, arr({s})}})}}));
    expectRoundTrip(arr({s, arr({s, arr({s})}), obj({{"k", s}, {s, s}})}));
    expectRoundTrip(obj({{"deep", arr({obj({{"a", arr({s})}, {"b", obj({{"c", s}})}})})}}));
  }
}

TEST(YamlWrite, NumbersRoundTripByValue) {
  // Whole floats come back as integers of the same value: 3.0 is written 3.
  const std::vector<Value> numbers = {0,
                                      -1,
                                      42,
                                      std::numeric_limits<int64_t>::max(),
                                      std::numeric_limits<int64_t>::min(),
                                      uint64_t{9223372036854775808ull},
                                      std::numeric_limits<uint64_t>::max(),
                                      0.1,
                                      -2.5,
                                      3.0,
                                      1e6,
                                      1e21,
                                      1e-7,
                                      5e-324,
                                      1.7976931348623157e308,
                                      123456789.123,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      true,
                                      false,
                                      nullptr};
  // 5e-324 and 1.7976931348623157e308 are the smallest subnormal and the largest finite double.
  // Each number is tried alone, as a value and nested in sequences.
  for (const Value& n : numbers) {
    expectRoundTrip(n);
    expectRoundTrip(obj({{"n", n}}));
    expectRoundTrip(arr({n, arr({n})}));
  }
}

// Random documents built from the awkward strings and a few numbers.
Value randomValue(std::mt19937& rng, const std::vector<std::string>& strings, int depth) {
  // Below depth 4 a pick of 0 to 6 gives a string, integer, float, true or null, an object (4 or
  // 5) or an array (6). From depth 4 on only scalars are picked, so nesting stops there.
  std::uniform_int_distribution<int> pick(0, depth > 3 ? 3 : 6);
  std::uniform_int_distribution<size_t> str(0, strings.size() - 1), count(0, 4);
  switch (pick(rng)) {
    case 0:
      return Value(strings[str(rng)]);
    case 1:
      // Integers from -1000 to 999.
      return Value(static_cast<int64_t>(rng() % 2000) - 1000);
    case 2:
      // Multiples of 1/64 up to 1562.484375, which a double holds exactly; whole ones come back as
      // integers.
      return Value(static_cast<double>(rng() % 100000) / 64.0);
    case 3:
      return rng() % 2 ? Value(true) : Value();
    case 4:
    case 5: {
      Object o;
      // Keys come from the same awkward strings, so they land in key position too; a count of 0
      // gives an empty object.
      for (size_t n = count(rng); n > 0; --n) o.set(strings[str(rng)], randomValue(rng, strings, depth + 1));
      return Value(std::move(o));
    }
    default: {
      Array a;
      for (size_t n = count(rng); n > 0; --n) a.push_back(randomValue(rng, strings, depth + 1));
      return Value(std::move(a));
    }
  }
}

TEST(YamlWrite, RandomDocumentsRoundTrip) {
  std::mt19937 rng(99);
  const std::vector<std::string> strings = awkwardStrings();
  for (int i = 0; i < 300; ++i) {
    Value v = randomValue(rng, strings, 0);
    // The trace is set after the value is built and names the round for any failure in
    // expectRoundTrip.
    SCOPED_TRACE(i);
    expectRoundTrip(v);
  }
}

// Written as they go, both styles give the text they give whole, whatever
// the size of the pieces: chunks leave only at line breaks, while a line still
// being written is looked at again (folding columns, a key too long to be a
// simple key gets "? " in front of it).
TEST(YamlWrite, StreamedTextIsTheWholeText) {
  Array items;
  for (int i = 0; i < 1500; ++i) {
    std::string n = std::to_string(i);
    // Each item has a key of 1001 to 1003 k characters plus its number, a multi-line text, a value
    // long enough to fold, the key yes and a nested sequence. 1500 items push the text past 1 MiB.
    items.emplace_back(
        obj({{"name", "item " + n},
             {std::string(1001 + i % 3, 'k') + n, "long key"},
             {"text", "first line " + n + "\nsecond line\n"},
             {"folded", std::string(30, 'w') + " words that go on " + std::string(40, 'x') + " and on " + n},
             {"yes", "no"},
             {"tags", arr({"a", Value(i), arr({1.5, nullptr})})}}));
  }
  const Value doc(std::move(items));
  for (bool clone : {false, true}) {
    const std::string whole = clone ? writeCloneYaml(doc) : writeYaml(doc);
    ASSERT_GT(whole.size(), size_t{1} << 20);
    for (size_t capacity : {size_t{1}, size_t{4096}, io::BufferedWriter::kDefaultCapacity}) {
      io::StringWriter sink;
      io::BufferedWriter out(sink, capacity);
      ASSERT_TRUE((clone ? writeCloneYamlTo(doc, out) : writeYamlTo(doc, out)).ok());
      // The flush is asserted before the sink is read, so text still held in the buffer is
      // included.
      ASSERT_TRUE(out.flush().ok());
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing both texts of over a
      // megabyte.
      EXPECT_TRUE(sink.str() == whole) << "clone " << clone << ", capacity " << capacity;
    }
  }
}

}  // namespace
}  // namespace zelvan::formats
