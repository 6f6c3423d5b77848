#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formats/json.h"

namespace zelvan::formats {
namespace {

std::string reindentOk(std::string_view text, std::string_view indent = "    ") {
  auto r = reindentJson(text, indent);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().message();
  return r.ok() ? *r : std::string();
}

TEST(JsonReindent, Layout) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2]})", "{\n    \"a\": 1,\n    \"b\": [\n        1,\n        2\n    ]\n}"},
      {"{ }", "{}"},
      {"[\n\t]", "[]"},
      {R"({"a":{ },"b":[ ],"c":[{}, []]})",
       "{\n    \"a\": {},\n    \"b\": [],\n    \"c\": [\n        {},\n        []\n    ]\n}"},
      // Member order, duplicates and the text of numbers and strings stay.
      {R"({"b":1.50,"a":1e3,"a":-0,"c":1E+2})",
       "{\n    \"b\": 1.50,\n    \"a\": 1e3,\n    \"a\": -0,\n    \"c\": 1E+2\n}"},
      {R"(["\u00e9\/\"", "<&>"])", "[\n    \"\\u00e9\\/\\\"\",\n    \"<&>\"\n]"},
      {"[\"\xFF\xC3\"]", "[\n    \"\xFF\xC3\"\n]"},
      // Blanks before the value go, blanks after it stay.
      {"  42", "42"},
      {" \"x\"\n", "\"x\"\n"},
      {"{}\r\n ", "{}\r\n "},
      {"[1]\n", "[\n    1\n]\n"},
      {"true", "true"},
      // Indented input comes out the same.
      {"{\n    \"a\": [\n        null\n    ]\n}", "{\n    \"a\": [\n        null\n    ]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reindentOk(c.in), c.want);
  }
  EXPECT_EQ(reindentOk(R"({"a":[1]})", "\t"), "{\n\t\"a\": [\n\t\t1\n\t]\n}");
}

// A random document, written compactly with random blanks between tokens.
class DocWriter {
 public:
  explicit DocWriter(uint64_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    value(out, 0);
    return out;
  }

 private:
  void blank(std::string& out) {
    static const char* kBlanks[] = {"", "", "", " ", "\n", "\t ", "\r\n  "};
    out += kBlanks[rng_() % 7];
  }
  void value(std::string& out, int depth) {
    static const char* kScalars[] = {"0",
                                     "-1.50",
                                     "1e3",
                                     "2E-7",
                                     "18446744073709551616",
                                     "true",
                                     "false",
                                     "null",
                                     "\"\"",
                                     "\"a\\n\\u00e9\\\"\"",
                                     "\"<&>\"",
                                     "\"long string with blanks\""};
    blank(out);
    unsigned kind = depth > 5 ? 2 : static_cast<unsigned>(rng_() % 3);
    if (kind == 2) {
      out += kScalars[rng_() % 12];
    } else {
      bool object = kind == 0;
      out += object ? '{' : '[';
      size_t n = rng_() % 5;
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (object) {
          blank(out);
          out += "\"k" + std::to_string(rng_() % 6) + "\"";
          blank(out);
          out += ':';
        }
        value(out, depth + 1);
      }
      blank(out);
      out += object ? '}' : ']';
    }
    blank(out);
  }

  std::mt19937_64 rng_;
};

TEST(JsonReindent, KeepsTheDocumentAndIsStable) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    std::string doc = DocWriter(seed).document();
    SCOPED_TRACE(doc);
    auto original = parseJson(doc, JsonNumbers::Exact);
    ASSERT_TRUE(original.ok()) << original.error().message();
    std::string once = reindentOk(doc);
    auto reread = parseJson(once, JsonNumbers::Exact);
    ASSERT_TRUE(reread.ok()) << once;
    EXPECT_EQ(*reread, *original);
    EXPECT_EQ(reindentOk(once), once);
    // Written as it goes, in pieces of any size, it is the same text.
    io::StringWriter sink;
    io::BufferedWriter pieces(sink, 1 + seed % 13);
    ASSERT_TRUE(writeReindentedJson(doc, pieces).ok());
    ASSERT_TRUE(pieces.flush().ok());
    EXPECT_EQ(sink.str(), once);
    // Only blanks changed: the text without blanks outside strings is equal.
    auto squeeze = [](const std::string& s) {
      std::string out;
      bool inString = false;
      for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (inString && c == '\\') {
          out += c;
          out += s[++i];
          continue;
        }
        if (c == '"') inString = !inString;
        if (inString || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) out += c;
      }
      return out;
    };
    EXPECT_EQ(squeeze(once), squeeze(doc));
  }
}

}  // namespace
}  // namespace zelvan::formats
