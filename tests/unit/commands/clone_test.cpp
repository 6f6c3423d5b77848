// Cloning one kind into files: file names, the YAML form, and what a failed
// write leaves behind, on the in-memory file system.
#include "cmd/clone/clone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/io.h"
#include "formats/json.h"
#include "formats/yaml.h"
#include "support/test_server.h"

namespace zelvan::cmd::clone {
namespace {

using ::testing::HasSubstr;

// Parses test JSON with exact numbers, so integers such as 12345678901234567890 keep every digit.
// A parse failure is reported as a non-fatal expectation, and a default Value is returned so the
// test can go on to its own checks.
formats::Value json(std::string_view text) {
  auto v = formats::parseJson(text, formats::JsonNumbers::Exact);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : formats::Value();
}

// Each case pairs a raw name with the name cleanFileName must give. The cases show one
// left-to-right pass: "%253cb" is replaced as a single entry, and text produced by a replacement
// is never scanned again. So "a/../../b" becomes "a", then "--" for "/", then "--" for each "../",
// then "b".
TEST(CleanFileName, ReplacesInOnePassInTableOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c", "a--b--c"},
      {"../notes", "--notes"},
      {"<!--word-->", "--word--"},
      {"<b>", "--b--"},
      {"%253cb", "--b"},
      {"%3Cb", "%3Cb"},  // case-sensitive
      {"%3cb", "--b"},
      {"%2528x%28", "--x--"},
      {"..", ".."},        // only "../" is an entry
      {"..\\x", "..--x"},  // the backslash alone
      {"a b\tc", "a--b\tc"},
      {"/etc/x", "--etc--x"},
      {"a/../../b", "a------b"},
      {"%2e%2e%2f", "%2e%2e%2f"},
      {"|'\"&$#{}[]=;?", "--------------------------"},
      {"%20%22%3e%29%26%24%3f%3b%3d", "------------------"},
      {"<!-", "--!-"},  // "<!--" needs all four characters; "<" wins
      {"-->", "--"},
      {"--", "--"},  // replaced text is never scanned again, and "--" alone is no entry
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
  };
  // The input name is streamed into the failure message, so a failing case shows which entry it
  // was.
  for (const auto& [name, want] : cases) EXPECT_EQ(cleanFileName(name), want) << name;
}

// A single object covers key ordering, quoting of strings that would read as other types, and the
// forms numbers take when makeFile writes them.
TEST(MakeFile, WritesTheCloneForm) {
  auto fsys = fs::memoryFileSystem();
  // The expected text below fixes the key order, for example "item2" before "item10". Some
  // integers are written in exponent form (1000000 becomes 1e+06), while "huge", "negative" and
  // "p60" keep every digit.
  const formats::Value value = json(R"({
    "name": "x", "item10": 1, "item2": 2, "ab": null, "a_b": true, "1a": 0, "1_": 0,
    "big": 1000000, "n": 1234567, "huge": 12345678901234567890, "negative": -9007199254740993, "f": 1.50, "p53": 9007199254740992, "p60": 1152921504606846976,
    "yes": "yes", "num": "10", "date": "2024-01-02", "multi": "line1\nline2\n", "uni": "h\u00e9llo",
    "list": [{"k": "v", "a": [1, 2]}, [], {}, [3]], "empty": {}})");
  // The /out/data directory does not exist yet, so makeFile must create it, as the permission
  // checks at the end confirm.
  ASSERT_TRUE(makeFile(value, "/out/data/x.yaml", *fsys).ok());
  // Strings that would parse as booleans, numbers or dates are quoted. A string holding newlines
  // becomes a literal block indented by four spaces.
  const std::string want =
      "1a: 0\n"
      "\"1_\": 0\n"  // an integer in YAML 1.1
      "a_b: true\n"
      "ab: null\n"
      "big: 1e+06\n"
      "date: \"2024-01-02\"\n"
      "empty: {}\n"
      "f: 1.5\n"
      "huge: 12345678901234567890\n"
      "item2: 2\n"
      "item10: 1\n"
      "list:\n"
      "    - a:\n"
      "        - 1\n"
      "        - 2\n"
      "      k: v\n"
      "    - []\n"
      "    - {}\n"
      "    - - 3\n"
      "multi: |\n"
      "    line1\n"
      "    line2\n"
      "\"n\": 1.234567e+06\n"  // "n" is false in YAML 1.1
      "name: x\n"
      "negative: -9007199254740993\n"
      "num: \"10\"\n"
      "p53: 9.007199254740992e+15\n"
      "p60: 1152921504606846976\n"
      "uni: h\xc3\xa9llo\n"
      "\"yes\": \"yes\"\n";
  // The file is read back from the same in-memory file system that makeFile wrote to.
  auto text = fsys->readFile("/out/data/x.yaml");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, want);
  // The file reads back as the value that was sent.
  auto back = formats::yamlToJson(*text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // The YAML is compared as encoded JSON text, so every quoting and number form above must
  // round-trip without loss.
  EXPECT_EQ(*back, *formats::encodeJson(value));
  EXPECT_EQ(*fsys->permissions("/out/data"), 0777u);
  EXPECT_EQ(*fsys->permissions("/out/data/x.yaml"), 0666u);
}

