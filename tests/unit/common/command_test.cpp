// newCommand: what each options kind brings to a command, and the run handler
// that copies the arguments and checks the output template before the run step.
#include "cmd/common/command.h"

#include <gtest/gtest.h>

namespace zelvan::cmd::common {
namespace {

// A bundle over an empty in-memory file system.
DepsPtr memoryDeps() { return std::make_shared<client::Deps>(client::Deps{.fs = fs::memoryFileSystem()}); }

// Runs `leaf` below a root on `args`; the error text or "".
std::string execute(std::unique_ptr<cli::Command> leaf, const cli::Args& args, std::string* out = nullptr) {
  // The root only names the program and captures both output streams; the first element of args
  // picks the leaf by its use word, as in {"d", "-d", "a b"}.
  cli::Command root;
  root.use = "app";
  io::StringWriter o, e;
  root.setOut(&o);
  root.setErr(&e);
  root.addCommand(std::move(leaf));
  // Only the root is executed, so argument checks, flag parsing and the leaf's run handler are all
  // reached through the root's dispatch.
  cli::Outcome outcome = root.execute(args);
  // Only standard output goes back to the caller; whatever was written to the error stream is
  // dropped.
  if (out != nullptr) *out = o.str();
  // A successful run yields "", so callers compare against "" to assert success.
  return outcome.error ? outcome.error.message() : "";
}

// Lists flags in the order flags().all() yields them and tags a deprecated one with a suffix, so
// the expected lists also check ordering and deprecation.
std::vector<std::string> flagNames(cli::Command& cmd) {
  std::vector<std::string> names;
  for (const auto& f : cmd.flags().all()) names.push_back(f->name + (f->deprecated.empty() ? "" : " (deprecated)"));
  return names;
}

// Builds one leaf per options kind and checks the flags it registers, that an accepted argument
// list reaches the handler once, and that a refused list fails with the given text without another
// handler call.
TEST(NewCommand, EachKindBringsItsFlagsAndArgumentCheck) {
  const DepsPtr deps = memoryDeps();
  // The clone case needs a regular file: /f.yaml as a target directory must be refused, while
  // /new/dir, which does not exist, is accepted; save also takes /f.yaml as its one path.
  ASSERT_TRUE(deps->fs->writeFile("/f.yaml", "a: 1", 0644, false).ok());
  struct Case {
    std::string name;
    std::shared_ptr<baseOptions> options;
    std::vector<std::string> flags;
    cli::Args goodArgs, badArgs;
    std::string badError;
  };
  // Save refuses zero paths with its own message instead of the count message, and search's bad
  // list fails in flag parsing, before any argument count is checked.
  const std::vector<Case> cases = {
      {"save",
       std::make_shared<SaveOptions>(),
       {"output", "outputTemplate", "dryRun"},
       {"/f.yaml"},
       {},
       "Must specify only one file path"},
      {"delete",
       std::make_shared<DeleteOptions>(),
       {"output", "outputTemplate", "dryRun"},
       {"k"},
       {"k", "l"},
       "accepts 1 arg(s), received 2"},
      {"rename",
       std::make_shared<RenameOptions>(),
       {"output", "outputTemplate"},
       {"a", "b"},
       {"a"},
       "accepts 2 arg(s), received 1"},
      {"list",
       std::make_shared<ListOptions>(),
       {"output", "outputTemplate", "verbose (deprecated)"},
       {},
       {"x"},
       "accepts 0 arg(s), received 1"},
      {"search",
       std::make_shared<SearchOptions>(),
       {"output", "outputTemplate", "offset", "limit", "order"},
       {"any", "thing"},
       {"--limit", "x"},
       "invalid argument \"x\" for \"--limit\" flag: \"x\" is not an integer"},
      {"clone", std::make_shared<CloneOptions>(), {"force"}, {"/new/dir"}, {"/f.yaml"}, "/f.yaml is not a directory."},
      {"delete by name",
       std::make_shared<DeleteResourceOptions>(),
       {"output", "outputTemplate"},
       {"n"},
       {},
       "accepts 1 arg(s), received 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // runs counts handler calls over both executions of this case, so it must still be 1 after the
    // refused one.
    int runs = 0;
    auto cmd =
        newCommand(deps, c.options, {.use = "leaf [flags]", .shortDesc = "d"}, [&runs](cli::Command&, baseOptions&) {
          ++runs;
          return Ok();
        });
    EXPECT_EQ(flagNames(*cmd), c.flags);
    EXPECT_TRUE(cmd->disableFlagsInUseLine);
    // A fresh root per case, since every case adds a command with the same use word "leaf".
    cli::Command root;
    root.use = "app";
    io::StringWriter o, e;
    root.setOut(&o);
    root.setErr(&e);
    root.addCommand(std::move(cmd));
    // Both lists start with the subcommand name and the case's arguments follow; for delete that
    // gives {"leaf", "k"} and {"leaf", "k", "l"}.
    cli::Args good{"leaf"}, bad{"leaf"};
    good.insert(good.end(), c.goodArgs.begin(), c.goodArgs.end());
    bad.insert(bad.end(), c.badArgs.begin(), c.badArgs.end());
    cli::Outcome ok = root.execute(good);
    EXPECT_FALSE(ok.error) << ok.error.message();
    EXPECT_EQ(runs, 1);
    // The same root runs a second time; this run must fail before the handler is reached.
    cli::Outcome refused = root.execute(bad);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error.message(), c.badError);
    EXPECT_EQ(runs, 1);
  }
}

// The handlers do nothing, so every field checked afterwards was filled in by newCommand from the
// command line, not by the run step.
TEST(NewCommand, ArgumentsAreCopiedIntoTheRecord) {
  auto del = std::make_shared<DeleteOptions>();
  auto rename = std::make_shared<RenameOptions>();
  auto clone = std::make_shared<CloneOptions>();
  // One generic lambda, given its options type through RunStep at each call.
  auto none = [](cli::Command&, auto&) { return Ok(); };
  // -d sets DryRun, and "a b" arrives as one argument with its space kept.
  EXPECT_EQ(execute(newCommand(memoryDeps(), del, {.use = "d"}, RunStep<DeleteOptions>(none)), {"d", "-d", "a b"}), "");
  EXPECT_EQ(del->Key, "a b");
  EXPECT_TRUE(del->DryRun);
  // Positional order decides the fields: the first argument becomes OldKey and the second NewKey.
  EXPECT_EQ(execute(newCommand(memoryDeps(), rename, {.use = "r"}, RunStep<RenameOptions>(none)), {"r", "old", "new"}),
            "");
  EXPECT_EQ(rename->OldKey(), "old");
  EXPECT_EQ(rename->NewKey(), "new");
  // /nowhere does not exist, which clone validation accepts, so the run succeeds and records both
  // the directory and --force.
  EXPECT_EQ(
      execute(newCommand(memoryDeps(), clone, {.use = "c"}, RunStep<CloneOptions>(none)), {"c", "--force", "/nowhere"}),
      "");
  EXPECT_EQ(clone->OutputDir, "/nowhere");
  EXPECT_TRUE(clone->OutputDirForce);
}

// With both -o yaml and the deprecated --verbose, the handler sees json, so verbose overrides an
// explicit format; the deprecation notice goes to standard output.
TEST(NewCommand, VerboseSelectsJsonBeforeTheRunStep) {
  auto list = std::make_shared<ListOptions>();
  std::string seen;
  auto cmd = newCommand(memoryDeps(), list, {.use = "l"}, [&seen](cli::Command&, ListOptions& o) {
    seen = o.OutputHandler->OutputFormat;
    return Ok();
  });
  std::string out;
  EXPECT_EQ(execute(std::move(cmd), {"l", "-o", "yaml", "--verbose"}, &out), "");
  EXPECT_EQ(seen, "json");
  EXPECT_EQ(out, "Flag --verbose has been deprecated, Use --output instead.\n");
}

// The template is parsed after the arguments are checked and before the handler runs, so a parse
// error leaves runs at 0, but only when a format is set.
TEST(NewCommand, BadTemplateFailsBeforeTheRunStep) {
  struct Case {
    cli::Args args;
    std::string error;
    int runs;
  };
  const std::vector<Case> cases = {
      {{"s", "k", "-o", "json", "--outputTemplate", "{{"}, "template: :1: unclosed action", 0},
      {{"s", "k", "-o", "yaml", "--outputTemplate", "{{end}}"}, "template: :1: unexpected {{end}}", 0},
      // Without an output format the template is not used, so it is not looked at.
      {{"s", "k", "--outputTemplate", "{{"}, "", 1},
      {{"s", "k", "-o", "json", "--outputTemplate", "{{.name}}"}, "", 1},
  };
  for (const Case& c : cases) {
    // The template text is the last argument, so it labels each case.
    SCOPED_TRACE(c.args.back());
    int runs = 0;
    auto cmd = newCommand(memoryDeps(), std::make_shared<DeleteOptions>(), {.use = "s"},
                          [&runs](cli::Command&, DeleteOptions&) {
                            ++runs;
                            return Ok();
                          });
    EXPECT_EQ(execute(std::move(cmd), c.args), c.error);
    EXPECT_EQ(runs, c.runs);
  }
}

// Init is called again after newCommand has bound the flags, and -o yaml must still reach the
// handler the run step reads.
TEST(NewCommand, InitAfterBindingKeepsTheOutputFlagsValid) {
  auto opts = std::make_shared<SaveOptions>();
  std::string format;
  auto cmd = newCommand(memoryDeps(), opts, {.use = "s"}, [&format](cli::Command&, SaveOptions& o) {
    format = o.OutputHandler->OutputFormat;
    return Ok();
  });
  opts->Init();  // a second Init must not leave the registered flags pointing at a dropped handler
  // "-" counts as the single path that the save kind requires.
  EXPECT_EQ(execute(std::move(cmd), {"s", "-", "-o", "yaml"}), "");
  EXPECT_EQ(format, "yaml");
}

}  // namespace
}  // namespace zelvan::cmd::common
