/*
 * Table tests for the path helpers. cleanPath is checked against expected outputs and for leaving
 * its own output unchanged, then joinPath, baseName and dirName are checked. The rows fix the edge
 * cases: an empty path cleans to ".", a leading ".." survives in a relative path but not below the
 * root, and names merely starting with dots are kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "fs/fs.h"

namespace zelvan::fs {
namespace {

TEST(CleanPath, FollowsSlashRules) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/../..", ".."},
      {"../../a/../b", "../../b"},
      {"a/../../b/c/../d", "../b/d"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"..a/.b/...", "..a/.b/..."},
      {"abc/def/../../..", ".."},
      {"~/.zelvancfg.yaml", "~/.zelvancfg.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.want);
    EXPECT_EQ(cleanPath(c.want), c.want) << "clean text must stay as it is";
  }
}

TEST(PathHelpers, JoinBaseAndDir) {
  struct Case {
    std::string a, b, join;
  };
  // Empty parts are dropped and the join is cleaned, so "a/b" + "../c" gives "a/c"; two empty
  // parts give "", not ".".
  const std::vector<Case> joins = {
      {"", "", ""},           {"a", "", "a"},
      {"", "b", "b"},         {"/home/u/", ".zelvancfg.yaml", "/home/u/.zelvancfg.yaml"},
      {"a/", "/b", "a/b"},    {"/", "x", "/x"},
      {"a/b", "../c", "a/c"}, {"dir", "-", "dir/-"},
  };
  for (const Case& c : joins) {
    SCOPED_TRACE(c.a + " + " + c.b);
    EXPECT_EQ(joinPath(c.a, c.b), c.join);
  }

  struct Split {
    std::string path, base, dir;
  };
  // dirName keeps what precedes the last slash, cleaned, so "/a/b/" has dir "/a/b", while baseName
  // drops the trailing slash and gives "b".
  const std::vector<Split> splits = {
      {"", ".", "."},       {"/", "/", "/"},
      {"-", "-", "."},      {"a", "a", "."},
      {"a/b", "b", "a"},    {"/a/b/", "b", "/a/b"},
      {"/a//b", "b", "/a"}, {"///", "/", "/"},
      {"/x", "x", "/"},     {"a/../b/c.yaml", "c.yaml", "b"},
  };
  for (const Split& c : splits) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(baseName(c.path), c.base);
    EXPECT_EQ(dirName(c.path), c.dir);
  }
}

}  // namespace
}  // namespace zelvan::fs