// Each case pairs top-level JSON text with the exact YAML written for it. A scalar takes one line,
// "on" is quoted, and a string without a final newline becomes a "|-" block.
TEST(MakeFile, TopLevelValuesOtherThanObjects) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("text")", "text\n"},
      {"5", "5\n"},
      {"2.5e6", "2.5e+06\n"},
      {"null", "null\n"},
      {"[1,\"a\"]", "- 1\n- a\n"},
      {"{}", "{}\n"},
      {"[]", "[]\n"},
      {R"("on")", "\"on\"\n"},
      {R"("a\nb")", "|-\n    a\n    b\n"},
  };
  for (const auto& [value, want] : cases) {
    // Each case gets a fresh file system, because makeFile refuses to replace an existing /f.yaml.
    auto fsys = fs::memoryFileSystem();
    ASSERT_TRUE(makeFile(json(value), "/f.yaml", *fsys).ok()) << value;
    EXPECT_EQ(*fsys->readFile("/f.yaml"), want) << value;
  }
}

// makeFile writes only new files. An existing path gives an error naming it, and the old content
// stays as it was.
TEST(MakeFile, NeverReplacesAFile) {
  auto fsys = fs::memoryFileSystem();
  ASSERT_TRUE(fsys->mkdirAll("/out", 0755).ok());
  ASSERT_TRUE(fsys->writeFile("/out/x.yaml", "old", 0644, false).ok());
  Status s = makeFile(json(R"({"a":1})"), "/out/x.yaml", *fsys);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "/out/x.yaml already exists");
  EXPECT_EQ(*fsys->readFile("/out/x.yaml"), "old");
}

// Each case makes makeFile fail at a different step: a 10-byte file system is too small for the
// resource's YAML, /ro is created read-only (0555), and a path is built with an explicit length of
// 13 so it keeps its NUL byte. Whatever the step, neither directory may hold a file afterwards, so
// a partial write must not remain.
TEST(MakeFile, AFailedWriteLeavesNoFile) {
  struct Case {
    std::string name;
    uint64_t capacity;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"disk full", 10, "/out/x.yaml", "write /out/x.yaml: no space left on device"},
      {"read-only directory", UINT64_MAX, "/ro/x.yaml", "open /ro/x.yaml: permission denied"},
      {"NUL in the name", UINT64_MAX, std::string("/out/a\0b.yaml", 13),
       "cannot write \"/out/a\\x00b.yaml\": a file name cannot hold a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument is the file system's byte capacity. UINT64_MAX leaves room for anything, so in
    // those cases only the path can fail.
    auto fsys = fs::memoryFileSystem(c.capacity);
    ASSERT_TRUE(fsys->mkdirAll("/out", 0755).ok());
    ASSERT_TRUE(fsys->mkdirAll("/ro", 0555).ok());
    // The resource's YAML is longer than ten bytes, so the 10-byte case runs out of space during
    // the write.
    Status s = makeFile(json(R"({"name":"a resource longer than ten bytes"})"), c.path, *fsys);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_TRUE(fsys->listDir("/out")->empty());
    EXPECT_TRUE(fsys->listDir("/ro")->empty());
  }
}

// CloneError puts a heading line first and then each error's message on its own line, with no
// trailing newline.
TEST(CloneError, ListsEachKindOnItsOwnLine) {
  CloneError e({Error::msg("first"), Error::msg("second")});
  EXPECT_EQ(e.message(), "The following errors occurred during clone:\nfirst\nsecond");
}

