// Options records: default and extra query arguments, clone validation.
#include "cmd/common/options.h"

#include <gtest/gtest.h>

namespace zelvan::cmd::common {
namespace {

// Save and delete always carry dryRun, search always carries offset and limit, and the sort and
// text fields appear only once they are set.
TEST(Options, DefaultQueryArgsPerKind) {
  SaveOptions save;
  save.Init();
  EXPECT_EQ(QueryArgs(save), (QueryMap{{"dryRun", "false"}}));
  save.DryRun = true;
  EXPECT_EQ(QueryArgs(save), (QueryMap{{"dryRun", "true"}}));

  DeleteOptions del;
  del.Init();
  // Key is a positional argument and never becomes a query argument.
  del.Key = "not a query argument";
  EXPECT_EQ(QueryArgs(del), (QueryMap{{"dryRun", "false"}}));

  SearchOptions search;
  search.Init();
  EXPECT_EQ(QueryArgs(search), (QueryMap{{"offset", "0"}, {"limit", "25"}}));
  // Negative and zero values pass through as text and are neither clamped nor dropped.
  search.Offset = -3;
  search.Limit = 0;
  search.SortField = "name";
  search.SortOrder = "asc";
  search.SearchText = "foo bar";
  EXPECT_EQ(
      QueryArgs(search),
      (QueryMap{
          {"offset", "-3"}, {"limit", "0"}, {"sortField", "name"}, {"sortOrder", "asc"}, {"searchText", "foo bar"}}));

  // Kinds whose defaults add no query arguments; each is initialised before it is read.
  std::vector<std::unique_ptr<baseOptions>> none;
  none.push_back(std::make_unique<ListOptions>());
  none.push_back(std::make_unique<RenameOptions>());
  none.push_back(std::make_unique<CloneOptions>());
  none.push_back(std::make_unique<CreateOptions>());
  none.push_back(std::make_unique<APIOptions>());
  for (auto& o : none) {
    o->Init();
    EXPECT_TRUE(QueryArgs(*o).empty());
  }
}

// Extra arguments lay over the computed defaults, so an extra dryRun of "maybe" replaces the
// computed "false".
TEST(Options, ExtraQueryArgsOverlayDefaults) {
  SaveOptions save;
  save.Init();
  save.AddQueryArgs({{"wait", "-1"}, {"dryRun", "maybe"}});
  EXPECT_EQ(QueryArgs(save), (QueryMap{{"dryRun", "maybe"}, {"wait", "-1"}}));

  save.AddQueryArgs({{"reCertify", "true"}});  // replaces, does not merge
  // wait is gone and dryRun is back to the computed "false".
  EXPECT_EQ(QueryArgs(save), (QueryMap{{"dryRun", "false"}, {"reCertify", "true"}}));

  save.SetQueryArg("reCertify", "");  // empty: no change
  save.SetQueryArg("type", "builtIn");
  // extraQueryArgs returns only the extras, without the defaults, so dryRun is absent.
  EXPECT_EQ(save.extraQueryArgs(), (QueryMap{{"reCertify", "true"}, {"type", "builtIn"}}));
}

// PathParams hands out the record's own map, so both a repeated AddPathParam and a write through
// the returned map change it; the later value for a key wins.
TEST(Options, PathParamsAreTheRecordsOwnMap) {
  ListOptions list;
  list.Init();
  list.AddPathParam("key", "a");
  list.AddPathParam("key", "b");
  list.PathParams()["other"] = "c";
  EXPECT_EQ(list.PathParams(), (QueryMap{{"key", "b"}, {"other", "c"}}));
}

TEST(Options, RenameKeys) {
  RenameOptions r;
  r.Init();
  r.SetOldKey("old");
  r.SetNewKey("");
  IRenameOptions& i = r;
  EXPECT_EQ(i.OldKey(), "old");
  EXPECT_EQ(i.NewKey(), "");
}

// A non-empty directory is refused unless OutputDirForce is set; a regular file, even an empty
// one, and a path that does not exist both pass.
TEST(Options, CloneValidation) {
  auto files = fs::memoryFileSystem();
  ASSERT_TRUE(files->mkdirAll("/out", 0755).ok());
  ASSERT_TRUE(files->writeFile("/out/x", "1", 0644, false).ok());
  ASSERT_TRUE(files->writeFile("/emptyfile", "", 0644, false).ok());

  CloneOptions c;
  c.Init();
  // ValidateOptions reads the file system through Deps, so it must be set before validation.
  c.Deps = std::make_shared<client::Deps>(client::Deps{.fs = files});
  c.OutputDir = "/out";
  ASSERT_FALSE(c.ValidateOptions().ok());
  EXPECT_EQ(c.ValidateOptions().error().message(),
            "/out is not empty. Pass the --force flag to overwrite target subdirectories.");
  c.OutputDirForce = true;
  EXPECT_TRUE(c.ValidateOptions().ok());
  c.OutputDirForce = false;
  c.OutputDir = "/emptyfile";
  EXPECT_TRUE(c.ValidateOptions().ok());
  c.OutputDir = "/nothing/here";
  EXPECT_TRUE(c.ValidateOptions().ok());
}

}  // namespace
}  // namespace zelvan::cmd::common
