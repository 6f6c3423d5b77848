// Settings files as an attacker or a careless user would write them: deep
// nesting, text a library mishandles, secrets in broken files, files that
// would not read back after a rewrite, files without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/strings.h"
#include "config/codecs.h"
#include "config/loader.h"
#include "test_env.h"

namespace zelvan::config {
namespace {

using formats::Object;
using formats::Value;

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "a.a.a" with n segments.
std::string dotted(size_t n) {
  std::string out = "a";
  for (size_t i = 1; i < n; ++i) out += ".a";
  return out;
}

// Reads `text` as a file with extension `ext` through a loader.
Status readAs(const std::string& ext, const std::string& text) {
  auto files = fs::memoryFileSystem();
  EXPECT_TRUE(files->writeFile("/cfg." + ext, text, 0600, true).ok());
  Loader l;
  l.setFs(files);
  l.setConfigFile("/cfg." + ext);
  return l.readInConfig();
}

TEST(ConfigHardening, NestingBeyondTheLimitIsAClearErrorInEveryFormat) {
  struct Case {
    std::string ext, text, want;  // want: the text after "While parsing config: "
  };
  const std::string depth = "exceeded max nesting depth of 1000";
  const std::vector<Case> cases = {
      // These overflowed the stack at start before any command ran.
      {"hcl", "a=" + repeat("[", 44000), "line 1, column 1002: " + depth},
      {"hcl", "a=" + repeat("{a=", 19000), "line 1, column 3000: " + depth},
      {"hcl", repeat("a{", 33000), "line 1, column 2000: " + depth},
      {"tfvars", "a b " + repeat("c ", 998) + "{}", "line 1, column 2001: " + depth},
      {"env", dotted(52000) + "=1", "line 1, column 1: " + depth},
      {"properties", "x = 1\n" + dotted(52000) + "=1", "line 2, column 104000: " + depth},
      {"ini", "[" + dotted(52000) + "]\nk = v\n", "line 1, column 1: " + depth},
      {"ini", "[" + dotted(1000) + "]\n", "line 1, column 1: " + depth},
      {"ini", "[" + dotted(999) + "]\nk = v\nk.x = v\n", "line 3, column 1: " + depth},
      {"toml", dotted(300000) + " = 1\n", "line 1, column 600001: " + depth},
      {"toml", "[" + dotted(300000) + "]\n", "line 1, column 1: " + depth},
      {"toml", "x = 1\n[a]\n" + dotted(999) + " = 1\n" + dotted(1000) + " = 1\n", "line 4, column 2001: " + depth},
      {"toml", "[[" + dotted(998) + "]]\nk = 1\n[[" + dotted(999) + "]]\n", "line 3, column 1: " + depth},
      {"json", repeat("[", 1001), "line 1, column 1001: " + depth},
      {"yaml", repeat("[", 1001), "line 1: " + depth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext + ": " + c.text.substr(0, 40));
    Status read = readAs(c.ext, c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "While parsing config: " + c.want);
  }
}

TEST(ConfigHardening, NestingUpToTheLimitReadsAndWritesBack) {
  // 1000 levels: the settings object and 999 below it.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"env", dotted(1000) + "=1\n"},
      {"properties", dotted(1000) + " = 1\n"},
      {"ini", "[" + dotted(999) + "]\nk = 1\n"},
      {"toml", "[" + dotted(999) + "]\nk = 1\n"},
      {"hcl", "a = " + repeat("{a = ", 998) + "{k = 1}" + repeat("}", 998) + "\n"},
  };
  for (const auto& [ext, text] : texts) {
    SCOPED_TRACE(ext);
    auto files = fs::memoryFileSystem();
    ASSERT_TRUE(files->writeFile("/cfg." + ext, text, 0600, true).ok());
    Loader l;
    l.setFs(files);
    l.setConfigFile("/cfg." + ext);
    Status read = l.readInConfig();
    ASSERT_TRUE(read.ok()) << read.error().message();
    const Value before = l.allSettings();
    Status written = l.writeConfig();
    ASSERT_TRUE(written.ok()) << written.error().message();
    Status reread = l.readInConfig();
    ASSERT_TRUE(reread.ok()) << reread.error().message();
    EXPECT_EQ(l.allSettings(), before);

    // One more level set by the program is refused before the file is touched.
    const std::string kept = *files->readFile("/cfg." + ext);
    l.set(dotted(1001), Value("x"));
    Status deeper = l.writeConfig();
    ASSERT_FALSE(deeper.ok());
    EXPECT_TRUE(endsWith(deeper.error().message(), "exceeded max nesting depth of 1000")) << deeper.error().message();
    EXPECT_EQ(*files->readFile("/cfg." + ext), kept);
  }
}

// toml++ 3.3 reaches an "unreachable" point (undefined behaviour) on some
// non-ASCII characters outside strings; they never get to it.
TEST(ConfigHardening, NonAsciiOutsideTomlStringsIsAPositionedError) {
  const std::string fault = "a non-ASCII character outside a string or comment";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xd0\x8e", "line 1, column 1: "},
      {"\xc2\xa1", "line 1, column 1: "},
      {"a=1 \xc3\xa9", "line 1, column 5: "},
      {"a=1\n\xe3\x80\x81", "line 2, column 1: "},
      {"[a \xd0\x8e]", "line 1, column 4: "},
      {"a = [1,\n \xd0\x8e 2]", "line 2, column 2: "},
      {"a = \"\"\"x\n\xd0\x8e\"\"\" \xd0\x8e", "line 2, column 6: "},
      {"a = 1\"k\xc9\xa9\"", "line 1, column 8: "},  // a quote after a value opens no string
      {"[a]\nb.\"c\"x\xc9\xa9 = 1", "line 2, column 7: "},
      {"a = 44[\"[s\xef\xbb\xb8\"", "line 1, column 11: "},  // a bare value runs to its end
  };
  for (const auto& [text, where] : cases) {
    SCOPED_TRACE(text);
    Status read = readAs("toml", text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "While parsing config: " + where + fault);
  }
  // Inside strings and comments they are text like any other.
  Status fine = readAs("toml", "# \xd0\x8e\n\"\xd0\x8e\" = '\xd0\x8e' # \xc2\xa1\nb = \"\"\"\n\xe3\x80\x81\"\"\"\n");
  EXPECT_TRUE(fine.ok()) << fine.error().message();
}