// Execute against a scripted server, writing to the in-memory file system.
class ExecuteTest : public ::testing::Test {
 protected:
  // Command output goes to out_ so the printed lines can be checked. Deps start from processDeps,
  // the profile points at the scripted server's url, and clones land under /out.
  void SetUp() override {
    cmd_.setOut(&out_);
    opts_.Init();
    opts_.Deps = std::make_shared<client::Deps>(client::processDeps());
    opts_.Deps->profile = {.APIKey = "k", .Host = srv_.url()};
    opts_.OutputDir = "/out";
  }
  // Replaces the file system in Deps. It must be called before Execute for the run to use it.
  void useFs(std::shared_ptr<fs::FileSystem> fsys) { opts_.Deps->fs = std::move(fsys); }

  test::TestServer srv_;
  cli::Command cmd_;
  io::StringWriter out_;
  CloneOptions opts_;
};

// Trace: each resource takes 16 bytes and the capacity is 40. The first two files use 32 bytes,
// and the third would need 48, so its write fails. Execute then ends the kind, and the fourth
// resource is never written.
TEST_F(ExecuteTest, DiskFullEndsTheKindAndKeepsOnlyWholeFiles) {
  // Each resource takes 16 bytes as YAML ("name: rN-xxxxxx\n"); room for two and a half.
  srv_.on("GET", "/api/v2/data/clone")
      .reply(200,
             R"({"r1":{"name":"r1-xxxxxx"},"r2":{"name":"r2-xxxxxx"},"r3":{"name":"r3-xxxxxx"},)"
             R"("r4":{"name":"r4-xxxxxx"}})",
             "application/json");
  auto fsys = fs::memoryFileSystem(40);
  useFs(fsys);
  Status s = Execute(cmd_, "data", opts_);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr(": no space left on device"));
  auto names = fsys->listDir("/out/data");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 2u);
  for (const std::string& name : *names) {
    // Strips the 5 characters of ".yaml" to get the resource name, then checks that each surviving
    // file holds its own resource whole.
    const std::string stem = name.substr(0, name.size() - 5);
    EXPECT_EQ(*fsys->readFile("/out/data/" + name), "name: " + stem + "-xxxxxx\n");
  }
  // The line of the resource that failed was printed before its write.
  const std::string printed = out_.str();
  // Three newlines means one printed line each for the two written resources and the one whose
  // write failed. Nothing is printed for the resource after the failure.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

// With /out read-only, creating /out/policy fails. The error names the mkdir, and nothing is left
// under /out.
TEST_F(ExecuteTest, ReadOnlyDirectory) {
  srv_.on("GET", "/api/v2/policy/clone").reply(200, R"({"p":{"name":"p"}})", "application/json");
  auto fsys = fs::memoryFileSystem();
  ASSERT_TRUE(fsys->mkdirAll("/out", 0555).ok());
  useFs(fsys);
  Status s = Execute(cmd_, "policy", opts_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "mkdir /out/policy: permission denied");
  EXPECT_TRUE(fsys->listDir("/out")->empty());
}

// With OutputDirForce set, /out/project is removed even though the clone request is refused.
// /out/keep.txt sits outside the kind's directory and stays. The error is built from the reply's
// statusCode and message joined by a tab, and nothing is printed.
TEST_F(ExecuteTest, RemovesTheOldKindDirectoryEvenWhenTheRequestFails) {
  srv_.on("GET", "/api/v2/project/clone")
      .reply(403, R"({"statusCode":403,"error":"Forbidden","message":"no"})", "application/json");
  auto fsys = fs::memoryFileSystem();
  ASSERT_TRUE(fsys->mkdirAll("/out/project", 0755).ok());
  ASSERT_TRUE(fsys->writeFile("/out/project/old.yaml", "x", 0644, false).ok());
  ASSERT_TRUE(fsys->writeFile("/out/keep.txt", "x", 0644, false).ok());
  useFs(fsys);
  opts_.OutputDirForce = true;
  Status s = Execute(cmd_, "project", opts_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "status code: 403\tmessage: no");
  EXPECT_FALSE(*fsys->exists("/out/project"));
  EXPECT_TRUE(*fsys->exists("/out/keep.txt"));
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace zelvan::cmd::clone
