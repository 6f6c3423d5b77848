// Validators of arguments and flags, over an in-memory file system.
#include "cmd/common/args.h"

#include <gtest/gtest.h>

namespace zelvan::cmd::common {
namespace {

// The in-memory tree holds a directory with a subdirectory, an empty directory, one holding only a
// dotfile, a non-empty file and a zero-length file.
class ArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& f = *files_;
    ASSERT_TRUE(f.mkdirAll("/dir/sub", 0755).ok());
    ASSERT_TRUE(f.mkdirAll("/empty", 0755).ok());
    ASSERT_TRUE(f.mkdirAll("/hidden", 0755).ok());
    ASSERT_TRUE(f.writeFile("/hidden/.x", "", 0644, false).ok());
    ASSERT_TRUE(f.writeFile("/file.yaml", "a: 1", 0644, false).ok());
    ASSERT_TRUE(f.writeFile("/zero", "", 0644, false).ok());
  }

  // Reduces a Status to "ok" or its error message so cases compare as strings.
  std::string check(const Status& s) { return s.ok() ? "ok" : s.error().message(); }

  cli::Command cmd_;
  // A shared_ptr, so the validator factories that take the file system can share it with the
  // direct calls.
  std::shared_ptr<fs::FileSystem> files_ = fs::memoryFileSystem();
};

// Each case runs through both the direct call and the factory's (command, args) validator, and
// both must give the same result. Exactly one argument is required, and "-" passes without a file
// system check.
TEST_F(ArgsTest, SingleFileArgCheck) {
  struct Case {
    cli::Args args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "Must specify only one file path"},
      {{"/file.yaml", "/file.yaml"}, "Must specify only one file path"},
      {{"-"}, "ok"},
      {{"/file.yaml"}, "ok"},
      {{"/dir"}, "ok"},  // a directory is accepted here; reading it fails later
      {{"/missing.yaml"}, "path: /missing.yaml does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(check(SingleFileArgCheck(*files_, c.args)), c.want);
    EXPECT_EQ(check(SingleFileArgCheck(files_)(cmd_, c.args)), c.want);
  }
}

// Only the argument at the given index is checked. The error appears when there are not more
// arguments than the index.
TEST_F(ArgsTest, CheckFilePathArgsLooksOnlyAtItsIndex) {
  EXPECT_EQ(check(CheckFilePathArgs(*files_, {"name"}, 1)), "Not enough arguments passed");
  EXPECT_EQ(check(CheckFilePathArgs(*files_, {"/missing", "/file.yaml", "/missing"}, 1)), "ok");
  EXPECT_EQ(check(CheckFilePathArgs(*files_, {"/file.yaml", "/nope", "/file.yaml"}, 1)), "path: /nope does not exist");
}

// The third argument decides whether a missing path is an error. Either way, an existing
// non-directory fails. The argument count is checked first.
TEST_F(ArgsTest, ExactDirectoryArgs) {
  auto optional = ExactDirectoryArgs(files_, 1, false);
  auto required = ExactDirectoryArgs(files_, 1, true);
  EXPECT_EQ(check(optional(cmd_, {"/missing"})), "ok");
  EXPECT_EQ(check(optional(cmd_, {"/dir"})), "ok");
  EXPECT_EQ(check(optional(cmd_, {"/file.yaml"})), "/file.yaml is not a directory.");
  EXPECT_EQ(check(optional(cmd_, {"/dir", "/dir"})), "accepts 1 arg(s), received 2");
  EXPECT_EQ(check(optional(cmd_, {})), "accepts 1 arg(s), received 0");
  EXPECT_EQ(check(required(cmd_, {"/missing"})), "/missing is not a directory.");
}

// A missing path, an empty directory and a zero-length file all count as empty. A directory
// holding only a hidden file or only a subdirectory does not.
TEST_F(ArgsTest, IsEmpty) {
  struct Case {
    std::string path;
    bool empty;
  };
  for (const Case& c : std::vector<Case>{{"/missing", true},
                                         {"/empty", true},
                                         {"/zero", true},
                                         {"/hidden", false},
                                         {"/dir", false},
                                         {"/file.yaml", false}}) {
    SCOPED_TRACE(c.path);
    auto r = IsEmpty(*files_, c.path);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.empty);
  }
}

// Passes when at most one flag is set, including for an empty list. Otherwise it returns a
// FlagError that carries the message and wraps an inner error with the same message.
TEST_F(ArgsTest, MutuallyExclusive) {
  EXPECT_TRUE(MutuallyExclusive("m", {true, false, false}).ok());
  EXPECT_TRUE(MutuallyExclusive("m", {}).ok());
  Status s = MutuallyExclusive("only one", {true, true, true});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "only one");
  const FlagError* fe = s.error().as<FlagError>();
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->unwrap()->message(), "only one");
}

// Values are matched case-sensitively. On rejection the target string is left unset. type() joins
// the allowed values with " | ".
TEST_F(ArgsTest, EnumFlagThroughTheParser) {
  std::string format;
  cli::Command root;
  root.use = "app";
  cli::Command& leaf = root.addCommand(std::make_unique<cli::Command>());
  leaf.use = "leaf";
  leaf.run = [](cli::Command&, const cli::Args&) { return Ok(); };
  leaf.flags().var(std::make_unique<EnumFlag>(std::vector<std::string>{"json", "yaml"}, &format), "output", 'o',
                   "Output format");
  io::StringWriter out, err;
  root.setOut(&out);
  root.setErr(&err);

  cli::Outcome bad = root.execute({"leaf", "-o", "JSON"});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error.message(), "invalid argument \"JSON\" for \"-o, --output\" flag: allowed values are: json, yaml");
  EXPECT_EQ(format, "");

  // The "--output=value" form is accepted alongside "-o value".
  cli::Outcome good = root.execute({"leaf", "--output=yaml"});
  EXPECT_FALSE(good.error);
  EXPECT_EQ(format, "yaml");
  EXPECT_EQ(leaf.lookupFlag("output")->value->type(), "json | yaml");
}

}  // namespace
}  // namespace zelvan::cmd::common