// toml++ 3.3 assumes that a table header's key begins with a key character
// or a quote, undefined behaviour where it does not (with clang's optimiser);
// the error is the one it gives when built without the assumption.
TEST(ConfigHardening, TableHeaderKeysBeginAsKeysDo) {
  const std::string fault = "expected bare key starting character or string delimiter (in a key)";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {std::string("[\0]\n", 4), "line 1, column 2: "},
      {"[=]\n", "line 1, column 2: "},
      {"[.a]\n", "line 1, column 2: "},
      {"[#]\n", "line 1, column 2: "},
      {"[\n", "line 1, column 2: "},
      {"[ \r]\n", "line 1, column 3: "},
      {"a = 1\n[[ \x01]]\n", "line 2, column 4: "},
  };
  for (const auto& [text, where] : refused) {
    SCOPED_TRACE(text);
    Status read = readAs("toml", text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "While parsing config: " + where + fault);
  }
  for (const std::string text : {"[ a]\n", "[\t\"a b\"]\n", "['a']\n", "[[-_9]]\n", "[a.\"b\"]\n"}) {
    SCOPED_TRACE(text);
    Status read = readAs("toml", text);
    EXPECT_TRUE(read.ok()) << read.error().message();
  }
}

// Where the grammar lets such characters through (escapes and line-ending
// backslashes in multi-line strings), toml++ still never classifies them.
TEST(ConfigHardening, CharactersTomlCannotClassifyReadBackUnchanged) {
  Result<Value> read = readTomlSettings(
      "\"\xe3\x80\x81\" = \"\xef\xbb\xb8\"\n"
      "b = \"\"\"x\\\n  \xd0\x8ey\"\"\"\n"
      "c = ['\xc2\xa1', \"\xc2\xa0\xe3\x80\x80\"]\n");
  ASSERT_TRUE(read.ok()) << read.error().message();
  Object want;
  want.set("\xe3\x80\x81", Value("\xef\xbb\xb8"));
  want.set("b", Value("x\xd0\x8ey"));
  want.set("c", Value(formats::Array{Value("\xc2\xa1"), Value("\xc2\xa0\xe3\x80\x80")}));
  EXPECT_EQ(*read, Value(want));

  EXPECT_FALSE(readTomlSettings("c = \"\"\"\\\xd0\x8e\"\"\"").ok());             // an escape toml++ does not know
  EXPECT_FALSE(readTomlSettings("b = \"\"\"x\\\n  \xd0\x8ey \xbd\"\"\"").ok());  // malformed after it
  // U+F00CE is where U+00CE waits while toml++ reads: both in one file would be ambiguous.
  Result<Value> mixed = readTomlSettings("a = \"\xf3\xb0\x83\x8e \xc3\x8e\"");
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().message(),
            "private use characters U+F00A1 to U+FFEFE cannot be read beside other non-ASCII text");
  Result<Value> alone = readTomlSettings("a = \"\xf3\xb0\x83\x8e\"");
  ASSERT_TRUE(alone.ok()) << alone.error().message();
  Object one;
  one.set("a", Value("\xf3\xb0\x83\x8e"));
  EXPECT_EQ(*alone, Value(one));
}

// A broken settings file must not print the API key next to it.
TEST(ConfigHardening, ParseErrorsNeverQuoteTheFile) {
  struct Case {
    std::string ext, text, want;  // want: the text after "While parsing config: "
  };
  const std::vector<Case> cases = {
      {"hcl", "default {\n  api_key = SECRETKEY-with-dash\n}\n",
       "line 2, column 13: unquoted text is not a value (strings need double quotes)"},
      {"hcl", "api_key = \"SECRET\" SECRET\n", "line 1, column 20: unexpected word"},
      {"hcl", "api_key = \"SECRET\\q\"\n", "line 1, column 18: invalid escape in quoted text"},
      {"yaml", "default:\n  api_key: !!int SECRETKEY\n", "line 2: a value does not fit its tag"},
      {"yaml", "default:\n  api_key: *SECRETKEY\n", "line 2: unknown anchor"},
      {"yaml", "default:\n  api_key: \"SECRET\\q\"\n", "line 2: found unknown escape character"},
      {"toml", "api_key = SECRETKEY\n", "line 1, column 11: could not determine value type (in a value)"},
      {"toml", "api_key = 'SECRET' SECRET\n",
       "line 1, column 20: expected a comment or whitespace (in a key-value pair)"},
      {"toml", "SECRET = 1\nSECRET = 2\n", "line 2, column 10: cannot redefine existing integer (in a key-value pair)"},
      {"toml", "[SECRET]\n[SECRET]\n", "line 2, column 1: cannot redefine existing table (in a table header)"},
      {"json", "{\"api_key\": SECRET}", "line 1, column 13: invalid character looking for beginning of value"},
      {"json", "{\"SECRET\": 1e999}", "line 1, column 12: number out of range"},
      {"env", "API_KEY=\"SECRET\" SECRET\n", "line 1, column 18: unexpected text after the quoted value"},
      {"env", "API_KEY=\"SECRET\\q\"\n", "line 1, column 16: invalid escape in quoted text"},
      {"properties", "api_key = SECRET\\uSECR\n", "line 1, column 17: invalid unicode escape"},
      {"ini", "[default]\napi_key = \"SECRET\" SECRET\n", "line 2, column 20: unexpected text after the quoted value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext + ": " + c.text);
    Status read = readAs(c.ext, c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "While parsing config: " + c.want);
    EXPECT_EQ(read.error().message().find("SECR"), std::string::npos);
  }
}

// Keys the writers once wrote so that they did not read back (or read back
// elsewhere) now either round-trip or are refused before the file changes.
TEST(ConfigHardening, RewritesReadBackOrLeaveTheFileAlone) {
  struct Case {
    std::string ext, text;
    bool writable;
  };
  const std::vector<Case> cases = {
      {"toml", "\"'\" = 1\n", true},  // was written as "' = 1"
      {"toml", "\"\" = 1\na.\"b.c\" = 'x'\n", true},
      {"properties", "a=\n.t=\n", true},  // ".t" moved to the top level as "t"
      {"env", "a=\n.t=\nb..c=1\n", true},
      {"ini", ".=\n", false},  // was written as ` = ""`, which does not read
      {"ini", "[a.]\nk = 1\n", true},
      {"json", "{\"a.b\": 1}", true},
      {"env", "a=1\n", true},
      {"hcl", "\"\" = { \"x y\" = null }\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext + ": " + c.text);
    auto files = fs::memoryFileSystem();
    const std::string path = "/cfg." + c.ext;
    ASSERT_TRUE(files->writeFile(path, c.text, 0600, true).ok());
    Loader l;
    l.setFs(files);
    l.setConfigFile(path);
    ASSERT_TRUE(l.readInConfig().ok());
    l.set("prod.host", "h");
    const Value settings = l.allSettings();
    Status written = l.writeConfig();
    if (!c.writable) {
      ASSERT_FALSE(written.ok());
      EXPECT_TRUE(startsWith(written.error().message(), "While marshaling config: ")) << written.error().message();
      EXPECT_EQ(*files->readFile(path), c.text);
      continue;
    }
    ASSERT_TRUE(written.ok()) << written.error().message();
    Loader again;
    again.setFs(files);
    again.setConfigFile(path);
    Status reread = again.readInConfig();
    ASSERT_TRUE(reread.ok()) << reread.error().message() << "\n" << *files->readFile(path);
    EXPECT_EQ(again.allSettings(), settings) << *files->readFile(path);
  }

  // A value that a writer cannot keep as it is (YAML would replace bytes that
  // are not UTF-8) is refused.
  auto files = fs::memoryFileSystem();
  ASSERT_TRUE(files->writeFile("/cfg.yaml", "default:\n  host: h\n", 0600, true).ok());
  Loader l;
  l.setFs(files);
  l.setConfigFile("/cfg.yaml");
  ASSERT_TRUE(l.readInConfig().ok());
  l.set("default.api_key", "\xff\xfe");
  Status written = l.writeConfig();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "While marshaling config: a text is not valid UTF-8, which YAML cannot hold");
  EXPECT_EQ(*files->readFile("/cfg.yaml"), "default:\n  host: h\n");
}

// The check a rewrite must pass: what the new text reads back as, compared
// with the settings written, as far as the format keeps types.
TEST(ConfigHardening, ReadBackComparisonKnowsWhatEachFormatKeeps) {
  const Codec& json = *codecFor("json");
  const Codec& toml = *codecFor("toml");
  const Codec& env = *codecFor("env");
  const Codec& ini = *codecFor("ini");
  Object withNull;
  withNull.set("a", Value());
  withNull.set("b", 1);
  Object justB;
  justB.set("b", 1);
  Object emptyInside;
  emptyInside.set("e", Object());
  Object emptyText;
  emptyText.set("e", "");
  struct Case {
    const Codec* codec;
    Value written, back;
    bool same;
  };
  const std::vector<Case> cases = {
      {&json, Value(withNull), Value(withNull), true},
      {&json, Value(withNull), Value(justB), false},  // JSON keeps nulls
      {&toml, Value(withNull), Value(justB), true},   // TOML has none
      {&toml, Value(justB), Value(withNull), false},
      {&json, Value(Object(justB)), Value(Object(emptyText)), false},
      {&env, Value(emptyInside), Value(emptyText), true},   // an empty section reads back as ""
      {&ini, Value(emptyInside), Value(emptyText), false},  // INI keeps it a section
      {&ini, Value(emptyInside), Value(emptyInside), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sameSettings(*cases[i].codec, cases[i].written, cases[i].back), cases[i].same);
  }
  // Numbers are compared by value where types are kept; an integer beyond
  // int64 is no int64; text formats compare the text.
  auto inside = [](const Value& v) {
    Object o;
    o.set("n", v);
    return Value(o);
  };
  EXPECT_TRUE(sameSettings(json, inside(1.0), inside(int64_t{1})));
  EXPECT_TRUE(sameSettings(toml, inside(std::nan("")), inside(std::nan(""))));
  EXPECT_FALSE(sameSettings(json, inside(uint64_t{1} << 63), inside(int64_t{-1})));
  EXPECT_FALSE(sameSettings(json, inside(int64_t{1}), inside("1")));
  EXPECT_TRUE(sameSettings(env, inside(int64_t{1}), inside("1")));
  EXPECT_TRUE(sameSettings(env, inside(formats::Array{1, "a"}), inside("1,a")));
  EXPECT_FALSE(sameSettings(env, inside(true), inside("1")));
}

TEST(ConfigHardening, OnlyASmallRegularFileIsRead) {
  auto files = fs::memoryFileSystem();
  const std::string big = "a: \"" + std::string(kMaxConfigFileSize, 'x') + "\"\n";
  ASSERT_TRUE(files->writeFile("/big.yaml", big, 0600, true).ok());
  Loader l;
  l.setFs(files);
  l.setConfigFile("/big.yaml");
  Status read = l.readInConfig();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "the configuration file /big.yaml is larger than 1 MiB, the most it may hold");

  char tmpl[] = "/tmp/zelvan-config-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto disk = fs::osFileSystem();
  // Endless or blocking inputs: read without end (or forever) before.
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero.yaml").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe.yaml").c_str(), 0600), 0);
  for (const std::string name : {"zero.yaml", "pipe.yaml"}) {
    SCOPED_TRACE(name);
    Loader onDisk;
    onDisk.setFs(disk);
    onDisk.setConfigFile(dir + "/" + name);
    Status special = onDisk.readInConfig();
    ASSERT_FALSE(special.ok());
    EXPECT_EQ(special.error().message(), "the configuration file " + dir + "/" + name + " is not a regular file");
  }
  // A directory named as the file fails as reading it always did.
  ASSERT_TRUE(disk->mkdirAll(dir + "/dir.yaml", 0700).ok());
  Loader named;
  named.setFs(disk);
  named.setConfigFile(dir + "/dir.yaml");
  Status isDir = named.readInConfig();
  ASSERT_FALSE(isDir.ok());
  EXPECT_EQ(isDir.error().message(), "read " + dir + "/dir.yaml: is a directory");

  ASSERT_TRUE(disk->writeFile(dir + "/big.yaml", big, 0600, true).ok());
  Loader onDisk;
  onDisk.setFs(disk);
  onDisk.setConfigFile(dir + "/big.yaml");
  Status tooBig = onDisk.readInConfig();
  ASSERT_FALSE(tooBig.ok());
  EXPECT_TRUE(endsWith(tooBig.error().message(), "is larger than 1 MiB, the most it may hold"));
  EXPECT_TRUE(disk->removeAll(dir).ok());
}

}  // namespace
}  // namespace zelvan::config
